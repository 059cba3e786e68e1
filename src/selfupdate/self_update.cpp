// The check phase and the installation phase of the self-update.
#include "selfupdate/self_update.h"

#include "fileops/batch_operations.h"
#include "fileops/file_operations.h"
#include "fileops/file_primitives.h"
#include "scraping/http_fetch.h"
#include "selfupdate/install_files.h"
#include "selfupdate/signature.h"
#include "selfupdate/texts.h"
#include "selfupdate/update_windows.h"
#include "selfupdate/version_record.h"
#include "support/ascii_case.h"
#include "support/crc32.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/installation.h"
#include "support/locale_lang.h"
#include "support/posix_file.h"
#include "support/program_folder.h"
#include "support/system_helpers.h"
#include "support/ui_helpers.h"
#include "support/ui_port.h"

#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace belvora {

namespace fs = std::filesystem;

namespace {

// Checks a signed manifest for a newer version and, if the user agrees, downloads, unpacks and
// installs the package. CheckForUpdates takes the folder lock, settles an earlier interrupted
// installation, fetches manifest and signature, verifies before parsing, and passes an accepted
// offer to InstallUpdate while still holding the lock. InstallUpdate works in a private work
// folder and leaves the program folder's files alone until the package has unpacked and been
// checked. Its remaining steps are journalled, so that a later run can finish them. Settings are
// shared under one mutex and copied into an UpdateTarget for each check.
constexpr const char* kManifestCopy = "SelfUpdates.inf";
constexpr const char* kSignatureSuffix = ".sig";
// Must equal the sum of the ProgressStep calls in a check that succeeds.
constexpr int kCheckSteps = 5;
// The sum of the steps in InstallUpdate: eleven of 1, one of 2, and a last 1 after the work folder
// is closed. Adding or removing a step there means changing this too.
constexpr int kInstallSteps = 14;
constexpr int kDownloadAttempts = 3;
constexpr unsigned kProgramTimeoutSeconds = 60;
constexpr int kInstallerDeleteTries = 100;

// Guards the three settings below. RunningProgramTarget copies them together, so a check under way
// keeps its values when the settings change.
std::mutex settingsMutex;
std::string publicKeys;
std::int64_t checkTimeoutSec = kDefaultUpdateCheckTimeout;
std::int64_t maxPackageBytes = kDefaultMaxPackageSize;

// The manifest's and the description's local copies go whatever happened.
void DeleteIfExists(const fs::path& file) {
    if (FileExistsLong(file.string())) {
        TQTransaction transaction;
        DeleteFileOp(file.string(), 0, transaction, {}, {});
    }
}

// The whole check has one allowance of time, whatever number of requests it makes.
class CheckDeadline {
public:
    // The steady clock keeps the allowance right when the system time is changed during a check.
    explicit CheckDeadline(std::int64_t seconds)
        : seconds_(seconds),
          end_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}

    // The time left for the next request, in whole seconds (at least 1); raises when none is,
    // or when the check was asked to stop.
    long Remaining() const {
        if (CurrentUiHost()->StopRequested())
            throw Error(texts::kCheckStopped);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw Error(FormatText(texts::kCheckTimedOut, {std::to_string(seconds_)}));
        // Rounded up, so a remainder below a second does not become 0: 1 ms gives 1 and 1500 ms
        // gives 2.
        return static_cast<long>(std::max<std::int64_t>(1, (left.count() + 999) / 1000));
    }

private:
    std::int64_t seconds_;
    std::chrono::steady_clock::time_point end_;
};

