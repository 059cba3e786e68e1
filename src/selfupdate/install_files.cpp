// File work of the self-update over POSIX calls, never following a symbolic link.
#include "selfupdate/install_files.h"

#include "selfupdate/texts.h"
#include "support/crc32.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace belvora {

namespace fs = std::filesystem;

namespace {

bool IsLink(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

// Every folder from base down to the parent of relative is a real folder, no link.
bool FoldersAreReal(const fs::path& base, const fs::path& relative) {
    fs::path folder = base;
    for (const fs::path& part : relative.parent_path()) {
        folder /= part;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category());
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The copy itself; std::system_error carries the reason.
void CopyThroughTemporary(const fs::path& source, const fs::path& target) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.Valid())
        throw std::system_error(errno, std::generic_category());
    struct stat info {};
    if (::fstat(in.Get(), &info) != 0)
        throw std::system_error(errno, std::generic_category());
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    UniqueFd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out.Valid())
        throw std::system_error(errno, std::generic_category());
    try {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw std::system_error(errno, std::generic_category());
            if (n == 0)
                break;
            WriteAll(out.Get(), buffer, static_cast<std::size_t>(n));
        }
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        if (::fchmod(out.Get(), info.st_mode & 07777) != 0 || ::futimens(out.Get(), times) != 0 ||
            ::fsync(out.Get()) != 0)
            throw std::system_error(errno, std::generic_category());
        if (const int code = out.Close(); code != 0)
            throw std::system_error(code, std::generic_category());
        // A rename replaces the name, never what a link at it points to, and a running
        // executable keeps its old file until it ends.
        if (::rename(temp.c_str(), target.c_str()) != 0)
            throw std::system_error(errno, std::generic_category());
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

bool SameFile(const fs::path& source, const fs::path& target) {
    struct stat a {
    }, b{};
    if (::lstat(source.c_str(), &a) != 0 || ::lstat(target.c_str(), &b) != 0 || !S_ISREG(b.st_mode))
        return false;
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && Crc32OfFile(source) == Crc32OfFile(target);
}

} // namespace

bool MatchesUpdateMask(std::string_view name, std::string_view mask) {
    if (mask == "*.*")
        return true;
    std::size_t n = 0, m = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            resume = n;
        } else if (star != std::string_view::npos) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

void MakeUpdateFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(fs::symlink_status(folder)))
        throw Error(FormatText(texts::kFolderFailed,
                               {folder.string(), error ? error.message() : ErrnoText(ENOTDIR)}));
}

void RemoveUpdateTree(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    if (error)
        throw Error(FormatText(texts::kRemoveFailed, {folder.string(), error.message()}));
}

void CopyUpdateFile(const fs::path& source, const fs::path& target) {
    try {
        CopyThroughTemporary(source, target);
    } catch (const std::system_error& error) {
        throw Error(FormatText(texts::kCopyFileFailed, {source.string(), target.string(),
                                                        ErrnoText(error.code().value())}));
    }
    if (Crc32OfFile(source) != Crc32OfFile(target))
        throw Error(FormatText(texts::kCopyDiffers, {target.string()}));
}

void DeleteMatchingUpdateFiles(const fs::path& folder, std::string_view item) {
    const fs::path relative(item);
    if (!FoldersAreReal(folder, relative))
        return;
    const fs::path parent = (folder / relative).parent_path();
    const std::string mask = relative.filename().string();
    std::error_code error;
    bool first = true;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!MatchesUpdateMask(name, mask))
            continue;
        std::error_code typeError;
        const fs::file_status status = it->symlink_status(typeError);
        // As a file test of the item would see it: the first match decides whether to go on.
        if (first && fs::is_directory(status))
            return;
        first = false;
        if (!fs::is_directory(status))
            ::unlink(it->path().c_str());
    }
}

fs::path FindNonRegularEntry(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            return it->path();
        if (!fs::is_regular_file(status) && !fs::is_directory(status))
            return it->path();
    }
    return error ? folder : fs::path();
}

UpdateCopyOutcome CopyWorkFolderOver(const fs::path& work, const fs::path& program) {
    auto failed = [](const std::string& reason) {
        return UpdateCopyOutcome{false, std::string(texts::kCopyOperation) + " - " + reason};
    };
    bool copiedAny = false;
    try {
        std::error_code error;
        for (fs::recursive_directory_iterator it(work, fs::directory_options::none, error), end;
             it != end; it.increment(error)) {
            if (error)
                break;
            const fs::path relative = it->path().lexically_relative(work);
            const fs::path target = program / relative;
            const fs::file_status status = it->symlink_status();
            if (fs::is_directory(status)) {
                if (IsLink(target))
                    return failed(
                        FormatText(texts::kFolderFailed, {target.string(), ErrnoText(ELOOP)}));
                MakeUpdateFolder(target);
                continue;
            }
            if (!fs::is_regular_file(status))
                return failed(FormatText(texts::kLinkInUpdate, {it->path().string()}));
            copiedAny = true;
            if (SameFile(it->path(), target))
                continue;
            CopyUpdateFile(it->path(), target);
        }
        if (error)
            return failed(FormatText(texts::kCopyFileFailed,
                                     {work.string(), program.string(), error.message()}));
    } catch (const std::exception& error) {
        return failed(error.what());
    }
    if (!copiedAny)
        return failed(FormatText(texts::kNothingToCopy, {work.string()}));
    return {true, {}};
}

} // namespace belvora
