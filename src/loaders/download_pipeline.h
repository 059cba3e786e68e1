// Bringing one task's sheet up to date, and the download command over a list of tasks.
#pragma once

#include "loaders/custom_loader.h"
#include "loaders/records.h"

#include <cstdint>

namespace belvora {

// Opens the task's workbook and sheet, finds the last stored draw, asks the loader for the
// following draws chunk by chunk, writes one row per draw in the task's layout and saves after
// every full chunk and at the end. Failures inside a chunk ask the user whether to retry it;
// failures while opening raise after the workbook application was quit, without saving. A draw
// row whose cells already hold other content stops the task: what was written is saved, then
// the error is raised as the task's failure.
void DownloadDraws(TCustomLoader& loader, TDownloadResult& result);

// The rows of a task list as the download command sees them.
class TDownloadRows {
public:
    virtual ~TDownloadRows() = default;
    virtual int RowCount() const = 0;
    virtual bool IsChecked(int row) const = 0;
    virtual TCustomLoader& Loader(int row) = 0;
    // The outcome of a checked row: its result, or nullptr when its download failed (the
    // row's result columns become empty).
    virtual void ShowOutcome(int row, const TDownloadResult* result) = 0;
};

// The download command: every checked row in turn under one busy level, an error box for a
// failed task, and the summary message at the end. Returns the number of tasks that failed.
int ExecuteDownloadCommand(TDownloadRows& rows);

} // namespace belvora
