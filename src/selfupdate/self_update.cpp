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
#include "support/locale_lang.h"
#include "support/program_folder.h"
#include "support/system_helpers.h"
#include "support/ui_helpers.h"

#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace belvora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifestCopy = "SelfUpdates.inf";
constexpr const char* kSignatureSuffix = ".sig";
constexpr const char* kWorkFolder = "SelfUpdate";
constexpr int kCheckSteps = 5;
constexpr int kInstallSteps = 14;
constexpr int kDownloadAttempts = 3;
constexpr unsigned kProgramTimeoutSeconds = 60;
constexpr int kInstallerDeleteTries = 100;

std::mutex keysMutex;
std::string publicKeys;

// The manifest's and the description's local copies go whatever happened.
void DeleteIfExists(const fs::path& file) {
    if (FileExistsLong(file.string())) {
        TQTransaction transaction;
        DeleteFileOp(file.string(), 0, transaction, {}, {});
    }
}

// Deletes a folder with everything in it, as the work folder is cleared.
void DeleteTree(const fs::path& folder) {
    TQOperation operation;
    DeleteFilesOp(ExcludeTrailingPathDelimiter(folder.string()), foRecursive, not_found::kInfo, 0,
                  1, 1, {}, {}, {}, operation);
}

std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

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
void DownloadPackage(const TqSU_VerData& offered, const fs::path& package) {
    if (FileExistsLong(package.string()))
        DeleteFileLong(package.string());
    FetchUpdateFile(offered.DownloadUrl, package.string());
    if (!FileExistsLong(package.string()))
        throw Error(FormatText(texts::kFileNotFound, {package.string()}));
    if (!offered.ChecksumCRC32.empty() &&
        !EqualsIgnoringAsciiCase(Crc32FileHex(package), offered.ChecksumCRC32))
        throw Error(texts::kBadChecksum);
    if (!EqualsIgnoringAsciiCase(Sha256FileHex(package), offered.Sha256))
        throw Error(texts::kBadChecksum);
}

void DeleteInstaller(const fs::path& installer) {
    int failures = 0;
    while (FileExistsLong(installer.string())) {
        if (DeleteFileLong(installer.string()))
            continue;
        if (++failures > kInstallerDeleteTries)
            throw Error(LastSysErrorText(true));
        Delay(100);
    }
}

} // namespace

void SetUpdatePublicKeys(std::string keys) {
    std::lock_guard lock(keysMutex);
    publicKeys = std::move(keys);
}

UpdateTarget RunningProgramTarget() {
    std::lock_guard lock(keysMutex);
    return UpdateTarget{ProgramFolder() / ProgramFilePath().filename(), publicKeys};
}

int FetchUpdateFile(const std::string& source, const std::string& destFile) {
    const std::string folder = ExtractFilePath(destFile);
    if (!folder.empty() && !DirectoryExistsLong(folder)) {
        TQTransaction transaction;
        CreateDirectoryOp(folder, false, transaction, {}, {});
        if (transaction.Kind == TQMsgType::ERROR)
            throw Error(transaction.Text);
    }
    if (IsHttpsUrl(source)) {
        HttpGetFile(source, destFile, true);
        return 0;
    }
    // Update files come only over a verified connection or from a path.
    if (StartsWithIgnoringAsciiCase(source, "http://"))
        throw Error(FormatText(texts::kPlainHttpRefused, {source}));
    TQTransaction transaction;
    CopyFileOp(source, destFile, false, foFlatten | foOverwrite | foVerify, nullptr, 64, 100, {},
               {}, {}, {}, transaction);
    if (transaction.Kind == TQMsgType::ERROR)
        throw Error(transaction.Text);
    return 1;
}

void LoadUpdateDescription(std::vector<std::string>& lines, const TqSU_VerData& offered,
                           const std::string& base, int languageId, const fs::path& programFolder) {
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
                FetchUpdateFile(base + name, local.string());
                break;
            } catch (const std::exception&) {
                // The next name is tried.
            }
        }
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
    try {
        TQOperation operation;
        DeleteFilesOp((programFile.parent_path() / "*.~*").string(), 0, not_found::kInfo, 0, 1, 1,
                      {}, {}, {}, operation);
    } catch (...) {
        // Backups that cannot go now go at a later start.
    }
}

