// belvora-cli: the command-line front end over the core.
#include "cli/cli_app.h"

#include "cli/console_ui_host.h"
#include "cli/texts.h"
#include "loaders/download_pipeline.h"
#include "loaders/program_setup.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "selfupdate/self_update.h"
#include "selfupdate/texts.h"
#include "selfupdate/update_windows.h"
#include "stats/draw_stats.h"
#include "stats/texts.h"
#include "support/errors.h"
#include "support/file_locations.h"
#include "support/format_text.h"
#include "support/installation.h"

#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace belvora::cli {

namespace {

// The language of the messages and of the update description asked for.
constexpr int kLanguageRussian = 1049;

constexpr const char* kUsage =
    "usage: belvora-cli [--settings FILE] [--config FILE] [--site URL] [--ca-file PEM] "
    "COMMAND ...\n"
    "commands:\n"
    "  games                 the games of the catalogue\n"
    "  tasks                 the tasks of the settings file\n"
    "  draws GAME FROM TO    the draws the game's archive lists for FROM..TO\n"
    "  download [--retry N]  download the checked tasks\n"
    "  stats GAME [--last N] [--pairs K]\n"
    "                        statistics of the draws in GAME's workbook (K pairs, 10 if not "
    "given)\n"
    "  update [--yes]        look for an update of this program; install it with --yes\n";

class UsageError : public std::exception {
public:
    explicit UsageError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

struct CommandLine {
    std::optional<std::string> settingsFile;
    std::optional<std::string> configFile;
    std::optional<std::string> siteUrl;
    std::optional<std::string> caFile;
    std::optional<int> retries;
    std::optional<int> last;
    std::optional<int> pairs;
    bool yes = false;
    std::vector<std::string> words; // the command and its operands
};

std::optional<int> ParseInt(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

CommandLine Parse(const std::vector<std::string>& args) {
    CommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::optional<std::string>& target) {
            if (i + 1 >= args.size())
                throw UsageError("option " + arg + " needs a value");
            target = args[++i];
        };
        if (arg == "--settings") {
            value(line.settingsFile);
        } else if (arg == "--config") {
            value(line.configFile);
        } else if (arg == "--site") {
            value(line.siteUrl);
        } else if (arg == "--ca-file") {
            value(line.caFile);
        } else if (arg == "--retry") {
            std::optional<std::string> text;
            value(text);
            line.retries = ParseInt(*text);
            if (!line.retries || *line.retries < 0)
                throw UsageError("--retry takes a whole number of at least 0");
        } else if (arg == "--last" || arg == "--pairs") {
            std::optional<std::string> text;
            value(text);
            const std::optional<int> number = ParseInt(*text);
            if (arg == "--last" && (!number || *number < 1))
                throw UsageError("--last takes a whole number of at least 1");
            if (arg == "--pairs" && (!number || *number < 0))
                throw UsageError("--pairs takes a whole number of at least 0");
            (arg == "--last" ? line.last : line.pairs) = number;
        } else if (arg == "--yes") {
            line.yes = true;
        } else if (arg.size() > 1 && arg[0] == '-' && !ParseInt(arg)) {
            throw UsageError("unknown option " + arg);
        } else {
            line.words.push_back(arg);
        }
    }
    if (line.words.empty())
        throw UsageError("no command given");
    if (line.retries && line.words[0] != "download")
        throw UsageError("--retry belongs to the download command");
    if ((line.last || line.pairs) && line.words[0] != "stats")
        throw UsageError("--last and --pairs belong to the stats command");
    if (line.yes && line.words[0] != "update")
        throw UsageError("--yes belongs to the update command");
    return line;
}

// Points the core at the installation's servers, with the command line's overrides.
InstallationSettings Configure(const CommandLine& line) {
    InstallationSettings settings =
        line.configFile ? LoadInstallationSettings(std::filesystem::path(*line.configFile))
                        : LoadInstallationSettings(InstallationSettingsFiles());
    if (line.siteUrl)
        settings.SiteUrl = *line.siteUrl;
    if (line.caFile)
        settings.CaFile = *line.caFile;

    ApplyInstallationSettings(settings);
    SetSettingsFileName(line.settingsFile ? std::filesystem::path(*line.settingsFile)
                                          : std::filesystem::path());
    RegisterBelvoraLoaders();
    SetUpdateSettings(settings);
    return settings;
}

bool EqualsIgnoringLatinCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) {
            return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

const TLoaderClass& FindGame(std::string_view text) {
    for (const TLoaderClass* game : Loaders())
        if (EqualsIgnoringLatinCase(game->LotoId(), text) ||
            EqualsIgnoringLatinCase(game->LotoCode(), text))
            return *game;
    throw UsageError("unknown game " + std::string(text));
}

void ExpectOperands(const CommandLine& line, size_t count) {
    if (line.words.size() != count + 1)
        throw UsageError("wrong number of operands for " + line.words[0]);
}

int ListGames(std::ostream& out) {
    for (const TLoaderClass* game : Loaders())
        out << game->LotoId() << '\t' << game->LotoCode() << '\t' << game->LotoName() << '\n';
    return kExitOk;
}

int ListTasks(std::ostream& out) {
    for (const auto& task : LoadTasks()) {
        out << task->LotoId() << '\t' << int(task->Active) << '\t' << ColumnText(task->FileName)
            << '\t' << ColumnText(task->Sheet) << '\t' << int(task->DrawType) << '\t'
            << task->FirstColumn << '\t' << int(task->Sorted) << '\t' << int(task->Summa) << '\n';
    }
    return kExitOk;
}

void PrintNumbers(std::ostream& out, std::span<const std::uint8_t> numbers) {
    for (size_t i = 0; i < numbers.size(); ++i)
        out << (i ? " " : "") << int(numbers[i]);
}

int ListDraws(const CommandLine& line, std::ostream& out) {
    ExpectOperands(line, 3);
    const TLoaderClass& game = FindGame(line.words[1]);
    const auto from = ParseInt(line.words[2]);
    const auto to = ParseInt(line.words[3]);
    if (!from || !to)
        throw UsageError("FROM and TO are draw numbers");
    auto loader = game.Create();
    TDrawBuffer buffer;
    loader->LoadDraws(*from, *to, buffer);
    const TLotoParams& params = game.LotoParams();
    for (const TDrawData& draw : buffer) {
        out << draw.DrawNum << '\t' << ColumnText(draw.DrawDate) << '\t';
        PrintNumbers(out, std::span(draw.Numbers).first(size_t(params.NumberCount)));
        out << '\t';
        PrintNumbers(out, std::span(draw.Extras).first(size_t(params.ExtraCount)));
        out << '\n';
    }
    return kExitOk;
}

// The statistics of the draws in the workbook of GAME's task; the workbook is only read.
int PrintStats(const CommandLine& line, std::ostream& out) {
    ExpectOperands(line, 1);
    const TLoaderClass& game = FindGame(line.words[1]);
    std::unique_ptr<TCustomLoader> task;
    for (auto& candidate : LoadTasks())
        if (&candidate->LoaderClass() == &game) {
            task = std::move(candidate);
            break;
        }
    if (!task)
        throw Error(FormatText(texts::kStatsNoTask, {game.LotoName()}));
    const stats::DrawHistory history = stats::ReadDrawHistory(*task);
    if (history.empty())
        throw Error(FormatText(texts::kStatsNoDraws, {task->Sheet, task->FileName}));
    stats::StatsWindow window;
    if (line.last)
        window.last = *line.last;
    if (line.pairs)
        window.pairs = static_cast<std::size_t>(*line.pairs);
    out << stats::FormatStatsTable(stats::ComputeStats(history, task->LotoParams(), window));
    return kExitOk;
}

// The tasks of the settings file as the rows of the task list, each outcome printed as it
// comes: identifier, count, last draw and last date, the three values empty for a failure.
class TaskRows : public TDownloadRows {
public:
    TaskRows(std::ostream& out, ConsoleUiHost& host)
        : out_(out), host_(host), tasks_(LoadTasks()) {}

    // Tasks that stopped on a chunk that was not retried.
    int AbandonedCount() const { return abandoned_; }

    int RowCount() const override { return static_cast<int>(tasks_.size()); }
    bool IsChecked(int row) const override { return tasks_.at(size_t(row))->Active; }
    TCustomLoader& Loader(int row) override { return *tasks_.at(size_t(row)); }
    void ShowOutcome(int row, const TDownloadResult& result) override {
        out_ << tasks_.at(size_t(row))->LotoId() << '\t';
        if (!result.Failed)
            out_ << result.Count << '\t' << result.LastDraw << '\t' << ColumnText(result.LastDate);
        else
            out_ << "\t\t";
        // Its line shows what it loaded; for a script it is a failure all the same.
        if (!result.Failed && result.Abandoned)
            ++abandoned_;
        out_ << '\n';
        out_.flush();
        // Every task has its own allowance of retries.
        host_.ResetAnswers();
    }
    // The summary is the last line of the output whatever happened; the failures went to
    // standard error already.
    void ShowSummary(const std::string& summary, bool) override {
        out_ << ConsoleText(summary) << '\n';
        out_.flush();
    }

private:
    std::ostream& out_;
    ConsoleUiHost& host_;
    std::vector<std::unique_ptr<TCustomLoader>> tasks_;
    int abandoned_ = 0;
};

int Download(const CommandLine& line, std::ostream& out, std::ostream& err) {
    ExpectOperands(line, 0);
    ConsoleUiHost host(out, err, line.retries.value_or(0));
    UiHostScope scope(host);
    TaskRows rows(out, host);
    const int failures = ExecuteDownloadCommand(rows);
    return failures == 0 && rows.AbandonedCount() == 0 ? kExitOk : kExitFailure;
}

// The new-version dialog on the console: the offer is printed, and accepted only with --yes.
class ConsoleUpdateWindows : public UpdateWindowsHost {
public:
    ConsoleUpdateWindows(std::ostream& out, bool install) : out_(out), install_(install) {
        SetUpdateWindowsHost(this);
    }
    ~ConsoleUpdateWindows() override { SetUpdateWindowsHost(nullptr); }

    bool ShowInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                      const std::vector<std::string>& description) override {
        out_ << texts::kInformerVersionCur << ' ' << ColumnText(currentVersion) << '\n'
             << texts::kInformerVersionNew << ' ' << ColumnText(offered.Description) << '\n'
             << texts::kInformerVersionDsc << '\n';
        for (const std::string& line : description)
            out_ << ColumnText(line) << '\n';
        out_.flush();
        return install_;
    }
    void CreateProgress(const std::string&, int, bool) override {}
    void SetProgressPosition(int) override {}
    void DestroyProgress() override {}

private:
    std::ostream& out_;
    bool install_;
};

