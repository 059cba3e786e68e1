// Small POSIX helpers: an owned file descriptor and the C library's text for an errno value.
#include "support/posix_file.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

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

std::string ErrnoText(int code) {
    char buffer[512] = {};
    return StrerrorResult(strerror_r(code, buffer, sizeof buffer), buffer);
}

} // namespace belvora
