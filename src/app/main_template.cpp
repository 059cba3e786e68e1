// The main window's template.
#include "app/main_template.h"

#include "app/texts.h"
#include "loaders/download_pipeline.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "selfupdate/gui/update_forms.h"
#include "selfupdate/self_update.h"
#include "selfupdate/update_windows.h"
#include "support/file_locations.h"
#include "support/format_text.h"
#include "support/gui/form_placement.h"
#include "support/gui/form_work_progress.h"
#include "support/gui/gui_thread_host.h"
#include "support/gui/qt_ui_host.h"
#include "support/locale_lang.h"
#include "support/program_folder.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace belvora {

namespace {

constexpr int kInitialWidth = 716;
constexpr int kInitialHeight = 461;
constexpr int kInitDelayMs = 100;
constexpr int kActionUpdateMs = 100;
constexpr int kToolButtonWidth = 75;
constexpr int kToolButtonHeight = 36;

struct ColumnDef {
    const char* caption;
    int width;
    Qt::AlignmentFlag alignment;
};

const ColumnDef kColumns[kTaskColumnCount] = {
    {texts::kColumnLotoName, 150, Qt::AlignLeft},   {texts::kColumnFile, 200, Qt::AlignLeft},
    {texts::kColumnSheet, 50, Qt::AlignHCenter},    {texts::kColumnCount, 80, Qt::AlignHCenter},
    {texts::kColumnLastDraw, 80, Qt::AlignHCenter}, {texts::kColumnLastDate, 120, Qt::AlignHCenter},
};

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Thin lines between the cells, so the list reads like a table.
class GridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Midlight));
        const QRect& r = option.rect;
        painter->drawLine(r.topRight(), r.bottomRight());
        painter->drawLine(r.bottomLeft(), r.bottomRight());
        painter->restore();
    }
};

// The task list as the download command sees it from its worker thread: the check boxes and
// loaders as they were when the command started (the window is blocked by the progress dialog
// meanwhile), and each outcome carried to the window's thread.
class TaskListRows final : public DownloadRows {
public:
    using ShowFunction = std::function<void(QTreeWidgetItem*, const TDownloadResult&)>;

    TaskListRows(QTreeWidget& list, QObject& window, ShowFunction show)
        : window_(window), show_(std::move(show)) {
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            auto* item = static_cast<TaskListItem*>(list.topLevelItem(row));
            rows_.push_back({item, &item->Loader(), item->checkState(colLotoName) == Qt::Checked});
        }
    }

    int RowCount() const override { return static_cast<int>(rows_.size()); }
    bool IsChecked(int row) const override { return rows_.at(std::size_t(row)).checked; }
    TCustomLoader& Loader(int row) override { return *rows_.at(std::size_t(row)).loader; }
    void ShowOutcome(int row, const TDownloadResult& result) override {
        QTreeWidgetItem* item = rows_.at(std::size_t(row)).item;
        RunOnThreadOf(window_, [&] { show_(item, result); });
    }

private:
    struct Row {
        QTreeWidgetItem* item;
        TCustomLoader* loader;
        bool checked;
    };
    QObject& window_;
    ShowFunction show_;
    std::vector<Row> rows_;
};

} // namespace

TaskListItem::TaskListItem(std::unique_ptr<TCustomLoader> loader) : loader_(std::move(loader)) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable |
             Qt::ItemNeverHasChildren);
    setCheckState(colLotoName, loader_->Active ? Qt::Checked : Qt::Unchecked);
    setText(colLotoName, Text(loader_->LotoName()));
    setText(colFileName, Text(loader_->FileName));
    setText(colSheet, Text(loader_->Sheet));
    for (int column = 0; column < kTaskColumnCount; ++column)
        setTextAlignment(column, kColumns[column].alignment | Qt::AlignVCenter);
}