// The self-update of belvora-cli's own folder. Exit 0 when nothing was offered, the offer was
// only shown, or the update was installed, and when the program cannot update itself (it says
// why); 1 on a check or installation error.
int Update(const CommandLine& line, const InstallationSettings& settings, std::ostream& out,
           std::ostream& err) {
    ExpectOperands(line, 0);
    if (!SelfUpdateAvailable()) {
        const FileLocations locations = ProgramFileLocations();
        out << (locations.layout == FileLayout::Installed
                    ? std::string(texts::kUpdateByPackageManager)
                    : FormatText(texts::kUpdateFolderReadOnly, {locations.programFolder.string()}))
            << '\n';
        return kExitOk;
    }
    // Either missing setting is named, before anything is asked or touched.
    settings.Require("UpdateUrl");
    settings.Require("UpdatePublicKey");
    const std::string source = UpdateManifestSource(settings);
    ConsoleUiHost host(out, err, 0);
    UiHostScope scope(host);
    ConsoleUpdateWindows windows(out, line.yes);
    const std::uint8_t result = CheckForUpdates(source, false, kLanguageRussian);
    return result == kUpdateFailed ? kExitFailure : kExitOk;
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const CommandLine line = Parse(args);
        const InstallationSettings settings = Configure(line);
        if (const auto notice = TakeReadOnlyFolderNotice())
            err << ConsoleText(*notice) << '\n';
        const std::string& command = line.words[0];
        if (command == "games") {
            ExpectOperands(line, 0);
            return ListGames(out);
        }
        if (command == "tasks") {
            ExpectOperands(line, 0);
            return ListTasks(out);
        }
        if (command == "draws")
            return ListDraws(line, out);
        if (command == "download")
            return Download(line, out, err);
        if (command == "stats")
            return PrintStats(line, out);
        if (command == "update")
            return Update(line, settings, out, err);
        throw UsageError("unknown command " + command);
    } catch (const UsageError& error) {
        err << "belvora-cli: " << error.what() << '\n' << kUsage;
        return kExitUsage;
    } catch (const std::exception& error) {
        err << ConsoleText(error.what()) << '\n';
        return kExitFailure;
    }
}

} // namespace belvora::cli
