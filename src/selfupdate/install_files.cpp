// The self-update's file work, by descriptors.
#include "selfupdate/install_files.h"

#include "selfupdate/texts.h"
#include "support/ascii_case.h"
#include "support/atomic_file.h"
#include "support/crc32.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace belvora {

namespace fs = std::filesystem;

namespace {

// Deeper than this, RemoveTreeAt moves a folder up instead of descending, so that it never
// holds more descriptors than this however deep the tree is.
constexpr int kMaxOpenDepth = 48;
// A package is a few hundred files in a few levels; anything far beyond is refused.
constexpr int kMaxUnpackedDepth = 32;
// Counts files and folders together.
constexpr std::size_t kMaxUnpackedEntries = 100000;
// 4 MiB. Bounds the journal and the installed record when they are read, and the record also when
// it is written.
constexpr std::size_t kMaxRecordBytes = 4 << 20;
constexpr const char* kStagedSuffix = ".selfupdate-new";
// While the journal says staging, no target has been touched and everything can be undone. Once it
// says committed, every copy is complete and the installation is only ever carried forward.
constexpr std::string_view kJournalStaging = "staging";
constexpr std::string_view kJournalCommitted = "committed";
// Every file is in place; the after steps listed are still to be done.
constexpr std::string_view kJournalInstalled = "installed";

// shown serves the message alone; the work itself goes through descriptors. code is the errno of
// the failed call, so nothing that may change errno should come between that call and this one.
[[noreturn]] void Fail(const char* text, const fs::path& shown, int code) {
    throw Error(FormatText(text, {shown.string(), ErrnoText(code)}));
}

// Ties a reason to the file or folder it concerns; the result becomes the text of an Error.
std::string InstallOpText(std::string_view name, const std::string& reason) {
    return FormatText(texts::kInstallFileOp, {name}) + " - " + reason;
}

// Names of a folder's entries, "." and ".." left out.
std::vector<std::string> EntryNames(int folderFd) {
    // Opening "." again, rather than duplicating the descriptor, gives the listing a read position
    // of its own, and closedir then leaves the caller's folderFd open.
    const int copy = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be listed yields no names. Tree removal still notices, because removing
    // a folder that is not empty fails.
    if (copy < 0)
        return {};
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return {};
    }
    // The names are collected before any is acted on, so callers may delete or rename entries
    // while they walk the list.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// O_NOFOLLOW guards only the last component of a path, so name must be a single one; longer paths
// go through OpenFolderChain. The result is a raw descriptor for the caller to own, or -1 with
// errno set.
int OpenFolderAt(int parentFd, const std::string& name) {
    return ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// "a/b/c.txt" gives "a/b" and "c.txt"; "c.txt" gives an empty folder, which OpenFolderChain takes
// as the base folder itself.
std::pair<std::string, std::string> SplitFolder(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos)
        return {std::string(), std::string(relative)};
    return {std::string(relative.substr(0, slash)), std::string(relative.substr(slash + 1))};
}

// Opens a folder below base one component at a time, never through a link; with create, the
// missing ones are made (and named in created). Raises errno (as ErrnoText) through reason.
UniqueFd OpenFolderChain(int baseFd, std::string_view relative, bool create,
                         std::vector<std::string>* created, int& error) {
    // Reopening the base gives the result a descriptor of its own even when relative is empty, so
    // the caller can close it without losing baseFd.
    UniqueFd current(::openat(baseFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    error = current.Valid() ? 0 : errno;
    std::string walked;
    std::size_t start = 0;
    // For "a/b" the first round opens "a" from the base and the second opens "b" from "a"; walked
    // is "a" and then "a/b". Each step replaces the descriptor before it, so only one level stays
    // open.
    while (error == 0 && start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string part(relative.substr(start, end - start));
        walked += (walked.empty() ? "" : "/") + part;
        start = end + 1;
        UniqueFd next(OpenFolderAt(current.Get(), part));
        // Only a missing component is created; one that exists but is a link or a file stays an
        // error. The new folder is opened under the same rule against links as the others.
        if (!next.Valid() && errno == ENOENT && create) {
            if (::mkdirat(current.Get(), part.c_str(), 0777) != 0) {
                error = errno;
                break;
            }
            if (created != nullptr)
                created->push_back(walked);
            next.Reset(OpenFolderAt(current.Get(), part));
        }
        if (!next.Valid()) {
            // A link in the path is reported like any other component that is not a folder.
            error = errno == ELOOP ? ENOTDIR : errno;
            break;
        }
        current = std::move(next);
    }
    // A valid descriptor therefore means that the whole chain was opened, and an invalid one comes
    // with error set.
    if (error != 0)
        current.Reset();
    return current;
}

// Empties the folder but leaves its own removal to the caller. Folders found too deep are renamed
// into rootFd and listed in movedUp for RemoveTreeAt to clear later. An entry that vanishes
// meanwhile is no failure, since its removal was the aim.
void ClearFolder(int folderFd, int rootFd, const fs::path& shown, int depth,
                 std::vector<std::string>& movedUp, unsigned& moveCounter) {
    for (const std::string& name : EntryNames(folderFd)) {
        // The entry itself is examined, not what it points to: a link is unlinked below and its
        // target stays untouched.
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            Fail(texts::kRemoveFailed, shown / name, errno);
        }
        if (!S_ISDIR(info.st_mode)) {
            if (::unlinkat(folderFd, name.c_str(), 0) != 0 && errno != ENOENT)
                Fail(texts::kRemoveFailed, shown / name, errno);
            continue;
        }
        // Each level of recursion keeps one folder open. The top of the tree is depth 0, so a
        // subfolder found while clearing depth 48 is moved instead of opened.
        if (depth >= kMaxOpenDepth) {
            // Moved up to the top of the tree and cleared from there.
            for (;;) {
                // The tree may hold such a name already. RENAME_NOREPLACE then fails with EEXIST
                // and the next number is tried, so no entry is overwritten.
                const std::string upper = ".deep-" + std::to_string(++moveCounter);
                if (::renameat2(folderFd, name.c_str(), rootFd, upper.c_str(), RENAME_NOREPLACE) ==
                    0) {
                    movedUp.push_back(upper);
                    break;
                }
                if (errno != EEXIST)
                    Fail(texts::kRemoveFailed, shown / name, errno);
            }
            continue;
        }
        // A read-only folder is made writable, so that its entries can go.
        if ((info.st_mode & 0700) != 0700)
            ::fchmodat(folderFd, name.c_str(), 0700, 0);
        const UniqueFd child(OpenFolderAt(folderFd, name));
        if (!child.Valid())
            Fail(texts::kRemoveFailed, shown / name, errno);
        // A folder can be removed only once it is empty, so its contents go first; child stays
        // open until this round ends.
        ClearFolder(child.Get(), rootFd, shown / name, depth + 1, movedUp, moveCounter);
        if (::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            Fail(texts::kRemoveFailed, shown / name, errno);
    }
}

// A line break in a name would split its entry in the journal and in the installed record, which
// hold one name a line. The cast matters where char is signed: bytes of UTF-8 letters would be
// negative there and pass for control characters.
bool HasControlCharacter(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Goes depth first through sorted names and adds a folder before its contents. PlanInstallation
// depends on that order: it must know a folder is missing before it meets the files inside.
void ScanFolder(int folderFd, const fs::path& work, const std::string& prefix, int depth,
                std::string_view skipName, std::vector<UnpackedEntry>& entries) {
    std::vector<std::string> names = EntryNames(folderFd);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        // Only an entry at the top of the work folder can be skipped; the same name further down
        // is listed.
        if (prefix.empty() && name == skipName)
            continue;
        // A package's own file under the journal's name would collide with the journal, which lies
        // at the top of the same folder.
        if (HasControlCharacter(name) || (prefix.empty() && name == kInstallJournalName))
            throw Error(FormatText(texts::kBadUnpackedName, {(work / relative).string()}));
        // The top level is depth 0, so entries at depths 0 to 31 pass and one at depth 32 is
        // refused, as is entry number 100001.
        if (entries.size() >= kMaxUnpackedEntries || depth >= kMaxUnpackedDepth)
            throw Error(FormatText(texts::kUnpackedTooDeep, {(work / relative).string()}));
        struct stat info {};
        if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            throw Error(FormatText(texts::kLinkInUpdate, {(work / relative).string()}));
        if (S_ISDIR(info.st_mode)) {
            entries.push_back({relative, true, 0});
            const UniqueFd child(OpenFolderAt(folderFd, name));
            if (!child.Valid())
                throw Error(FormatText(texts::kLinkInUpdate, {(work / relative).string()}));
            ScanFolder(child.Get(), work, relative, depth + 1, skipName, entries);
        } else if (!S_ISREG(info.st_mode)) {
            // Links, pipes, sockets and devices end here; only folders and ordinary files can be
            // installed.
            throw Error(FormatText(texts::kLinkInUpdate, {(work / relative).string()}));
        } else if (info.st_nlink != 1) {
            // A second hard link means that the same contents can be reached, and changed, under
            // another name.
            throw Error(FormatText(texts::kHardLinkInUpdate, {(work / relative).string()}));
        } else {
            entries.push_back({relative, false, static_cast<std::int64_t>(info.st_size)});
        }
    }
}

// "app.bin" becomes ".app.bin.selfupdate-new" in the same folder, so a rename within one file
// system puts it in place. The leading dot also makes IsProtectedUserFile keep the copy from
// DeleteMatchingFiles.
std::string StagedName(const std::string& baseName) {
    return "." + baseName + kStagedSuffix;
}

// The journal: its state on the first line, then "F name" for each file put in place, "D name"
// for each folder the installation made, and "E item" (run) or "R item" (delete) for each
// after step.
struct Journal {
    // One of the three kJournal states; ReadJournal refuses any other.
    std::string state;
    std::vector<std::string> files;
    // Sorted, so that a parent stands before the folders inside it.
    std::vector<std::string> folders;
    // In the order they are to be done; DoAfterSteps takes them from the front.
    std::vector<AfterInstallStep> after;

    // The form ReadJournal parses: a state with one file and one folder gives "staging", "F
    // bin/app" and "D bin" on three lines. There is no escaping, so names must be free of line
    // breaks.
    std::string Text() const {
        std::string text = state + "\n";
        for (const std::string& file : files)
            text += "F " + file + "\n";
        for (const std::string& folder : folders)
            text += "D " + folder + "\n";
        for (const AfterInstallStep& step : after)
            text += (step.kind == AfterInstallStep::kRun ? "E " : "R ") + step.item + "\n";
        return text;
    }
};

void WriteJournal(const fs::path& work, const Journal& journal) {
    WriteFileAtomically(work / kInstallJournalName, journal.Text());
}

// Checks each part between slashes. The loop runs up to i == size so that a trailing slash shows
// as an empty last part: "a/b" passes, while "a/b/", "a//b", "/a" and "../a" are refused.
bool IsSafeRelative(std::string_view name) {
    if (name.empty() || name.front() == '/' || HasControlCharacter(name))
        return false;
    for (std::size_t i = 0; i <= name.size();) {
        const std::size_t end = std::min(name.find('/', i), name.size());
        const std::string_view part = name.substr(i, end - i);
        if (part.empty() || part == "." || part == "..")
            return false;
        i = end + 1;
    }
    return true;
}

// Reads a small file of the program's own through a descriptor, without following a link.
std::optional<std::string> ReadOwnFile(int folderFd, const char* name, std::size_t limit) {
    // nullopt stands both for a missing file and for one that is a link, not an ordinary file or
    // larger than limit; ReadJournal has to tell these cases apart itself.
    const UniqueFd fd(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid())
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > limit)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    // Cuts the text to what was really read, should the file have shrunk since its size was taken.
    text.resize(ReadFully(fd.Get(), text.data(), text.size()).done);
    return text;
}

// No journal means nothing was interrupted. One that exists but cannot be read or parsed raises an
// error instead, since passing it over would leave a half-done installation unnoticed.
std::optional<Journal> ReadJournal(int workFd, const fs::path& work) {
    const auto text = ReadOwnFile(workFd, kInstallJournalName, kMaxRecordBytes);
    if (!text) {
        struct stat info {};
        if (::fstatat(workFd, kInstallJournalName, &info, AT_SYMLINK_NOFOLLOW) == 0)
            throw Error(
                FormatText(texts::kJournalDamaged, {(work / kInstallJournalName).string()}));
        return std::nullopt;
    }
    Journal journal;
    std::size_t start = 0;
    bool first = true;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        const std::string_view line(text->data() + start, end - start);
        start = end + 1;
        if (first) {
            journal.state = line;
            first = false;
            continue;
        }
        // "F bin/app" gives kind 'F' and name "bin/app". A line without a name or without the
        // space gets kind '\0', which is not found in "FDER" because a string_view leaves out the
        // terminating zero.
        const std::string_view name = line.size() > 2 ? line.substr(2) : std::string_view();
        const char kind = line.size() > 2 && line[1] == ' ' ? line[0] : '\0';
        if (!IsSafeRelative(name) || std::string_view("FDER").find(kind) == std::string_view::npos)
            throw Error(
                FormatText(texts::kJournalDamaged, {(work / kInstallJournalName).string()}));
        if (kind == 'F')
            journal.files.emplace_back(name);
        else if (kind == 'D')
            journal.folders.emplace_back(name);
        else
            journal.after.push_back(
                {kind == 'E' ? AfterInstallStep::kRun : AfterInstallStep::kDelete,
                 std::string(name)});
    }
    // Checked after the loop, so that an empty journal, which never sets a state, is refused too.
    if (journal.state != kJournalStaging && journal.state != kJournalCommitted &&
        journal.state != kJournalInstalled)
        throw Error(FormatText(texts::kJournalDamaged, {(work / kInstallJournalName).string()}));
    return journal;
}

// Removes what a staging left: the temporary files and the folders it made (when empty).
void RollBack(int programFd, const Journal& journal) {
    // Only the staged names are removed, never the targets. The journal lists what was planned, so
    // a copy or folder may not have been made yet; failures are passed over for that reason.
    for (const std::string& file : journal.files) {
        const auto [folder, base] = SplitFolder(file);
        int error = 0;
        const UniqueFd folderFd = OpenFolderChain(programFd, folder, false, nullptr, error);
        if (folderFd.Valid())
            ::unlinkat(folderFd.Get(), StagedName(base).c_str(), 0);
    }
    // Backwards through the sorted list, "a/b" goes before "a". A folder that has gained other
    // contents is not empty, so its removal fails and it stays.
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it)
        ::unlinkat(programFd, it->c_str(), AT_REMOVEDIR);
}