void DeleteUpdateFiles(const fs::path& programFolder, std::string_view list) {
    for (const std::string& item : SplitUpdateList(list)) {
        // The names were checked with the manifest; a folder on the way that is a link would
        // still lead out of the program folder.
        if (!IsConfinedName(item, false) || !FoldersOnTheWayAreReal(programFolder, item))
            continue;
        const std::string path = (programFolder / item).string();
        if (FileExistsLong(path)) {
            TQOperation operation;
            DeleteFilesOp(path, foSkipDirs, not_found::kInfo, 0, 1, 1, {}, {}, {}, operation);
        }
    }
}

void RunUpdateCommands(const fs::path& workFolder, std::string_view list) {
    for (const std::string& item : SplitUpdateList(list)) {
        if (!IsConfinedName(item, true))
            continue;
        const fs::path program = workFolder / item;
        struct stat info {};
        if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        RunProgram(workFolder.string(), Quoted(program), sw::kShowDefault, true, {},
                   kProgramTimeoutSeconds);
    }
}

void StartProgramAnew(const fs::path& programFile) {
    RunProgram(programFile.parent_path().string(), Quoted(programFile), sw::kShowNormal, false);
}

std::uint8_t InstallUpdate(const TqSU_VerData& offered, const fs::path& programFile) {
    std::uint8_t result = kUpdateFailed;
    const fs::path programFolder = programFile.parent_path();
    const fs::path work = programFolder / kWorkFolder;
    const fs::path package = work / ("SelfUpdate_" + offered.VerId + ".upd");
    const fs::path installer = work / offered.OriginalFileName;
    {
        WaitScope wait;
        ProgressScope progress(FormatText(texts::kInstallingUpdate, {offered.VerId}),
                               kInstallSteps);
        auto cleanUp = [&] {
            if (DirectoryExistsLong(work.string()))
                DeleteTree(work);
            ProgressStep(1);
        };
        try {
            try {
                if (DirectoryExistsLong(work.string()))
                    DeleteTree(work);
                ProgressStep(1);
                {
                    // Not checked here: the download makes the folder again and reports why
                    // it cannot.
                    TQTransaction transaction;
                    CreateDirectoryOp(work.string(), false, transaction, {}, {});
                }
                ProgressStep(1);
                for (int attempt = 1;; ++attempt) {
                    try {
                        DownloadPackage(offered, package);
                        break;
                    } catch (const std::exception&) {
                        if (attempt == kDownloadAttempts)
                            throw;
                    }
                }
                ProgressStep(1);
                if (!MoveFileLong(package.string(), installer.string()))
                    throw Error(LastSysErrorText(true));
                ProgressStep(1);
                if (!FileExistsLong(installer.string()))
                    throw Error(FormatText(texts::kFileNotFound, {installer.string()}));
                ProgressStep(1);
                // The package is a program: it may run, for its owner.
                if (::chmod(installer.c_str(), 0700) != 0)
                    throw Error(LastSysErrorText(true));
                if (RunProgram(work.string(), Quoted(installer), sw::kShowNormal, true, {},
                               kProgramTimeoutSeconds) != 0)
                    throw Error(LastSysErrorText(true));
                ProgressStep(1);
                DeleteInstaller(installer);
                ProgressStep(1);
                if (IsDirectoryEmpty(work.string()))
                    throw Error(FormatText(texts::kFileNotFound, {(work / "*.*").string()}));
                // Links are never copied into the program folder, nor followed out of the work
                // folder: one anywhere in the unpacked files refuses the whole update.
                if (const fs::path odd = FindNonRegularEntry(work); !odd.empty())
                    throw Error(FormatText(texts::kLinkInUpdate, {odd.string()}));
                ProgressStep(1);
                DeleteUpdateFiles(programFolder, offered.GlobalDeleteBefore);
                DeleteUpdateFiles(programFolder, offered.DeleteBefore);
                ProgressStep(1);
                RunUpdateCommands(work, offered.GlobalExecBefore);
                RunUpdateCommands(work, offered.ExecBefore);
                ProgressStep(1);
                CopyWorkFolderOver(work, programFolder);
                ProgressStep(1);
                RunUpdateCommands(work, offered.GlobalExecAfter);
                RunUpdateCommands(work, offered.ExecAfter);
                ProgressStep(1);
                DeleteUpdateFiles(programFolder, offered.GlobalDeleteAfter);
                DeleteUpdateFiles(programFolder, offered.DeleteAfter);
                ProgressStep(1);
            } catch (...) {
                cleanUp();
                throw;
            }
            cleanUp();
            result = kUpdateInstalled;
        } catch (const std::exception& error) {
            result = kUpdateFailed;
            ShowErrorMsg(FormatText(texts::kInstallError, {error.what()}));
        }
    }
    if (result == kUpdateInstalled)
        ShowAttentionMsg(FormatText(texts::kInstallDone, {offered.Description}));
    return result;
}

