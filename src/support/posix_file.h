// Small POSIX helpers: an owned file descriptor and the C library's text for an errno value.
#pragma once

#include <string>
#include <utility>

namespace belvora {

// Owns one file descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    // Closes what it owns (a close error is not reported: use Close for that) and takes fd.
    void Reset(int fd = -1);
    // Closes what it owns; 0, or the errno of a failed close.
    int Close();

private:
    int fd_ = -1;
};

// The reason for an errno value as the user reads it: a Russian phrase, worded to follow a
// colon, and the C library's message after it in brackets ("нет прав доступа (Permission
// denied)"); a value without a phrase of its own gets the general one with its number.
std::string ErrnoText(int code);
// The C library's own message for an errno value (either form of strerror_r).
std::string CLibraryErrnoText(int code);

} // namespace belvora