// The files earlier updates installed, as recorded in the program folder; names that are not
// safe relative paths are passed over.
std::set<std::string> ReadInstalledRecord(int programFd) {
    // A record that is missing or beyond the limit gives an empty set. Unlike the journal, the
    // record serves only to find old backups, so a bad line costs no more than its own entry.
    std::set<std::string> names;
    if (const auto record = ReadOwnFile(programFd, kInstalledRecordName, kMaxRecordBytes)) {
        std::size_t start = 0;
        while (start < record->size()) {
            std::size_t end = record->find('\n', start);
            if (end == std::string::npos)
                end = record->size();
            const std::string name = record->substr(start, end - start);
            if (IsSafeRelative(name))
                names.insert(name);
            start = end + 1;
        }
    }
    return names;
}

// Adds the new names to the earlier ones; the set keeps them sorted and without duplicates. A text
// beyond the limit is not written, as ReadInstalledRecord would refuse it, and the former record
// remains.
void RecordInstalled(int programFd, const fs::path& programFolder,
                     const std::vector<std::string>& files) {
    std::set<std::string> names = ReadInstalledRecord(programFd);
    names.insert(files.begin(), files.end());
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    if (text.size() <= kMaxRecordBytes)
        WriteFileAtomically(programFolder / kInstalledRecordName, text);
}

