// The logged single-item operations: copy, move, delete and create one file or folder.
#include "fileops/file_operations.h"

#include "fileops/texts.h"
#include "support/atomic_file.h"
#include "support/crc32.h"
#include "support/date_time.h"
#include "support/format_text.h"
#include "support/number_format.h"
#include "support/posix_file.h"
#include "support/system_helpers.h"
#include "support/ui_helpers.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace belvora {

namespace {

namespace ft = fileops::texts;

constexpr std::chrono::milliseconds kFinishedCopyShownFor{10};

std::string Numbered(int code) {
    return SysErrorText(code, true);
}

std::string KbText(const char* pattern, std::int64_t bytes) {
    std::string text = pattern;
    const auto at = text.find("%n");
    if (at != std::string::npos)
        text.replace(at, 2, FormatNumberN(static_cast<double>(bytes) / 1024.0));
    return text;
}

// Ends the transaction on leaving, whatever happened.
class FinishOnExit {
public:
    explicit FinishOnExit(TQTransaction& transaction) : transaction_(transaction) {}
    ~FinishOnExit() { transaction_.Finished = DateTimeNow(); }
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;

private:
    TQTransaction& transaction_;
};

void CheckAbortRaising(const TQAbortQuery& onAbort) {
    bool abort = false;
    if (onAbort)
        onAbort(abort);
    if (abort)
        throw EQfoError(ft::kAborted);
}

// The errors this host gives for a target that the rename-locked rule may move aside: a
// running program (ETXTBSY), or permissions that a rename in the folder gets around.
bool IsLockedError(int code) {
    return code == 0 || code == EACCES || code == EPERM || code == ETXTBSY || code == EBUSY;
}

// With renameLocked and a "locked" target, moves the target to its backup name and returns so
// that the caller repeats its step; raises otherwise.
void RaiseFileError(const std::string& target, const char* pattern, bool renameLocked, int code) {
    if (renameLocked && IsLockedError(code)) {
        if (MoveFileLong(target, BackupFileName(target)))
            return;
        throw EQfoError(FormatText(pattern, {Numbered(errno)}));
    }
    throw EQfoError(FormatText(pattern, {Numbered(code)}));
}

// Puts the complete temporary file in place of the target in one rename, so that the target
// is at every moment either the old file or the new one (a running program keeps its old
// inode). The data was flushed before; the folder is flushed after.
void ReplaceFile(const std::string& temp, const std::string& target) {
    const bool moved = MoveFileLong(temp, target);
    const int code = errno;
    DeleteFileIfExists(temp);
    if (!moved)
        throw EQfoError(FormatText(ft::kCreateFailed, {Numbered(code)}));
    SyncDirectory(ExtractFilePath(target));
}

// True when path lies inside folder (both absolute and without links).
bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty() && std::next(f) == folder.end())
            break; // a trailing "/" of the folder
        if (p == path.end() || *p != *f)
            return false;
    }
    return true;
}

// Copies count bytes from the current offset of in to that of out: in the kernel while
// copy_file_range serves (no trip through user memory), else through the buffer. Raises the
// read or the write error.
void CopyPiece(int in, int out, std::size_t count, bool& kernelCopy, std::vector<char>& buffer,
               std::size_t bufferSize) {
    std::size_t done = 0;
    while (kernelCopy && done < count) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, count - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Not offered here (another file system, an old kernel) or a failure: the plain
            // reads and writes below go on from the same offsets and name the failure exactly.
            kernelCopy = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (done == count)
        return;
    if (buffer.size() < bufferSize)
        buffer.resize(bufferSize);
    while (done < count) {
        const std::size_t want = std::min(count - done, buffer.size());
        const IoResult read = ReadFully(in, buffer.data(), want);
        if (read.done < want)
            throw EQfoError(FormatText(ft::kReadFailed, {Numbered(read.error)}));
        if (const IoResult written = WriteFully(out, buffer.data(), read.done);
            written.done < read.done)
            throw EQfoError(FormatText(ft::kWriteFailed, {Numbered(written.error)}));
        done += read.done;
    }
}

