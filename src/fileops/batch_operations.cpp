// Searches by path and mask, and copies, moves and deletes over everything found.
#include "fileops/batch_operations.h"

#include "fileops/search_rec.h"
#include "fileops/texts.h"
#include "support/date_time.h"
#include "support/format_text.h"

#include <algorithm>
#include <vector>

namespace belvora {

namespace {

namespace ft = fileops::texts;

constexpr std::int32_t kFolderSearch = file_attr::kVolumeLabel | file_attr::kDirectory;

struct Entry {
    std::string name;
    bool directory = false;
};

// The entries of folder matching mask, without volume labels, "." and "..", by name. A mask
// holding "/" would reach into another folder and names nothing.
std::vector<Entry> ListEntries(const std::string& folder, const std::string& mask,
                               std::int32_t attr) {
    std::vector<Entry> entries;
    if (mask.find(kPathDelimiter) != std::string::npos)
        return entries;
    TwSearchRec rec;
    SearchCloser closer(rec);
    for (int code = FindFirstLong(IncludeTrailingPathDelimiter(folder) + mask, attr, rec);
         code == 0; code = FindNextLong(rec)) {
        if (rec.Name == "." || rec.Name == ".." || (rec.Attr & file_attr::kVolumeLabel) != 0)
            continue;
        entries.push_back({rec.Name, (rec.Attr & file_attr::kDirectory) != 0});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string> SplitMasks(const std::string& masks) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (;;) {
        const auto semicolon = masks.find(';', start);
        result.push_back(Trim(masks.substr(start, semicolon - start)));
        if (semicolon == std::string::npos)
            return result;
        start = semicolon + 1;
    }
}

TQMsgType KindFor(std::uint8_t notFoundPolicy) {
    switch (notFoundPolicy) {
    case not_found::kWarning:
        return TQMsgType::WARNING;
    case not_found::kError:
        return TQMsgType::ERROR;
    default:
        return TQMsgType::INFO;
    }
}

// A folder being walked: its entries and, for an order with parents last, the item to add
// when it is done. Walks keep their own stack, so a deep tree costs memory, never the call
// stack.
struct Frame {
    std::string folder;
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::string addWhenDone;
};

void AddFolderTree(const std::string& top, std::int32_t attr, bool recursive, bool parentsFirst,
                   TQFileList& list, TQTransaction& transaction, const TQAbortQuery& onAbort) {
    std::vector<Frame> stack;
    const auto enter = [&](const std::string& folder) {
        if (parentsFirst)
            list.Add(folder, 0);
        Frame frame{folder, {}, 0, parentsFirst ? std::string() : folder};
        if (recursive)
            frame.entries = ListEntries(folder, "*.*", attr | kFolderSearch);
        stack.push_back(std::move(frame));
    };
    enter(top);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size() || transaction.Kind == TQMsgType::STOP) {
            if (!frame.addWhenDone.empty() && transaction.Kind != TQMsgType::STOP)
                list.Add(frame.addWhenDone, 0);
            stack.pop_back();
            continue;
        }
        const Entry entry = frame.entries[frame.next++];
        if (!entry.directory || TransactionCheckAbort(transaction, onAbort))
            continue;
        enter(IncludeTrailingPathDelimiter(frame.folder) + entry.name);
    }
}

void SearchFolder(const std::string& top, const std::string& mask, std::int32_t attr,
                  bool recursive, bool dirsFirst, TQFileList& list, const TQMsgEvent& onMessage,
                  TQTransaction& transaction, const TQAbortQuery& onAbort) {
    std::vector<Frame> stack;
    const auto enter = [&](const std::string& folder, const std::string& folderMask,
                           std::string addWhenDone) {
        NotifyMessage(onMessage, kLevelTransaction, DateTimeNow(), TQMsgType::HEADER,
                      FormatText(ft::kSearchFiles, {folderMask, folder}));
        stack.push_back({folder, ListEntries(folder, folderMask, attr), 0, std::move(addWhenDone)});
    };
    enter(top, mask, {});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size() || transaction.Kind == TQMsgType::STOP) {
            if (!frame.addWhenDone.empty() && transaction.Kind != TQMsgType::STOP)
                list.Add(frame.addWhenDone, 0);
            stack.pop_back();
            continue;
        }
        if (TransactionCheckAbort(transaction, onAbort))
            continue;
        const Entry entry = frame.entries[frame.next++];
        const std::string path = IncludeTrailingPathDelimiter(frame.folder) + entry.name;
        if (!entry.directory) {
            list.Add(path, 1);
            continue;
        }
        if (!recursive)
            continue;
        const std::string item = IncludeTrailingPathDelimiter(path);
        if (dirsFirst)
            list.Add(item, 0);
        enter(path, "*.*", dirsFirst ? std::string() : item);
    }
}

