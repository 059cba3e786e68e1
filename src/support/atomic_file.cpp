// Replacing a file so that a crash or a full disk never leaves it half written.
#include "support/atomic_file.h"

#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"
#include "support/texts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace belvora {

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;
// Room left in a file name for the temporary name's dot and random suffix.
constexpr size_t kMaxTempStem = 200;

FileIdentity IdentityOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// The umask without changing it: umask() can only be read by setting it, which would race with
// other threads creating files. /proc has it since Linux 4.7.
mode_t CurrentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A name part no longer than kMaxTempStem bytes, cut at a character boundary.
std::string TempStem(const std::string& name) {
    if (name.size() <= kMaxTempStem)
        return name;
    size_t cut = kMaxTempStem;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

} // namespace

// ---------------------------------------------------------------------------------------------

FileWriteError::FileWriteError(const std::filesystem::path& file, std::string reason)
    : Error(FormatText(texts::kFileReplaceFailed, {file.string(), reason})),
      reason_(std::move(reason)) {}

FileChangedError::FileChangedError(const std::filesystem::path& file)
    : FileWriteError(file, texts::kFileChangedReason) {}

std::optional<FileIdentity> IdentityOfFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return IdentityOf(info);
}

std::filesystem::path ResolveFileLinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current; // a missing file is where a dangling link points
        if (hops == kMaxLinks)
            throw FileWriteError(path, texts::kLinkLoopReason);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<size_t>(length) == target.size())
            throw FileWriteError(path, ErrnoText(length < 0 ? errno : ENAMETOOLONG));
        target.resize(static_cast<size_t>(length));
        const std::filesystem::path next = target;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
}

// ---------------------------------------------------------------------------------------------

AtomicFile::AtomicFile(const std::filesystem::path& target)
    : requested_(target), resolved_(ResolveFileLinks(target)) {
    struct stat old {};
    if (::stat(resolved_.c_str(), &old) == 0) {
        hadOld_ = true;
        mode_ = old.st_mode & 07777;
        owner_ = old.st_uid;
        group_ = old.st_gid;
    } else {
        mode_ = 0666 & ~CurrentUmask();
    }
    const std::filesystem::path folder = resolved_.parent_path();
    std::string pattern =
        (folder / ("." + TempStem(resolved_.filename().string()) + ".XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw FileWriteError(requested_, ErrnoText(errno));
    temp_ = pattern;
}

AtomicFile::~AtomicFile() {
    Cancel();
}

void AtomicFile::Cancel() noexcept {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

void AtomicFile::Fail(int code) {
    Cancel();
    throw FileWriteError(requested_, ErrnoText(code));
}

void AtomicFile::Write(std::string_view data) {
    if (const IoResult written = WriteFully(fd_, data.data(), data.size()); written.error != 0)
        Fail(written.error);
}

void AtomicFile::Commit() {
    if (fd_ < 0)
        throw std::logic_error("AtomicFile committed twice or after Cancel");
    // Owner first: changing it clears the set-user-ID and set-group-ID bits that chmod restores.
    // An ordinary user may only give a file to itself and to its own groups, so the owner is
    // kept where permitted and otherwise at least the group; file systems without owners
    // refuse both, which is fine.
    if (hadOld_) {
        struct stat mine {};
        if (::fstat(fd_, &mine) != 0)
            Fail(errno);
        if (mine.st_uid != owner_ || mine.st_gid != group_) {
            if (::fchown(fd_, owner_, group_) != 0) {
                int code = errno;
                if (code == EPERM && mine.st_gid != group_ &&
                    ::fchown(fd_, static_cast<uid_t>(-1), group_) == 0)
                    code = 0;
                if (code != 0 && code != EPERM && code != EINVAL && code != ENOSYS &&
                    code != EOPNOTSUPP)
                    Fail(code);
            }
        }
    }
    // File systems without Unix modes (FAT, some network shares) refuse; the temporary file's
    // own 0600 is then the stricter choice.
    if (::fchmod(fd_, mode_) != 0 && errno != EPERM && errno != EOPNOTSUPP)
        Fail(errno);
    if (::fsync(fd_) != 0)
        Fail(errno);
    struct stat written {};
    if (::fstat(fd_, &written) != 0)
        Fail(errno);
    written_ = IdentityOf(written);
    if (::close(std::exchange(fd_, -1)) != 0)
        Fail(errno);
    // Checked as late as possible: what another program saves after this point is lost.
    if (expected_) {
        const auto now = IdentityOfFile(resolved_);
        if (!now || *now != *expected_) {
            Cancel();
            throw FileChangedError(requested_);
        }
    }
    if (::rename(temp_.c_str(), resolved_.c_str()) != 0)
        Fail(errno);
    temp_.clear();
    SyncDirectory(resolved_.parent_path());
}

// ---------------------------------------------------------------------------------------------

void WriteFileAtomically(const std::filesystem::path& target, std::string_view data) {
    AtomicFile file(target);
    file.Write(data);
    file.Commit();
}

void SyncDirectory(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0)
        ::fsync(dir.Get()); // best effort: some file systems refuse to sync a folder
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto fail = [&](int code) {
        throw Error(FormatText(texts::kWholeFileReadFailed, {path.string(), ErrnoText(code)}));
    };
    if (file.Get() < 0)
        fail(errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        const IoResult read = ReadFully(file.Get(), buffer, sizeof buffer);
        if (read.error != 0)
            fail(read.error);
        if (read.done == 0)
            break;
        content.append(buffer, read.done);
    }
    return content;
}

} // namespace belvora