std::string CopyName(bool move, const std::string& sourceItem, const std::string& targetItem,
                     const std::string& sourceFolder, const std::string& targetFolder) {
    std::string shownSource, shownTarget;
    AbbreviatePaths(sourceFolder, targetFolder, shownSource, shownTarget);
    if (sourceItem == targetItem)
        return FormatText(move ? ft::kMoveNamed : ft::kCopyNamed,
                          {sourceItem, shownSource, shownTarget});
    return FormatText(move ? ft::kMoveTo : ft::kCopyTo,
                      {shownSource + sourceItem, shownTarget + targetItem});
}

// The step in the common frame: abort check, start notice, abort check. False to stop.
bool Announce(TQTransaction& transaction, const TQMsgEvent& onMessage,
              const TQAbortQuery& onAbort) {
    if (TransactionCheckAbort(transaction, onAbort))
        return false;
    transaction.Text.clear();
    NotifyMessage(onMessage, kLevelTransaction, transaction.Started, TQMsgType::HEADER,
                  transaction.Name);
    return !TransactionCheckAbort(transaction, onAbort);
}

void Skip(TQTransaction& transaction, const char* text) {
    transaction.Kind = TQMsgType::SKIP;
    transaction.Text = text;
}

// Read-only, then hidden, then system: the first that is set and skipped by the options
// makes the step SKIP. True when it did.
bool SkippedByAttributes(std::int32_t attributes, TQfoOptions options, bool folder,
                         TQTransaction& transaction) {
    if ((attributes & file_attr::kReadOnly) != 0 && (options & foSkipReadOnly) != 0) {
        Skip(transaction, folder ? ft::kFolderReadOnly : ft::kFileReadOnly);
        return true;
    }
    if ((attributes & file_attr::kHidden) != 0 && (options & foSkipHidden) != 0) {
        Skip(transaction, folder ? ft::kFolderHidden : ft::kFileHidden);
        return true;
    }
    if ((attributes & file_attr::kSystem) != 0 && (options & foSkipSystem) != 0) {
        Skip(transaction, folder ? ft::kFolderSystem : ft::kFileSystem);
        return true;
    }
    return false;
}

constexpr std::int32_t kClearable = file_attr::kReadOnly | file_attr::kHidden | file_attr::kSystem;

// Whether an existing target counts as the source's copy already.
bool TargetIdentical(const std::string& source, const std::string& target, TQfoOptions options) {
    if ((options & foOverwrite) == 0)
        return true;
    if ((options & (foSameTime | foSameSize | foSameCrc)) == 0)
        return false;
    if ((options & foSameTime) != 0) {
        FileTime a = 0, b = 0;
        GetFileWriteTime(source, a);
        GetFileWriteTime(target, b);
        if (a != b)
            return false;
    }
    if ((options & foSameSize) != 0 &&
        GetFileSizeByName(source, true) != GetFileSizeByName(target, true))
        return false;
    if ((options & foSameCrc) != 0 && Crc32OfFile(source) != Crc32OfFile(target))
        return false;
    return true;
}

} // namespace

std::string SuccessText() {
    return SysErrorText(0, true);
}

void SetAttrOrReport(const std::string& path, std::int32_t attributes, TQTransaction& transaction) {
    const int code = SetFileAttrLong(path, attributes);
    if (code != 0) {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = FormatText(ft::kSetAttributesFailed, {Numbered(code)});
    }
}

// ---------------------------------------------------------------------------------------------