// The folder an item lies in, for telling when a move has left a folder behind.
std::string FolderOf(const TQFileItem& item) {
    return ExcludeTrailingPathDelimiter(item.IsFile != 0 ? ExtractFilePath(item.Name) : item.Name);
}

// Attempts of one item: run it, name the attempt, log it, pause before the next. Attempts
// are counted in an int: a byte counter would wrap at 255 and never end.
template <typename Step>
void Attempts(Step step, TQTransaction& transaction, TQOperation& operation, TQfoOptions options,
              std::uint8_t logFlags, std::uint8_t retryCount, std::uint16_t retryPause, bool& stop,
              const TQMsgEvent& onMessage, const TQAbortQuery& onAbort) {
    const bool retry = (options & foRetry) != 0;
    int attempt = 1;
    do {
        step();
        if (attempt > 1)
            transaction.Name += FormatText(ft::kAttempt, {std::to_string(attempt)});
        const bool again = retry && attempt < retryCount;
        OperationAddTransaction(transaction, operation, logFlags, onMessage, stop, !again);
        if (transaction.Kind == TQMsgType::ERROR && again) {
            PauseWithAbort(
                retryPause, stop,
                FormatText(ft::kRetryNotice, {std::to_string(attempt), std::to_string(retryPause)}),
                onAbort, onMessage);
            if (stop) {
                transaction.Kind = TQMsgType::STOP;
                transaction.Text = ft::kAborted;
                OperationAddTransaction(transaction, operation, logFlags, onMessage, stop, true);
            }
        }
        ++attempt;
    } while (!stop && retry && attempt <= retryCount && transaction.Kind == TQMsgType::ERROR);
}

bool Failed(const TQTransaction& transaction) {
    return transaction.Kind == TQMsgType::ERROR || transaction.Kind == TQMsgType::STOP;
}

} // namespace

void ExpandDirs(const std::string& path, std::int32_t attr, TQTransaction& transaction,
                const TQAbortQuery& onAbort, TDirList& dirs) {
    dirs.clear();
    if (TransactionCheckAbort(transaction, onAbort))
        return;
    // Deepest component first, walking up with an explicit list rather than recursion.
    std::vector<std::string> components;
    std::string rest = ExcludeTrailingPathDelimiter(path);
    while (!ExtractFileName(rest).empty()) {
        components.push_back(ExtractFileName(rest));
        const std::string parent = ExtractFilePath(rest);
        if (parent.empty()) {
            rest.clear();
            break;
        }
        rest = ExcludeTrailingPathDelimiter(parent);
    }
    if (rest.empty() && components.empty())
        return;
    TDirList current{rest.empty() ? std::string(".") : rest};
    for (auto name = components.rbegin(); name != components.rend(); ++name) {
        TDirList next;
        for (const std::string& folder : current) {
            if (*name == "." || *name == "..")
                continue; // names nothing: a path never climbs out through a component
            if (!HasWildcards(*name)) {
                // A name the caller wrote: followed even when it is a link.
                const std::string candidate = IncludeTrailingPathDelimiter(folder) + *name;
                if (DirectoryExistsLong(candidate))
                    next.push_back(candidate);
                continue;
            }
            for (const Entry& entry : ListEntries(folder, *name, attr | kFolderSearch)) {
                if (TransactionCheckAbort(transaction, onAbort))
                    return;
                if (entry.directory)
                    next.push_back(IncludeTrailingPathDelimiter(folder) + entry.name);
            }
        }
        current = std::move(next);
        if (current.empty())
            return;
    }
    dirs = std::move(current);
}

