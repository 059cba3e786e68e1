// Where the program's own files live.
#include "support/program_folder.h"

#include "support/errors.h"
#include "support/posix_file.h"

#include <string>
#include <system_error>

namespace belvora {

namespace {
// Locates files beside the running executable through the /proc/self/exe link, unless an override
// folder is set; an empty override means none.
std::filesystem::path folderOverride;
} // namespace

std::filesystem::path ProgramFilePath() {
    // With an error_code the failed read does not throw by itself, and Error can carry the errno
    // reason.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw Error("Не удалось определить путь к программе: " + ErrnoText(error.value()));
    return path;
}

std::filesystem::path ProgramFolder() {
    if (!folderOverride.empty())
        return folderOverride;
    return ProgramFilePath().parent_path();
}

void SetProgramFolderForTesting(const std::filesystem::path& folder) {
    folderOverride = folder;
}

bool ProgramFolderIsOverridden() {
    return !folderOverride.empty();
}

std::filesystem::path ProgramSiblingFile(const char* extension) {
    // The extension is appended as given, so it brings its own dot: ".ini" names
    // belvora-loader.ini.
    return ProgramFolder() / (std::string(kProgramBaseName) + extension);
}

} // namespace belvora