std::int64_t CopyFileData(const std::string& source, const std::string& target,
                          const CopyDataOptions& options, const TQPercentQuery& onThrottle,
                          const TQProgressEvent& onProgress, const TQAbortQuery& onAbort) {
    struct CloseProgress {
        const TQProgressEvent& onProgress;
        ~CloseProgress() { NotifyProgress(onProgress, 0, -1); }
    } closeProgress{onProgress};

    std::size_t bufferSize =
        static_cast<std::size_t>(std::max<std::uint16_t>(options.bufferKB, 1)) * 1024;
    UniqueFd in(FileOpenLong(source, kOpenReadDenyWrite));
    if (!in.Valid())
        throw EQfoError(FormatText(ft::kReadFailed, {Numbered(errno)}));
    const std::int64_t size = GetFileSize64(in.Get(), true);
    if (size > 0 && static_cast<std::uint64_t>(size) < bufferSize)
        bufferSize = static_cast<std::size_t>(size);

    std::uint8_t load = QueryPercent(options.throttlePercent, onThrottle);
    const bool throttling = load < 100 && static_cast<std::uint64_t>(size) > bufferSize &&
                            (IsNetworkPath(source) || IsNetworkPath(target));

    // A target that is a symbolic link is replaced, not written through: the copy must not
    // land wherever the link points.
    std::string writeName = target;
    if ((options.throughTemporary && FileExistsLong(target)) || IsSymbolicLink(target)) {
        writeName = TempFileName(target);
        DeleteFileIfExists(writeName); // a stale one, and never a link to follow
    }

    // A new file takes the source's permission bits (a copied program stays executable), and
    // the owner may write it so that its times and attributes can be set afterwards.
    struct stat sourceInfo {};
    unsigned permissions = 0666;
    if (::fstat(in.Get(), &sourceInfo) == 0)
        permissions = (sourceInfo.st_mode & 0777) | S_IWUSR;
    UniqueFd out(FileCreateLong(writeName, permissions));
    if (!out.Valid()) {
        RaiseFileError(target, ft::kCreateFailed, options.renameLocked, errno);
        out.Reset(FileCreateLong(writeName, permissions));
        if (!out.Valid())
            throw EQfoError(FormatText(ft::kCreateFailed, {Numbered(errno)}));
    }
    NotifyProgress(onProgress, 0, kCopyProgressSteps);

    std::int64_t copied = 0;
    try {
        std::vector<char> buffer;
        bool kernelCopy = true;
        std::int64_t remaining = size;
        int sleeps = 0;
        while (remaining > 0) {
            CheckAbortRaising(onAbort);
            const std::uint32_t started = TickCount();
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(remaining, static_cast<std::int64_t>(bufferSize)));
            CopyPiece(in.Get(), out.Get(), n, kernelCopy, buffer, bufferSize);
            remaining -= static_cast<std::int64_t>(n);
            copied += static_cast<std::int64_t>(n);
            NotifyProgress(onProgress,
                           static_cast<int>(std::lround(static_cast<double>(copied) * 100.0 /
                                                        static_cast<double>(size))),
                           kCopyProgressSteps);
            if (throttling && remaining > 0) {
                const double elapsed = static_cast<double>(TickCount() - started);
                const double factor = std::max<std::uint8_t>(load, 1);
                const auto pause = std::lround(elapsed * 100.0 / factor - elapsed);
                if (pause > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                if (++sleeps % 10 == 0)
                    load = QueryPercent(options.throttlePercent, onThrottle);
            }
        }
        // A file that replaces another goes to disk before the rename makes it the target.
        if (writeName != target && ::fsync(out.Get()) != 0)
            throw EQfoError(FormatText(ft::kWriteFailed, {Numbered(errno)}));
        if (const int code = out.Close(); code != 0)
            throw EQfoError(FormatText(ft::kWriteFailed, {Numbered(code)}));
        CheckAbortRaising(onAbort);
        if (copied != size || GetFileSizeByName(writeName, true) != size)
            throw EQfoError(ft::kFilesDiffer);
    } catch (...) {
        out.Reset();
        DeleteFileIfExists(writeName);
        throw;
    }

    if (writeName != target) {
        try {
            CheckAbortRaising(onAbort);
        } catch (...) {
            DeleteFileIfExists(writeName);
            throw;
        }
    } else {
        CheckAbortRaising(onAbort);
    }
    if (FileExistsLong(writeName)) {
        NotifyProgress(onProgress, 100, kCopyProgressSteps);
        if (writeName != target)
            ReplaceFile(writeName, target);
        NotifyProgress(onProgress, 101, kCopyProgressSteps);
        if (options.copyTimes) {
            if (const int code = SetFileTimesByName(target, 0, options.sourceWritten); code != 0)
                throw EQfoError(FormatText(ft::kSetTimesFailed, {Numbered(code)}));
        }
        NotifyProgress(onProgress, 102, kCopyProgressSteps);
        int code = 0;
        if (options.copyAttributes)
            code = SetFileAttrLong(target, options.sourceAttributes);
        else if (options.targetAttributes != file_attr::kNotFound)
            code = SetFileAttrLong(target, options.targetAttributes);
        if (code != 0)
            throw EQfoError(FormatText(ft::kSetAttributesFailed, {Numbered(code)}));
        NotifyProgress(onProgress, kCopyProgressSteps, kCopyProgressSteps);
        // A display that closes on the next report still shows the finished copy for a moment.
        if (onProgress)
            std::this_thread::sleep_for(kFinishedCopyShownFor);
    }
    return copied;
}

