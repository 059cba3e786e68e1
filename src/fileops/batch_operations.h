// Searches by path and mask, and copies, moves and deletes over everything found, as one
// logged operation with one transaction per item, retries after a pause and a stop-on-error
// rule.
#pragma once

#include "fileops/file_list.h"
#include "fileops/file_operations.h"
#include "fileops/operation_log.h"

#include <cstdint>
#include <string>

namespace belvora {

// What a search that finds nothing becomes: 0 INFO, 1 WARNING, 2 ERROR.
namespace not_found {
inline constexpr std::uint8_t kInfo = 0;
inline constexpr std::uint8_t kWarning = 1;
inline constexpr std::uint8_t kError = 2;
} // namespace not_found

// The existing folders a path names; any component may hold wildcards. Folders found by a
// wildcard are real folders only: a symbolic link is never followed.
void ExpandDirs(const std::string& path, std::int32_t attr, TQTransaction& transaction,
                const TQAbortQuery& onAbort, TDirList& dirs);

void ListDirectoriesOp(const std::string& path, std::int32_t attr, TQFileList& list, bool recursive,
                       bool parentsFirst, std::uint8_t notFoundPolicy, const TQMsgEvent& onMessage,
                       const TQAbortQuery& onAbort, TQTransaction& transaction);

// Masks are separated by ";" and trimmed; a mask that holds "/" names nothing, so no mask
// leads out of the folder searched.
void FindFilesOp(const std::string& folder, const std::string& masks, std::int32_t attr,
                 bool recursive, bool dirsFirst, TQFileList& list, std::uint8_t notFoundPolicy,
                 const TQMsgEvent& onMessage, const TQAbortQuery& onAbort,
                 TQTransaction& transaction);

std::string TargetFolderFor(const std::string& root, const std::string& targetFolder,
                            const std::string& itemPath, bool flat, bool multiple);

// Attempts per item are counted from 1 up to retryCount (with foRetry); 255 gives 255
// attempts and then ends.
void CopyFilesOp(const std::string& sourceFolder, const std::string& targetFolder,
                 const std::string& masks, bool move, TQfoOptions options,
                 std::uint8_t notFoundPolicy, std::uint8_t logFlags, CopyList* copyList,
                 std::uint16_t bufferKB, std::uint8_t throttleDefault, std::uint8_t retryCount,
                 std::uint16_t retryPause, const TQPercentQuery& onThrottle,
                 const TQMsgEvent& onMessage, const TQCountEvent& onCount,
                 const TQProgressEvent& onProgress, const TQAbortQuery& onAbort,
                 TQOperation& operation);

// Path is a folder and a mask (or a folder's own path); a recursive delete removes a folder's
// contents before the folder and never leaves the folder given.
void DeleteFilesOp(const std::string& path, TQfoOptions options, std::uint8_t notFoundPolicy,
                   std::uint8_t logFlags, std::uint8_t retryCount, std::uint16_t retryPause,
                   const TQMsgEvent& onMessage, const TQCountEvent& onCount,
                   const TQAbortQuery& onAbort, TQOperation& operation);

} // namespace belvora