// Puts every staged file in place; a file already renamed is passed over.
void RenameStaged(int programFd, const fs::path& programFolder, const Journal& journal,
                  const InstallStepHook& hook) {
    // An error does not stop the loop: the other files are still put in place, and the first error
    // is raised at the end. The journal then still says committed, so
    // FinishInterruptedInstallation can try again.
    std::optional<std::string> firstError;
    for (std::size_t i = 0; i < journal.files.size(); ++i) {
        const std::string& file = journal.files[i];
        const auto [folder, base] = SplitFolder(file);
        int error = 0;
        const UniqueFd folderFd = OpenFolderChain(programFd, folder, false, nullptr, error);
        if (folderFd.Valid() && ::renameat(folderFd.Get(), StagedName(base).c_str(), folderFd.Get(),
                                           base.c_str()) == 0) {
            ::fsync(folderFd.Get());
        } else {
            // error is 0 when the folder was opened, so the failure is the rename's own.
            if (error == 0)
                error = errno;
            // ENOENT means the staged copy is gone, as it is when an earlier run had already
            // renamed it; this makes the function repeatable.
            if (error != ENOENT && !firstError)
                firstError = InstallOpText(file, ErrnoText(error));
        }
        if (hook)
            hook("renamed", i);
    }
    if (firstError)
        throw Error(*firstError);
    // Reached only when no file failed.
    RecordInstalled(programFd, programFolder, journal.files);
}