// ---------------------------------------------------------------------------------------------

void CopyFileOp(const std::string& source, const std::string& target, bool move,
                TQfoOptions options, CopyList* copyList, std::uint16_t bufferKB,
                std::uint8_t throttleDefault, const TQPercentQuery& onThrottle,
                const TQMsgEvent& onMessage, const TQProgressEvent& onProgress,
                const TQAbortQuery& onAbort, TQTransaction& transaction, const std::string& tree) {
    transaction.Kind = TQMsgType::OK;
    transaction.Started = DateTimeNow();
    FinishOnExit finish(transaction);
    const std::string src = ExpandFileNameLong(source);
    const std::string tgt = ResolveTargetName(src, ExpandFileNameLong(target));

    transaction.Name = CopyName(move, ExtractFileName(src), ExtractFileName(tgt),
                                ExtractFilePath(src), ExtractFilePath(tgt));
    const std::uint8_t load = QueryPercent(throttleDefault, onThrottle);
    if (load < 100)
        transaction.Name += FormatText(ft::kLoadFactor, {std::to_string(load)});
    if (!Announce(transaction, onMessage, onAbort))
        return;

    std::int64_t bytes = 0;
    try {
        if (SameFile(src, tgt))
            throw EQfoError(ft::kCopyOntoItself);
        if (IsSymbolicLink(src)) {
            std::error_code error;
            const auto pointed = std::filesystem::weakly_canonical(src, error);
            if (!tree.empty()) {
                const auto root = std::filesystem::weakly_canonical(tree, error);
                if (error || !Inside(pointed, root)) {
                    Skip(transaction, "");
                    transaction.Text = FormatText(ft::kLinkLeavesTree, {src});
                    return;
                }
            }
            if (DirectoryExistsLong(src)) {
                Skip(transaction, "");
                transaction.Text = FormatText(ft::kLinkToFolder, {src});
                return;
            }
        }
        FileTime created = 0, written = 0;
        GetFileTimes(src, created, written);
        const std::int32_t sourceAttr = GetFileAttrLong(src);
        std::int32_t targetAttr = 0;
        const bool targetExists = FileExistsLong(tgt);
        if (targetExists) {
            if ((options & foCopyAttributes) == 0)
                targetAttr = GetFileAttrLong(tgt);
            if (TargetIdentical(src, tgt, options)) {
                Skip(transaction, ft::kTargetIdentical);
                return;
            }
        }
        if (SkippedByAttributes(sourceAttr, options, false, transaction))
            return;
        // A link at the target is replaced by the copy, never changed through.
        if (targetExists && !IsSymbolicLink(tgt)) {
            const std::int32_t current = GetFileAttrLong(tgt);
            if (SkippedByAttributes(current, options, false, transaction))
                return;
            if ((current & kClearable) != 0)
                SetAttrOrReport(tgt, current & ~kClearable, transaction);
        }
        const std::string folder = ExtractFilePath(tgt);
        if (transaction.Kind == TQMsgType::OK && !TransactionCheckAbort(transaction, onAbort) &&
            (options & foForceDirs) != 0 && !DirectoryExistsLong(folder)) {
            if (!ForceDirectoriesLong(folder)) {
                transaction.Kind = TQMsgType::ERROR;
                transaction.Text =
                    FormatText(ft::kCreateFolderFailed,
                               {ExcludeTrailingPathDelimiter(folder), Numbered(errno)});
                return;
            }
            if ((options & foCopyAttributes) != 0) {
                SetAttrOrReport(folder, GetFileAttrLong(ExtractFilePath(src)), transaction);
                if (transaction.Kind != TQMsgType::OK)
                    return;
            }
        }
        if (transaction.Kind == TQMsgType::OK && !TransactionCheckAbort(transaction, onAbort))
            bytes = CopyFileData(src, tgt,
                                 {.throughTemporary = (options & foUseTempFile) != 0,
                                  .renameLocked = (options & foRenameLocked) != 0,
                                  .copyTimes = (options & foCopyTimes) != 0,
                                  .copyAttributes = (options & foCopyAttributes) != 0,
                                  .sourceWritten = written,
                                  .sourceAttributes = sourceAttr,
                                  .targetAttributes = targetAttr,
                                  .bufferKB = bufferKB,
                                  .throttlePercent = throttleDefault},
                                 onThrottle, onProgress, onAbort);
        const auto stillGood = [&] {
            return transaction.Kind == TQMsgType::OK &&
                   !TransactionCheckAbort(transaction, onAbort);
        };
        if (stillGood() && (options & foVerify) != 0 &&
            !SameFiles(src, tgt, (options & foCopyTimes) != 0)) {
            transaction.Kind = TQMsgType::ERROR;
            transaction.Text = ft::kFilesDiffer;
            DeleteFileLong(tgt);
        }
        if (stillGood() && (options & foRecordCopies) != 0 && copyList != nullptr)
            AddCopied(*copyList, src, tgt);
        if (stillGood()) {
            transaction.Bytes = bytes;
            if (!move) {
                transaction.Text = KbText(ft::kCopied, bytes);
            } else {
                TQTransaction removal;
                DeleteFileOp(src, options, removal, {}, onAbort);
                if (removal.Kind == TQMsgType::OK) {
                    transaction.Text = KbText(ft::kMoved, bytes);
                } else if (removal.Kind == TQMsgType::SKIP) {
                    transaction.Text = KbText(ft::kCopied, bytes);
                } else {
                    transaction.Kind = removal.Kind;
                    transaction.Text = removal.Text;
                }
            }
        }
    } catch (const std::exception& error) {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = error.what();
    }
}