TMainTemplate::TMainTemplate(QWidget* parent)
    : QMainWindow(parent), ToolBar(new QToolBar(this)), StatusBar(new QStatusBar(this)),
      lvLoaders(new QTreeWidget(this)), MenuImageList(MakeMenuImageList()),
      PopupMenu(new QMenu(this)), InitTimer(new QTimer(this)), ActionUpdateTimer(new QTimer(this)) {
    setObjectName("MainTemplate");
    setWindowTitle(texts::kMainTemplateCaption);
    resize(kInitialWidth, kInitialHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    StatusBar->setObjectName("StatusBar");
    setStatusBar(StatusBar);

    CreateActions();
    CreateMenus();
    CreateToolBar();
    CreateTaskList();

    InitTimer->setObjectName("InitTimer");
    InitTimer->setSingleShot(true);
    InitTimer->setInterval(kInitDelayMs);
    connect(InitTimer, &QTimer::timeout, this, &TMainTemplate::InitTimerTimer);

    ActionUpdateTimer->setObjectName("ActionUpdateTimer");
    ActionUpdateTimer->setInterval(kActionUpdateMs);
    connect(ActionUpdateTimer, &QTimer::timeout, this, &TMainTemplate::UpdateActions);

    if (QtUiHost* host = CurrentQtUiHost())
        host->OfferMainWindow(this);

    FormCreate();
}

TMainTemplate::~TMainTemplate() {
    StopUpdateCheckAndWait();
    StopDownloadAndWait();
    FormDestroy();
}

int TMainTemplate::LanguageId() const {
    return kLanguageRussian;
}

QAction* TMainTemplate::MakeAction(const char* name, const char* caption, const char* hint,
                                   MenuImage image, Handler updater, Handler execute) {
    auto* action = new QAction(MenuImageList[static_cast<int>(image)], caption, this);
    action->setObjectName(name);
    action->setToolTip(hint);
    action->setStatusTip(hint);
    connect(action, &QAction::triggered, this,
            [this, action, updater, execute] { Execute(action, updater, execute); });
    addAction(action);
    return action;
}

void TMainTemplate::CreateActions() {
    actDownload = MakeAction("actDownload", texts::kActDownloadCaption, texts::kActDownloadHint,
                             MenuImage::Download, &TMainTemplate::actDownloadUpdate,
                             &TMainTemplate::actDownloadExecute);
    actDownload->setShortcut(QKeySequence(Qt::Key_F3));

    actAddItem =
        MakeAction("actAddItem", texts::kActAddItemCaption, texts::kActAddItemHint, MenuImage::Add,
                   &TMainTemplate::actAddItemUpdate, &TMainTemplate::actAddItemExecute);
    actAddItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));

    actEditItem = MakeAction("actEditItem", texts::kActEditItemCaption, texts::kActEditItemHint,
                             MenuImage::Edit, &TMainTemplate::actEditItemUpdate,
                             &TMainTemplate::actEditItemExecute);
    // Either Enter key of the keyboard; the menu shows the first, whose name reads "Enter" as
    // the key is labelled, where the main key's name would read "Return".
    actEditItem->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Enter), QKeySequence(Qt::CTRL | Qt::Key_Return)});

    actDelItem = MakeAction("actDelItem", texts::kActDelItemCaption, texts::kActDelItemHint,
                            MenuImage::Delete, &TMainTemplate::actDelItemUpdate,
                            &TMainTemplate::actDelItemExecute);
    actDelItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));

    // The operations log holds messages whatever the program is doing, so it opens at any time.
    actMessages = new QAction(texts::kActMessagesCaption, this);
    actMessages->setObjectName("actMessages");
    actMessages->setToolTip(texts::kActMessagesHint);
    actMessages->setStatusTip(texts::kActMessagesHint);
    connect(actMessages, &QAction::triggered, this, [] {
        if (QtUiHost* host = CurrentQtUiHost())
            host->OpenMsgViewer();
    });
    addAction(actMessages);

    actAbout =
        MakeAction("actAbout", texts::kActAboutCaption, texts::kActAboutHint, MenuImage::About,
                   &TMainTemplate::actAboutUpdate, &TMainTemplate::actAboutExecute);

    actClose =
        MakeAction("actClose", texts::kActCloseCaption, texts::kActCloseHint, MenuImage::Close,
                   &TMainTemplate::actCloseUpdate, &TMainTemplate::actCloseExecute);
    actClose->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
}