// Every file is in place: the journal keeps only the after steps still to do, or goes.
void MarkInstalled(int workFd, const fs::path& work, Journal& journal) {
    // With no after steps left the journal goes, and the next check finds nothing to finish.
    if (journal.after.empty()) {
        ::unlinkat(workFd, kInstallJournalName, 0);
        return;
    }
    journal.state = kJournalInstalled;
    // The renames are done, so a later run needs only the steps; journal is changed in place for
    // the caller to go on with.
    journal.files.clear();
    journal.folders.clear();
    WriteJournal(work, journal);
}

// Each step leaves the journal before it runs, so that no later run does it again.
void DoAfterSteps(int workFd, const fs::path& work, Journal& journal,
                  const AfterInstallRunner& runner) {
    // A step that raises ends the whole list: the journal is deleted, so neither that step nor
    // those behind it are tried later.
    try {
        while (!journal.after.empty()) {
            const AfterInstallStep step = journal.after.front();
            // With steps A and B the journal is first rewritten to hold B, then A runs, then the
            // journal is deleted and B runs. A crash during A thus leaves only B to do.
            journal.after.erase(journal.after.begin());
            if (journal.after.empty())
                ::unlinkat(workFd, kInstallJournalName, 0);
            else
                WriteJournal(work, journal);
            runner(step);
        }
    } catch (...) {
        ::unlinkat(workFd, kInstallJournalName, 0);
        throw;
    }
}