void CopyDirectoryOp(const std::string& source, const std::string& target, bool move,
                     TQfoOptions options, const TQMsgEvent& onMessage, const TQAbortQuery& onAbort,
                     TQTransaction& transaction) {
    transaction.Kind = TQMsgType::OK;
    transaction.Started = DateTimeNow();
    FinishOnExit finish(transaction);
    const std::string src = ExcludeTrailingPathDelimiter(ExpandFileNameLong(source));
    const std::string tgt = ExcludeTrailingPathDelimiter(ExpandFileNameLong(target));
    transaction.Name = CopyName(move, ExtractFileName(src), ExtractFileName(tgt),
                                ExtractFilePath(src), ExtractFilePath(tgt));
    if (!Announce(transaction, onMessage, onAbort))
        return;
    try {
        if (SameFile(src, tgt))
            throw EQfoError(ft::kCopyOntoItself);
        if (DirectoryExistsLong(tgt)) {
            Skip(transaction, ft::kFolderExists);
            return;
        }
        const std::int32_t sourceAttr = GetFileAttrLong(src);
        if (SkippedByAttributes(sourceAttr, options, true, transaction))
            return;
        const std::string name = transaction.Name;
        CreateDirectoryOp(tgt, (options & foForceDirs) == 0, transaction, onMessage, onAbort);
        transaction.Name = name;
        if (transaction.Kind != TQMsgType::ERROR && (options & foCopyAttributes) != 0)
            SetAttrOrReport(tgt, sourceAttr, transaction);
    } catch (const std::exception& error) {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = error.what();
    }
}