void ListDirectoriesOp(const std::string& path, std::int32_t attr, TQFileList& list, bool recursive,
                       bool parentsFirst, std::uint8_t notFoundPolicy, const TQMsgEvent& onMessage,
                       const TQAbortQuery& onAbort, TQTransaction& transaction) {
    transaction.Kind = TQMsgType::OK;
    const std::string expanded = ExpandFileNameLong(path);
    TransactionBegin(FormatText(ft::kViewFolder, {expanded}), transaction, onMessage);
    list.Clear();
    TDirList dirs;
    ExpandDirs(expanded, attr, transaction, onAbort, dirs);
    if (transaction.Kind != TQMsgType::STOP) {
        if (dirs.empty()) {
            transaction.Text = FormatText(ft::kFolderNotFound, {path});
        } else {
            for (const std::string& folder : dirs) {
                if (TransactionCheckAbort(transaction, onAbort))
                    break;
                AddFolderTree(folder, attr, recursive, parentsFirst, list, transaction, onAbort);
            }
            if (transaction.Kind != TQMsgType::STOP)
                transaction.Text = FormatText(ft::kFoldersFound, {std::to_string(list.Count())});
        }
    }
    transaction.Finished = DateTimeNow();
    if (transaction.Kind != TQMsgType::STOP)
        transaction.Kind = list.Count() > 0 ? TQMsgType::INFO : KindFor(notFoundPolicy);
}

void FindFilesOp(const std::string& folder, const std::string& masks, std::int32_t attr,
                 bool recursive, bool dirsFirst, TQFileList& list, std::uint8_t notFoundPolicy,
                 const TQMsgEvent& onMessage, const TQAbortQuery& onAbort,
                 TQTransaction& transaction) {
    transaction.Kind = TQMsgType::OK;
    const std::string expanded = ExpandFileNameLong(folder);
    TransactionBegin(FormatText(ft::kSearchFiles, {masks, expanded}), transaction, onMessage);
    list.Clear();
    TDirList dirs;
    ExpandDirs(expanded, attr, transaction, onAbort, dirs);
    if (transaction.Kind != TQMsgType::STOP) {
        if (dirs.empty()) {
            transaction.Text = FormatText(ft::kFolderNotFound, {folder});
        } else {
            const std::vector<std::string> maskList = SplitMasks(masks);
            for (const std::string& dir : dirs) {
                for (const std::string& mask : maskList) {
                    if (transaction.Kind == TQMsgType::STOP)
                        break;
                    SearchFolder(dir, mask, attr, recursive, dirsFirst, list, onMessage,
                                 transaction, onAbort);
                }
            }
            if (transaction.Kind != TQMsgType::STOP)
                transaction.Text = FormatText(ft::kItemsFound, {std::to_string(list.Count())});
        }
    }
    transaction.Finished = DateTimeNow();
    if (transaction.Kind != TQMsgType::STOP)
        transaction.Kind = list.Count() > 0 ? TQMsgType::INFO : KindFor(notFoundPolicy);
}

