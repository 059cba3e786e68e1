// The main window's template: the task list, its commands, menus and tool bar, and the start-up
// work that fills the list.
#pragma once

#include "app/menu_images.h"
#include "loaders/custom_loader.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace belvora {

class WorkProgressDialog;
struct TDownloadResult;

// Columns of the task list.
enum TaskColumn : int {
    colLotoName = 0,
    colFileName = 1,
    colSheet = 2,
    colCount = 3,
    colLastDraw = 4,
    colLastDate = 5,
    kTaskColumnCount = 6,
};

// A row of the task list; it owns its task's loader, so deleting the row frees the loader.
class TaskListItem : public QTreeWidgetItem {
public:
    explicit TaskListItem(std::unique_ptr<TCustomLoader> loader);
    TCustomLoader& Loader() const { return *loader_; }

private:
    std::unique_ptr<TCustomLoader> loader_;
};

class TMainTemplate : public QMainWindow {
    Q_OBJECT

public:
    explicit TMainTemplate(QWidget* parent = nullptr);
    ~TMainTemplate() override;

    // The Windows language identifier of the user interface (Russian).
    virtual int LanguageId() const;
    // Fills the registry with the games this window offers.
    virtual void RegisterLoaders() = 0;
    // The address of the update manifest; empty: no update check at start.
    virtual std::string UpdateSource() const { return {}; }
    // Starts the program file anew, without waiting, and ends this instance.
    virtual void Restart();
    // Ends this instance's event loops, the nested ones of open dialogs included, whatever
    // busy level is open: main() then returns.
    static void EndThisInstance();

    // Fills the list from the settings file: one row per known section, in file order.
    void LoadTasks();

    // Sets every action's Enabled state from its rule; the window runs it whenever the event
    // loop has been idle for a moment.
    void UpdateActions();

    // True from the download command's start until its summary has been answered and the rows
    // show every outcome.
    bool DownloadRunning() const { return downloadThread_ != nullptr; }
    // True from the start of the update check beside the tasks until it (and an installation
    // the user accepted) has ended.
    bool UpdateCheckRunning() const { return updateThread_ != nullptr; }
    // The progress dialog of the download under way, or nullptr.
    WorkProgressDialog* ProgressDialog() const { return progressDialog_; }

    // The loader of a row, or nullptr when the item is none of the task rows.
    static TCustomLoader* LoaderOf(QTreeWidgetItem* item);
    // The first selected row, or nullptr.
    QTreeWidgetItem* SelectedRow() const;

    QToolBar* ToolBar;
    QStatusBar* StatusBar;
    QTreeWidget* lvLoaders;
    MenuImageSet MenuImageList;

    QAction* actDownload;
    QAction* actAddItem;
    QAction* actEditItem;
    QAction* actDelItem;
    QAction* actMessages;
    QAction* actAbout;
    QAction* actClose;

    QMenu* menuFile;
    QMenu* menuLoaders;
    QMenu* menuHelp;
    QMenu* PopupMenu;

    QToolButton* btnDownload;
    QToolButton* btnAddItem;
    QToolButton* btnEditItem;
    QToolButton* btnDelItem;
    QToolButton* btnAbout;
    QToolButton* btnClose;

    // One-shot start-up timer, armed when the window is created.
    QTimer* InitTimer;
    // Drives UpdateActions, as the toolkit's idle-time action updates would.
    QTimer* ActionUpdateTimer;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void actDownloadUpdate();
    void actAddItemUpdate();
    void actEditItemUpdate();
    void actDelItemUpdate();
    void actAboutUpdate();
    void actCloseUpdate();

    virtual void actDownloadExecute();
    // The commands of the task editor and the about box.
    virtual void actAddItemExecute() {}
    virtual void actEditItemExecute() {}
    virtual void actDelItemExecute() {}
    virtual void actAboutExecute() {}
    void actCloseExecute();

    void InitTimerTimer();
    void lvLoadersChange(QTreeWidgetItem* item, int column);
    void lvLoadersDblClick();

private:
    using Handler = void (TMainTemplate::*)();

    void CreateActions();
    void CreateMenus();
    void CreateToolBar();
    void CreateTaskList();
    QAction* MakeAction(const char* name, const char* caption, const char* hint, MenuImage image,
                        Handler updater, Handler execute);
    // Runs a command the way the toolkit does: its rule is asked first, and a command that is
    // disabled by now does nothing.
    void Execute(QAction* action, Handler updater, Handler execute);

    void FormCreate();
    void FormDestroy();

    // Shows a task's outcome in its row: a failed task keeps what the sheet holds and is marked
    // with an icon and its reason as the tool tip.
    void ShowTaskOutcome(QTreeWidgetItem* item, const TDownloadResult& result);
    // Runs on the window's thread once the download's worker has ended.
    void DownloadFinished();
    // Asks the download to stop after its current chunk and waits for it while the window's
    // events go on; for the window's destruction only.
    void StopDownloadAndWait();

    // Runs the update check (and an accepted installation) on a worker thread; whatever it
    // shows or asks is carried to the window's thread.
    void StartUpdateCheck(const std::string& source);
    // Runs on the window's thread once the check's worker has ended: restarts after an
    // installed update, closes when the user asked to meanwhile.
    void UpdateCheckFinished();
    // Stops the check at its next request and waits for it while the window's events go on;
    // for the window's destruction only.
    void StopUpdateCheckAndWait();

    QThread* updateThread_ = nullptr;
    std::atomic<bool> updateStop_ = false;
    std::uint8_t updateResult_ = 0;
    // The user closed the window while the check ran: it closes once the check ends.
    bool closeAfterUpdate_ = false;

    QThread* downloadThread_ = nullptr;
    WorkProgressDialog* progressDialog_ = nullptr;
    // The user chose to stop the download and close the window: it closes once the work ends.
    bool closeAfterDownload_ = false;

    // The program file as it was when the window started: after an update has replaced it,
    // the running process's own link names the old, removed file.
    std::filesystem::path programFile_;
};

} // namespace belvora