// Copies source into a new temporary file beside the target, with the source's mode bits and
// times; the CRC-32 of what was read is returned.
std::uint32_t StageFile(int sourceFd, const struct stat& source, int folderFd,
                        const std::string& staged, const std::string& name) {
    ::unlinkat(folderFd, staged.c_str(), 0);
    // After the unlink above, O_EXCL makes sure that the file is a new one and not something put
    // there meanwhile. It is readable as well as writable for the check at the end, and stays
    // private to the owner until the copy is complete.
    const UniqueFd target(::openat(folderFd, staged.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!target.Valid())
        throw Error(InstallOpText(name, ErrnoText(errno)));
    // The running value starts at all ones and is inverted at the end, as CRC-32 is defined; the
    // two running values are compared as they are.
    std::uint32_t crc = 0xFFFFFFFFu;
    std::vector<char> buffer(1 << 20);
    std::int64_t copied = 0;
    for (;;) {
        const IoResult read = ReadFully(sourceFd, buffer.data(), buffer.size());
        if (read.error != 0)
            throw Error(InstallOpText(name, ErrnoText(read.error)));
        if (read.done == 0)
            break;
        crc = Crc32Update(crc, buffer.data(), read.done);
        if (const IoResult written = WriteFully(target.Get(), buffer.data(), read.done);
            written.error != 0)
            throw Error(InstallOpText(name, ErrnoText(written.error)));
        copied += static_cast<std::int64_t>(read.done);
    }
    // The size was taken when the source was opened, so a difference means the file changed while
    // it was being copied.
    if (copied != source.st_size)
        throw Error(InstallOpText(name, texts::kCopyDiffers));
    // TargetEqual compares modification times, so without the source's time the next installation
    // would copy an unchanged file again.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    // The mask drops the set-user-ID, set-group-ID and sticky bits. fsync comes before the journal
    // can say committed, since from then on the copies are no longer rebuilt from the package.
    if (::fchmod(target.Get(), source.st_mode & 0777) != 0 ||
        ::futimens(target.Get(), times) != 0 || ::fsync(target.Get()) != 0)
        throw Error(InstallOpText(name, ErrnoText(errno)));
    // The copy is read back: what lies on disk is what was read.
    std::uint32_t written = 0xFFFFFFFFu;
    // Reads by offset because the descriptor's own position stands at the end after the writing.
    for (long long offset = 0;;) {
        const IoResult read = ReadFullyAt(target.Get(), buffer.data(), buffer.size(), offset);
        if (read.error != 0)
            throw Error(InstallOpText(name, ErrnoText(read.error)));
        if (read.done == 0)
            break;
        written = Crc32Update(written, buffer.data(), read.done);
        offset += static_cast<long long>(read.done);
    }
    if (written != crc)
        throw Error(InstallOpText(name, texts::kCopyDiffers));
    return ~crc;
}

// Reading by offset leaves the descriptor's position where it was.
std::uint32_t Crc32OfDescriptor(int fd) {
    std::uint32_t crc = 0xFFFFFFFFu;
    std::vector<char> buffer(1 << 20);
    for (long long offset = 0;;) {
        const std::size_t got = ReadFullyAt(fd, buffer.data(), buffer.size(), offset).done;
        if (got == 0)
            break;
        crc = Crc32Update(crc, buffer.data(), got);
        offset += static_cast<long long>(got);
    }
    return ~crc;
}

// The file of the work folder, opened once and checked on its descriptor.
UniqueFd OpenUnpackedFile(int workFd, const std::string& name, const fs::path& work,
                          struct stat& info) {
    // The scan saw the file earlier and by name, so its kind and link count are checked again
    // here. info describes the very file that is then read, and the caller takes size, mode and
    // times from it.
    const auto [folder, base] = SplitFolder(name);
    int error = 0;
    const UniqueFd folderFd = OpenFolderChain(workFd, folder, false, nullptr, error);
    UniqueFd fd;
    // O_NONBLOCK keeps the open from hanging on a pipe that has taken the file's place; the
    // S_ISREG check below then refuses it.
    if (folderFd.Valid())
        fd.Reset(::openat(folderFd.Get(), base.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw Error(FormatText(texts::kLinkInUpdate, {(work / name).string()}));
    if (info.st_nlink != 1)
        throw Error(FormatText(texts::kHardLinkInUpdate, {(work / name).string()}));
    return fd;
}

// True when the target is already the file that would be installed.
bool TargetEqual(int folderFd, const std::string& base, int sourceFd, const struct stat& source) {
    // A link at the target is not followed and counts as different, so the rename later replaces
    // the link itself.
    const UniqueFd target(::openat(folderFd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The cheap checks come first, and contents are read only when size and time agree. Fractions
    // of a second are left out of the comparison, so a file with equal contents but another second
    // is installed again.
    if (!target.Valid() || ::fstat(target.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != source.st_size || info.st_mtim.tv_sec != source.st_mtim.tv_sec)
        return false;
    return Crc32OfDescriptor(target.Get()) == Crc32OfDescriptor(sourceFd);
}

// The length check must come first, as the subtraction would wrap around for a text shorter than
// end.
bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() &&
           EqualsIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

} // namespace

namespace {

// Guards freeSpaceQuery, which is set and read through separate functions.
std::mutex freeSpaceMutex;
FreeSpaceQuery freeSpaceQuery;

// Returns -1 when the system gives no answer, which RequireFreeSpace lets pass.
std::int64_t SystemFreeSpace(int folderFd) {
    struct statvfs space {};
    if (::fstatvfs(folderFd, &space) != 0)
        return -1;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes make 4096000.
    return static_cast<std::int64_t>(space.f_bavail) * static_cast<std::int64_t>(space.f_frsize);
}

} // namespace

// An empty query brings back the system's own answer.
void SetFreeSpaceQuery(FreeSpaceQuery query) {
    std::lock_guard lock(freeSpaceMutex);
    freeSpaceQuery = std::move(query);
}

void RequireFreeSpace(int folderFd, const fs::path& shown, std::int64_t needed) {
    // The query is copied under the lock and called outside it, so a slow one holds up nobody and
    // one that calls SetFreeSpaceQuery does not deadlock.
    FreeSpaceQuery query;
    {
        std::lock_guard lock(freeSpaceMutex);
        query = freeSpaceQuery;
    }
    const std::int64_t available = query ? query(folderFd) : SystemFreeSpace(folderFd);
    // An unknown amount, below zero, does not stop the installation, and an exact fit is enough.
    if (available >= 0 && needed > available)
        throw Error(FormatText(
            texts::kNoSpace, {shown.string(), std::to_string(needed), std::to_string(available)}));
}

// The lock belongs to the open descriptor in folder_ and lasts as long as that stays open. The
// kernel drops it when the process ends, so a crash leaves no stale lock behind.
UpdateLock::UpdateLock(const fs::path& programFolder)
    : folder_(::open(programFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!folder_.Valid())
        throw Error(FormatText(texts::kFileNotFound, {programFolder.string()}));
    // LOCK_NB makes a second updater fail at once instead of waiting for the first.
    if (::flock(folder_.Get(), LOCK_EX | LOCK_NB) != 0)
        throw Error(FormatText(texts::kUpdateRunning, {programFolder.string()}));
}

// A name that does not exist counts as removed, and a link is removed without touching its target.
// name must be a single component of parentFd.
void RemoveTreeAt(int parentFd, const std::string& name, const fs::path& shown) {
    struct stat info {};
    if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        Fail(texts::kRemoveFailed, shown, errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parentFd, name.c_str(), 0) != 0 && errno != ENOENT)
            Fail(texts::kRemoveFailed, shown, errno);
        return;
    }
    // The owner needs all three bits to list the folder and delete in it. A failure here is not
    // checked, because the opening or clearing that follows reports it.
    if ((info.st_mode & 0700) != 0700)
        ::fchmodat(parentFd, name.c_str(), 0700, 0);
    const UniqueFd root(OpenFolderAt(parentFd, name));
    if (!root.Valid())
        Fail(texts::kRemoveFailed, shown, errno);
    std::vector<std::string> movedUp;
    unsigned moveCounter = 0;
    // The root is passed twice: as the folder to clear and as the place that folders from too deep
    // are moved to.
    ClearFolder(root.Get(), root.Get(), shown, 0, movedUp, moveCounter);
    // The root's listing was taken before anything was moved, so moved folders are found only
    // through this list. They start at depth 1, the root being open above them, and may add
    // further ones: in a chain of 100 nested folders the 49th is moved in the first pass and the
    // 97th in the second.
    while (!movedUp.empty()) {
        const std::string upper = movedUp.back();
        movedUp.pop_back();
        const UniqueFd child(OpenFolderAt(root.Get(), upper));
        if (!child.Valid())
            Fail(texts::kRemoveFailed, shown / upper, errno);
        ClearFolder(child.Get(), root.Get(), shown / upper, 1, movedUp, moveCounter);
        if (::unlinkat(root.Get(), upper.c_str(), AT_REMOVEDIR) != 0)
            Fail(texts::kRemoveFailed, shown / upper, errno);
    }
    if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        Fail(texts::kRemoveFailed, shown, errno);
}

// Any earlier work folder is deleted with all it holds, its journal included, so
// FinishInterruptedInstallation has to come before this call.
UniqueFd MakePrivateWorkFolder(int programFolderFd, const fs::path& programFolder) {
    const fs::path work = programFolder / kWorkFolderName;
    struct stat info {};
    if (::fstatat(programFolderFd, kWorkFolderName, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // Another user's folder is not ours to empty, nor to work in.
        if (S_ISDIR(info.st_mode) && info.st_uid != ::geteuid())
            throw Error(FormatText(texts::kWorkFolderNotPrivate, {work.string()}));
        RemoveTreeAt(programFolderFd, kWorkFolderName, work);
    }
    // Fails if the name has been taken again since the removal, so a folder made by someone else
    // is not adopted here.
    if (::mkdirat(programFolderFd, kWorkFolderName, 0700) != 0)
        Fail(texts::kCreateFailed, work, errno);
    UniqueFd folder(OpenFolderAt(programFolderFd, kWorkFolderName));
    if (!folder.Valid())
        Fail(texts::kCreateFailed, work, errno);
    // Checked on the open descriptor, which is also what is returned: the folder must belong to
    // this user and give group and others no access.
    if (::fstat(folder.Get(), &info) != 0 || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0)
        throw Error(FormatText(texts::kWorkFolderNotPrivate, {work.string()}));
    return folder;
}

// The names are relative to the work folder, and each folder comes before its contents.
std::vector<UnpackedEntry> ScanUnpackedFiles(int workFd, const fs::path& work,
                                             std::string_view skipName) {
    std::vector<UnpackedEntry> entries;
    ScanFolder(workFd, work, std::string(), 0, skipName, entries);
    return entries;
}

namespace {

// The plan of an installation: which files differ from their targets (into the journal),
// which folders are missing, and the bytes the files to be written take.
std::int64_t PlanInstallation(int workFd, const fs::path& work, int programFd, Journal& journal) {
    const std::vector<UnpackedEntry> entries = ScanUnpackedFiles(workFd, work);
    // Counts whole new files and nothing for the old ones they replace, since the staged copies
    // lie beside the old files until the renames.
    std::int64_t needed = 0;
    std::set<std::string> missingFolders;
    for (const UnpackedEntry& entry : entries) {
        const auto [folder, base] = SplitFolder(entry.name);
        // Inside a missing folder there is nothing to compare with or to open. With "new" absent,
        // "new" is noted first, and "new/a.txt" then goes straight into the journal with the size
        // from the scan.
        if (missingFolders.contains(folder)) {
            if (entry.folder)
                missingFolders.insert(entry.name);
            else
                journal.files.push_back(entry.name);
            needed += entry.size;
            continue;
        }
        int error = 0;
        const UniqueFd folderFd = OpenFolderChain(programFd, folder, false, nullptr, error);
        if (!folderFd.Valid())
            throw Error(InstallOpText(entry.name, FormatText(texts::kNotAFolder, {folder})));
        struct stat target {};
        const bool exists =
            ::fstatat(folderFd.Get(), base.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
        // A folder that is already there needs nothing; a file or link under its name stops the
        // installation before anything has changed.
        if (entry.folder) {
            if (!exists)
                missingFolders.insert(entry.name);
            else if (!S_ISDIR(target.st_mode))
                throw Error(
                    InstallOpText(entry.name, FormatText(texts::kNotAFolder, {entry.name})));
            continue;
        }
        if (exists && S_ISDIR(target.st_mode))
            throw Error(InstallOpText(entry.name, FormatText(texts::kNotAFile, {entry.name})));
        struct stat source {};
        const UniqueFd sourceFd = OpenUnpackedFile(workFd, entry.name, work, source);
        if (exists && TargetEqual(folderFd.Get(), base, sourceFd.Get(), source))
            continue;
        journal.files.push_back(entry.name);
        needed += source.st_size;
    }
    // Plain string order puts "a" before "a/b", which RollBack needs to go through the list
    // backwards.
    journal.folders.assign(missingFolders.begin(), missingFolders.end());
    std::sort(journal.folders.begin(), journal.folders.end());
    return needed;
}

} // namespace

// Makes the same plan as InstallUnpackedFiles and drops its journal unwritten; the plan's errors
// are raised here too.
std::int64_t BytesToInstall(int workFd, const fs::path& work, int programFd) {
    Journal journal;
    return PlanInstallation(workFd, work, programFd, journal);
}

// Works in two phases. First each changed file is copied beside its target under a staged name;
// then the journal is marked committed and the copies are renamed over the targets. A failure in
// the first phase is undone, while one in the second leaves the journal for
// FinishInterruptedInstallation.
void InstallUnpackedFiles(int workFd, const fs::path& work, int programFd,
                          const fs::path& programFolder, const InstallStepHook& hook,
                          const std::vector<AfterInstallStep>& after) {
    Journal journal;
    journal.state = kJournalStaging;
    journal.after = after;
    const std::int64_t needed = PlanInstallation(workFd, work, programFd, journal);
    // Comes before the first journal, so a lack of space leaves no trace.
    RequireFreeSpace(programFd, programFolder, needed);
    if (journal.files.empty() && journal.folders.empty()) {
        // Nothing to put in place; the after steps are still to be done.
        if (!journal.after.empty()) {
            // Goes straight to the last state, the only one in which RunAfterInstallSteps acts.
            journal.state = kJournalInstalled;
            WriteJournal(work, journal);
        }
        return;
    }
    // Written before the first folder or copy is made, so a crash from here on leaves a list of
    // what to remove.
    WriteJournal(work, journal);

    try {
        for (const std::string& folder : journal.folders) {
            int error = 0;
            if (!OpenFolderChain(programFd, folder, true, nullptr, error).Valid())
                throw Error(InstallOpText(folder, ErrnoText(error)));
        }
        for (std::size_t i = 0; i < journal.files.size(); ++i) {
            const std::string& name = journal.files[i];
            const auto [folder, base] = SplitFolder(name);
            // The staged name is 16 bytes longer than the real one, a dot in front and 15 of
            // suffix. With NAME_MAX at 255, names of up to 239 bytes can be staged.
            if (StagedName(base).size() > NAME_MAX)
                throw Error(InstallOpText(name, ErrnoText(ENAMETOOLONG)));
            int error = 0;
            const UniqueFd folderFd = OpenFolderChain(programFd, folder, false, nullptr, error);
            if (!folderFd.Valid())
                throw Error(InstallOpText(name, ErrnoText(error)));
            struct stat source {};
            const UniqueFd sourceFd = OpenUnpackedFile(workFd, name, work, source);
            StageFile(sourceFd.Get(), source, folderFd.Get(), StagedName(base), name);
            if (hook)
                hook("staged", i);
        }
        ::fsync(programFd);
    } catch (...) {
        // The journal goes only after the rollback, so a crash between the two leaves the next
        // check able to repeat it.
        RollBack(programFd, journal);
        ::unlinkat(workFd, kInstallJournalName, 0);
        throw;
    }
    // From here on the installation is finished, by this run or by the next check.
    journal.state = kJournalCommitted;
    // This write is the turning point and has to follow the last staged copy: before it an
    // interrupted run is rolled back, after it the renames are carried through.
    WriteJournal(work, journal);
    RenameStaged(programFd, programFolder, journal, hook);
    MarkInstalled(workFd, work, journal);
}

// Does the steps left by a finished installation. Without a work folder or journal there is
// nothing to do.
void RunAfterInstallSteps(int programFd, const fs::path& programFolder,
                          const AfterInstallRunner& runner) {
    const fs::path work = programFolder / kWorkFolderName;
    const UniqueFd workFd(OpenFolderAt(programFd, kWorkFolderName));
    if (!workFd.Valid())
        return;
    std::optional<Journal> journal = ReadJournal(workFd.Get(), work);
    // A journal that says staging or committed is left alone here; FinishInterruptedInstallation
    // deals with those.
    if (!journal || journal->state != kJournalInstalled)
        return;
    DoAfterSteps(workFd.Get(), work, *journal, runner);
}

// Settles what a crashed run left: a staging journal is rolled back, a committed one has its
// renames completed, and an installed one has only its after steps to do. An error from the
// renames passes through and leaves the journal for another try.
InterruptedInstallation FinishInterruptedInstallation(int programFd, const fs::path& programFolder,
                                                      const AfterInstallRunner& runner) {
    const fs::path work = programFolder / kWorkFolderName;
    const UniqueFd workFd(OpenFolderAt(programFd, kWorkFolderName));
    struct stat info {};
    // A journal names files to change and items to run, so one in a folder owned by another user
    // is not acted on.
    if (!workFd.Valid() || ::fstat(workFd.Get(), &info) != 0 || info.st_uid != ::geteuid())
        return InterruptedInstallation::kNone;
    const std::optional<Journal> journal = ReadJournal(workFd.Get(), work);
    if (!journal)
        return InterruptedInstallation::kNone;
    if (journal->state == kJournalStaging) {
        RollBack(programFd, *journal);
        ::unlinkat(workFd.Get(), kInstallJournalName, 0);
        return InterruptedInstallation::kRolledBack;
    }
    // A copy of its own, because MarkInstalled and DoAfterSteps empty the lists as they go.
    Journal installed = *journal;
    if (journal->state == kJournalCommitted) {
        // Files renamed before the interruption have no staged copy any more and are passed over.
        RenameStaged(programFd, programFolder, *journal, {});
        MarkInstalled(workFd.Get(), work, installed);
    }
    // Without a runner the remaining after steps are given up together with the journal.
    if (runner)
        DoAfterSteps(workFd.Get(), work, installed, runner);
    else
        ::unlinkat(workFd.Get(), kInstallJournalName, 0);
    return InterruptedInstallation::kFinished;
}

// Goes by the name alone. An empty name counts as protected, so in doubt a file is kept; the
// leading dot covers hidden files, staged copies among them.
bool IsProtectedUserFile(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return true;
    // The installation's and the tasks' settings, the window state, and workbooks.
    for (const std::string_view extension : {".cfg", ".ini", ".frm", ".xlsx", ".xlsm"})
        if (EndsWithIgnoringCase(name, extension))
            return true;
    return false;
}

void DeleteMatchingFiles(int programFd, std::string_view item) {
    const auto [folder, mask] = SplitFolder(item);
    if (mask.empty())
        return;
    int error = 0;
    const UniqueFd folderFd = OpenFolderChain(programFd, folder, false, nullptr, error);
    if (!folderFd.Valid())
        return;
    // "*.*" matches every name, as it does for the system the manifests were written for.
    const std::string pattern = mask == "*.*" ? std::string("*") : mask;
    // Protection outweighs the mask: even "*" leaves "settings.ini" in place. The mask itself is
    // matched with regard to case.
    for (const std::string& name : EntryNames(folderFd.Get())) {
        if (IsProtectedUserFile(name) || ::fnmatch(pattern.c_str(), name.c_str(), 0) != 0)
            continue;
        // Folders that match are left alone; a link that matches is removed itself, not its
        // target.
        struct stat info {};
        if (::fstatat(folderFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode))
            continue;
        ::unlinkat(folderFd.Get(), name.c_str(), 0);
    }
}

// Knows two patterns. For "app.exe" the first appends to the whole name: "app.exe.~", "app.exe.~~"
// or "app.exe.~12". The second puts tildes before the extension: "app.~exe" or "app.~~exe".
bool IsBackupNameOf(std::string_view candidate, std::string_view original) {
    if (original.empty())
        return false;
    if (candidate.size() > original.size() + 2 &&
        candidate.substr(0, original.size() + 2) == std::string(original) + ".~") {
        const std::string_view rest = candidate.substr(original.size() + 2);
        // What follows must be all tildes or all digits: "app.exe.~12" is a backup, "app.exe.~1x"
        // is not.
        const bool tildes = rest.find_first_not_of('~') == std::string_view::npos;
        const bool digits = rest.find_first_not_of("0123456789") == std::string_view::npos;
        return tildes || digits;
    }
    if (candidate == std::string(original) + ".~")
        return true;
    const std::size_t dot = original.rfind('.');
    // A name without a dot, or with only a leading one, has no extension to put tildes before.
    if (dot == std::string_view::npos || dot == 0)
        return false;
    const std::string_view stem = original.substr(0, dot);
    const std::string_view extension = original.substr(dot + 1);
    if (!candidate.starts_with(std::string(stem) + ".~") || !candidate.ends_with(extension))
        return false;
    const std::size_t tildesEnd = candidate.size() - extension.size();
    // Keeps the prefix and the extension from sharing characters. For the original "a.~" and the
    // candidate "a.~" both tests above pass on the same tilde, but tildesEnd is 2, below 1 + 2.
    if (tildesEnd < stem.size() + 2)
        return false;
    // In "app.~~exe" the extension starts at 6 and the stem with its dot takes 4, leaving the two
    // characters "~~".
    const std::string_view tildes = candidate.substr(stem.size() + 1, tildesEnd - stem.size() - 1);
    return !tildes.empty() && tildes.find_first_not_of('~') == std::string_view::npos;
}

// Looks only for backups of files that updates installed and of the program itself, so other files
// with tildes in their names stay.
void RemoveOwnBackups(int programFd, std::string_view programFileName) {
    std::set<std::string> originals = ReadInstalledRecord(programFd);
    originals.insert(std::string(programFileName));
    for (const std::string& original : originals) {
        const auto [folder, base] = SplitFolder(original);
        // Backups of settings and workbooks are the user's and are kept even when an update
        // installed the original.
        if (IsProtectedUserFile(base))
            continue;
        int error = 0;
        const UniqueFd folderFd = OpenFolderChain(programFd, folder, false, nullptr, error);
        if (!folderFd.Valid())
            continue;
        for (const std::string& name : EntryNames(folderFd.Get())) {
            struct stat info {};
            if (!IsBackupNameOf(name, base) ||
                ::fstatat(folderFd.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode))
                continue;
            ::unlinkat(folderFd.Get(), name.c_str(), 0);
        }
    }
}

void RemoveCheckLeftovers(int programFd) {
    // The hidden temporary files of the check's downloads: "." + name + "." + six characters.
    for (const std::string& name : EntryNames(programFd)) {
        // The dot before the six characters stands 7 from the end. In ".SelfUpdates.inf.Ab12xY",
        // 23 long, that is index 16, and the stem is the 15 characters after the first dot.
        if (name.size() < 8 || name.front() != '.' || name[name.size() - 7] != '.')
            continue;
        const std::string_view stem = std::string_view(name).substr(1, name.size() - 8);
        const std::string_view tail = std::string_view(name).substr(name.size() - 6);
        // A hidden file is removed only when its stem is one of these names, its tail is letters
        // and digits, and it is an ordinary file.
        const bool ours = stem == "SelfUpdates.inf" || stem == "SelfUpdates.inf.sig" ||
                          (stem.starts_with("UpdDescr_") && stem.ends_with(".txt"));
        const bool random = std::all_of(tail.begin(), tail.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
        struct stat info {};
        if (!ours || !random ||
            ::fstatat(programFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        ::unlinkat(programFd, name.c_str(), 0);
    }
}

} // namespace belvora
