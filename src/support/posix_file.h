// Small POSIX helpers: an owned file descriptor, whole reads and writes that a signal does not
// cut short, and the reason an errno value stands for.
#pragma once

#include <cstddef>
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

// What a whole read or write did: the bytes moved, and the errno that stopped it early (0 when
// it moved everything, or a read met the end of the file).
struct IoResult {
    std::size_t done = 0;
    int error = 0;
};

// Reads until count bytes, the end of the file or an error; interrupted calls are repeated.
IoResult ReadFully(int fd, void* buffer, std::size_t count);
// The same at a position of the file, which the descriptor's own offset does not follow.
IoResult ReadFullyAt(int fd, void* buffer, std::size_t count, long long offset);
// Writes all count bytes unless an error stops it; interrupted calls are repeated, and a write
// that takes nothing counts as a full disk.
IoResult WriteFully(int fd, const void* buffer, std::size_t count);
// Copies count bytes from a position of `in` (whose own offset it leaves) to the offset of
// `out`: in the kernel where copy_file_range serves, with no trip through this process's memory,
// else by reads and writes. Stops early at the end of `in` or on the first error, as above.
IoResult CopyFullyAt(int in, long long inOffset, int out, std::size_t count);

// Asks the kernel to begin writing a range of the file to its device without waiting for it, so
// that a later fsync has less left to wait for. Only a hint: where it is not offered, nothing
// happens, and fsync still decides whether the data is safe.
void StartWriteback(int fd, long long offset, long long length);

// The reason for an errno value as the user reads it: a Russian phrase, worded to follow a
// colon, and the C library's message after it in brackets ("нет прав доступа (Permission
// denied)"); a value without a phrase of its own gets the general one with its number.
std::string ErrnoText(int code);
// The C library's own message for an errno value (either form of strerror_r).
std::string CLibraryErrnoText(int code);

} // namespace belvora
