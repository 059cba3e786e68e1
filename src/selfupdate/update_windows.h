// The self-update's two windows: the new-version dialog and the one progress window. Their
// rules live here; the drawing goes through the host that a front end installs.
#pragma once

#include "selfupdate/manifest.h"

#include <string>
#include <vector>

namespace belvora {

// What draws the update windows. The Qt program installs its windows, belvora-cli a console
// host, tests a recording one; with none installed the progress calls draw nothing and the
// dialog declines.
class UpdateWindowsHost {
public:
    virtual ~UpdateWindowsHost() = default;

    // The modal new-version dialog; true when the user chose to install.
    virtual bool ShowInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                              const std::vector<std::string>& description) = 0;

    // The progress window: created with its text, step count and button, advanced to a
    // position (already clamped), destroyed.
    virtual void CreateProgress(const std::string& text, int steps, bool withStop) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void DestroyProgress() = 0;
};

// Installs the host (nullptr removes it); the caller keeps ownership.
void SetUpdateWindowsHost(UpdateWindowsHost* host);
// The host of the calling thread: the one a ThreadUpdateWindowsScope installed on it, else the
// process-wide one.
UpdateWindowsHost* CurrentUpdateWindowsHost();

// Gives the calling thread a host of its own for the lifetime of the object: a check run off
// the window's thread draws its windows through a host that carries each call back to it.
class ThreadUpdateWindowsScope {
public:
    explicit ThreadUpdateWindowsScope(UpdateWindowsHost& host);
    ~ThreadUpdateWindowsScope();
    ThreadUpdateWindowsScope(const ThreadUpdateWindowsScope&) = delete;
    ThreadUpdateWindowsScope& operator=(const ThreadUpdateWindowsScope&) = delete;

private:
    UpdateWindowsHost* previous_;
};

// True when the user pressed "Установить".
bool ShowUpdateInformer(const std::string& currentVersion, const TqSU_VerData& offered,
                        const std::vector<std::string>& description);

// Opens the progress window; a second one raises belvora::Error "Окно индикатора уже создано!"
// and leaves the open one as it was.
void ShowProgress(const std::string& text, int steps, bool withStop);
// Advances the bar by n, stopping at the maximum; nothing without a window.
void ProgressStep(int n);
void CloseProgress();
bool ProgressExists();
// The bar's position and maximum (0 and 0 without a window).
int ProgressPosition();
int ProgressMaximum();

// Closes the progress window when the scope ends, whatever happened inside.
class ProgressScope {
public:
    ProgressScope(const std::string& text, int steps) { ShowProgress(text, steps, false); }
    ~ProgressScope() { CloseProgress(); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;
};

} // namespace belvora