// A final line break adds no empty line, but empty lines in between are kept: "a\r\n\r\nb\n" gives
// "a", "" and "b". Empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// One download attempt of the package, with every check it must pass before it is renamed.
// The work folder must have room for the size the server announces, or for the largest
// package allowed when it announces none, before a byte is written.
void DownloadPackage(const TqSU_VerData& offered, const fs::path& package, std::int64_t maxBytes,
                     int workFd) {
    // An earlier attempt that failed, for instance on its checksum, may have left its file under
    // this name.
    if (FileExistsLong(package.string()))
        DeleteFileLong(package.string());
    FetchUpdateFile(offered.DownloadUrl, package.string(), maxBytes, texts::kPackageSizeLimit,
                    [&](std::int64_t announced) {
                        // Called by FetchUpdateFile once the size is known or known to be missing;
                        // a negative size means none was announced. Throwing here ends the
                        // attempt.
                        RequireFreeSpace(workFd, package.parent_path(),
                                         announced >= 0 ? announced : maxBytes);
                    });
    if (!FileExistsLong(package.string()))
        throw Error(FormatText(texts::kFileNotFound, {package.string()}));
    // The CRC is checked only when the manifest gives one. The SHA-256 below is not optional,
    // because CheckOfferedUpdate refuses an offer without it.
    if (!offered.ChecksumCRC32.empty() &&
        !EqualsIgnoringAsciiCase(Crc32FileHex(package), offered.ChecksumCRC32))
        throw Error(texts::kBadChecksum);
    if (!EqualsIgnoringAsciiCase(Sha256FileHex(package), offered.Sha256))
        throw Error(texts::kBadChecksum);
}

void DeleteInstaller(int workFd, const std::string& installer) {
    int failures = 0;
    // A file that is already gone counts as deleted. Other failures are retried after a pause, and
    // the 101st raises the error.
    while (::unlinkat(workFd, installer.c_str(), 0) != 0 && errno != ENOENT) {
        if (++failures > kInstallerDeleteTries)
            throw Error(LastSysErrorText(true));
        Delay(100);
    }
}

// An after step of an installation: its ExecAfter program from the work folder, or its
// DeleteAfter item in the program folder.
void RunAfterStep(const fs::path& programFolder, const AfterInstallStep& step) {
    // The item goes through functions that take a whole list. It came out of SplitUpdateList, so
    // it holds no ';' and is handled as a list of one.
    if (step.kind == AfterInstallStep::kRun)
        RunUpdateCommands(programFolder / kWorkFolderName, step.item, "ExecAfter");
    else
        DeleteUpdateFiles(programFolder, step.item);
}

// An installation cut off earlier is finished (its after steps done) or rolled back.
void SettleInterruptedInstallation(int programFd, const fs::path& programFolder) {
    // The callback receives the steps that are still to be done, so they run through the same
    // RunAfterStep as in an undisturbed installation.
    FinishInterruptedInstallation(programFd, programFolder, [&](const AfterInstallStep& step) {
        RunAfterStep(programFolder, step);
    });
}

// The after steps of an offered version, in the order they are done.
std::vector<AfterInstallStep> AfterStepsOf(const TqSU_VerData& offered) {
    // Programs come before deletions, and within each kind the global list comes first. Each item
    // becomes a step of its own.
    std::vector<AfterInstallStep> steps;
    for (const std::string* list : {&offered.GlobalExecAfter, &offered.ExecAfter})
        for (std::string& item : SplitUpdateList(*list))
            steps.push_back({AfterInstallStep::kRun, std::move(item)});
    for (const std::string* list : {&offered.GlobalDeleteAfter, &offered.DeleteAfter})
        for (std::string& item : SplitUpdateList(*list))
            steps.push_back({AfterInstallStep::kDelete, std::move(item)});
    return steps;
}

// Removes the work folder after an installation; one whose journal cannot be settled now
// stays for the next check to finish.
void CloseWorkFolder(int programFd, const fs::path& programFolder) {
    try {
        // Settling must come first, because the journal lies in the folder removed next. If
        // settling throws, the removal is skipped and the journal survives. Swallowing the
        // exception also lets InstallUpdate rethrow the error that brought it here.
        SettleInterruptedInstallation(programFd, programFolder);
        RemoveTreeAt(programFd, kWorkFolderName, programFolder / kWorkFolderName);
    } catch (const std::exception&) {
        // The next check finishes it.
    }
}

} // namespace

