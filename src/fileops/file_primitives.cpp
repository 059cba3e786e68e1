// The bottom layer of the file operations on POSIX.
#include "fileops/file_primitives.h"

#include "fileops/search_rec.h"
#include "fileops/texts.h"
#include "support/crc32.h"
#include "support/format_text.h"
#include "support/posix_file.h"
#include "support/system_helpers.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace belvora {

namespace {

namespace ft = fileops::texts;

// 1601-01-01 to 1970-01-01 in 100-nanosecond ticks.
constexpr FileTime kUnixEpochTicks = 116444736000000000LL;
constexpr FileTime kTicksPerSecond = 10000000LL;

// Retries a call that a signal interrupted.
template <typename Call> auto Retrying(Call call) {
    for (;;) {
        auto result = call();
        // Only EINTR repeats the call; another failure goes back with errno still set. The call
        // must therefore report errors as a negative result plus errno, and be harmless to run
        // again.
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

// The info may describe a link itself when its target is gone, and a link's own mode says nothing
// about writing, so it gives no read-only bit. Otherwise the owner's write bit alone decides: mode
// 0444 on ".profile" gives read-only and hidden.
std::int32_t AttributesOf(const std::string& path, const struct stat& info) {
    std::int32_t attributes = 0;
    if (S_ISDIR(info.st_mode))
        attributes |= file_attr::kDirectory;
    else if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        attributes |= file_attr::kReadOnly;
    if (S_ISDIR(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
        attributes |= file_attr::kReadOnly;
    // Trailing delimiters go first, because the file name of "/a/.git/" would otherwise be empty
    // and the folder would not count as hidden.
    const std::string name = ExtractFileName(ExcludeTrailingPathDelimiter(path));
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attributes |= file_attr::kHidden;
    return attributes;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Path names

std::string ExtractFilePath(const std::string& path) {
    const auto slash = path.rfind(kPathDelimiter);
    // The delimiter stays on the result: "/a/b" gives "/a/". A name without one gives an empty
    // string, which ForceDirectoriesLong takes as the end of its walk upwards.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const auto slash = path.rfind(kPathDelimiter);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The dot belongs to the result, so "a.txt" gives ".txt". A dot at the start counts too: the whole
// of ".bashrc" is its extension. Dots in folder names play no part, as the file name is cut out
// first.
std::string ExtractFileExt(const std::string& path) {
    const std::string name = ExtractFileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    return !path.empty() && path.back() == kPathDelimiter ? path : path + kPathDelimiter;
}

// Strips every trailing delimiter but keeps a lone one, so that the root stays the root: "/a//"
// gives "/a" and "//" gives "/".
std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    std::string result = path;
    while (result.size() > 1 && result.back() == kPathDelimiter)
        result.pop_back();
    return result;
}

// ---------------------------------------------------------------------------------------------
// One-call wrappers

bool CreateDirLong(const std::string& path) {
    // The process umask takes bits away from 0777. An existing name makes this fail with EEXIST,
    // so a caller that accepts an existing folder has to test for it first.
    return ::mkdir(path.c_str(), 0777) == 0;
}

bool RemoveDirLong(const std::string& path) {
    return ::rmdir(path.c_str()) == 0;
}

// The low two bits of mode choose the access and the bits from the fifth up the sharing: 0x12 is
// access 2 with sharing 1. Sharing is range checked and then dropped, since open has no share
// modes; no lock is taken here.
int FileOpenLong(const std::string& path, std::uint8_t mode) {
    const int access = mode & 0x3;
    const int sharing = mode >> 4;
    if (access == 3 || sharing > 4) {
        // Set by hand so that callers can read errno after a refused mode just as after a failed
        // open.
        errno = EINVAL;
        return -1;
    }
    const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    return Retrying([&] { return ::open(path.c_str(), flags | O_CLOEXEC); });
}

int FileCreateLong(const std::string& path, unsigned permissions) {
    return Retrying([&] {
        // An existing file is emptied at once and keeps its own permissions; the ones passed in,
        // less the umask, apply to a new file.
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                      static_cast<mode_t>(permissions));
    });
}

bool DeleteFileLong(const std::string& path) {
    // Removes the name: for a symbolic link that is the link, not the file it points to.
    return ::unlink(path.c_str()) == 0;
}

bool MoveFileLong(const std::string& oldPath, const std::string& newPath) {
    // An existing target file is replaced in one atomic step. Both paths must be on the same file
    // system, otherwise rename fails with EXDEV and the data has to be copied.
    return ::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

std::int32_t GetFileAttrLong(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a folder counts as a folder. The lstat fallback lets a link
    // whose target is gone still count as existing; kNotFound is left for paths where both calls
    // fail.
    if (::stat(path.c_str(), &info) != 0 && ::lstat(path.c_str(), &info) != 0)
        return file_attr::kNotFound;
    return AttributesOf(path, info);
}

// Returns 0 or the errno value. Of all the attribute bits, read-only is the one that is applied;
// the others have no effect here.
int SetFileAttrLong(const std::string& path, std::int32_t attributes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno;
    // Windows ignores read-only on folders; here it would bar new entries, so folders keep
    // their permissions.
    if (S_ISDIR(info.st_mode) || attributes == file_attr::kNotFound)
        return 0;
    mode_t mode = info.st_mode & 07777;
    // Touches the owner's write bit and leaves the rest: read-only turns 0664 into 0464, and
    // clearing it turns 0444 into 0644.
    if ((attributes & file_attr::kReadOnly) != 0)
        mode &= ~static_cast<mode_t>(S_IWUSR);
    else
        mode |= S_IWUSR;
    // An unchanged mode skips chmod, which would fail with EPERM on another user's file even
    // though nothing needs changing.
    if (mode == (info.st_mode & 07777))
        return 0;
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

std::int32_t LocalDosDateTime(FileTime time) {
    std::int64_t seconds = 0, nanoseconds = 0;
    FileTimeToUnix(time, seconds, nanoseconds);
    const auto moment = static_cast<std::time_t>(seconds);
    struct tm local {};
    if (::localtime_r(&moment, &local) == nullptr)
        return -1;
    const int year = local.tm_year + 1900;
    // The year has seven bits counted from 1980, hence 1980 to 2107.
    if (year < 1980 || year > 2107)
        return -1;
    // Packs the date into the high 16 bits and the clock into the low 16, in local time.
    // 2024-03-15 13:45:31 gives date 44<<9 | 3<<5 | 15 = 22639 and clock 13<<11 | 45<<5 | 15 =
    // 28079; the odd second is lost.
    const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                                 local.tm_mday);
    const auto clock = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                                  (local.tm_sec / 2));
    // From 2044 on the top bit is set and the result is negative, so callers must test for -1 and
    // not for less than zero. No valid date packs to -1, as that would need month 15.
    return static_cast<std::int32_t>(date << 16 | clock);
}

// The result -1 covers a missing file, a folder and a time outside the DOS range, so it does not
// prove that the file is absent.
std::int32_t FileAgeLong(const std::string& path) {
    TwSearchRec rec;
    SearchCloser closer(rec);
    if (FindFirstLong(path, file_attr::kAnyFile, rec) != 0)
        return -1;
    if ((rec.Attr & file_attr::kDirectory) != 0)
        return -1;
    return LocalDosDateTime(rec.FindData.Written);
}

bool FileExistsLong(const std::string& path) {
    // Not FileAgeLong(path) != -1: a file dated before 1980 (mtime 0 is common on Linux, in
    // reproducible builds and package stores) has no DOS time, and exists all the same.
    TwSearchRec rec;
    SearchCloser closer(rec);
    return FindFirstLong(path, file_attr::kAnyFile, rec) == 0 &&
           (rec.Attr & file_attr::kDirectory) == 0;
}

bool DirectoryExistsLong(const std::string& path) {
    const std::int32_t attributes = GetFileAttrLong(path);
    return attributes != file_attr::kNotFound && (attributes & file_attr::kDirectory) != 0;
}

// A trailing delimiter is enough, even when nothing exists there: "/new/" is a folder path, while
// "/new" is one only if that folder exists.
bool IsDirectoryPath(const std::string& path) {
    return DirectoryExistsLong(ExcludeTrailingPathDelimiter(path)) ||
           (!path.empty() && path.back() == kPathDelimiter);
}

bool IsDirectoryEmpty(const std::string& path) {
    TwSearchRec rec;
    SearchCloser closer(rec);
    // When the search finds nothing or fails, the loop is not entered and the result is true. A
    // caller that needs to tell a missing folder from an empty one must check that first.
    int code = FindFirstLong(IncludeTrailingPathDelimiter(path) + "*.*", file_attr::kAnyFile, rec);
    while (code == 0) {
        if (rec.Name != "." && rec.Name != "..")
            return false;
        code = FindNextLong(rec);
    }
    return true;
}

bool ForceDirectoriesLong(const std::string& path) {
    if (path.empty())
        throw EQfoError(FormatText(ft::kFolderNotFound, {""}));
    // The missing folders from the deepest up, then created from the top down: a loop, so
    // that a deep path costs no call stack.
    std::vector<std::string> missing;
    // With only "/a" present, "/a/b/c" collects "/a/b/c" and "/a/b", stops at "/a", and the loop
    // below creates them in reverse order.
    for (std::string folder = ExcludeTrailingPathDelimiter(path);
         folder.size() >= 2 && !DirectoryExistsLong(folder);) {
        missing.push_back(folder);
        const std::string parent = ExtractFilePath(folder);
        if (parent.empty() || parent == folder)
            break;
        folder = ExcludeTrailingPathDelimiter(parent);
    }
    // The first failure ends the work; folders created before it stay in place.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
        if (!CreateDirLong(*folder))
            return false;
    return true;
}

// Works on the text alone apart from reading the current folder: the path need not exist and links
// are not resolved. In "/work", "../a/./b" becomes "/a/b".
std::string ExpandFileNameLong(const std::string& path) {
    if (path.empty())
        return path;
    std::error_code error;
    std::filesystem::path full = path;
    if (!full.is_absolute()) {
        const auto current = std::filesystem::current_path(error);
        if (error)
            return path;
        full = current / full;
    }
    std::string result = full.lexically_normal().string();
    // lexically_normal keeps a trailing "/" and writes "a/." as "a/": both mean the folder.
    return result;
}

bool IsSymbolicLink(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself, so a link whose target is gone still counts.
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// ---------------------------------------------------------------------------------------------
// Times

FileTime FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) {
    // Less than one tick is cut off: 1 second and 250 nanoseconds lie 10,000,002 ticks after the
    // epoch.
    return kUnixEpochTicks + seconds * kTicksPerSecond + nanoseconds / 100;
}

void FileTimeToUnix(FileTime time, std::int64_t& seconds, std::int64_t& nanoseconds) {
    FileTime ticks = time - kUnixEpochTicks;
    seconds = ticks / kTicksPerSecond;
    FileTime rest = ticks % kTicksPerSecond;
    // Division rounds towards zero, so a time before 1970 can leave a negative rest, which
    // futimens would refuse. One tick before the epoch gives 0 and -1, corrected to -1 second and
    // 999,999,900 nanoseconds.
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    nanoseconds = rest * 100;
}

void GetFileTimes(const std::string& path, FileTime& created, FileTime& written) {
    TwSearchRec rec;
    SearchCloser closer(rec);
    const int code = FindFirstLong(path, file_attr::kAnyFile, rec);
    if (code != 0)
        throw ESystemError(SysErrorText(code, true), code);
    created = rec.FindData.Created;
    written = rec.FindData.Written;
}

void GetFileWriteTime(const std::string& path, FileTime& written) {
    FileTime created = 0;
    GetFileTimes(path, created, written);
}

int SetFileTimesByName(const std::string& path, FileTime /*created: cannot be set on Linux*/,
                       FileTime written) {
    // The file is opened for writing, so the time has to be set before the file is made read-only.
    UniqueFd file(FileOpenLong(path, kOpenWriteExclusive));
    if (!file.Valid())
        return errno;
    std::int64_t seconds = 0, nanoseconds = 0;
    FileTimeToUnix(written, seconds, nanoseconds);
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time.
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {static_cast<std::time_t>(seconds), static_cast<long>(nanoseconds)}};
    if (::futimens(file.Get(), times) != 0)
        return errno;
    return file.Close();
}

int CompareFileTimesToSecond(FileTime a, FileTime b) {
    // Fractions are dropped, so that file systems storing times with different precision can
    // agree. Ticks 10,000,000 and 19,999,999 are equal; 19,999,999 and 20,000,000 are not, though
    // just one tick apart.
    const FileTime secondsA = a / kTicksPerSecond;
    const FileTime secondsB = b / kTicksPerSecond;
    return secondsA < secondsB ? -1 : secondsA > secondsB ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Sizes and contents

std::int64_t GetFileSize64(int fd, bool raiseOnError) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved at once, because building the error text may change errno.
        const int code = errno;
        if (raiseOnError)
            throw ESystemError(SysErrorText(code, true), code);
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::int64_t GetFileSizeByName(const std::string& path, bool raiseOnError) {
    // The size is read through an open file, so one that exists but may not be read counts as a
    // failure too.
    UniqueFd file(FileOpenLong(path, kOpenReadDenyWrite));
    if (!file.Valid()) {
        const int code = errno;
        if (raiseOnError)
            throw ESystemError(SysErrorText(code, true), code);
        return -1;
    }
    return GetFileSize64(file.Get(), raiseOnError);
}

bool SameFiles(const std::string& a, const std::string& b, bool compareTimes) {
    if (!FileExistsLong(a) || !FileExistsLong(b))
        return false;
    // The cheap test spares reading files of different sizes. Two files that cannot be opened both
    // give -1 and pass it, which leaves the decision to the checksums.
    if (GetFileSizeByName(a, false) != GetFileSizeByName(b, false))
        return false;
    try {
        // The two files are read side by side: on a machine with a core to spare the
        // comparison takes the time of one file, not two.
        auto other = std::async(std::launch::async, [&b] { return Crc32OfFile(b); });
        // If this raises, the future's destructor waits for the other thread before the function
        // is left, so the reference to b stays valid for as long as it is used.
        const std::uint32_t first = Crc32OfFile(a);
        // An error raised in the other thread comes out of get() here, inside the try block.
        if (first != other.get())
            return false;
        if (compareTimes) {
            FileTime timeA = 0, timeB = 0;
            GetFileWriteTime(a, timeA);
            GetFileWriteTime(b, timeB);
            return CompareFileTimesToSecond(timeA, timeB) == 0;
        }
    } catch (const Error&) {
        // A file that cannot be read or dated counts as different, so the caller gets false
        // instead of an exception.
        return false;
    }
    return true;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat infoA {
    }, infoB{};
    // Device and inode together identify a file, so hard links and symbolic links to it count as
    // the same one. If either path cannot be examined, the expanded names are compared instead.
    if (::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0)
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
    return ExcludeTrailingPathDelimiter(ExpandFileNameLong(a)) ==
           ExcludeTrailingPathDelimiter(ExpandFileNameLong(b));
}

// ---------------------------------------------------------------------------------------------
// Names

std::string BackupFileName(const std::string& path) {
    // "a.txt" becomes "a.~txt" and, if that is taken, "a.~~txt". The name is free when it is
    // tested, but nothing reserves it.
    std::string name = path;
    do {
        const std::string extension = ExtractFileExt(name);
        if (extension.empty()) {
            // The rule below would give the name itself; ".~" gives the same "*.~*" form, and
            // every round adds a character, so the loop ends (at the latest when the name
            // grows too long for the system, which then reports nothing there).
            name += ".~";
            // In a do-while loop this jumps to the condition, so the new name is still tested for
            // existence.
            continue;
        }
        std::string replaced;
        for (char c : extension)
            replaced += c == '.' ? std::string(".~") : std::string(1, c);
        name = name.substr(0, name.size() - extension.size()) + replaced;
    } while (FileExistsLong(name) || DirectoryExistsLong(name));
    return name;
}

std::string TempFileName(const std::string& path) {
    const auto first = path.find_first_not_of(" \t");
    const auto last = path.find_last_not_of(" \t");
    const std::string trimmed =
        first == std::string::npos ? std::string() : path.substr(first, last - first + 1);
    // The suffix goes after the full name, "/d/a.txt" giving "/d/a.txt.tmp". That keeps both in
    // one folder, so a later rename stays within one file system.
    return trimmed + ".tmp";
}

void DeleteFileIfExists(const std::string& path) {
    // A folder of that name is left alone, and the outcome of the deletion is not reported.
    if (FileExistsLong(path))
        DeleteFileLong(path);
}

// For the source "/s/a.txt", the targets "/t/" and an existing folder "/t" both give "/t/a.txt",
// as does "/t" when nothing is there. An existing file "/t/prog" and a missing "/t/b.txt" are
// returned unchanged.
std::string ResolveTargetName(const std::string& sourceFile, const std::string& target) {
    const auto first = target.find_first_not_of(" \t");
    if (first == std::string::npos)
        return target;
    if (target.back() == kPathDelimiter)
        return target + ExtractFileName(sourceFile);
    const std::int32_t attributes = GetFileAttrLong(target);
    const bool folder = attributes != file_attr::kNotFound &&
                        (attributes & (file_attr::kDirectory | file_attr::kVolumeLabel)) != 0;
    // Linux programs and many other files have no extension: an existing file is the target
    // itself, where only a name without one that names nothing yet is taken for a folder.
    if (folder || (attributes == file_attr::kNotFound && ExtractFileExt(target).empty()))
        return target + kPathDelimiter + ExtractFileName(sourceFile);
    return target;
}

namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b".
std::vector<std::string> SplitWords(const std::string& path) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find(kPathDelimiter, start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start)
            words.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    // The search goes on behind the inserted text, so a replacement is not searched again. The
    // pattern must not be empty, as that would match at every position.
    for (auto at = text.find(pattern); at != std::string::npos;
         at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
}

} // namespace

// Finds the longest run of folder names in the target that also occurs in the source and shows
// each as "...". With source "/home/u/proj/src/", the target "/backup/u/proj/src/x" is shown as
// "/backup/.../.../.../x"; the source is shown in full.
void AbbreviatePaths(const std::string& sourceFolder, const std::string& targetFolder,
                     std::string& shownSource, std::string& shownTarget) {
    shownSource = sourceFolder;
    shownTarget = targetFolder;
    // No drive part on Linux; names compare exactly, as Linux names do.
    const std::string& source = sourceFolder;
    const std::vector<std::string> words = SplitWords(targetFolder);
    const int n = static_cast<int>(words.size());
    int bestStart = 0, bestCount = 0;
    for (int j = 0; j < n; ++j) {
        // Delimiters on both sides make whole names match: "/pro/" is not found in "/proj/".
        std::string run = std::string(1, kPathDelimiter) + words[j] + kPathDelimiter;
        int count = 0;
        int last = j;
        // The run holds one word more than count has confirmed. The bound on last keeps the
        // target's final name out of the count, so it stays visible.
        while (last < n - 1 && source.find(run) != std::string::npos) {
            ++last;
            run += words[last] + kPathDelimiter;
            ++count;
        }
        // Of runs with equal length, the first one wins.
        if (count > bestCount) {
            bestCount = count;
            bestStart = j;
        }
    }
    if (bestCount == 0)
        return;
    // At least two names must stay readable. For source "/a/b/c/" and target "/a/b/c/d", a run of
    // 3 from the first word shrinks to 2 from the second, giving "/a/.../.../d". With "/a/" and
    // "/a/b" nothing is left to shorten.
    while (bestCount > n - 2 && bestCount > 0) {
        ++bestStart;
        --bestCount;
    }
    if (bestCount == 0)
        return;
    std::string pattern, replacement;
    for (int k = 0; k < bestCount; ++k) {
        pattern += kPathDelimiter + words[bestStart + k];
        replacement += std::string(1, kPathDelimiter) + "...";
    }
    // The closing delimiter keeps the pattern from matching the beginning of a longer name.
    ReplaceAll(shownTarget, pattern + kPathDelimiter, replacement + kPathDelimiter);
}

} // namespace belvora
