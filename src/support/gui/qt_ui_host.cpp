// The Qt host of the user-interface port.
#include "support/gui/qt_ui_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <map>

namespace belvora {

namespace {

QMessageBox::StandardButton StandardButton(int id) {
    switch (id) {
    case kIdYes:
        return QMessageBox::Yes;
    case kIdNo:
        return QMessageBox::No;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon MessageBoxIcon(BoxIcon icon) {
    switch (icon) {
    case BoxIcon::Stop:
        return QMessageBox::Critical;
    case BoxIcon::Question:
        return QMessageBox::Question;
    case BoxIcon::Exclamation:
        return QMessageBox::Warning;
    case BoxIcon::Information:
        return QMessageBox::Information;
    case BoxIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageBoxLayout DecodeMessageBoxStyle(const BoxStyle& style) {
    MessageBoxLayout layout;
    layout.icon = MessageBoxIcon(style.icon);
    // Closing a Yes/No box gives No, an OK box OK.
    if (style.buttons == BoxButtons::YesNo) {
        layout.buttons = {kIdYes, kIdNo};
        layout.escapeButton = kIdNo;
    } else {
        layout.buttons = {kIdOk};
        layout.escapeButton = kIdOk;
    }
    layout.defaultButton = style.secondButtonIsDefault && layout.buttons.size() > 1
                               ? layout.buttons[1]
                               : layout.buttons[0];
    return layout;
}

QString MessageBoxText(const std::string& text) {
    QString result = QString::fromStdString(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

QtUiHost::~QtUiHost() {
    waitWindow_.reset();
    // A viewer still open (or closed and not yet deleted) at program end goes with the host.
    delete msgViewer_.data();
    if (QCoreApplication::instance() != nullptr)
        SetCursor(UiCursor::Default);
    if (CurrentUiHost() == this)
        SetUiHost(nullptr);
}

void QtUiHost::OfferMainWindow(QWidget* window) {
    if (mainWindow_.isNull())
        mainWindow_ = window;
}

void QtUiHost::ProcessMessages() {
    QCoreApplication::processEvents();
}

void QtUiHost::SetCursor(UiCursor cursor) {
    // Nested busy levels all ask for the hourglass; Qt stacks override cursors, so only the
    // first one is pushed.
    const bool wait = cursor == UiCursor::HourGlass;
    if (wait == waitCursor_)
        return;
    waitCursor_ = wait;
    if (wait)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}

void QtUiHost::ShowStatusText(const std::string& text) {
    if (mainWindow_.isNull())
        return;
    // Found by name, like every component the helpers reach.
    auto* bar = qobject_cast<QStatusBar*>(mainWindow_->findChild<QObject*>("StatusBar"));
    if (bar == nullptr)
        return;
    if (text.empty())
        bar->clearMessage();
    else
        bar->showMessage(QString::fromStdString(text));
}

int QtUiHost::ShowMessageBox(const MessageBoxRequest& request) {
    const MessageBoxLayout layout = DecodeMessageBoxStyle(request.style);
    // Over the progress dialog while one is up, so the box never hides behind it.
    QWidget* parent = !progressWindow_.isNull() && progressWindow_->isVisible()
                          ? static_cast<QWidget*>(progressWindow_.data())
                          : mainWindow_.data();
    QMessageBox box(layout.icon, QString::fromStdString(request.caption),
                    MessageBoxText(request.text), QMessageBox::NoButton, parent);
    // Messages quote pages and file names; none of it is markup.
    box.setTextFormat(Qt::PlainText);
    std::map<QAbstractButton*, int> ids;
    for (int id : layout.buttons) {
        QPushButton* button = box.addButton(StandardButton(id));
        ids[button] = id;
        if (id == layout.defaultButton)
            box.setDefaultButton(button);
        if (id == layout.escapeButton)
            box.setEscapeButton(button);
    }

    // The user answers with the pointer even while work is under way.
    if (waitCursor_)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    box.exec();
    if (waitCursor_)
        QGuiApplication::restoreOverrideCursor();

    const auto found = ids.find(box.clickedButton());
    return found != ids.end() ? found->second : layout.escapeButton;
}

void QtUiHost::CreateWaitWindow() {
    if (progressWindow_.isNull())
        waitWindow_ = std::make_unique<TFormWait>();
}

void QtUiHost::SetWaitWindowText(const std::string& text) {
    if (!progressWindow_.isNull())
        progressWindow_->ShowDetail(MessageBoxText(text));
    else if (waitWindow_)
        waitWindow_->ShowText(MessageBoxText(text));
}

void QtUiHost::ShowProgressStep(int index, int count, const std::string& title) {
    if (!progressWindow_.isNull())
        progressWindow_->ShowStep(index, count, QString::fromStdString(title));
}

void QtUiHost::ShowProgressAmount(std::int64_t done, std::int64_t expected) {
    if (!progressWindow_.isNull())
        progressWindow_->ShowAmount(done, expected);
}

bool QtUiHost::StopRequested() {
    return !progressWindow_.isNull() && progressWindow_->StopRequested();
}

void QtUiHost::SetProgressWindow(WorkProgressDialog* window) {
    progressWindow_ = window;
    waitWindow_.reset();
}

void QtUiHost::DestroyWaitWindow() {
    waitWindow_.reset();
}

TFormMsgViewer* QtUiHost::MsgViewer() const {
    return msgViewer_.isNull() || msgViewer_->IsClosed() ? nullptr : msgViewer_.data();
}

namespace {

void AddToViewer(TFormMsgViewer& viewer, const ViewerMessage& message) {
    if (!message.caption.empty())
        viewer.setWindowTitle(QString::fromStdString(message.caption));
    viewer.AddMessage(MessageBoxText(message.text), QColor(QRgb(message.colour & 0xFFFFFF)),
                      message.fontStyle);
}

} // namespace

void QtUiHost::ShowViewerMessage(const ViewerMessage& message) {
    journal_.push_back(message);
    if (journal_.size() > kJournalLimit)
        journal_.pop_front();
    TFormMsgViewer* viewer = MsgViewer();
    if (viewer == nullptr) {
        // A closed viewer waiting for its deletion is left to it.
        viewer = new TFormMsgViewer(mainWindow_.data());
        msgViewer_ = viewer;
    }
    AddToViewer(*viewer, message);
    // Over a modal box the viewer would hide the question the user has to answer.
    viewer->ShowUnlessModal();
}

void QtUiHost::OpenMsgViewer() {
    TFormMsgViewer* viewer = MsgViewer();
    if (viewer == nullptr) {
        viewer = new TFormMsgViewer(mainWindow_.data());
        msgViewer_ = viewer;
        for (const ViewerMessage& message : journal_)
            AddToViewer(*viewer, message);
        viewer->ShowStart();
    }
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

bool QtUiHost::OpenAddress(const std::string& address) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

QtUiHost* CurrentQtUiHost() {
    return dynamic_cast<QtUiHost*>(CurrentUiHost());
}

namespace {

std::string& ApplicationTitle() {
    static std::string title;
    return title;
}

} // namespace

void SetApplicationTitle(const std::string& title) {
    ApplicationTitle() = title;
}

void ShowApplicationException(const std::exception& error) {
    const std::string& title = ApplicationTitle();
    CurrentUiHost()->ShowMessageBox(
        {title.empty() ? QGuiApplication::applicationName().toStdString() : title,
         error.what(),
         {BoxButtons::Ok, BoxIcon::Stop}});
}

} // namespace belvora