void SetUpdatePublicKeys(std::string keys) {
    std::lock_guard lock(settingsMutex);
    publicKeys = std::move(keys);
}

void SetUpdateSettings(const InstallationSettings& settings) {
    std::lock_guard lock(settingsMutex);
    publicKeys = settings.UpdatePublicKey;
    checkTimeoutSec = settings.UpdateCheckTimeout;
    maxPackageBytes = settings.MaxPackageSize;
}

std::string UpdateManifestSource(const InstallationSettings& settings) {
    // Without a key no manifest can be verified: no request is worth making.
    if (settings.UpdatePublicKey.find_first_not_of(" \t,") == std::string::npos)
        return {};
    std::string base = settings.UpdateUrl;
    // All trailing slashes go, so that joining the manifest path does not double one. A base of
    // nothing but slashes ends up empty and counts as not set.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base.empty() ? std::string() : base + kUpdateManifestPath;
}

UpdateTarget RunningProgramTarget() {
    std::lock_guard lock(settingsMutex);
    return UpdateTarget{ProgramFolder() / ProgramFilePath().filename(), publicKeys, checkTimeoutSec,
                        maxPackageBytes};
}

// Returns 0 when the source was fetched over HTTPS and 1 when it was copied from a path;
// CheckForUpdates uses this to build the address of the descriptions. Failures are thrown. A
// maxBytes of 0 or less sets no size limit here.
int FetchUpdateFile(const std::string& source, const std::string& destFile, std::int64_t maxBytes,
                    const char* maxLimit, const std::function<void(std::int64_t)>& checkSize) {
    if (maxLimit == nullptr)
        maxLimit = texts::kDescriptionSizeLimit;
    const std::string folder = ExtractFilePath(destFile);
    if (!folder.empty() && !DirectoryExistsLong(folder)) {
        TQTransaction transaction;
        CreateDirectoryOp(folder, false, transaction, {}, {});
        if (transaction.Kind == TQMsgType::ERROR)
            throw Error(transaction.Text);
    }
    if (IsHttpsUrl(source)) {
        // Only the size and its check are set here. The time limit comes from the scope
        // CheckForUpdates opens around its requests.
        const HttpLimitsScope limits(std::nullopt,
                                     maxBytes > 0 ? std::optional(maxBytes) : std::nullopt,
                                     maxLimit, checkSize);
        HttpGetFile(source, destFile, true);
        return 0;
    }
    // Update files come only over a verified connection or from a path.
    if (StartsWithIgnoringAsciiCase(source, "http://"))
        throw Error(FormatText(texts::kPlainHttpRefused, {source}));
    struct stat info {};
    // The size is trusted only for a regular file; for anything else it counts as unknown.
    const bool known = ::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    if (maxBytes > 0 && known && info.st_size > maxBytes)
        throw Error(FormatText(texts::kFileTooLarge, {source, std::to_string(maxBytes), maxLimit}));
    // Runs before the copy, so a lack of space is found before anything is written. -1 stands for
    // an unknown size, for which DownloadPackage asks for room for the largest package.
    if (checkSize)
        checkSize(known ? static_cast<std::int64_t>(info.st_size) : -1);
    TQTransaction transaction;
    CopyFileOp(source, destFile, false, foFlatten | foOverwrite | foVerify, nullptr, 64, 100, {},
               {}, {}, {}, transaction);
    // CopyFileOp reports failure through the transaction, which is turned into an exception here
    // so that both kinds of source fail the same way.
    if (transaction.Kind == TQMsgType::ERROR)
        throw Error(transaction.Text);
    return 1;
}

