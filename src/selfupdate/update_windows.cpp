// The one-window rule and the clamping of the progress window.
#include "selfupdate/update_windows.h"

#include "selfupdate/texts.h"
#include "support/errors.h"
#include "support/ui_port.h"

#include <algorithm>

namespace belvora {

namespace {

// Keeps the progress window's state and passes each change to the current host, which does the
// drawing. A host set for the calling thread wins over the process-wide one, but the progress
// state is shared by all threads. ShowProgress must come before ProgressStep, and CloseProgress
// makes room for the next window.
UpdateWindowsHost* windowsHost = nullptr;
thread_local UpdateWindowsHost* threadWindowsHost = nullptr;

struct ProgressState {
    bool open = false;
    int position = 0;
    int maximum = 0;
} progress;

// Repaints at once and lets the window come up, as between the steps of a blocking job.
void RefreshProgress() {
    if (UpdateWindowsHost* host = CurrentUpdateWindowsHost())
        host->SetProgressPosition(progress.position);
    ProcessMessages();
}

} // namespace

void SetUpdateWindowsHost(UpdateWindowsHost* host) {
    windowsHost = host;
}

UpdateWindowsHost* CurrentUpdateWindowsHost() {
    return threadWindowsHost != nullptr ? threadWindowsHost : windowsHost;
}

ThreadUpdateWindowsScope::ThreadUpdateWindowsScope(UpdateWindowsHost& host)
    : previous_(threadWindowsHost) {
    // The former host is restored at the end, so scopes nest if they end in reverse order on the
    // same thread.
    threadWindowsHost = &host;
}

ThreadUpdateWindowsScope::~ThreadUpdateWindowsScope() {
    threadWindowsHost = previous_;
}

bool ShowUpdateInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                        const std::vector<std::string>& description) {
    UpdateWindowsHost* host = CurrentUpdateWindowsHost();
    return host != nullptr && host->ShowInformer(currentVersion, offered, description);
}

void ShowProgress(const std::string& text, int steps, bool withStop) {
    if (progress.open)
        throw Error(texts::kProgressExists);
    // A negative step count becomes 0, which pins the bar at 0.
    progress = ProgressState{true, 0, std::max(steps, 0)};
    try {
        if (UpdateWindowsHost* host = CurrentUpdateWindowsHost())
            host->CreateProgress(text, progress.maximum, withStop);
        RefreshProgress();
    } catch (...) {
        // Runs even when CreateProgress itself threw, so a host must accept DestroyProgress for a
        // half-made window.
        CloseProgress();
        throw;
    }
}

void ProgressStep(int n) {
    if (!progress.open)
        return;
    // At 8 of 10, a step of 5 gives 10.
    progress.position = std::clamp(progress.position + n, 0, progress.maximum);
    RefreshProgress();
}

void CloseProgress() {
    if (!progress.open)
        return;
    // Cleared before the host is called, so a nested close returns at once.
    progress = ProgressState{};
    if (UpdateWindowsHost* host = CurrentUpdateWindowsHost())
        host->DestroyProgress();
}

bool ProgressExists() {
    return progress.open;
}

int ProgressPosition() {
    return progress.position;
}

int ProgressMaximum() {
    return progress.maximum;
}

} // namespace belvora