std::string TargetFolderFor(const std::string& root, const std::string& targetFolder,
                            const std::string& itemPath, bool flat, bool multiple) {
    if (flat)
        return multiple ? IncludeTrailingPathDelimiter(targetFolder) : targetFolder;
    const std::string rootFolder = IncludeTrailingPathDelimiter(root);
    const auto delimiters = std::count(rootFolder.begin(), rootFolder.end(), kPathDelimiter);
    std::string relative = ExtractFilePath(itemPath);
    std::size_t cut = 0;
    for (long removed = 0; removed < delimiters && cut < relative.size(); ++cut)
        if (relative[cut] == kPathDelimiter)
            ++removed;
    relative.erase(0, cut);
    return IncludeTrailingPathDelimiter(IncludeTrailingPathDelimiter(targetFolder) + relative);
}

void CopyFilesOp(const std::string& sourceFolder, const std::string& targetFolder,
                 const std::string& masks, bool move, TQfoOptions options,
                 std::uint8_t notFoundPolicy, std::uint8_t logFlags, CopyList* copyList,
                 std::uint16_t bufferKB, std::uint8_t throttleDefault, std::uint8_t retryCount,
                 std::uint16_t retryPause, const TQPercentQuery& onThrottle,
                 const TQMsgEvent& onMessage, const TQCountEvent& onCount,
                 const TQProgressEvent& onProgress, const TQAbortQuery& onAbort,
                 TQOperation& operation) {
    const std::string src = ExpandFileNameLong(sourceFolder);
    const std::string dst = ExpandFileNameLong(targetFolder);
    OperationBegin(FormatText(move ? ft::kMoveNamed : ft::kCopyNamed,
                              {masks, ExcludeTrailingPathDelimiter(src), dst}),
                   operation, onMessage);
    TQFileList found, emptied;
    bool stop = false;

    TQTransaction transaction;
    FindFilesOp(src, masks, file_attr::kAnyFile, (options & foRecursive) != 0, true, found,
                notFoundPolicy, onMessage, onAbort, transaction);
    OperationAddTransaction(transaction, operation, logFlags, onMessage, stop, true);

    if (!stop && found.Count() > 0) {
        operation.Total += found.Count();
        const std::string root = (options & foCommonRoot) != 0 ? found.GetCommonRoot() : src;
        TQfoOptions folderOptions = foEmptyDirsOnly;
        if (move)
            folderOptions |= options & (foSkipReadOnly | foSkipSystem | foSkipHidden);
        NotifyCount(onCount, 0, found.Count());
        const bool namesCopy = !ExtractFileExt(targetFolder).empty() && found.Count() == 1;

        const auto removeEmptied = [&](bool onlyEmpty) {
            for (int k = emptied.Count() - 1; k >= 0; --k) {
                const std::string folder = emptied.Item(k).Name;
                if (onlyEmpty && !IsDirectoryEmpty(folder))
                    continue;
                TQTransaction removal;
                DeleteDirectoryOp(folder, folderOptions, removal, onMessage, onAbort);
                if (!onlyEmpty || removal.Kind == TQMsgType::OK ||
                    removal.Kind == TQMsgType::SKIP) {
                    OperationAddTransaction(removal, operation, logFlags, onMessage, stop, true);
                    emptied.Delete(k);
                }
            }
        };

        for (int i = 0; i < found.Count(); ++i) {
            if (OperationCheckAbort(operation, stop, onAbort))
                break;
            const TQFileItem item = found.Item(i);
            if (item.IsFile == 0) {
                const std::string target =
                    TargetFolderFor(root, dst, item.Name, (options & foFlatten) != 0, true);
                CopyDirectoryOp(item.Name, target, move, options, onMessage, onAbort, transaction);
                OperationAddTransaction(transaction, operation, logFlags, onMessage, stop, true);
                if (move && !Failed(transaction))
                    emptied.Add(ExcludeTrailingPathDelimiter(item.Name), 0);
            } else {
                const bool flat = (options & foFlatten) != 0 || namesCopy;
                const std::string target =
                    TargetFolderFor(root, dst, item.Name, flat, found.Count() > 1);
                Attempts(
                    [&] {
                        CopyFileOp(item.Name, target, move, options, copyList, bufferKB,
                                   throttleDefault, onThrottle, onMessage, onProgress, onAbort,
                                   transaction, src);
                    },
                    transaction, operation, options, logFlags, retryCount, retryPause, stop,
                    onMessage, onAbort);
            }
            if (Failed(transaction) && (logFlags & log_flags::kStopOnError) != 0)
                break;
            if (!stop && emptied.Count() > 0 && i + 1 < found.Count()) {
                const TQFileItem following = found.Item(i + 1);
                if (following.IsFile != item.IsFile || FolderOf(following) != FolderOf(item))
                    removeEmptied(true);
            }
            NotifyCount(onCount, i + 1, found.Count());
        }
        if (!stop)
            removeEmptied(false);
    }
    OperationEnd(operation, notFoundPolicy, onMessage);
}