void LoadUpdateDescription(std::vector<std::string>& lines, const TqSU_VerData& offered,
                           const std::string& base, int languageId, const fs::path& programFolder) {
    // Whichever name is fetched, the text lands in this one file. VerId is part of the path, so
    // CheckOfferedUpdate must have passed it before.
    const fs::path local = programFolder / FormatText("UpdDescr_%s.txt", {offered.VerId});
    std::vector<std::string> names;
    if (languageId != 0) {
        names.push_back(
            FormatText("UpdDescr_%s_%s.txt",
                       {LocaleLangAbbrev(static_cast<std::uint32_t>(languageId)), offered.VerId}));
        names.push_back(
            FormatText("UpdDescr_%d_%s.txt", {std::to_string(languageId), offered.VerId}));
    }
    names.push_back(FormatText("UpdDescr_%s.txt", {offered.VerId}));
    try {
        lines.clear();
        for (const std::string& name : names) {
            try {
                FetchUpdateFile(base + name, local.string(), kMaxManifestBytes);
                break;
            } catch (const std::exception&) {
                // The next name is tried.
            }
        }
        // The optional keeps an empty file apart from a missing one: the first gives no lines, the
        // second the text kNoDescription. A missing description does not stop the update.
        std::optional<std::string> text;
        if (FileExistsLong(local.string())) {
            try {
                text = ReadBoundedFile(local);
            } catch (const Error&) {
                // Unreadable or oversized: shown as missing.
            }
        }
        lines = text ? SplitLines(*text) : std::vector<std::string>{texts::kNoDescription};
    } catch (...) {
        DeleteIfExists(local);
        throw;
    }
    DeleteIfExists(local);
}