// ---------------------------------------------------------------------------------------------

namespace {

// The attribute steps of a delete; false when the item is skipped.
bool PrepareForDelete(const std::string& path, TQfoOptions options, bool folder,
                      TQTransaction& transaction) {
    // A link is deleted itself: its own attributes count, and nothing is changed through it.
    const bool link = IsSymbolicLink(path);
    std::int32_t current = GetFileAttrLong(path);
    if (link) {
        current = 0;
        const std::string name = ExtractFileName(path);
        if (name.size() > 1 && name[0] == '.')
            current |= file_attr::kHidden;
    }
    if (SkippedByAttributes(current, options, folder, transaction))
        return false;
    const std::int32_t wanted = current & ~kClearable;
    if (!link && wanted != current)
        SetAttrOrReport(path, wanted, transaction);
    return true;
}

} // namespace

void DeleteFileOp(const std::string& path, TQfoOptions options, TQTransaction& transaction,
                  const TQMsgEvent& onMessage, const TQAbortQuery& onAbort) {
    const std::string file = ExpandFileNameLong(path);
    TransactionBegin(FormatText(ft::kDeleteFile, {file}), transaction, onMessage);
    FinishOnExit finish(transaction);
    if (TransactionCheckAbort(transaction, onAbort))
        return;
    if (!FileExistsLong(file)) {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = FormatText(ft::kFileNotFound, {file});
        return;
    }
    if (!PrepareForDelete(file, options, false, transaction))
        return;
    if (DeleteFileLong(file)) {
        transaction.Text = SuccessText();
    } else {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = Numbered(errno);
    }
}

void DeleteDirectoryOp(const std::string& path, TQfoOptions options, TQTransaction& transaction,
                       const TQMsgEvent& onMessage, const TQAbortQuery& onAbort) {
    const std::string folder = ExcludeTrailingPathDelimiter(ExpandFileNameLong(path));
    TransactionBegin(FormatText(ft::kDeleteFolder, {folder}), transaction, onMessage);
    FinishOnExit finish(transaction);
    if (TransactionCheckAbort(transaction, onAbort))
        return;
    if (!DirectoryExistsLong(folder)) {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = FormatText(ft::kFolderNotFound, {folder});
        return;
    }
    const std::int32_t current = GetFileAttrLong(folder);
    if (SkippedByAttributes(current, options, true, transaction))
        return;
    if ((options & foEmptyDirsOnly) != 0 && !IsDirectoryEmpty(folder)) {
        Skip(transaction, ft::kFolderNotEmpty);
        return;
    }
    if (!IsSymbolicLink(folder) && (current & kClearable) != 0)
        SetAttrOrReport(folder, current & ~kClearable, transaction);
    if (RemoveDirLong(folder)) {
        transaction.Text = SuccessText();
    } else {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = FormatText(ft::kDeleteFolderFailed, {folder, Numbered(errno)});
    }
}

void CreateDirectoryOp(const std::string& path, bool parentMustExist, TQTransaction& transaction,
                       const TQMsgEvent& onMessage, const TQAbortQuery& onAbort) {
    const std::string folder = ExcludeTrailingPathDelimiter(ExpandFileNameLong(path));
    TransactionBegin(FormatText(ft::kCreateFolder, {folder}), transaction, onMessage);
    FinishOnExit finish(transaction);
    if (TransactionCheckAbort(transaction, onAbort))
        return;
    if (DirectoryExistsLong(folder)) {
        Skip(transaction, ft::kFolderExists);
        return;
    }
    const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(folder));
    if (parentMustExist && !DirectoryExistsLong(parent)) {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = FormatText(ft::kFolderNotFound, {parent});
        return;
    }
    bool created = false;
    try {
        created = ForceDirectoriesLong(folder);
    } catch (const std::exception&) {
        created = false;
    }
    if (created) {
        transaction.Text = SuccessText();
    } else {
        transaction.Kind = TQMsgType::ERROR;
        transaction.Text = FormatText(ft::kCreateFolderFailed, {folder, Numbered(errno)});
    }
}

} // namespace belvora
