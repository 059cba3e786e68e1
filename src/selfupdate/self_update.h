// The self-update: the check against the update server's signed manifest, the new-version
// dialog, and the download, verification and installation of the offered package.
#pragma once

#include "selfupdate/manifest.h"
#include "support/installation.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

// Where the manifest lies below the update server's base address.
inline constexpr const char* kUpdateManifestPath = "/files/au_loaders/MirellLoaders_AU.cfg";

// Results of CheckForUpdates.
inline constexpr std::uint8_t kUpdateNothing = 0;   // nothing offered, or declined
inline constexpr std::uint8_t kUpdateInstalled = 1; // the caller must restart the program
inline constexpr std::uint8_t kUpdateFailed = 2;    // an error was reported (or dropped silently)

// The keys the manifest must be signed with (the installation's UpdatePublicKey), for the
// checks that name no program of their own.
void SetUpdatePublicKeys(std::string keys);
// The keys and the limits of the self-update from the installation settings.
void SetUpdateSettings(const InstallationSettings& settings);

// Where the start-up check and the update command find the manifest; empty when there is to
// be no check at all: no update server, or no key a manifest could be verified with.
std::string UpdateManifestSource(const InstallationSettings& settings);

// The program an update is for: its file (its name is the manifest section, its folder the
// one updated), the keys its manifest must be signed with, and the limits of the check (its
// whole duration) and of the package (its size).
struct UpdateTarget {
    std::filesystem::path programFile;
    std::string publicKeys;
    std::int64_t checkTimeoutSec = kDefaultUpdateCheckTimeout;
    std::int64_t maxPackageBytes = kDefaultMaxPackageSize;
};

// The running program in the program folder, with the keys and limits set by
// SetUpdateSettings (or SetUpdatePublicKeys).
UpdateTarget RunningProgramTarget();

// The whole routine; source is the manifest's https address or file path. Silent drops only
// "Обновлений не найдено!" and the check error's box. The program folder is locked from the
// check to the end of the installation; an installation cut off earlier is finished or
// rolled back first, and the check's own leftovers and the program's backups are removed.
std::uint8_t CheckForUpdates(const std::string& source, bool silent, int languageId);
std::uint8_t CheckForUpdates(const std::string& source, bool silent, int languageId,
                             const UpdateTarget& target);

// Fetches an update file over HTTPS (0) or copies it from a path (1); an "http://" address is
// refused before anything is sent. maxBytes above 0 caps the file while it is fetched (the
// error calls the limit maxLimit, by default the limit of manifests and descriptions);
// checkSize, when given, is told the file's announced size (-1: none announced) before a
// byte of it is written, and may refuse it. belvora::Error on any failure.
int FetchUpdateFile(const std::string& source, const std::string& destFile,
                    std::int64_t maxBytes = 0, const char* maxLimit = nullptr,
                    const std::function<void(std::int64_t)>& checkSize = {});

// The description of the offered version in lines: the language's own file, then the one
// for the numeric id, then the plain one, else the placeholder line.
void LoadUpdateDescription(std::vector<std::string>& lines, const TqSU_VerData& offered,
                           const std::string& base, int languageId,
                           const std::filesystem::path& programFolder);

// Deletes the backups that replacing the program file or a file an update installed left in
// the program's folder ("belvora-cli.~1"), never another file; quiet.
void CleanupBackupFiles(const std::filesystem::path& programFile);

// The installation phase for an offered (and checked) version, in the program folder open (and
// locked) as programFd: kUpdateInstalled or kUpdateFailed, with its message shown either way.
std::uint8_t InstallUpdate(const TqSU_VerData& offered, const UpdateTarget& target, int programFd);

// Starts the program file anew in its own folder, without waiting (the restart after an
// installed update); ESystemError when it cannot be started.
void StartProgramAnew(const std::filesystem::path& programFile);

// Puts everything unpacked in the work folder in place in the program folder
// (InstallUnpackedFiles): sub-folders too, equal files (time, size, CRC-32) skipped, each file
// through a temporary file and a rename, every copy verified, nothing in place until all is
// staged. belvora::Error with the operation's name and text.
void CopyWorkFolderOver(const std::filesystem::path& work,
                        const std::filesystem::path& programFolder);

// Deletes what each listed name or mask matches in the folder: files only, never the user's
// settings, task list, window state, workbooks or hidden files, never through a link.
void DeleteUpdateFiles(const std::filesystem::path& programFolder, std::string_view list);
// Runs each listed program of the work folder, one after another, each with its path as its
// only argument and waited for up to 60 seconds, ended with the update; a listed program that
// is not there (listName names the list), a start failure or a time-out raises.
void RunUpdateCommands(const std::filesystem::path& workFolder, std::string_view list,
                       std::string_view listName);

} // namespace belvora