void TMainTemplate::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu");

    menuFile = bar->addMenu(texts::kMenuFile);
    menuFile->setObjectName("menuFile");
    menuFile->addAction(actClose);

    menuLoaders = bar->addMenu(texts::kMenuLoaders);
    menuLoaders->setObjectName("menuLoaders");
    menuLoaders->addAction(actDownload);
    menuLoaders->addSeparator();
    menuLoaders->addAction(actAddItem);
    menuLoaders->addAction(actEditItem);
    menuLoaders->addAction(actDelItem);

    menuHelp = bar->addMenu(texts::kMenuHelp);
    menuHelp->setObjectName("menuHelp");
    menuHelp->addAction(actMessages);
    menuHelp->addSeparator();
    menuHelp->addAction(actAbout);

    PopupMenu->setObjectName("PopupMenu");
    PopupMenu->addAction(actDownload);
    PopupMenu->addSeparator();
    PopupMenu->addAction(actAddItem);
    PopupMenu->addAction(actEditItem);
    PopupMenu->addAction(actDelItem);
    // What a double click on a row does; the style shows the default item in bold.
    PopupMenu->setDefaultAction(actEditItem);
}

void TMainTemplate::CreateToolBar() {
    ToolBar->setObjectName("ToolBar");
    ToolBar->setMovable(false);
    ToolBar->setFloatable(false);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    ToolBar->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, ToolBar);

    auto add = [this](QAction* action, const char* name) {
        ToolBar->addAction(action);
        auto* button = qobject_cast<QToolButton*>(ToolBar->widgetForAction(action));
        button->setObjectName(name);
        button->setAutoRaise(true);
        // Never narrower than its text: the tool bar squeezes its buttons to their least size
        // before it moves any into its overflow menu.
        button->setMinimumSize(
            QSize(kToolButtonWidth, kToolButtonHeight).expandedTo(button->sizeHint()));
        return button;
    };
    btnDownload = add(actDownload, "btnDownload");
    ToolBar->addSeparator();
    btnAddItem = add(actAddItem, "btnAddItem");
    btnEditItem = add(actEditItem, "btnEditItem");
    btnDelItem = add(actDelItem, "btnDelItem");
    ToolBar->addSeparator();
    btnAbout = add(actAbout, "btnAbout");
    ToolBar->addSeparator();
    btnClose = add(actClose, "btnClose");
}

void TMainTemplate::CreateTaskList() {
    lvLoaders->setObjectName("lvLoaders");
    lvLoaders->setColumnCount(kTaskColumnCount);
    lvLoaders->setRootIsDecorated(false);
    lvLoaders->setItemsExpandable(false);
    lvLoaders->setUniformRowHeights(true);
    lvLoaders->setAllColumnsShowFocus(true);
    lvLoaders->setSelectionMode(QAbstractItemView::SingleSelection);
    lvLoaders->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvLoaders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvLoaders->setItemDelegate(new GridDelegate(lvLoaders));

    QTreeWidgetItem* header = lvLoaders->headerItem();
    for (int column = 0; column < kTaskColumnCount; ++column) {
        header->setText(column, kColumns[column].caption);
        header->setTextAlignment(column, kColumns[column].alignment | Qt::AlignVCenter);
    }
    QHeaderView* view = lvLoaders->header();
    view->setSectionsClickable(false);
    view->setSectionsMovable(false);
    view->setStretchLastSection(false);
    for (int column = 0; column < kTaskColumnCount; ++column)
        view->resizeSection(column, kColumns[column].width);

    lvLoaders->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(lvLoaders, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        UpdateActions();
        PopupMenu->popup(lvLoaders->viewport()->mapToGlobal(pos));
    });
    connect(lvLoaders, &QTreeWidget::itemChanged, this, &TMainTemplate::lvLoadersChange);
    // A double click anywhere in the list counts, as on a row, so it is watched on the viewport.
    lvLoaders->viewport()->installEventFilter(this);

    setCentralWidget(lvLoaders);
}

