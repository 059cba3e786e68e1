// The Qt host of the user-interface port: message boxes, the busy cursor, the status line, the
// please-wait window, the message viewer and opening addresses, drawn with Qt widgets.
#pragma once

#include "support/gui/form_msg_viewer.h"
#include "support/gui/form_wait.h"
#include "support/gui/form_work_progress.h"
#include "support/ui_port.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace belvora {

// How a message-box style looks as a Qt message box.
struct MessageBoxLayout {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<int> buttons; // button ids, in the order they are shown
    int defaultButton = kIdOk;
    int escapeButton = kIdOk; // what closing the box without a button gives
};

MessageBoxLayout DecodeMessageBoxStyle(const BoxStyle& style);

// The window texts break lines with "\r" (or "\r\n"); Qt breaks them with "\n".
QString MessageBoxText(const std::string& text);

class QtUiHost : public UiHost {
public:
    QtUiHost() = default;
    ~QtUiHost() override;
    QtUiHost(const QtUiHost&) = delete;
    QtUiHost& operator=(const QtUiHost&) = delete;

    // The window whose "StatusBar" child shows the status text and over which message boxes
    // are centred. The first main window created takes the place while none holds it.
    QWidget* MainWindow() const { return mainWindow_; }
    void OfferMainWindow(QWidget* window);
    // Puts a window in the place whatever holds it (a test's stand-in for the main window).
    void SetMainWindow(QWidget* window) { mainWindow_ = window; }

    void ProcessMessages() override;
    void SetCursor(UiCursor cursor) override;
    void ShowStatusText(const std::string& text) override;
    int ShowMessageBox(const MessageBoxRequest& request) override;
    void CreateWaitWindow() override;
    void SetWaitWindowText(const std::string& text) override;
    void DestroyWaitWindow() override;
    // Shows the one viewer, making a fresh one when none is open, and appends the message;
    // while a modal window is up a new viewer waits for it to go, and an open one is not
    // brought to the front.
    void ShowViewerMessage(const ViewerMessage& message) override;
    // Brings up the viewer (Справка → Журнал операций): the open one, or a fresh one with the
    // messages of this run so far, scrolled to its start.
    void OpenMsgViewer();
    bool OpenAddress(const std::string& address) override;
    void ShowProgressStep(int index, int count, const std::string& title) override;
    void ShowProgressAmount(std::int64_t done, std::int64_t expected) override;
    bool StopRequested() override;

    // The progress dialog of the command under way (nullptr: none). While one is set, the
    // please-wait texts go into it instead of a window of their own, and message boxes stand
    // over it.
    void SetProgressWindow(WorkProgressDialog* window);
    WorkProgressDialog* ProgressWindow() const { return progressWindow_.data(); }

    TFormWait* WaitWindow() const { return waitWindow_.get(); }
    // The open viewer; nullptr when none was shown or it has been closed.
    TFormMsgViewer* MsgViewer() const;

private:
    QPointer<QWidget> mainWindow_;
    QPointer<WorkProgressDialog> progressWindow_;
    std::unique_ptr<TFormWait> waitWindow_;
    // Owned by the main window; a closed one deletes itself.
    QPointer<TFormMsgViewer> msgViewer_;
    // The messages of this run, newest last, for a viewer opened from the menu; the oldest
    // go beyond kJournalLimit.
    static constexpr std::size_t kJournalLimit = 1000;
    std::deque<ViewerMessage> journal_;
    bool waitCursor_ = false;
};

// The installed host when it is a Qt host, else nullptr.
QtUiHost* CurrentQtUiHost();

// The application's title, the caption of the boxes that report an exception; the program sets
// it at start (it is not Qt's display name, which the platform would append to every caption).
void SetApplicationTitle(const std::string& title);

// What the program shows for an exception that ends an event handler: an error box with the
// application's title as caption and the exception's message as text.
void ShowApplicationException(const std::exception& error);

} // namespace belvora
