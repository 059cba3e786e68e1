// Bringing one task's sheet up to date, and the download command over a list of tasks.
#pragma once

#include "loaders/custom_loader.h"
#include "loaders/records.h"

#include <cstdint>
#include <string>

namespace belvora {

// Opens the task's workbook and sheet, finds the last stored draw, asks the loader for the
// following draws chunk by chunk, writes one row per draw in the task's layout and saves after
// every full chunk and at the end. Failures inside a chunk ask the user whether to retry it;
// failures while opening raise after the workbook application was quit, without saving. A draw
// row whose cells already hold other content stops the task: what was written is saved, then
// the error is raised as the task's failure.
void DownloadDraws(TCustomLoader& loader, TDownloadResult& result);

// The rows of a task list as the download command sees them.
class DownloadRows {
public:
    virtual ~DownloadRows() = default;
    virtual int RowCount() const = 0;
    virtual bool IsChecked(int row) const = 0;
    virtual TCustomLoader& Loader(int row) = 0;
    // The outcome of a checked row that was begun. A task whose download raised has Failed set
    // and the reason in FailureReason; its values are what was known when it failed.
    virtual void ShowOutcome(int row, const TDownloadResult& result) = 0;
    // The summary at the end: an information box, or a warning box when a task failed.
    virtual void ShowSummary(const std::string& summary, bool anyFailed);
};

// What the download command counts for its summary.
struct DownloadTally {
    int rows = 0;     // every row of the list, checked or not
    int loaded = 0;   // tasks that loaded new draws
    int upToDate = 0; // tasks whose sheet already held the newest draw
    int failed = 0;   // tasks that raised, or whose failed chunk was not retried
    int notRun = 0;   // checked tasks left undone because the user stopped the download
    bool stopped = false;
};

// The summary message: the fixed sentence when every checked task loaded new draws, otherwise
// what happened to how many tasks, in Russian with the agreeing noun forms.
std::string DownloadSummary(const DownloadTally& tally);

// The download command: every checked row in turn under one busy level, an error box for a
// failed task, and the summary message at the end (a warning when a task failed). A stop the
// user asks for (UiHost::StopRequested) takes effect after the chunk being loaded is saved;
// the tasks after it are not begun. Returns the number of tasks whose download raised.
int ExecuteDownloadCommand(DownloadRows& rows);

} // namespace belvora
