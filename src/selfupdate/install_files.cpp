// Checks of the folders the self-update works on.
#include "selfupdate/install_files.h"

#include <sys/stat.h>
#include <system_error>

namespace belvora {

namespace fs = std::filesystem;

bool FoldersOnTheWayAreReal(const fs::path& base, std::string_view relative) {
    fs::path folder = base;
    for (const fs::path& part : fs::path(relative).parent_path()) {
        folder /= part;
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

fs::path FindNonRegularEntry(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end;
         !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error || (!fs::is_regular_file(status) && !fs::is_directory(status)))
            return it->path();
    }
    return error ? folder : fs::path();
}

} // namespace belvora