void TMainTemplate::FormCreate() {
    QFont windowFont = font();
    windowFont.setFamily(QApplication::font("QMenu").family());
    setFont(windowFont);
    lvLoaders->setFocus();
    // The grid is always painted; the flag records it in the window-state file.
    lvLoaders->setProperty(kGridLinesProperty, true);
    RestoreOnFirstShow(*this, [this] {
        // The designed width grows to every tool button's text, as a large font needs (the
        // buttons a front end added meanwhile counted too); a stored place still wins.
        resize(std::max(width(), ToolBar->sizeHint().width()), height());
        RestoreFormPlacement(*this);
        RestoreListViewLayout(*this, *lvLoaders, true);
    });
    UpdateActions();
    ActionUpdateTimer->start();
    InitTimer->start();
}

void TMainTemplate::FormDestroy() {
    ActionUpdateTimer->stop();
    InitTimer->stop();
    // A destructor must not throw: a state file that cannot be written is reported instead.
    try {
        SaveFormPlacement(*this);
        SaveListViewLayout(*this, *lvLoaders, true);
    } catch (const std::exception& error) {
        ShowApplicationException(error);
    }
    // The rows go first, and their loaders with them.
    lvLoaders->clear();
}

void TMainTemplate::InitTimerTimer() {
    InitTimer->stop();
    try {
        {
            WaitScope wait;
            struct StatusReset {
                ~StatusReset() { SetStatusText(""); }
            } statusReset;
            SetStatusText(texts::kStatusInitialising);
            if (const auto notice = TakeReadOnlyFolderNotice())
                ShowInfoMsg(*notice);
            RegisterLoaders();
            LoadTasks();
        }
        // The tasks are on the screen at once; the update server is asked beside them.
        if (const std::string source = UpdateSource(); !source.empty()) {
            programFile_ = ProgramFilePath();
            StartUpdateCheck(source);
        }
    } catch (const std::exception& error) {
        ShowApplicationException(error);
    }
}

void TMainTemplate::StartUpdateCheck(const std::string& source) {
    // The window's busy level covers the check and an installation the user accepts: no
    // command may start on the workbooks while the program folder may be replaced.
    BeginWait();
    updateStop_ = false;
    updateResult_ = kUpdateNothing;
    UiHost& windowHost = *CurrentUiHost();
    UpdateWindowsHost* windows = CurrentUpdateWindowsHost();
    const int languageId = LanguageId();
    updateThread_ = QThread::create([this, source, languageId, &windowHost, windows] {
        GuiThreadHost host(windowHost, *this, updateStop_);
        const ThreadUiHostScope scope(host);
        std::optional<GuiThreadUpdateWindows> carried;
        std::optional<ThreadUpdateWindowsScope> windowsScope;
        if (windows != nullptr) {
            carried.emplace(*windows, *this, updateStop_);
            windowsScope.emplace(*carried);
        }
        try {
            updateResult_ = CheckForUpdates(source, true, languageId);
        } catch (...) {
            // The check reports its own failures; nothing else may end the program.
            updateResult_ = kUpdateFailed;
        }
    });
    updateThread_->setObjectName("UpdateCheckThread");
    connect(updateThread_, &QThread::finished, this, &TMainTemplate::UpdateCheckFinished);
    UpdateActions();
    updateThread_->start();
}

void TMainTemplate::UpdateCheckFinished() {
    if (updateThread_ == nullptr)
        return;
    // The worker has returned: this wait ends at once.
    updateThread_->wait();
    delete updateThread_;
    updateThread_ = nullptr;
    EndWait();
    UpdateActions();
    if (closeAfterUpdate_) {
        // The user closed the window meanwhile; an installed update runs at the next start.
        closeAfterUpdate_ = false;
        close();
        return;
    }
    if (updateResult_ == kUpdateInstalled) {
        try {
            Restart();
        } catch (const std::exception& error) {
            ShowApplicationException(error);
        }
    }
}

