// Where the program keeps its files.
#include "support/file_locations.h"

#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/posix_file.h"
#include "support/program_folder.h"
#include "support/texts.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace belvora {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderName = "belvora-loader";
// Written in the state folder once the read-only folder's notice has been given; it holds the
// folder the notice was about, so that another read-only copy gets a notice of its own.
constexpr const char* kNoticeRecordName = "read-only-folder-notice";

std::mutex locationsMutex;
std::optional<FileLocations> decided;
std::optional<FileLocations> testLocations;

fs::path FileIn(const fs::path& folder, const char* extension) {
    return folder / (std::string(kProgramBaseName) + extension);
}

// An XDG folder: the variable when it holds an absolute path, else its default below home.
fs::path XdgFolder(const std::string& variable, const std::string& home, const char* fallback) {
    if (!variable.empty() && variable.front() == '/')
        return fs::path(variable) / kFolderName;
    return fs::path(home) / fallback / kFolderName;
}

// Creating a file is the only test that also holds for root, ACLs and read-only mounts.
bool CanCreateFilesIn(const fs::path& folder) {
    std::string name = (folder / ".belvora-write-test-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(name.c_str());
    return true;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

FileLocations DecideFileLocations(const LocationInputs& inputs) {
    FileLocations locations;
    locations.programFolder = inputs.programFolder;
    const fs::path shipped = FileIn(inputs.programFolder, ".cfg");
    std::error_code error;
    const bool portable = fs::exists(inputs.programFolder / kPortableMarkerName, error);
    if (portable && inputs.canWrite && inputs.canWrite(inputs.programFolder)) {
        locations.layout = FileLayout::Portable;
        locations.configFolder = inputs.programFolder;
        locations.stateFolder = inputs.programFolder;
        locations.installationSettings = {shipped};
        return locations;
    }
    locations.configFolder = XdgFolder(inputs.xdgConfigHome, inputs.home, ".config");
    locations.stateFolder = XdgFolder(inputs.xdgStateHome, inputs.home, ".local/state");
    const fs::path user = FileIn(locations.configFolder, ".cfg");
    if (portable) {
        // The settings shipped in the folder still name the servers; the user's file adds to them.
        locations.layout = FileLayout::ReadOnlyPortable;
        locations.installationSettings = {shipped, user};
    } else {
        locations.layout = FileLayout::Installed;
        locations.installationSettings = {FileIn(inputs.systemSettingsFolder, ".cfg"), user};
    }
    return locations;
}

LocationInputs ProcessLocationInputs() {
    LocationInputs inputs;
    inputs.programFolder = ProgramFolder();
    inputs.home = HomeFolder();
    inputs.xdgConfigHome = Variable("XDG_CONFIG_HOME");
    inputs.xdgStateHome = Variable("XDG_STATE_HOME");
    inputs.canWrite = CanCreateFilesIn;
    return inputs;
}

FileLocations ProgramFileLocations() {
    std::lock_guard lock(locationsMutex);
    if (testLocations)
        return *testLocations;
    if (ProgramFolderIsOverridden()) {
        const fs::path folder = ProgramFolder();
        return FileLocations{
            FileLayout::Portable, folder, folder, folder, {FileIn(folder, ".cfg")}};
    }
    if (!decided)
        decided = DecideFileLocations(ProcessLocationInputs());
    return *decided;
}

void SetFileLocationsForTesting(std::optional<FileLocations> locations) {
    std::lock_guard lock(locationsMutex);
    testLocations = std::move(locations);
}

fs::path TaskListFile() {
    return FileIn(ProgramFileLocations().configFolder, ".ini");
}

fs::path WindowStateFile() {
    return FileIn(ProgramFileLocations().stateFolder, ".frm");
}

fs::path UserInstallationSettingsFile() {
    return FileIn(ProgramFileLocations().configFolder, ".cfg");
}

namespace {

void MakeFolders(const fs::path& folder) {
    std::error_code error;
    if (folder.empty() || fs::is_directory(folder, error))
        return;
    MakeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Error(FormatText(texts::kFolderCreateFailed, {folder.string(), ErrnoText(errno)}));
}

} // namespace

void PrepareFolderFor(const fs::path& file) {
    const FileLocations locations = ProgramFileLocations();
    const fs::path folder = file.parent_path();
    if (folder == locations.configFolder || folder == locations.stateFolder)
        MakeFolders(folder);
}

bool SelfUpdateAvailable() {
    return ProgramFileLocations().layout == FileLayout::Portable;
}

std::optional<std::string> TakeReadOnlyFolderNotice() {
    const FileLocations locations = ProgramFileLocations();
    if (locations.layout != FileLayout::ReadOnlyPortable)
        return std::nullopt;
    const fs::path record = locations.stateFolder / kNoticeRecordName;
    const std::string folder = locations.programFolder.string();
    try {
        std::error_code error;
        const auto size = fs::file_size(record, error);
        if (!error && size == folder.size() && ReadWholeFile(record) == folder)
            return std::nullopt;
    } catch (const Error&) {
        // No record yet, or none readable: the notice is due.
    }
    try {
        PrepareFolderFor(record);
        WriteFileAtomically(record, folder);
    } catch (const Error&) {
        // A notice given again next time is better than none; the files themselves are written
        // (or fail) on their own.
    }
    return FormatText(texts::kReadOnlyFolderNotice,
                      {folder, locations.configFolder.string(), locations.stateFolder.string()});
}

} // namespace belvora