void CopyWorkFolderOver(const fs::path& work, const fs::path& programFolder) {
    constexpr TQfoOptions options = foForceDirs | foRecursive | foOverwrite | foUseTempFile |
                                    foRenameLocked | foVerify | foCopyTimes | foCopyAttributes |
                                    foSameTime | foSameSize | foSameCrc;
    TQOperation operation;
    CopyFilesOp(work.string() + "/", programFolder.string() + "/", "*.*", false, options,
                not_found::kError, log_flags::kStopOnError | log_flags::kShowInViewer, nullptr,
                1024, 100, 1, 1, {}, {}, {}, {}, {}, operation);
    if (operation.Kind != TQMsgType::OK)
        throw Error(TransactionText(operation));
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
    try {
        bool found = false;
        std::string current;
        TqSU_VerData offered;
        std::optional<std::string> checkError;
        {
            WaitScope wait;
            ProgressScope progress(texts::kSearchingUpdates, kCheckSteps);
            try {
                CleanupBackupFiles(target.programFile);
                ProgressStep(1);
                current = GetProgramVersion();
                ProgressStep(1);
                // The manifest is read only when its signature holds for its exact bytes.
                const auto keys = ParseUpdatePublicKeys(target.publicKeys);
                const int kind = FetchUpdateFile(source, manifest.string());
                std::string manifestText = ReadBoundedFile(manifest);
                std::string signatureText;
                try {
                    FetchUpdateFile(source + kSignatureSuffix, signature.string());
                    signatureText = ReadBoundedFile(signature);
                } catch (const std::exception&) {
                    throw Error(FormatText(texts::kBadSignature, {source}));
                }
                if (!VerifyManifestSignature(manifestText, signatureText, keys))
                    throw Error(FormatText(texts::kBadSignature, {source}));
                ProgressStep(1);
                offered = ReadUpdateVersionText(manifestText, section, current);
                ProgressStep(1);
                found = VersionBuild(current) < VersionBuild(offered.VerId) &&
                        !offered.DownloadUrl.empty();
                if (found) {
                    CheckOfferedUpdate(offered, section);
                    const std::string base =
                        kind == 0 ? ExtractUrlPath(source) + "UpdDescr/"
                                  : (fs::path(source).parent_path() / "UpdDescr").string() + "/";
                    LoadUpdateDescription(description, offered, base, languageId, programFolder);
                }
                ProgressStep(1);
            } catch (const std::exception& error) {
                checkError = error.what();
            }
        }
        if (checkError) {
            result = kUpdateFailed;
            if (!silent)
                ShowErrorMsg(FormatText(texts::kUpdateCheckError, {*checkError}));
        } else if (!found) {
            if (!silent)
                ShowInfoMsg(texts::kNoUpdatesFound);
        } else if (ShowUpdateInformer(current, offered, description)) {
            result = InstallUpdate(offered, target.programFile);
        }
    } catch (const std::exception& error) {
        result = kUpdateFailed;
        ShowErrorMsg(FormatText(texts::kSelfUpdateError, {error.what()}));
    }
    try {
        DeleteIfExists(manifest);
        DeleteIfExists(signature);
    } catch (...) {
        // The next check writes them anew.
    }
    return result;
}

} // namespace belvora
