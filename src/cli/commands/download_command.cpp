// download [--retry N]: the download command over the checked tasks of the settings file. Each
// task's outcome is a line as it comes: identifier, count, last draw and last date, the three
// values empty for a failure; the summary is the last line.
#include "cli/cli_app.h"
#include "cli/command.h"
#include "cli/console_ui_host.h"
#include "loaders/custom_loader.h"
#include "loaders/download_pipeline.h"
#include "loaders/task_settings.h"

#include <memory>

namespace belvora::cli {

namespace {

class TaskRows : public DownloadRows {
public:
    TaskRows(std::ostream& out, ConsoleUiHost& host)
        : out_(out), host_(host), tasks_(LoadTasks()) {}

    // Tasks that stopped on a chunk that was not retried.
    int AbandonedCount() const { return abandoned_; }

    int RowCount() const override { return static_cast<int>(tasks_.size()); }
    bool IsChecked(int row) const override { return tasks_.at(std::size_t(row))->Active; }
    TCustomLoader& Loader(int row) override { return *tasks_.at(std::size_t(row)); }
    void ShowOutcome(int row, const TDownloadResult& result) override {
        out_ << tasks_.at(std::size_t(row))->LotoId() << '\t';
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

} // namespace

int RunDownloadCommand(const CommandContext& context) {
    ConsoleUiHost host(context.out, context.err, context.line.Number("--retry").value_or(0));
    UiHostScope scope(host);
    TaskRows rows(context.out, host);
    const int failures = ExecuteDownloadCommand(rows);
    return failures == 0 && rows.AbandonedCount() == 0 ? kExitOk : kExitFailure;
}

} // namespace belvora::cli
