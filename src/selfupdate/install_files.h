// The file work of the self-update, done through descriptors so that no name is looked up twice
// between a check and the use it allows: the private work folder and its removal, the lock of
// the program folder, the look at the unpacked files, their installation with a journal, the
// finishing of an interrupted installation, the Delete items and the clean-up of backups and
// leftovers.
#pragma once

#include "support/posix_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

// The work folder below the program folder, and the journal an installation keeps in it.
inline constexpr const char* kWorkFolderName = "SelfUpdate";
inline constexpr const char* kInstallJournalName = "SelfUpdate.journal";
// The record of the files updates have installed, in the program folder (a hidden file, so
// that no Delete item can match it).
inline constexpr const char* kInstalledRecordName = ".SelfUpdate.installed";

// An update of the program folder in progress: an exclusive lock on the folder, held from the
// check to the end of the installation. belvora::Error when another update holds it.
class UpdateLock {
public:
    explicit UpdateLock(const std::filesystem::path& programFolder);
    // The program folder, opened once.
    int FolderFd() const { return folder_.Get(); }

private:
    UniqueFd folder_;
};

// Removes the entry name of the folder parentFd with everything below it, links never
// followed; read-only folders and trees deeper than PATH_MAX are removed too. shown names the
// entry in the error. belvora::Error with the reason when something cannot be removed.
void RemoveTreeAt(int parentFd, const std::string& name, const std::filesystem::path& shown);

// The work folder made anew and opened: an old one is removed first (one that is not ours is
// refused, not removed), the new one is created 0700 and checked to be ours and private.
UniqueFd MakePrivateWorkFolder(int programFolderFd, const std::filesystem::path& programFolder);

// The bytes an unprivileged user may still write on the file system of the open folder, or -1
// when the system does not say.
using FreeSpaceQuery = std::function<std::int64_t(int folderFd)>;
// Replaces the system's answer (statvfs) for tests of a full disk; an empty query restores it.
void SetFreeSpaceQuery(FreeSpaceQuery query);

// belvora::Error naming the folder (shown), the bytes needed and the bytes free when fewer
// than needed are free in the open folder; nothing when the system does not say.
void RequireFreeSpace(int folderFd, const std::filesystem::path& shown, std::int64_t needed);

// What the installer unpacked: relative names, folders before what they hold.
struct UnpackedEntry {
    std::string name;
    bool folder = false;
    std::int64_t size = 0;
};

// Walks the work folder by descriptors. belvora::Error naming the first entry that is a link,
// a special file, a file with more than one name (a hard link can lead anywhere on the file
// system), a name with control characters or the journal's, or lies too deep. skipName (at the
// top) is left out.
std::vector<UnpackedEntry> ScanUnpackedFiles(int workFd, const std::filesystem::path& work,
                                             std::string_view skipName = {});

// Told of each step of an installation: "staged" after file index was written beside its
// target, "renamed" after it took the target's place.
using InstallStepHook = std::function<void(std::string_view step, std::size_t index)>;

// What an installation does once its files are in place, in order: run a program of the
// work folder (an ExecAfter item) or delete what a DeleteAfter item matches. The journal
// keeps them, so that an installation a later run finishes does them too.
struct AfterInstallStep {
    enum Kind { kRun, kDelete } kind = kRun;
    std::string item;
    bool operator==(const AfterInstallStep&) const = default;
};
using AfterInstallRunner = std::function<void(const AfterInstallStep& step)>;

// Puts the unpacked files in place. Each file is read from a descriptor opened once and
// checked on that descriptor, written to a hidden temporary file beside its target, flushed
// and verified; only when every file is staged does the journal say so, and then each
// temporary file is renamed over its target. A file equal to its target (size, modification
// time to the second, CRC-32) is skipped; the free space is checked first. A failure while
// staging removes what was staged; an interruption is finished or rolled back by
// FinishInterruptedInstallation. belvora::Error as "operation - reason".
// The bytes InstallUnpackedFiles would write into the program folder: the unpacked files that
// differ from their targets. belvora::Error as InstallUnpackedFiles raises it.
std::int64_t BytesToInstall(int workFd, const std::filesystem::path& work, int programFd);

// The after steps are recorded with the files; once the files are in place the journal says
// so and keeps the steps until RunAfterInstallSteps has done them.
void InstallUnpackedFiles(int workFd, const std::filesystem::path& work, int programFd,
                          const std::filesystem::path& programFolder,
                          const InstallStepHook& hook = {},
                          const std::vector<AfterInstallStep>& after = {});

// Does the after steps of an installation whose files are in place, each at most once: a step
// leaves the journal before it runs, and the journal goes with the last. A step that fails
// ends them (the journal goes) and raises.
void RunAfterInstallSteps(int programFd, const std::filesystem::path& programFolder,
                          const AfterInstallRunner& runner);

// What FinishInterruptedInstallation found.
enum class InterruptedInstallation { kNone, kRolledBack, kFinished };

// An installation that was cut off (its journal left in the work folder): one still staging is
// rolled back (its temporary files and new folders removed), one that had staged everything is
// finished (the remaining renames, then the after steps it had not begun, through runner).
// The work folder stays for the caller to remove.
InterruptedInstallation FinishInterruptedInstallation(int programFd,
                                                      const std::filesystem::path& programFolder,
                                                      const AfterInstallRunner& runner = {});

// A file of the user's that no update may delete: the settings, the task list, the window
// state, workbooks and hidden files.
bool IsProtectedUserFile(std::string_view name);

// Deletes the files (never folders, links followed never, protected files never) that one
// Delete item, a name or mask with an optional folder part, matches in the program folder.
void DeleteMatchingFiles(int programFd, std::string_view item);

// True when candidate is a backup that replacing original leaves: original + ".~" followed by
// nothing, tildes or digits, or, for a name with an extension, the dot of the extension turned
// into ".~" (tildes repeated).
bool IsBackupNameOf(std::string_view candidate, std::string_view original);

// Deletes the backups of the program file and of the files updates have installed; nothing
// else. Quiet.
void RemoveOwnBackups(int programFd, std::string_view programFileName);

// Deletes the temporary files a cut-off check left in the program folder. Quiet.
void RemoveCheckLeftovers(int programFd);

} // namespace belvora