void CleanupBackupFiles(const fs::path& programFile) {
    const UniqueFd folder(
        ::open(programFile.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // When the folder cannot be opened, nothing is removed and nothing is reported.
    if (folder.Valid())
        RemoveOwnBackups(folder.Get(), programFile.filename().string());
}

void DeleteUpdateFiles(const fs::path& programFolder, std::string_view list) {
    const UniqueFd folder(::open(programFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid())
        return;
    // Steps taken from an earlier run's journal also arrive here through RunAfterStep, without
    // passing CheckOfferedUpdate in this run. A refused item is skipped and the others are still
    // done.
    for (const std::string& item : SplitUpdateList(list)) {
        // The names were checked with the manifest; these are refused here all the same.
        if (!IsConfinedName(item, false) || item.find_first_not_of("*?.") == std::string::npos)
            continue;
        DeleteMatchingFiles(folder.Get(), item);
    }
}

namespace {

// A listed program that is not there is a broken package, not a step to pass over.
void RequireUpdateCommands(const fs::path& workFolder, std::string_view list,
                           std::string_view listName) {
    // lstat does not follow links, so a symbolic link to a program is refused like a missing file.
    for (const std::string& item : SplitUpdateList(list)) {
        struct stat info {};
        if (!IsConfinedName(item, true) || ::lstat((workFolder / item).c_str(), &info) != 0 ||
            !S_ISREG(info.st_mode))
            throw Error(FormatText(texts::kExecMissing, {item, listName}));
    }
}

} // namespace

void RunUpdateCommands(const fs::path& workFolder, std::string_view list,
                       std::string_view listName) {
    for (const std::string& item : SplitUpdateList(list)) {
        // Checked again right before each start, since a program earlier in the list may have
        // changed the work folder.
        RequireUpdateCommands(workFolder, item, listName);
        const fs::path program = workFolder / item;
        ProgramRun run;
        run.arguments = {program.string()};
        run.folder = workFolder.string();
        // Waiting makes the programs run one after another in list order, each with its own time
        // limit.
        run.wait = true;
        run.timeoutSeconds = kProgramTimeoutSeconds;
        run.tiedToCaller = true;
        RunProgram(run);
    }
}

void StartProgramAnew(const fs::path& programFile) {
    // Neither wait nor tiedToCaller is set here, unlike for the programs of an update.
    ProgramRun run;
    run.arguments = {programFile.string()};
    run.folder = programFile.parent_path().string();
    RunProgram(run);
}

// The caller must hold the update lock, whose folder descriptor is programFd, and must have run
// CheckOfferedUpdate, because VerId and OriginalFileName become file names here. Errors derived
// from std::exception are shown and returned as kUpdateFailed.
std::uint8_t InstallUpdate(const TqSU_VerData& offered, const UpdateTarget& target, int programFd) {
    std::uint8_t result = kUpdateFailed;
    const fs::path programFolder = target.programFile.parent_path();
    const fs::path work = programFolder / kWorkFolderName;
    const std::string packageName = "SelfUpdate_" + offered.VerId + ".upd";
    const fs::path package = work / packageName;
    const fs::path installer = work / offered.OriginalFileName;
    {
        WaitScope wait;
        ProgressScope progress(FormatText(texts::kInstallingUpdate, {offered.VerId}),
                               kInstallSteps);
        try {
            // An installation cut off earlier is settled before its folder goes.
            SettleInterruptedInstallation(programFd, programFolder);
            // Later steps reach the work folder through this descriptor. It is made only after
            // settling, which needs the old folder's journal.
            const UniqueFd workFd = MakePrivateWorkFolder(programFd, programFolder);
            // From here on a work folder exists, so every way out goes through CloseWorkFolder.
            try {
                ProgressStep(1);
                ProgressStep(1);
                // Any failure is retried, a wrong checksum included; the third one is passed on.
                // Each attempt starts from an empty place, because DownloadPackage deletes what
                // the last one left.
                for (int attempt = 1;; ++attempt) {
                    try {
                        DownloadPackage(offered, package, target.maxPackageBytes, workFd.Get());
                        break;
                    } catch (const std::exception&) {
                        if (attempt == kDownloadAttempts)
                            throw;
                    }
                }
                ProgressStep(1);
                // The package takes its runnable name only once its checksums have held.
                if (::renameat(workFd.Get(), packageName.c_str(), workFd.Get(),
                               offered.OriginalFileName.c_str()) != 0)
                    throw Error(LastSysErrorText(true));
                ProgressStep(1);
                struct stat info {};
                // The link itself is examined, not its target, so only a regular file goes on to
                // be made executable.
                if (::fstatat(workFd.Get(), offered.OriginalFileName.c_str(), &info,
                              AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(info.st_mode))
                    throw Error(FormatText(texts::kFileNotFound, {installer.string()}));
                ProgressStep(1);
                // The package is a program: it may run, for its owner.
                if (::fchmodat(workFd.Get(), offered.OriginalFileName.c_str(), 0700, 0) != 0)
                    throw Error(LastSysErrorText(true));
                ProgramRun run;
                run.arguments = {installer.string()};
                // The package runs with the work folder as its current folder, and that is where
                // its unpacked files are looked for afterwards.
                run.folder = work.string();
                run.wait = true;
                run.timeoutSeconds = kProgramTimeoutSeconds;
                run.tiedToCaller = true;
                if (RunProgram(run) != 0)
                    throw Error(LastSysErrorText(true));
                ProgressStep(1);
                // Must come before the scan, or the installer would count among the unpacked files
                // and be copied into the program folder.
                DeleteInstaller(workFd.Get(), offered.OriginalFileName);
                ProgressStep(1);
                // Links, special files and hard links refuse the whole update before anything
                // in the program folder changes.
                if (ScanUnpackedFiles(workFd.Get(), work).empty())
                    throw Error(FormatText(texts::kFileNotFound, {(work / "*.*").string()}));
                // All four lists are checked now, the after programs too, so a package that lacks
                // one is refused while the program folder is still unchanged.
                RequireUpdateCommands(work, offered.GlobalExecBefore, "GlobalOptions ExecBefore");
                RequireUpdateCommands(work, offered.ExecBefore, "ExecBefore");
                RequireUpdateCommands(work, offered.GlobalExecAfter, "GlobalOptions ExecAfter");
                RequireUpdateCommands(work, offered.ExecAfter, "ExecAfter");
                // Room for the copy before anything in the program folder changes.
                RequireFreeSpace(programFd, programFolder,
                                 BytesToInstall(workFd.Get(), work, programFd));
                ProgressStep(1);
                // The first change to the program folder. The order is fixed: deletions, then the
                // before programs, then the new files.
                DeleteUpdateFiles(programFolder, offered.GlobalDeleteBefore);
                DeleteUpdateFiles(programFolder, offered.DeleteBefore);
                ProgressStep(1);
                RunUpdateCommands(work, offered.GlobalExecBefore, "GlobalOptions ExecBefore");
                RunUpdateCommands(work, offered.ExecBefore, "ExecBefore");
                ProgressStep(1);
                // The after steps go into the journal with the files, so that a later run
                // that finishes a cut-off installation does them too.
                InstallUnpackedFiles(workFd.Get(), work, programFd, programFolder, {},
                                     AfterStepsOf(offered));
                ProgressStep(1);
                // The steps come back from the journal written with the files, not from offered,
                // so this run and a resumed one do the same work.
                RunAfterInstallSteps(programFd, programFolder, [&](const AfterInstallStep& step) {
                    RunAfterStep(programFolder, step);
                });
                ProgressStep(2);
            } catch (...) {
                // Settles what was begun, by finishing it or rolling it back, before the error is
                // shown.
                CloseWorkFolder(programFd, programFolder);
                ProgressStep(1);
                throw;
            }
            CloseWorkFolder(programFd, programFolder);
            ProgressStep(1);
            // Set only after the work folder is closed, so an exception on the way leaves
            // kUpdateFailed.
            result = kUpdateInstalled;
        } catch (const std::exception& error) {
            result = kUpdateFailed;
            ShowErrorMsg(FormatText(texts::kInstallError, {error.what()}));
        }
    }
    // Outside the block, so the wait and progress displays have ended before the message appears.
    if (result == kUpdateInstalled)
        ShowAttentionMsg(FormatText(texts::kInstallDone, {offered.Description}));
    return result;
}

void CopyWorkFolderOver(const fs::path& work, const fs::path& programFolder) {
    const UniqueFd programFd(::open(programFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // O_NOFOLLOW makes the open fail when the work folder is a symbolic link. The program folder's
    // own path may be one.
    const UniqueFd workFd(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!programFd.Valid())
        throw Error(FormatText(texts::kFileNotFound, {programFolder.string()}));
    if (!workFd.Valid())
        throw Error(FormatText(texts::kFileNotFound, {work.string()}));
    // No after steps are given, so only the files are copied.
    InstallUnpackedFiles(workFd.Get(), work, programFd.Get(), programFolder);
}

std::uint8_t CheckForUpdates(const std::string& source, bool silent, int languageId) {
    return CheckForUpdates(source, silent, languageId, RunningProgramTarget());
}

std::uint8_t CheckForUpdates(const std::string& source, bool silent, int languageId,
                             const UpdateTarget& target) {
    std::uint8_t result = kUpdateNothing;
    const fs::path programFolder = target.programFile.parent_path();
    const std::string section = target.programFile.filename().string();
    const fs::path manifest = programFolder / kManifestCopy;
    const fs::path signature = programFolder / (std::string(kManifestCopy) + kSignatureSuffix);
    std::vector<std::string> description;
    // Declared out here so that it outlives the search and still covers InstallUpdate, which
    // borrows its folder descriptor.
    std::optional<UpdateLock> lock;
    // A window that closes stops the check's requests, and the package's download.
    const HttpStopScope stopScope;
    try {
        bool found = false;
        std::string current;
        TqSU_VerData offered;
        // The error is kept and shown after the inner block, once the wait and progress scopes
        // have ended.
        std::optional<std::string> checkError;
        {
            WaitScope wait;
            ProgressScope progress(texts::kSearchingUpdates, kCheckSteps);
            try {
                // Without a key nothing could be verified: nothing is asked or touched.
                const auto keys = ParseUpdatePublicKeys(target.publicKeys);
                // Started before the lock is taken, so waiting and settling count against the
                // allowance too.
                const CheckDeadline deadline(target.checkTimeoutSec);
                lock.emplace(programFolder);
                // Must precede the clean-up below and needs the lock, since it changes files in
                // the program folder.
                SettleInterruptedInstallation(lock->FolderFd(), programFolder);
                RemoveCheckLeftovers(lock->FolderFd());
                RemoveOwnBackups(lock->FolderFd(), section);
                ProgressStep(1);
                current = GetProgramVersion();
                ProgressStep(1);
                // The manifest is read only when its signature holds for its exact bytes.
                int kind = 0;
                {
                    // Remaining is asked anew for each request, so each gets only what the earlier
                    // ones left. It also throws when a stop was requested.
                    const HttpLimitsScope limits(deadline.Remaining(), std::nullopt);
                    kind = FetchUpdateFile(source, manifest.string(), kMaxManifestBytes);
                }
                // Read into memory once; the signature check and the parser then see the same
                // bytes, even if the file changes in between.
                std::string manifestText = ReadBoundedFile(manifest);
                std::string signatureText;
                try {
                    const HttpLimitsScope limits(deadline.Remaining(), std::nullopt);
                    FetchUpdateFile(source + kSignatureSuffix, signature.string(),
                                    kMaxManifestBytes);
                    signatureText = ReadBoundedFile(signature);
                } catch (const std::exception&) {
                    // Throws its own error if the time ran out or a stop was asked for, so that
                    // such a failure is not reported as a bad signature.
                    deadline.Remaining();
                    throw Error(FormatText(texts::kBadSignature, {source}));
                }
                if (!VerifyManifestSignature(manifestText, signatureText, keys))
                    throw Error(FormatText(texts::kBadSignature, {source}));
                ProgressStep(1);
                // Parsing waits until the signature has held, so no value of an unverified
                // manifest is used.
                offered = ReadUpdateVersionText(manifestText, section, current);
                ProgressStep(1);
                // An empty download address ends the test before the versions are compared, so a
                // malformed version raises no error in that case.
                found = !offered.DownloadUrl.empty() && IsNewerVersion(current, offered.VerId);
                if (found) {
                    // Must stay ahead of LoadUpdateDescription and InstallUpdate, which build file
                    // names from these values.
                    CheckOfferedUpdate(offered, section);
                    // The descriptions lie in "UpdDescr" beside the manifest. For a path such as
                    // "/srv/app/list.inf" the base becomes "/srv/app/UpdDescr/"; the final slash
                    // is needed because names are appended directly.
                    const std::string base =
                        kind == 0 ? ExtractUrlPath(source) + "UpdDescr/"
                                  : (fs::path(source).parent_path() / "UpdDescr").string() + "/";
                    const HttpLimitsScope limits(deadline.Remaining(), std::nullopt);
                    LoadUpdateDescription(description, offered, base, languageId, programFolder);
                }
                ProgressStep(1);
            } catch (const std::exception& error) {
                checkError = error.what();
            }
        }
        // silent holds back this message and the one for no update. An offer is still shown, and
        // so are errors of the installation.
        if (checkError) {
            result = kUpdateFailed;
            if (!silent)
                ShowErrorMsg(FormatText(texts::kUpdateCheckError, {*checkError}));
        } else if (!found) {
            if (!silent)
                ShowInfoMsg(texts::kNoUpdatesFound);
        } else if (ShowUpdateInformer(current, offered, description)) {
            // found is true only after the lock was taken, so lock holds a value here. If the user
            // declines, the result stays kUpdateNothing.
            result = InstallUpdate(offered, target, lock->FolderFd());
        }
    } catch (const std::exception& error) {
        result = kUpdateFailed;
        ShowErrorMsg(FormatText(texts::kSelfUpdateError, {error.what()}));
    }
    try {
        // The result is already settled, so a failed clean-up does not alter what is returned.
        DeleteIfExists(manifest);
        DeleteIfExists(signature);
    } catch (...) {
        // The next check writes them anew.
    }
    return result;
}

} // namespace belvora