void TMainTemplate::StopUpdateCheckAndWait() {
    if (updateThread_ == nullptr)
        return;
    updateStop_ = true;
    // The worker may be waiting for this thread to show a text or a window.
    while (!updateThread_->wait(10))
        QCoreApplication::processEvents();
    delete updateThread_;
    updateThread_ = nullptr;
    EndWait();
}

void TMainTemplate::Restart() {
    StartProgramAnew(programFile_.empty() ? ProgramFilePath() : programFile_);
    EndThisInstance();
}

void TMainTemplate::EndThisInstance() {
    // Not quit(): that asks the windows to close, and one that is busy (the start-up holds a
    // busy level) refuses, leaving this instance running beside the new one. exit() leaves
    // every event loop, the nested ones of open dialogs included.
    QCoreApplication::exit(0);
}

void TMainTemplate::LoadTasks() {
    for (std::unique_ptr<TCustomLoader>& loader : belvora::LoadTasks())
        lvLoaders->addTopLevelItem(new TaskListItem(std::move(loader)));
}

TCustomLoader* TMainTemplate::LoaderOf(QTreeWidgetItem* item) {
    auto* row = dynamic_cast<TaskListItem*>(item);
    return row != nullptr ? &row->Loader() : nullptr;
}

QTreeWidgetItem* TMainTemplate::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = lvLoaders->selectedItems();
    return selected.isEmpty() ? nullptr : selected.front();
}

void TMainTemplate::UpdateActions() {
    actDownloadUpdate();
    actAddItemUpdate();
    actEditItemUpdate();
    actDelItemUpdate();
    actAboutUpdate();
    actCloseUpdate();
}

void TMainTemplate::actDownloadUpdate() {
    actDownload->setEnabled(IsNotBusy() && lvLoaders->topLevelItemCount() > 0);
}

void TMainTemplate::actAddItemUpdate() {
    actAddItem->setEnabled(IsNotBusy());
}

void TMainTemplate::actEditItemUpdate() {
    actEditItem->setEnabled(IsNotBusy() && SelectedRow() != nullptr);
}

void TMainTemplate::actDelItemUpdate() {
    actDelItem->setEnabled(IsNotBusy() && SelectedRow() != nullptr);
}

void TMainTemplate::actAboutUpdate() {
    actAbout->setEnabled(IsNotBusy());
}

void TMainTemplate::actCloseUpdate() {
    actClose->setEnabled(IsNotBusy());
}

void TMainTemplate::Execute(QAction* action, Handler updater, Handler execute) {
    (this->*updater)();
    if (!action->isEnabled())
        return;
    try {
        (this->*execute)();
    } catch (const std::exception& error) {
        ShowApplicationException(error);
    }
}

void TMainTemplate::actDownloadExecute() {
    auto rows = std::make_shared<TaskListRows>(
        *lvLoaders, *this, [this](QTreeWidgetItem* item, const TDownloadResult& result) {
            ShowTaskOutcome(item, result);
        });
    // The window's busy level covers the whole command, until its outcome is on the screen.
    BeginWait();
    progressDialog_ = new WorkProgressDialog(this, texts::kDownloadProgressCaption);
    QtUiHost* qtHost = CurrentQtUiHost();
    if (qtHost != nullptr)
        qtHost->SetProgressWindow(progressDialog_);
    UiHost& windowHost = *CurrentUiHost();
    const std::atomic<bool>& stop = progressDialog_->StopFlag();
    downloadThread_ = QThread::create([this, rows, &windowHost, &stop] {
        GuiThreadHost host(windowHost, *this, stop);
        ThreadUiHostScope scope(host);
        try {
            ExecuteDownloadCommand(*rows);
        } catch (const std::exception& error) {
            host.ShowMessageBox(
                {texts::kProgramTitle, error.what(), {BoxButtons::Ok, BoxIcon::Stop}});
        }
    });
    downloadThread_->setObjectName("DownloadThread");
    connect(downloadThread_, &QThread::finished, this, &TMainTemplate::DownloadFinished);
    UpdateActions();
    progressDialog_->show();
    downloadThread_->start();
}

