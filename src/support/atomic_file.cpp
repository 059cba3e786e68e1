// Replacing a file so that a crash or a full disk never leaves it half written.
#include "support/atomic_file.h"

#include "support/errors.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace belvora {

namespace {

std::string ErrnoText(int code) {
    char buffer[256];
    return strerror_r(code, buffer, sizeof buffer);
}

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int code) {
    throw Error(std::string(what) + " \"" + path.string() + "\": " + ErrnoText(code));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

} // namespace

void SyncDirectory(const std::filesystem::path& folder) {
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.get() >= 0)
        ::fsync(dir.get()); // best effort: some file systems refuse to sync a folder
}

void WriteFileAtomically(const std::filesystem::path& target, std::string_view data) {
    const auto folder = target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    FileDescriptor temp(::mkstemp(pattern.data()));
    if (temp.get() < 0)
        Fail("Не удалось записать файл", target, errno);
    const std::filesystem::path tempPath = pattern;
    auto discard = [&](int code) {
        ::unlink(tempPath.c_str());
        Fail("Не удалось записать файл", target, code);
    };

    // Keep the permissions of the file being replaced; a new file gets the usual 0666 & ~umask.
    struct stat old {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(temp.get(), mode) != 0)
        discard(errno);

    for (size_t written = 0; written < data.size();) {
        ssize_t n = ::write(temp.get(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            discard(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(temp.get()) != 0)
        discard(errno);
    if (::close(temp.release()) != 0)
        discard(errno);
    if (::rename(tempPath.c_str(), target.c_str()) != 0)
        discard(errno);
    SyncDirectory(folder);
}

std::string ReadWholeFile(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        Fail("Не удалось прочитать файл", path, errno);
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Fail("Не удалось прочитать файл", path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

} // namespace belvora
