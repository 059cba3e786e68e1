// The UI host of a worker thread.
#include "support/gui/gui_thread_host.h"

#include <QMetaObject>
#include <QThread>
#include <exception>

namespace belvora {

void RunOnThreadOf(QObject& context, const std::function<void()>& call) {
    if (QThread::currentThread() == context.thread()) {
        call();
        return;
    }
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            try {
                call();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

void GuiThreadHost::SetCursor(UiCursor cursor) {
    OnWindowThread([&] { target_.SetCursor(cursor); });
}

void GuiThreadHost::ShowStatusText(const std::string& text) {
    OnWindowThread([&] { target_.ShowStatusText(text); });
}

int GuiThreadHost::ShowMessageBox(const MessageBoxRequest& request) {
    int answer = kIdOk;
    OnWindowThread([&] { answer = target_.ShowMessageBox(request); });
    return answer;
}

void GuiThreadHost::CreateWaitWindow() {
    OnWindowThread([&] { target_.CreateWaitWindow(); });
}

void GuiThreadHost::SetWaitWindowText(const std::string& text) {
    OnWindowThread([&] { target_.SetWaitWindowText(text); });
}

void GuiThreadHost::DestroyWaitWindow() {
    OnWindowThread([&] { target_.DestroyWaitWindow(); });
}

void GuiThreadHost::ShowViewerMessage(const ViewerMessage& message) {
    OnWindowThread([&] { target_.ShowViewerMessage(message); });
}

bool GuiThreadHost::OpenAddress(const std::string& address) {
    bool opened = false;
    OnWindowThread([&] { opened = target_.OpenAddress(address); });
    return opened;
}

void GuiThreadHost::ShowProgressStep(int index, int count, const std::string& title) {
    OnWindowThread([&] { target_.ShowProgressStep(index, count, title); });
}

void GuiThreadHost::ShowProgressAmount(std::int64_t done, std::int64_t expected) {
    OnWindowThread([&] { target_.ShowProgressAmount(done, expected); });
}

} // namespace belvora