void TMainTemplate::DownloadFinished() {
    if (downloadThread_ == nullptr)
        return;
    // The worker has returned: this wait ends at once.
    downloadThread_->wait();
    delete downloadThread_;
    downloadThread_ = nullptr;
    if (QtUiHost* qtHost = CurrentQtUiHost())
        qtHost->SetProgressWindow(nullptr);
    progressDialog_->Finish();
    progressDialog_->deleteLater();
    progressDialog_ = nullptr;
    EndWait();
    UpdateActions();
    if (closeAfterDownload_) {
        closeAfterDownload_ = false;
        close();
    }
}

void TMainTemplate::StopDownloadAndWait() {
    if (downloadThread_ == nullptr)
        return;
    progressDialog_->RequestStop();
    // The worker may be waiting for this thread to show a text or ask a question.
    while (!downloadThread_->wait(10))
        QCoreApplication::processEvents();
    DownloadFinished();
}

void TMainTemplate::ShowTaskOutcome(QTreeWidgetItem* item, const TDownloadResult& result) {
    const bool failed = result.Failed || result.Abandoned;
    // A task that failed before its sheet was read knows no last draw.
    const bool sheetKnown = !result.Failed || result.LastDraw > 0;
    item->setText(colCount, QString::number(result.Count));
    item->setText(colLastDraw, sheetKnown ? QString::number(result.LastDraw) : QString());
    item->setText(colLastDate, sheetKnown ? Text(result.LastDate) : QString());
    item->setIcon(colLotoName,
                  failed ? style()->standardIcon(QStyle::SP_MessageBoxCritical) : QIcon());
    const QString reason =
        failed ? Text(FormatText(texts::kTaskFailedHint, {result.FailureReason})) : QString();
    for (int column = 0; column < kTaskColumnCount; ++column)
        item->setToolTip(column, reason);
}

void TMainTemplate::actCloseExecute() {
    close();
}

void TMainTemplate::lvLoadersChange(QTreeWidgetItem* item, int) {
    TCustomLoader* loader = LoaderOf(item);
    if (loader == nullptr)
        return;
    const bool checked = item->checkState(colLotoName) == Qt::Checked;
    // Rows the program fills or updates already agree with their loaders.
    if (checked == loader->Active)
        return;
    try {
        WaitScope wait;
        loader->Active = checked;
        try {
            loader->SaveSettings();
        } catch (...) {
            // The file still holds the old state; the row and the loader show it again.
            loader->Active = !checked;
            item->setCheckState(colLotoName, checked ? Qt::Unchecked : Qt::Checked);
            throw;
        }
    } catch (const std::exception& error) {
        ShowApplicationException(error);
    }
}

void TMainTemplate::lvLoadersDblClick() {
    actEditItemUpdate();
    if (actEditItem->isEnabled())
        actEditItem->trigger();
}

bool TMainTemplate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lvLoaders->viewport() && event->type() == QEvent::MouseButtonDblClick)
        lvLoadersDblClick();
    return QMainWindow::eventFilter(watched, event);
}

void TMainTemplate::closeEvent(QCloseEvent* event) {
    // The update check is stopped at once (an installation under way runs to its end), and
    // the window closes when it has ended.
    if (updateThread_ != nullptr) {
        event->ignore();
        updateStop_ = true;
        closeAfterUpdate_ = true;
        return;
    }
    // The download holds the loaders and their workbooks: it may be stopped at its next saved
    // chunk, and the window closes then.
    if (downloadThread_ != nullptr) {
        event->ignore();
        if (closeAfterDownload_)
            return;
        if (AskYesNo(texts::kCaptionStopDownload, texts::kStopDownloadQuestion) == kIdYes &&
            downloadThread_ != nullptr) {
            closeAfterDownload_ = true;
            progressDialog_->RequestStop();
        }
        return;
    }
    // Other work under way holds the loaders and their workbooks; the window stays until it ends.
    if (!IsNotBusy()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace belvora
