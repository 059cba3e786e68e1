// The message viewer: a window owned by the main window that collects the warnings and errors
// of long operations in colour, one after another, until the user closes it. It is never kept
// on top: a message box opened after it stands over it.
#pragma once

#include <QAction>
#include <QColor>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <cstdint>

namespace belvora {

class TFormMsgViewer : public QMainWindow {
public:
    static constexpr int kInitialWidth = 524;
    static constexpr int kInitialHeight = 375;

    explicit TFormMsgViewer(QWidget* parent = nullptr);

    // Appends the text as new lines in the colour and font style (font_style bits), after an
    // empty line when the list already holds a message. A text that is blank once trimmed adds
    // nothing and is not counted; the status bar shows the count in every case.
    void AddMessage(const QString& text, QColor colour, std::uint8_t fontStyle);
    int MessageCount() const { return count_; }
    // Puts the caret at the start of the list and scrolls there.
    void ShowStart();
    // Shows the window and brings it to the front, but never over a modal window: while one
    // is up, a hidden viewer waits for it to go and one already shown stays where it is.
    void ShowUnlessModal();
    // The status bar's text.
    QString CountText() const { return StatusLabel->text(); }

    // True once the window has been closed; it is destroyed from the event loop then and takes
    // no more messages.
    bool IsClosed() const { return closed_; }

    // Enables the commands as the busy level allows.
    void UpdateActions();

    QTextEdit* MsgList;
    QStatusBar* StatusBar;
    QLabel* StatusLabel;
    QAction* CloseMsgs;
    QAction* EditCopy;
    QAction* EditSelectAll;
    // Main menu: select all, copy, close; pop-up menu of the list: copy, select all.
    QMenu* PopupMenu;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* MakeAction(const char* name, const char* caption, const char* hint,
                        const QKeySequence& shortcut);
    void CloseMsgsExecute();
    void ShowCount();

    QTimer* actionUpdateTimer_;
    // Looks again whether the modal window that held back the showing has gone.
    QTimer* deferredShow_;
    int count_ = 0;
    bool closed_ = false;
};

} // namespace belvora
