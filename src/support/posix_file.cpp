// Small POSIX helpers: an owned file descriptor and the reason an errno value stands for.
#include "support/posix_file.h"

#include "support/format_text.h"
#include "support/texts.h"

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
