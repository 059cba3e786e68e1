// The message viewer.
#include "support/gui/form_msg_viewer.h"

#include "support/format_text.h"
#include "support/gui/texts.h"
#include "support/ui_helpers.h"
#include "support/ui_port.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <string>

namespace belvora {

namespace {

// How often the commands follow the busy level, as the main window's do.
constexpr int kActionUpdateMs = 100;

// Blank as a trimmed text is: nothing but blanks and control characters.
bool IsBlank(const QString& text) {
    for (const QChar c : text) {
        if (c > QChar(u' '))
            return false;
    }
    return true;
}

QTextCharFormat MessageFormat(QColor colour, std::uint8_t fontStyle) {
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontWeight((fontStyle & font_style::kBold) != 0 ? QFont::Bold : QFont::Normal);
    format.setFontItalic((fontStyle & font_style::kItalic) != 0);
    format.setFontUnderline((fontStyle & font_style::kUnderline) != 0);
    format.setFontStrikeOut((fontStyle & font_style::kStrikeOut) != 0);
    return format;
}

} // namespace

TFormMsgViewer::TFormMsgViewer(QWidget* parent)
    : QMainWindow(parent, Qt::Window), MsgList(new QTextEdit(this)),
      StatusBar(new QStatusBar(this)), StatusLabel(new QLabel(StatusBar)),
      PopupMenu(new QMenu(this)), actionUpdateTimer_(new QTimer(this)),
      deferredShow_(new QTimer(this)) {
    setObjectName("FormMsgViewer");
    setWindowTitle(texts::kFormMsgViewerCaption);
    // Closing destroys the window; the next message opens a fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    // An open viewer must not keep the program running once its main window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    deferredShow_->setInterval(100);
    connect(deferredShow_, &QTimer::timeout, this, &TFormMsgViewer::ShowUnlessModal);
    resize(kInitialWidth, kInitialHeight);
    setFont(QApplication::font("QMenu"));

    MsgList->setObjectName("MsgList");
    MsgList->setReadOnly(true);
    MsgList->setFrameShape(QFrame::NoFrame);
    MsgList->setLineWrapMode(QTextEdit::NoWrap);
    MsgList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MsgList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Messages quote file names and page texts; none of it is markup.
    MsgList->setAcceptRichText(false);
    setCentralWidget(MsgList);

    StatusBar->setObjectName("StatusBar");
    StatusBar->setSizeGripEnabled(true);
    // A permanent label, not a status message: command hints shown over it do not wipe it.
    StatusLabel->setObjectName("StatusLabel");
    StatusBar->addWidget(StatusLabel, 1);
    setStatusBar(StatusBar);

    CloseMsgs = MakeAction("CloseMsgs", texts::kCloseMsgsCaption, texts::kCloseMsgsHint,
                           QKeySequence(Qt::CTRL | Qt::Key_F4));
    connect(CloseMsgs, &QAction::triggered, this, &TFormMsgViewer::CloseMsgsExecute);
    EditCopy = MakeAction("EditCopy", texts::kEditCopyCaption, texts::kEditCopyHint,
                          QKeySequence(Qt::CTRL | Qt::Key_Insert));
    connect(EditCopy, &QAction::triggered, MsgList, &QTextEdit::copy);
    EditSelectAll = MakeAction("EditSelectAll", texts::kEditSelectAllCaption,
                               texts::kEditSelectAllHint, QKeySequence(Qt::CTRL | Qt::Key_A));
    connect(EditSelectAll, &QAction::triggered, MsgList, &QTextEdit::selectAll);
    connect(MsgList, &QTextEdit::copyAvailable, this, [this] { UpdateActions(); });

    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");
    bar->addAction(EditSelectAll);
    bar->addAction(EditCopy);
    bar->addAction(CloseMsgs);

    PopupMenu->setObjectName("PopupMenu");
    PopupMenu->addAction(EditCopy);
    PopupMenu->addAction(EditSelectAll);
    MsgList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MsgList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        UpdateActions();
        // A scroll area reports the point in its viewport's coordinates.
        PopupMenu->popup(MsgList->viewport()->mapToGlobal(at));
    });

    actionUpdateTimer_->setObjectName("ActionUpdateTimer");
    actionUpdateTimer_->setInterval(kActionUpdateMs);
    connect(actionUpdateTimer_, &QTimer::timeout, this, &TFormMsgViewer::UpdateActions);
    actionUpdateTimer_->start();

    ShowCount();
    UpdateActions();
}

QAction* TFormMsgViewer::MakeAction(const char* name, const char* caption, const char* hint,
                                    const QKeySequence& shortcut) {
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    action->setShortcut(shortcut);
    addAction(action);
    return action;
}

void TFormMsgViewer::AddMessage(const QString& text, QColor colour, std::uint8_t fontStyle) {
    if (!IsBlank(text)) {
        QTextCursor cursor(MsgList->document());
        cursor.movePosition(QTextCursor::End);
        const QTextCharFormat format = MessageFormat(colour, fontStyle);
        // A line of its own after an empty line, unless the list is still empty.
        if (!MsgList->document()->isEmpty()) {
            cursor.insertBlock();
            cursor.insertBlock();
        }
        cursor.insertText(text, format);
        // A window that opens shows its first lines from their start; one already open stays
        // where the user left it.
        if (!isVisible())
            ShowStart();
        ++count_;
    }
    ShowCount();
    UpdateActions();
}

void TFormMsgViewer::ShowUnlessModal() {
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != this) {
        if (!isVisible() && !closed_)
            deferredShow_->start();
        return;
    }
    deferredShow_->stop();
    show();
    raise();
}

void TFormMsgViewer::ShowStart() {
    MsgList->moveCursor(QTextCursor::Start);
    MsgList->horizontalScrollBar()->setValue(0);
    MsgList->verticalScrollBar()->setValue(0);
}

void TFormMsgViewer::ShowCount() {
    StatusLabel->setText(
        QString::fromStdString(FormatText(texts::kMsgViewerCountFormat, {std::to_string(count_)})));
}

void TFormMsgViewer::UpdateActions() {
    CloseMsgs->setEnabled(IsNotBusy());
    EditCopy->setEnabled(MsgList->textCursor().hasSelection());
    EditSelectAll->setEnabled(!MsgList->document()->isEmpty());
}

void TFormMsgViewer::CloseMsgsExecute() {
    // The busy level may have risen since the last update of the command.
    UpdateActions();
    if (CloseMsgs->isEnabled())
        close();
}

void TFormMsgViewer::closeEvent(QCloseEvent* event) {
    closed_ = true;
    actionUpdateTimer_->stop();
    deferredShow_->stop();
    event->accept();
}

} // namespace belvora