void DeleteFilesOp(const std::string& path, TQfoOptions options, std::uint8_t notFoundPolicy,
                   std::uint8_t logFlags, std::uint8_t retryCount, std::uint16_t retryPause,
                   const TQMsgEvent& onMessage, const TQCountEvent& onCount,
                   const TQAbortQuery& onAbort, TQOperation& operation) {
    // The name part is a mask in the folder: "." and ".." in it name nothing, so a delete
    // never climbs out of the folder given.
    const std::string name = ExtractFileName(path);
    const bool climbs = name == "." || name == "..";
    const std::string expanded = ExpandFileNameLong(path);
    const bool emptyOnly = (options & foEmptyDirsOnly) != 0;
    OperationBegin(FormatText(emptyOnly ? ft::kDeleteEmptyFolders : ft::kDelete, {expanded}),
                   operation, onMessage);
    TQFileList found;
    bool stop = false;
    const bool recursive = (options & foRecursive) != 0;

    TQTransaction transaction;
    if (emptyOnly && !climbs)
        ListDirectoriesOp(expanded, file_attr::kAnyFile, found, recursive, false, notFoundPolicy,
                          onMessage, onAbort, transaction);
    else
        FindFilesOp(climbs
                        ? ExpandFileNameLong(ExtractFilePath(path).empty() ? std::string(".")
                                                                           : ExtractFilePath(path))
                        : ExtractFilePath(expanded),
                    climbs ? name : ExtractFileName(expanded), file_attr::kAnyFile, recursive,
                    false, found, notFoundPolicy, onMessage, onAbort, transaction);
    OperationAddTransaction(transaction, operation, logFlags, onMessage, stop, true);

    if (!stop && found.Count() > 0) {
        operation.Total += found.Count();
        NotifyCount(onCount, 0, found.Count());
        for (int i = 0; i < found.Count(); ++i) {
            if (OperationCheckAbort(operation, stop, onAbort))
                break;
            const std::string item = found.Item(i).Name;
            // A link to a folder is deleted as the link it is.
            const bool folder =
                IsDirectoryPath(item) && !IsSymbolicLink(ExcludeTrailingPathDelimiter(item));
            Attempts(
                [&] {
                    if (folder && (options & foSkipDirs) != 0) {
                        TransactionInit(FormatText(ft::kDeleteFolder, {item}), transaction);
                        transaction.Kind = TQMsgType::SKIP;
                        transaction.Text = ft::kFolderIgnored;
                        transaction.Finished = DateTimeNow();
                    } else if (folder) {
                        DeleteDirectoryOp(ExcludeTrailingPathDelimiter(item), options, transaction,
                                          onMessage, onAbort);
                    } else {
                        DeleteFileOp(item, options, transaction, onMessage, onAbort);
                    }
                },
                transaction, operation, options, logFlags, retryCount, retryPause, stop, onMessage,
                onAbort);
            if (Failed(transaction) && (logFlags & log_flags::kStopOnError) != 0)
                break;
            NotifyCount(onCount, i + 1, found.Count());
        }
    }
    OperationEnd(operation, notFoundPolicy, onMessage);
}

} // namespace belvora
