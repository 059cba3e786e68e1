// Find-first/next over a folder with Windows wildcard rules, on opendir and readdir.
#include "fileops/search_rec.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace belvora {

namespace {

// Glob match of "*" and "?" over bytes, iterative with one back-track point.
bool Glob(const std::string& name, const std::string& mask) {
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

// Fills the record from one entry of the folder (dirFd, or the folder's path for a literal
// name). The entry's kind is its own (a link is never a directory); its times and size are
// those of what a link points to, where it points anywhere.
bool FillEntry(int dirFd, const std::string& folder, const std::string& name, TwSearchRec& rec) {
    struct stat own {};
    const std::string full = folder + name;
    const int statusOwn = dirFd >= 0 ? ::fstatat(dirFd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW)
                                     : ::lstat(full.c_str(), &own);
    if (statusOwn != 0)
        return false;
    struct stat data = own;
    if (S_ISLNK(own.st_mode)) {
        struct stat pointed {};
        const int statusPointed = dirFd >= 0 ? ::fstatat(dirFd, name.c_str(), &pointed, 0)
                                             : ::stat(full.c_str(), &pointed);
        if (statusPointed == 0)
            data = pointed;
    }
    std::int32_t attributes = 0;
    if (S_ISDIR(own.st_mode))
        attributes |= file_attr::kDirectory;
    if (!S_ISLNK(own.st_mode) && (own.st_mode & S_IWUSR) == 0)
        attributes |= file_attr::kReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attributes |= file_attr::kHidden;
    rec.Attr = attributes;
    rec.Name = name;
    rec.Size = S_ISDIR(own.st_mode) ? 0 : static_cast<std::int64_t>(data.st_size);
    rec.FindData.Written = FileTimeFromUnix(data.st_mtim.tv_sec, data.st_mtim.tv_nsec);
    rec.FindData.Created = rec.FindData.Written;
    struct statx birth {};
    const int statxFlags = S_ISLNK(own.st_mode) ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(dirFd >= 0 ? dirFd : AT_FDCWD, dirFd >= 0 ? name.c_str() : full.c_str(), statxFlags,
                STATX_BTIME, &birth) == 0 &&
        (birth.stx_mask & STATX_BTIME) != 0)
        rec.FindData.Created = FileTimeFromUnix(birth.stx_btime.tv_sec, birth.stx_btime.tv_nsec);
    rec.FindData.IsLink = S_ISLNK(own.st_mode);
    rec.Time = LocalDosDateTime(rec.FindData.Written);
    return true;
}

bool Excluded(const TwSearchRec& rec) {
    return (rec.Attr & rec.ExcludeAttr) != 0;
}

// Reads on until an entry that matches and is not excluded; 0 or the errno (ENOENT at the end).
int ReadOn(TwSearchRec& rec) {
    if (rec.FindData.Literal) {
        if (rec.FindData.LiteralDone)
            return ENOENT;
        rec.FindData.LiteralDone = true;
        if (!FillEntry(-1, rec.FindData.Folder, rec.FindData.Mask, rec))
            return errno == 0 ? ENOENT : errno;
        return Excluded(rec) ? ENOENT : 0;
    }
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(rec.FindHandle);
        if (entry == nullptr)
            return errno != 0 ? errno : ENOENT;
        const std::string name = entry->d_name;
        if (!MatchesMask(name, rec.FindData.Mask))
            continue;
        if (!FillEntry(::dirfd(rec.FindHandle), rec.FindData.Folder, name, rec))
            continue; // gone since readdir listed it
        if (!Excluded(rec))
            return 0;
    }
}

} // namespace

bool HasWildcards(const std::string& mask) {
    return mask.find_first_of("*?") != std::string::npos;
}

bool MatchesMask(const std::string& name, const std::string& mask) {
    if (mask == "*.*" || mask == "*")
        return true;
    return Glob(name, mask);
}

int FindFirstLong(const std::string& path, std::int32_t attr, TwSearchRec& rec) {
    FindCloseLong(rec);
    rec = TwSearchRec{};
    rec.ExcludeAttr = ~attr & (file_attr::kHidden | file_attr::kSystem | file_attr::kVolumeLabel |
                               file_attr::kDirectory);
    const std::string folder = ExtractFilePath(path);
    const std::string mask = ExtractFileName(path);
    rec.FindData.Folder = folder;
    rec.FindData.Mask = mask;
    if (mask.empty())
        return ENOENT;
    if (!HasWildcards(mask)) {
        // One name: looked up directly, so a folder that may be entered but not listed works.
        rec.FindData.Literal = true;
        return ReadOn(rec);
    }
    rec.FindHandle = ::opendir(folder.empty() ? "." : folder.c_str());
    if (rec.FindHandle == nullptr)
        return errno;
    const int code = ReadOn(rec);
    if (code != 0)
        FindCloseLong(rec);
    return code;
}

int FindNextLong(TwSearchRec& rec) {
    if (rec.FindHandle == nullptr && !rec.FindData.Literal)
        return EBADF;
    return ReadOn(rec);
}

void FindCloseLong(TwSearchRec& rec) {
    if (rec.FindHandle != nullptr) {
        ::closedir(rec.FindHandle);
        rec.FindHandle = nullptr;
    }
}

} // namespace belvora
