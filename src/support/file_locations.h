// Where the program keeps its files. A portable folder (the unpacked tarball, marked by a file
// beside the program) keeps everything beside the program; an installed program keeps the task
// list and the user's installation settings in the XDG configuration folder, the window state in
// the XDG state folder, and reads the shipped installation settings from /etc first. Every reader
// and writer of those files asks here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace belvora {

// The file beside the program that makes its folder portable.
inline constexpr const char* kPortableMarkerName = "belvora-loader.portable";
// The menu entry's id (its file name without ".desktop") and the icon's name.
inline constexpr const char* kDesktopEntryId = "example.belvora_loto.BelvoraLoader";
// The folder an installed program's shipped installation settings lie in.
inline constexpr const char* kSystemSettingsFolder = "/etc/belvora-loader";

enum class FileLayout {
    Portable,         // everything beside the program
    Installed,        // the XDG folders, over the shipped settings in /etc
    ReadOnlyPortable, // a portable folder the user cannot write: the XDG folders instead
};

struct FileLocations {
    FileLayout layout = FileLayout::Portable;
    std::filesystem::path programFolder;
    std::filesystem::path configFolder; // the task list and the user's installation settings
    std::filesystem::path stateFolder;  // the window state
    // The installation settings files, the shipped ones first; a later file's keys win.
    std::vector<std::filesystem::path> installationSettings;
};

// What the decision looks at; the process fills it from its environment, a test as it likes.
struct LocationInputs {
    std::filesystem::path programFolder;
    std::string home;          // $HOME, or the user database's home when unset
    std::string xdgConfigHome; // $XDG_CONFIG_HOME as set (a relative one is ignored)
    std::string xdgStateHome;  // $XDG_STATE_HOME as set (a relative one is ignored)
    std::filesystem::path systemSettingsFolder = kSystemSettingsFolder;
    // Whether the user may create files in the folder.
    std::function<bool(const std::filesystem::path&)> canWrite;
};

FileLocations DecideFileLocations(const LocationInputs& inputs);

// The inputs of the running process: its program folder and environment, with the real test of
// writability (creating a file), which nothing but a read-only file system refuses to root.
LocationInputs ProcessLocationInputs();

// The running program's locations, decided on first use and kept. A program folder set by a test
// (SetProgramFolderForTesting) counts as a writable portable folder.
FileLocations ProgramFileLocations();
// Tests put a whole decision in place; nullopt restores the program's own.
void SetFileLocationsForTesting(std::optional<FileLocations> locations);

// The task list, the window state and the user's own installation settings.
std::filesystem::path TaskListFile();
std::filesystem::path WindowStateFile();
std::filesystem::path UserInstallationSettingsFile();

// Creates the program's folder a file is to be written in (the configuration or the state
// folder), with its missing parents, private to the user (0700, as the XDG folders want);
// belvora::Error naming the folder when it cannot. Any other folder is left alone, so that a
// mistyped path given by the user fails instead of growing folders.
void PrepareFolderFor(const std::filesystem::path& file);

// Whether the program may replace itself with a downloaded update: only a portable folder the
// user can write. An installed program takes its updates from the package manager.
bool SelfUpdateAvailable();

// The notice that a read-only portable folder's files are kept per user, once: the first call
// for a user and folder gives its text and records that it was given; later calls, and every
// call in other layouts, give nothing.
std::optional<std::string> TakeReadOnlyFolderNotice();

} // namespace belvora
