// Small POSIX helpers: an owned file descriptor, whole reads and writes that a signal does not
// cut short, and the reason an errno value stands for.
#include "support/posix_file.h"

#include "support/format_text.h"
#include "support/texts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace belvora {

namespace {

// The C library offers two strerror_r signatures; each overload picks the text from one.
[[maybe_unused]] const char* StrerrorResult(const char* result, const char*) {
    return result;
}
[[maybe_unused]] const char* StrerrorResult(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}

} // namespace

void UniqueFd::Reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int UniqueFd::Close() {
    if (fd_ < 0)
        return 0;
    return ::close(Release()) == 0 ? 0 : errno;
}

namespace {

// Repeats a read of what is still missing until the count, the end of the file or an error.
template <class ReadAt> IoResult ReadUntilDone(std::size_t count, ReadAt readAt) {
    IoResult result;
    while (result.done < count) {
        const ssize_t n = readAt(result.done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result.error = errno;
        if (n <= 0)
            break;
        result.done += static_cast<std::size_t>(n);
    }
    return result;
}

} // namespace

IoResult ReadFully(int fd, void* buffer, std::size_t count) {
    auto* bytes = static_cast<char*>(buffer);
    return ReadUntilDone(count,
                         [&](std::size_t done) { return ::read(fd, bytes + done, count - done); });
}

IoResult ReadFullyAt(int fd, void* buffer, std::size_t count, long long offset) {
    auto* bytes = static_cast<char*>(buffer);
    return ReadUntilDone(count, [&](std::size_t done) {
        return ::pread(fd, bytes + done, count - done,
                       static_cast<off_t>(offset + static_cast<long long>(done)));
    });
}

IoResult WriteFully(int fd, const void* buffer, std::size_t count) {
    IoResult result;
    const auto* bytes = static_cast<const char*>(buffer);
    while (result.done < count) {
        const ssize_t n = ::write(fd, bytes + result.done, count - result.done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            result.error = n < 0 ? errno : ENOSPC;
            break;
        }
        result.done += static_cast<std::size_t>(n);
    }
    return result;
}

void StartWriteback(int fd, long long offset, long long length) {
    // Errors are left to the fsync that follows; a file system without the call has nothing
    // to start.
    (void)::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                            SYNC_FILE_RANGE_WRITE);
}

IoResult CopyFullyAt(int in, long long inOffset, int out, std::size_t count) {
    IoResult result;
    auto from = static_cast<off_t>(inOffset);
    while (result.done < count) {
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, count - result.done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return result; // the end of `in`
        if (n < 0)
            break; // not offered here (a pipe, another file system, an old kernel) or failing
        result.done += static_cast<std::size_t>(n);
    }
    // The plain reads and writes go on from the same places and name a failure exactly.
    std::vector<char> buffer(std::min<std::size_t>(count - result.done, 1u << 20));
    while (result.done < count) {
        const std::size_t want = std::min(count - result.done, buffer.size());
        const IoResult read = ReadFullyAt(in, buffer.data(), want, static_cast<long long>(from));
        const IoResult written = WriteFully(out, buffer.data(), read.done);
        result.done += written.done;
        from += static_cast<off_t>(written.done);
        if (written.error != 0 || read.error != 0) {
            result.error = written.error != 0 ? written.error : read.error;
            break;
        }
        if (read.done < want)
            break;
    }
    return result;
}

std::string CLibraryErrnoText(int code) {
    char buffer[512] = {};
    return StrerrorResult(strerror_r(code, buffer, sizeof buffer), buffer);
}

std::string ErrnoText(int code) {
    std::string reason = FormatText(texts::kErrnoReasonOther, {std::to_string(code)});
    for (const texts::ErrnoReason& known : texts::kErrnoReasons) {
        if (known.code == code) {
            reason = known.text;
            break;
        }
    }
    return FormatText(texts::kReasonWithTechnicalText, {reason, CLibraryErrnoText(code)});
}

} // namespace belvora
