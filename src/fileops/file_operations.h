// The logged single-item operations: copy, move, delete and create one file or folder, each
// recording its outcome in a transaction. None of them raises; every failure is an ERROR
// transaction with its text.
#pragma once

#include "fileops/file_list.h"
#include "fileops/file_primitives.h"
#include "fileops/operation_log.h"

#include <cstdint>
#include <string>

namespace belvora {

// One set of options is passed through every operation; each reads only its own bits.
using TQfoOptions = std::uint32_t;
inline constexpr TQfoOptions foForceDirs = 0x1;
inline constexpr TQfoOptions foRecursive = 0x2;
inline constexpr TQfoOptions foCommonRoot = 0x4;    // as CopyFilesOp reads the bit
inline constexpr TQfoOptions foSkipDirs = 0x4;      // as DeleteFilesOp reads it
inline constexpr TQfoOptions foFlatten = 0x8;       // as CopyFilesOp reads the bit
inline constexpr TQfoOptions foEmptyDirsOnly = 0x8; // as the delete operations read it
inline constexpr TQfoOptions foOverwrite = 0x10;
inline constexpr TQfoOptions foRetry = 0x20;
inline constexpr TQfoOptions foUseTempFile = 0x40;
inline constexpr TQfoOptions foRenameLocked = 0x80;
inline constexpr TQfoOptions foVerify = 0x100;
inline constexpr TQfoOptions foCopyTimes = 0x200;
inline constexpr TQfoOptions foCopyAttributes = 0x400;
inline constexpr TQfoOptions foSkipReadOnly = 0x800;
inline constexpr TQfoOptions foSkipSystem = 0x1000;
inline constexpr TQfoOptions foSkipHidden = 0x2000;
inline constexpr TQfoOptions foSameTime = 0x4000;
inline constexpr TQfoOptions foSameSize = 0x8000;
inline constexpr TQfoOptions foSameCrc = 0x10000;
inline constexpr TQfoOptions foRecordCopies = 0x20000;

// Copies (or moves) one file to a target file or folder. With a tree (as the batch copies
// pass their source folder), a symbolic link is copied only when it points to a file inside
// that tree; otherwise it is skipped with a text that says why.
void CopyFileOp(const std::string& source, const std::string& target, bool move,
                TQfoOptions options, CopyList* copyList, std::uint16_t bufferKB,
                std::uint8_t throttleDefault, const TQPercentQuery& onThrottle,
                const TQMsgEvent& onMessage, const TQProgressEvent& onProgress,
                const TQAbortQuery& onAbort, TQTransaction& transaction,
                const std::string& tree = {});

// Creates the folder target for the folder source (its contents are items of their own); with
// move the source is left for the caller to remove when emptied.
void CopyDirectoryOp(const std::string& source, const std::string& target, bool move,
                     TQfoOptions options, const TQMsgEvent& onMessage, const TQAbortQuery& onAbort,
                     TQTransaction& transaction);

void DeleteFileOp(const std::string& path, TQfoOptions options, TQTransaction& transaction,
                  const TQMsgEvent& onMessage, const TQAbortQuery& onAbort);
void DeleteDirectoryOp(const std::string& path, TQfoOptions options, TQTransaction& transaction,
                       const TQMsgEvent& onMessage, const TQAbortQuery& onAbort);
void CreateDirectoryOp(const std::string& path, bool parentMustExist, TQTransaction& transaction,
                       const TQMsgEvent& onMessage, const TQAbortQuery& onAbort);

// How one file's data is copied, and what the target is given afterwards.
struct CopyDataOptions {
    // With an existing target: write under a temporary name, then rename over it.
    bool throughTemporary = false;
    bool renameLocked = false;   // a target that cannot be created is renamed aside and retried
    bool copyTimes = false;      // the target gets sourceWritten
    bool copyAttributes = false; // the target gets sourceAttributes, else targetAttributes
    FileTime sourceWritten = 0;
    std::int32_t sourceAttributes = 0;
    std::int32_t targetAttributes = file_attr::kNotFound; // kNotFound: left as they are
    std::uint16_t bufferKB = 1024;
    std::uint8_t throttlePercent = 100; // share of the line a network copy may take
};

// Progress of one copy runs 0..100 percent of the data, then one step each for the rename,
// the times and the attributes; the last report has maximum -1 and closes the display.
inline constexpr int kCopyProgressSteps = 103;

// The data of one copy, written under the target's name or, with throughTemporary and an
// existing target, under its temporary name and then renamed over it (one atomic step after the
// data and the folder are flushed). Returns the bytes copied; raises EQfoError.
std::int64_t CopyFileData(const std::string& source, const std::string& target,
                          const CopyDataOptions& options, const TQPercentQuery& onThrottle,
                          const TQProgressEvent& onProgress, const TQAbortQuery& onAbort);

// Sets the attributes; a failure makes the transaction ERROR with its text.
void SetAttrOrReport(const std::string& path, std::int32_t attributes, TQTransaction& transaction);

// The success sentence of the system (errno 0) with its full stop.
std::string SuccessText();

} // namespace belvora
