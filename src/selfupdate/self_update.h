// The self-update: the check against the update server's signed manifest, the new-version
// dialog, and the download, verification and installation of the offered package.
#pragma once

#include "selfupdate/manifest.h"

#include <cstdint>
#include <filesystem>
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

// The program an update is for: its file (its name is the manifest section, its folder the
// one updated) and the keys its manifest must be signed with.
struct UpdateTarget {
    std::filesystem::path programFile;
    std::string publicKeys;
};

// The running program in the program folder, with the keys set by SetUpdatePublicKeys.
UpdateTarget RunningProgramTarget();

// The whole routine; source is the manifest's https address or file path. Silent drops only
// "Обновлений не найдено!" and the check error's box.
std::uint8_t CheckForUpdates(const std::string& source, bool silent, int languageId);
std::uint8_t CheckForUpdates(const std::string& source, bool silent, int languageId,
                             const UpdateTarget& target);

// Fetches an update file over HTTPS (0) or copies it from a path (1); an "http://" address is
// refused before anything is sent. belvora::Error on any failure.
int FetchUpdateFile(const std::string& source, const std::string& destFile);

// The description of the offered version in lines: the language's own file, then the one
// for the numeric id, then the plain one, else the placeholder line.
void LoadUpdateDescription(std::vector<std::string>& lines, const TqSU_VerData& offered,
                           const std::string& base, int languageId,
                           const std::filesystem::path& programFolder);

// Deletes the "*.~*" backups a previous installation left in the program's folder; quiet.
void CleanupBackupFiles(const std::filesystem::path& programFile);

// The installation phase for an offered (and checked) version: kUpdateInstalled or
// kUpdateFailed, with its message shown either way.
std::uint8_t InstallUpdate(const TqSU_VerData& offered, const std::filesystem::path& programFile);

// Starts the program file anew in its own folder, without waiting (the restart after an
// installed update); ESystemError when it cannot be started.
void StartProgramAnew(const std::filesystem::path& programFile);

// Copies everything unpacked in the work folder over the program folder as one logged
// operation: sub-folders too, equal files (time, size, CRC-32) skipped, each file through a
// temporary file, a locked one renamed to a backup, every copy verified; the first error stops
// it. belvora::Error with the operation's name and text when it did not end OK.
void CopyWorkFolderOver(const std::filesystem::path& work,
                        const std::filesystem::path& programFolder);

// Deletes what each listed name or mask matches in the folder (files only).
void DeleteUpdateFiles(const std::filesystem::path& programFolder, std::string_view list);
// Runs each listed program of the work folder that exists, one after another, each waited
// for up to 60 seconds; a start failure or a time-out raises.
void RunUpdateCommands(const std::filesystem::path& workFolder, std::string_view list);

} // namespace belvora
