// The UI host of a worker thread: every call is carried to the window's thread and handed to
// the host there, and the worker waits for it to return, so a question gets its answer and
// texts appear in the order they were sent. The window's thread never waits for the worker.
#pragma once

#include "support/ui_port.h"

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace belvora {

// Runs `call` on the thread of `context` and waits for it to return; an exception it raises is
// raised again in the caller. Called on that thread itself, it runs at once. The caller keeps
// `context` alive until the call returns.
void RunOnThreadOf(QObject& context, const std::function<void()>& call);

class GuiThreadHost : public UiHost {
public:
    // `target` is the host of the window's thread, `context` an object living on that thread
    // for as long as the worker runs, `stop` the flag the user's stop request sets.
    GuiThreadHost(UiHost& target, QObject& context, const std::atomic<bool>& stop)
        : target_(target), context_(context), stop_(stop) {}

    // The worker has no messages of its own, and the window's thread processes its own.
    void ProcessMessages() override {}
    void SetCursor(UiCursor cursor) override;
    void ShowStatusText(const std::string& text) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    void CreateWaitWindow() override;
    void SetWaitWindowText(const std::string& text) override;
    void DestroyWaitWindow() override;
    void ShowViewerMessage(const ViewerMessage& message) override;
    bool OpenAddress(const std::string& address) override;
    void ShowProgressStep(int index, int count, const std::string& title) override;
    void ShowProgressAmount(std::int64_t done, std::int64_t expected) override;
    bool StopRequested() override { return stop_.load(); }

private:
    void OnWindowThread(const std::function<void()>& call) { RunOnThreadOf(context_, call); }

    UiHost& target_;
    QObject& context_;
    const std::atomic<bool>& stop_;
};

} // namespace belvora
