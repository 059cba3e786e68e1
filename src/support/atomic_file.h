// Replacing a file so that a crash or a full disk never leaves it half written.
#pragma once

#include "support/errors.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace belvora {

// What tells one file on disk from another that replaced it or from the same file rewritten:
// device and inode change when another program saves by renaming a new file over it, size and
// modification time when it writes the file in place.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file a path names, symbolic links followed; nothing when it cannot be
// looked at (missing, no permission).
std::optional<FileIdentity> IdentityOfFile(const std::filesystem::path& path);

// Follows the path's last component while it is a symbolic link (a chain of links, a relative
// link taken from the link's own folder) and returns the file at the end of it, which need not
// exist (a dangling link). Folders on the way are left as they are written. belvora::Error for
// a loop of links.
std::filesystem::path ResolveFileLinks(const std::filesystem::path& path);

// Why writing a file failed: the message names the file, Reason() is the cause alone, for
// callers that report it in words of their own.
class FileWriteError : public Error {
public:
    FileWriteError(const std::filesystem::path& file, std::string reason);
    const std::string& Reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// The file to be replaced is no longer the one the caller read: another program saved it.
class FileChangedError : public FileWriteError {
public:
    explicit FileChangedError(const std::filesystem::path& file);
};

// A new version of a file, written to a temporary file beside it and put in its place only by
// Commit(). A symbolic link is resolved first, so the link stays and its target is replaced.
// The new file keeps the old one's mode and, where the system permits, its owner and group;
// a new file gets 0666 less the umask. Without Commit() (a failure, an exception, Cancel())
// the temporary file is removed and the old file is untouched.
//
// Replacing is a rename: a file with several hard links is split, the other names keep the
// old content.
class AtomicFile {
public:
    explicit AtomicFile(const std::filesystem::path& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The file that Commit() replaces (the target with its links resolved).
    const std::filesystem::path& Target() const noexcept { return resolved_; }
    // The temporary file's descriptor, for writers of their own; valid until Commit or Cancel.
    int Descriptor() const noexcept { return fd_; }
    void Write(std::string_view data);

    // Makes Commit() fail with FileChangedError, leaving the file alone, when the file at the
    // target is not `expected` just before it would be replaced (a missing file is not).
    void RequireUnchanged(const FileIdentity& expected) { expected_ = expected; }

    // Flushes the new content, gives it the old file's mode and owner, renames it over the
    // target and flushes the folder.
    void Commit();
    void Cancel() noexcept;

    // The identity of the file that Commit() put in place.
    const FileIdentity& Written() const noexcept { return written_; }

private:
    [[noreturn]] void Fail(int code);

    std::filesystem::path requested_;
    std::filesystem::path resolved_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool hadOld_ = false;
    unsigned mode_ = 0;
    unsigned owner_ = 0;
    unsigned group_ = 0;
    std::optional<FileIdentity> expected_;
    FileIdentity written_;
};

// Replaces a file's content through AtomicFile.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view data);

// Flushes a folder's entry list to disk (after a rename into it).
void SyncDirectory(const std::filesystem::path& folder);

// Reads a whole file; belvora::Error names the file and the reason on failure.
std::string ReadWholeFile(const std::filesystem::path& path);

} // namespace belvora
