// The main window driven as a user would: tasks from a real settings file, check boxes written
// at once, commands enabled by their rules, and the download command over HTTPS against the
// archive replica with the native workbook engine writing into a temporary folder.
#include "app/frm_belvora.h"
#include "app/texts.h"
#include "archive_replica.h"
#include "loaders/archive_reader.h"
#include "loaders/program_setup.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "scraping/http_fetch.h"
#include "sheet_check.h"
#include "support/atomic_file.h"
#include "support/gui/form_work_progress.h"
#include "support/ini_file.h"
#include "support/program_folder.h"
#include "support/ui_helpers.h"
#include "window_fixture.h"
#include "workbook/excel_wrapper.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace belvora {
namespace {

constexpr BoxStyle kErrorStyle{BoxButtons::Ok, BoxIcon::Stop};
constexpr BoxStyle kInfoStyle{BoxButtons::Ok, BoxIcon::Information};

// The window with the edit command made visible to the tests.
class TestWindow : public TfrmBelvora {
public:
    int editRuns = 0;

protected:
    void actEditItemExecute() override { ++editRuns; }
};

std::vector<QAction*> AllActions(const TMainTemplate& window) {
    return {window.actDownload, window.actAddItem, window.actEditItem,
            window.actDelItem,  window.actAbout,   window.actClose};
}

std::vector<std::string> RowTexts(const QTreeWidgetItem* item) {
    std::vector<std::string> texts;
    for (int column = 0; column < kTaskColumnCount; ++column)
        texts.push_back(item->text(column).toStdString());
    return texts;
}

// The action names of a menu or tool bar, "-" for a separator.
std::vector<std::string> ActionNames(const QList<QAction*>& actions) {
    std::vector<std::string> names;
    for (const QAction* action : actions)
        names.push_back(action->isSeparator() ? "-" : action->objectName().toStdString());
    return names;
}

std::string TaskLine(const std::string& id, bool active, const std::filesystem::path& file,
                     const std::string& sheet) {
    return testing::TaskSection(id, active, file.string(), sheet);
}

class MainWindowTest : public testing::WindowTest {
protected:
    std::unique_ptr<TestWindow> OpenWindow() { return WindowTest::OpenWindow<TestWindow>(); }

    bool ActiveInFile(const std::string& section) const {
        return IniFile::Load(settings).ReadBool(section, "active", false);
    }
};

TEST_F(MainWindowTest, TasksAppearInFileOrderAndUnknownSectionsStayInTheFile) {
    const std::string text = "[BELVORA_20x80]\nactive=1\nfile=/data/keno.xlsx\nsheet=Кено\n"
                             "[BELVORA_RETIRED]\nactive=1\nfile=/old.xlsx\n"
                             "[belvora_5X36]\nactive=0\nfile=/data/5x36.xlsx\nsheet=Лист1\n";
    WriteFileAtomically(settings, text);
    auto window = OpenWindow();

    ASSERT_EQ(window->lvLoaders->topLevelItemCount(), 2);
    const struct {
        std::vector<std::string> texts;
        Qt::CheckState check;
    } rows[] = {
        {{"КЕНО-Спортлото", "/data/keno.xlsx", "Кено", "", "", ""}, Qt::Checked},
        {{"Гослото «5 из 36»", "/data/5x36.xlsx", "Лист1", "", "", ""}, Qt::Unchecked},
    };
    for (int i = 0; i < 2; ++i) {
        QTreeWidgetItem* item = window->lvLoaders->topLevelItem(i);
        EXPECT_EQ(RowTexts(item), rows[i].texts);
        EXPECT_EQ(item->checkState(colLotoName), rows[i].check);
        ASSERT_NE(TMainTemplate::LoaderOf(item), nullptr);
        EXPECT_EQ(TMainTemplate::LoaderOf(item)->Active, rows[i].check == Qt::Checked);
    }
    EXPECT_EQ(ReadWholeFile(settings), text);
    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(window->StatusBar->currentMessage(), QString());
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(MainWindowTest, CheckBoxChangesAreWrittenAtOnceAndSurviveARestart) {
    WriteFileAtomically(settings, "[BELVORA_20x80]\nactive=1\n"
                                  "[BELVORA_RETIRED]\nactive=1\nfile=/old.xlsx\n"
                                  "[BELVORA_5x36]\nactive=0\n");
    const struct {
        int row;
        Qt::CheckState state;
        const char* section;
    } changes[] = {
        {0, Qt::Unchecked, "BELVORA_20x80"},
        {1, Qt::Checked, "BELVORA_5x36"},
    };
    {
        auto window = OpenWindow();
        for (const auto& change : changes) {
            SCOPED_TRACE(change.section);
            window->lvLoaders->topLevelItem(change.row)->setCheckState(colLotoName, change.state);
            EXPECT_EQ(ActiveInFile(change.section), change.state == Qt::Checked);
            EXPECT_TRUE(IsNotBusy());
        }
        // Writing a row's result columns is no change of its check box.
        const auto before = std::filesystem::last_write_time(settings);
        window->lvLoaders->topLevelItem(0)->setText(colCount, "7");
        EXPECT_EQ(std::filesystem::last_write_time(settings), before);
    }
    const IniFile file = IniFile::Load(settings);
    EXPECT_EQ(file.ReadString("BELVORA_RETIRED", "file", ""), "/old.xlsx");
    EXPECT_TRUE(file.ReadBool("BELVORA_RETIRED", "active", false));

    auto window = OpenWindow();
    for (const auto& change : changes)
        EXPECT_EQ(window->lvLoaders->topLevelItem(change.row)->checkState(colLotoName),
                  change.state);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(MainWindowTest, CheckBoxThatCannotBeSavedIsShownAsTheFileHoldsIt) {
    WriteFileAtomically(settings, "[BELVORA_20x80]\nactive=1\n");
    auto window = OpenWindow();
    QTreeWidgetItem* item = window->lvLoaders->topLevelItem(0);
    ASSERT_NE(item, nullptr);

    processSettings.TaskFile(dir / "no such folder" / "belvora-loader.ini");
    item->setCheckState(colLotoName, Qt::Unchecked);

    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, texts::kProgramTitle);
    EXPECT_EQ(host.boxes[0].style, kErrorStyle);
    EXPECT_FALSE(host.boxes[0].text.empty());
    EXPECT_EQ(item->checkState(colLotoName), Qt::Checked);
    EXPECT_TRUE(TMainTemplate::LoaderOf(item)->Active);
    EXPECT_TRUE(IsNotBusy());
    EXPECT_TRUE(ActiveInFile("BELVORA_20x80"));
}

TEST_F(MainWindowTest, UnreadableSettingsAreReportedAndLeaveAnEmptyIdleWindow) {
    std::filesystem::create_directory(settings); // a folder where the file should be
    auto window = OpenWindow();

    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, texts::kProgramTitle);
    EXPECT_EQ(host.boxes[0].style, kErrorStyle);
    EXPECT_EQ(window->lvLoaders->topLevelItemCount(), 0);
    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(window->StatusBar->currentMessage(), QString());
}

TEST_F(MainWindowTest, CommandsAreEnabledByTheirRules) {
    auto empty = OpenWindow();
    WriteFileAtomically(settings, "[BELVORA_20x80]\nactive=1\n[BELVORA_5x36]\nactive=1\n");
    auto filled = OpenWindow();
    ASSERT_EQ(filled->lvLoaders->topLevelItemCount(), 2);

    const struct {
        const char* what;
        TestWindow* window;
        bool select;
        bool busy;
        std::vector<bool> enabled; // download, add, edit, delete, about, close
    } cases[] = {
        {"empty list", empty.get(), false, false, {false, true, false, false, true, true}},
        {"rows, none selected", filled.get(), false, false, {true, true, false, false, true, true}},
        {"a row selected", filled.get(), true, false, {true, true, true, true, true, true}},
        {"busy", filled.get(), true, true, {false, false, false, false, false, false}},
        {"busy, empty list", empty.get(), false, true, {false, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.window->lvLoaders->clearSelection();
        if (c.select)
            c.window->lvLoaders->topLevelItem(1)->setSelected(true);
        if (c.busy)
            BeginWait();
        c.window->UpdateActions();
        std::vector<bool> enabled;
        for (QAction* action : AllActions(*c.window))
            enabled.push_back(action->isEnabled());
        EXPECT_EQ(enabled, c.enabled);
        if (c.busy)
            EndWait();
    }
}

TEST_F(MainWindowTest, ACommandStartedAfterWorkBeganDoesNothing) {
    WriteFileAtomically(settings, "[BELVORA_20x80]\nactive=1\n");
    auto window = OpenWindow();
    window->lvLoaders->topLevelItem(0)->setSelected(true);
    window->UpdateActions();
    ASSERT_TRUE(window->actEditItem->isEnabled());

    // The actions still look enabled until the next update; running one asks its rule again.
    BeginWait();
    window->actEditItem->trigger();
    EndWait();
    EXPECT_EQ(window->editRuns, 0);
    window->UpdateActions();
    window->actEditItem->trigger();
    EXPECT_EQ(window->editRuns, 1);
}

TEST_F(MainWindowTest, DoubleClickEditsOnlyASelectedRowWhenIdle) {
    WriteFileAtomically(settings, "[BELVORA_20x80]\nactive=1\n");
    const struct {
        const char* what;
        bool withRow;
        bool select;
        bool busy;
        int edits;
    } cases[] = {
        {"empty list", false, false, false, 0},
        {"a row, none selected", true, false, false, 0},
        {"a row selected", true, true, false, 1},
        {"a row selected, busy", true, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.withRow)
            WriteFileAtomically(settings, "");
        else
            WriteFileAtomically(settings, "[BELVORA_20x80]\nactive=1\n");
        auto window = OpenWindow();
        QWidget* viewport = window->lvLoaders->viewport();
        QPoint where(viewport->width() / 2, viewport->height() - 5); // below any row
        if (c.select) {
            QTreeWidgetItem* item = window->lvLoaders->topLevelItem(0);
            item->setSelected(true);
            where = window->lvLoaders->visualItemRect(item).center();
        }
        if (c.busy)
            BeginWait();
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, where);
        if (c.busy)
            EndWait();
        EXPECT_EQ(window->editRuns, c.edits);
    }
}

TEST_F(MainWindowTest, WindowRefusesToCloseWhileBusy) {
    auto window = OpenWindow();
    BeginWait();
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EndWait();
    window->actClose->trigger();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, EndingTheInstanceLeavesEveryEventLoopWhileBusyWithADialogOpen) {
    auto window = OpenWindow();
    // As after an installed update: the start-up's busy level is open and a dialog is up.
    BeginWait();
    QDialog dialog(window.get());
    bool dialogReturned = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [] { TMainTemplate::EndThisInstance(); });
        dialog.exec();
        dialogReturned = true;
    });
    // Should the instance stay, the watchdog ends the loop with another code.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(dialogReturned);
    EndWait();
}

// Справка → Журнал операций brings back the messages of a viewer the user has closed.
TEST_F(MainWindowTest, TheOperationsLogOpensFromTheHelpMenu) {
    auto window = OpenWindow();
    EXPECT_EQ(window->actMessages->text(), QString("Журнал операций"));
    ShowViewerMessage("", "Не удалось установить обновление", 0xFF0000, 0);
    QPointer<TFormMsgViewer> viewer = host.MsgViewer();
    ASSERT_FALSE(viewer.isNull());
    EXPECT_EQ(viewer->parentWidget(), window.get());
    viewer->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(viewer.isNull());

    window->actMessages->trigger();
    viewer = host.MsgViewer();
    ASSERT_FALSE(viewer.isNull());
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->MsgList->toPlainText(), QString("Не удалось установить обновление"));
    viewer->close();
}

TEST_F(MainWindowTest, ActionsMenusToolBarAndListAreLaidOutForTheUser) {
    auto window = OpenWindow();
    EXPECT_EQ(window->windowTitle(), QString(texts::kProgramTitle));
    EXPECT_EQ(window->size(), QSize(716, 461));

    const struct {
        QAction* action;
        const char* caption;
        const char* hint;
        QKeySequence shortcut;
        int image;
    } actions[] = {
        {window->actDownload, "Загрузить", "Загрузить тиражи для отмеченных лотерей",
         QKeySequence(Qt::Key_F3), 1},
        {window->actAddItem, "Добавить", "Добавить лотерею в список загрузки",
         QKeySequence(Qt::CTRL | Qt::Key_Insert), 2},
        {window->actEditItem, "Изменить", "Изменить выделенную строку в списке загрузки",
         QKeySequence(Qt::CTRL | Qt::Key_Enter), 3},
        {window->actDelItem, "Удалить", "Удалить выделенную строку в списке загрузки",
         QKeySequence(Qt::CTRL | Qt::Key_Delete), 4},
        {window->actAbout, "О программе", "Информация о программе", QKeySequence(), 5},
        {window->actClose, "Выход", "Завершить работу с программой",
         QKeySequence(Qt::ALT | Qt::Key_F4), 0},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.caption);
        EXPECT_EQ(a.action->text(), QString(a.caption));
        EXPECT_EQ(a.action->toolTip(), QString(a.hint));
        EXPECT_EQ(a.action->statusTip(), QString(a.hint));
        EXPECT_EQ(a.action->shortcut(), a.shortcut);
        EXPECT_EQ(a.action->icon().cacheKey(), window->MenuImageList[a.image].cacheKey());
    }

    using Names = std::vector<std::string>;
    EXPECT_EQ(ActionNames(window->menuBar()->actions()).size(), 3u);
    EXPECT_EQ(window->menuFile->title(), QString("Файл"));
    EXPECT_EQ(window->menuLoaders->title(), QString("Правка"));
    EXPECT_EQ(window->menuHelp->title(), QString("Справка"));
    EXPECT_EQ(ActionNames(window->menuFile->actions()), Names({"actClose"}));
    // Статистика follows Загрузить wherever Загрузить stands.
    EXPECT_EQ(ActionNames(window->menuLoaders->actions()),
              Names({"actDownload", "actStats", "-", "actAddItem", "actEditItem", "actDelItem"}));
    EXPECT_EQ(ActionNames(window->menuHelp->actions()), Names({"actMessages", "-", "actAbout"}));
    EXPECT_EQ(ActionNames(window->PopupMenu->actions()),
              Names({"actDownload", "actStats", "-", "actAddItem", "actEditItem", "actDelItem"}));
    EXPECT_EQ(window->PopupMenu->defaultAction(), window->actEditItem);
    EXPECT_EQ(ActionNames(window->ToolBar->actions()),
              Names({"actDownload", "actStats", "-", "actAddItem", "actEditItem", "actDelItem", "-",
                     "actAbout", "-", "actClose"}));
    EXPECT_EQ(window->ToolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);

    const struct {
        const char* caption;
        int width;
        Qt::Alignment horizontal;
    } columns[] = {
        {"Название лотереи", 150, Qt::AlignLeft}, {"Файл - хранилище", 200, Qt::AlignLeft},
        {"Лист", 50, Qt::AlignHCenter},           {"Загружено", 80, Qt::AlignHCenter},
        {"Посл.тираж", 80, Qt::AlignHCenter},     {"Дата посл.тиража", 120, Qt::AlignHCenter},
    };
    const QTreeWidgetItem* header = window->lvLoaders->headerItem();
    ASSERT_EQ(window->lvLoaders->columnCount(), kTaskColumnCount);
    for (int i = 0; i < kTaskColumnCount; ++i) {
        SCOPED_TRACE(columns[i].caption);
        EXPECT_EQ(header->text(i), QString(columns[i].caption));
        EXPECT_EQ(window->lvLoaders->header()->sectionSize(i), columns[i].width);
        EXPECT_EQ(Qt::Alignment(header->textAlignment(i)) & Qt::AlignHorizontal_Mask,
                  columns[i].horizontal);
    }
    EXPECT_FALSE(window->lvLoaders->header()->sectionsClickable());
    EXPECT_EQ(window->lvLoaders->selectionBehavior(), QAbstractItemView::SelectRows);
}

// The download command against the replica over HTTPS, workbooks in the temporary folder.
class DownloadTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        processSettings.RestoreWhatTheProgramSets();
        replica.Start();
        InstallationSettings installation;
        installation.SiteUrl = replica.BaseUrl() + "/";
        installation.CaFile = replica.CaFile();
        ApplyInstallationSettings(installation);

        for (const char* code : {"5x36", "4x20"})
            replica.SetLastDraw(code, replica.FirstDraw(code) + (code[0] == '5' ? 2 : 1));
        std::filesystem::create_directory(books);
        WriteFileAtomically(settings,
                            TaskLine("BELVORA_5x36", true, books / "5x36.xlsx", "5x36") +
                                TaskLine("BELVORA_6x45", false, dir / "6x45.xlsx", "6x45") +
                                TaskLine("BELVORA_4x20", true, dir / "4x20.xlsx", "Тиражи"));
    }

    // What a finished task's row shows: the count, then the replica's newest draw.
    std::vector<std::string> Loaded(const char* name, const std::filesystem::path& file,
                                    const char* sheet, const char* code, int count) {
        const replica::ReplicaDraw last = replica.Draws(code).back();
        return {name,
                file.string(),
                sheet,
                std::to_string(count),
                std::to_string(last.number),
                count > 0 ? last.date : "-"};
    }

    // Presses F3 once the command is enabled, as a user would after the window caught up.
    static void StartF3(TestWindow& window) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.actDownload->isEnabled(); }));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(window.lvLoaders, Qt::Key_F3);
        ASSERT_TRUE(window.DownloadRunning());
    }

    // Presses F3 and lets the window's event loop run until the command has ended.
    static void PressF3(TestWindow& window) {
        StartF3(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.DownloadRunning(); }, 60000));
    }

    replica::ArchiveReplica replica{replica::ReplicaOptions{.https = true}};
    std::filesystem::path books = dir / "books";
};

TEST_F(DownloadTest, F3LoadsTheCheckedTasksAndShowsTheirOutcome) {
    auto window = OpenWindow();
    ASSERT_EQ(window->lvLoaders->topLevelItemCount(), 3);

    // How the window looks while the summary box is up and the command still runs.
    struct {
        bool seen = false;
        std::vector<bool> enabled;
        bool closed = true;
        QString status;
        std::size_t boxesFromSecondStart = 0;
    } busy;
    host.whileShown = [&](const MessageBoxRequest& box) {
        if (box.style != kInfoStyle || busy.seen)
            return;
        busy.seen = true;
        window->UpdateActions();
        for (QAction* action : AllActions(*window))
            busy.enabled.push_back(action->isEnabled());
        // Closing asks whether to stop the download; the host answers No.
        busy.closed = window->close() || !window->isVisible();
        busy.status = window->StatusBar->currentMessage();
        const std::size_t before = host.boxes.size();
        QTest::keyClick(window->lvLoaders, Qt::Key_F3);
        busy.boxesFromSecondStart = host.boxes.size() - before;
    };

    PressF3(*window);

    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(host.boxes[0].caption, "Информация");
    EXPECT_EQ(host.boxes[0].style, kInfoStyle);
    EXPECT_EQ(host.boxes[0].text, "Успешно загружены тиражи для 2 лотерей из 3");
    EXPECT_EQ(host.boxes[1].text, texts::kStopDownloadQuestion);
    QTreeWidget* list = window->lvLoaders;
    EXPECT_EQ(RowTexts(list->topLevelItem(0)),
              Loaded("Гослото «5 из 36»", books / "5x36.xlsx", "5x36", "5x36", 3));
    EXPECT_EQ(RowTexts(list->topLevelItem(1)),
              (std::vector<std::string>{"Гослото «6 из 45»", (dir / "6x45.xlsx").string(), "6x45",
                                        "", "", ""}));
    EXPECT_EQ(RowTexts(list->topLevelItem(2)),
              Loaded("Гослото «4 из 20»", dir / "4x20.xlsx", "Тиражи", "4x20", 2));
    EXPECT_TRUE(std::filesystem::exists(books / "5x36.xlsx"));
    EXPECT_FALSE(std::filesystem::exists(dir / "6x45.xlsx"));
    EXPECT_EQ(window->StatusBar->currentMessage(), QString());
    EXPECT_TRUE(IsNotBusy());

    ASSERT_TRUE(busy.seen);
    EXPECT_EQ(busy.enabled, std::vector<bool>(6, false));
    EXPECT_FALSE(busy.closed);
    EXPECT_EQ(busy.status, QString("Успешно загружены тиражи для 2 лотерей из 3"));
    EXPECT_EQ(busy.boxesFromSecondStart, 0u);

    // Again with nothing new, the 4x20 task unchecked: it keeps what it showed, and the task
    // that is merely up to date is counted as such, not as a failure.
    host.boxes.clear();
    host.whileShown = nullptr;
    list->topLevelItem(2)->setCheckState(colLotoName, Qt::Unchecked);
    PressF3(*window);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].style, kInfoStyle);
    EXPECT_EQ(host.boxes[0].text,
              "Новые тиражи загружены для 0 лотерей из 3; новых тиражей нет для 1 лотереи.");
    EXPECT_EQ(RowTexts(list->topLevelItem(0)),
              Loaded("Гослото «5 из 36»", books / "5x36.xlsx", "5x36", "5x36", 0));
    EXPECT_EQ(RowTexts(list->topLevelItem(2)),
              Loaded("Гослото «4 из 20»", dir / "4x20.xlsx", "Тиражи", "4x20", 2));
}

TEST_F(DownloadTest, AFailedTaskIsMarkedKeepsWhatItsSheetHoldsAndTheSummaryWarns) {
    auto window = OpenWindow();
    PressF3(*window);
    ASSERT_EQ(host.boxes.size(), 1u);
    QTreeWidgetItem* first = window->lvLoaders->topLevelItem(0);
    ASSERT_EQ(first->text(colCount), QString("3"));
    const std::vector<std::string> loaded5x36 =
        Loaded("Гослото «5 из 36»", books / "5x36.xlsx", "5x36", "5x36", 3);

    // The site is down for the first task's request, and the retry is declined: the row keeps
    // the sheet's last draw and date, and says why it failed.
    host.boxes.clear();
    replica.SetLastDraw("5x36", replica.FirstDraw("5x36") + 5);
    replica.FailNextRequests(1, 503);
    PressF3(*window);
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_NE(host.boxes[0].text.find("Повторить попытку?"), std::string::npos);
    EXPECT_EQ(host.boxes[1].caption, "Внимание!");
    EXPECT_EQ(host.boxes[1].style, (BoxStyle{BoxButtons::Ok, BoxIcon::Exclamation}));
    EXPECT_EQ(host.boxes[1].text, "Новые тиражи загружены для 0 лотерей из 3; новых тиражей нет "
                                  "для 1 лотереи; не удалось загрузить тиражи для 1 лотереи.");
    std::vector<std::string> abandoned = loaded5x36;
    abandoned[colCount] = "0";
    EXPECT_EQ(RowTexts(first), abandoned);
    EXPECT_FALSE(first->icon(colLotoName).isNull());
    EXPECT_NE(first->toolTip(colLastDraw).toStdString().find("503"), std::string::npos)
        << first->toolTip(colLastDraw).toStdString();

    // The first task's folder is gone; the second game has two new draws. A successful run
    // clears the other row's mark.
    host.boxes.clear();
    std::filesystem::remove_all(books);
    replica.SetLastDraw("4x20", replica.FirstDraw("4x20") + 3);
    PressF3(*window);

    ASSERT_EQ(host.boxes.size(), 2u);
    const std::string prefix = "Ошибка загрузки тиражей для \"Гослото «5 из 36»\":\r\r";
    EXPECT_EQ(host.boxes[0].caption, "Ошибка");
    EXPECT_EQ(host.boxes[0].style, kErrorStyle);
    EXPECT_EQ(host.boxes[0].text.substr(0, prefix.size()), prefix);
    EXPECT_GT(host.boxes[0].text.size(), prefix.size()) << "the reason is missing";
    EXPECT_EQ(host.boxes[1].text, "Новые тиражи загружены для 1 лотереи из 3; не удалось "
                                  "загрузить тиражи для 1 лотереи.");
    // Its sheet could not be read, so no last draw is known.
    EXPECT_EQ(RowTexts(first),
              (std::vector<std::string>{"Гослото «5 из 36»", (books / "5x36.xlsx").string(), "5x36",
                                        "0", "", ""}));
    EXPECT_FALSE(first->icon(colLotoName).isNull());
    const std::string reason = host.boxes[0].text.substr(prefix.size());
    EXPECT_NE(first->toolTip(colLotoName).toStdString().find(reason), std::string::npos);
    QTreeWidgetItem* third = window->lvLoaders->topLevelItem(2);
    EXPECT_EQ(RowTexts(third), Loaded("Гослото «4 из 20»", dir / "4x20.xlsx", "Тиражи", "4x20", 2));
    EXPECT_TRUE(third->icon(colLotoName).isNull());
    EXPECT_TRUE(third->toolTip(colLotoName).isEmpty());
    EXPECT_TRUE(IsNotBusy());
}

// Watches the window's thread during a download: how long its event loop takes to answer a
// timer, and which progress dialog is up at each answer.
class EventLoopProbe {
public:
    explicit EventLoopProbe(TestWindow& window) : window_(window) {
        timer_.setInterval(kIntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        timer_.start();
    }

    static constexpr int kIntervalMs = 5;
    qint64 longestGapMs = 0;
    std::vector<qint64> gapsMs;

    // The gap that all but one in twenty answers stayed within.
    qint64 Percentile95() const {
        std::vector<qint64> sorted = gapsMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? 0 : sorted[sorted.size() * 95 / 100];
    }
    std::set<const WorkProgressDialog*> dialogs; // the dialogs seen while the command ran
    int ticksWhileRunning = 0;

private:
    void Tick() {
        const qint64 now = clock_.elapsed();
        if (window_.DownloadRunning()) {
            ++ticksWhileRunning;
            longestGapMs = std::max(longestGapMs, now - last_);
            gapsMs.push_back(now - last_);
            dialogs.insert(window_.ProgressDialog());
        }
        last_ = now;
    }

    TestWindow& window_;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

TEST_F(DownloadTest, TheWindowAnswersWhileARequestIsInFlightUnderOneProgressDialog) {
    replica.SetDelayMs(300);
    replica.SetLastDraw("5x36", 60); // two requests for the first task, one for the second
    auto window = OpenWindow();

    const WorkProgressDialog* atSummary = nullptr;
    bool summaryOverDialog = false;
    std::string stepAtSummary;
    host.whileShown = [&](const MessageBoxRequest&) {
        atSummary = window->ProgressDialog();
        summaryOverDialog = atSummary != nullptr && atSummary->isVisible();
        stepAtSummary = atSummary != nullptr ? atSummary->StepLabel->text().toStdString() : "";
    };
    EventLoopProbe probe(*window);
    PressF3(*window);

    EXPECT_EQ(replica.Requests().size(), 3u);
    // Three answers of 300 ms each: the probe ran all along and answered within 50 ms. A
    // window's thread that waited for a request would miss it by the request's 300 ms; the
    // few longer gaps a loaded machine gives any thread are allowed for.
    EXPECT_GT(probe.ticksWhileRunning, 50);
    EXPECT_LT(probe.Percentile95(), 50) << "the window's thread waited";
    EXPECT_LT(probe.longestGapMs, 250) << "the window's thread waited for a request";
    ASSERT_EQ(probe.dialogs.size(), 1u);
    ASSERT_NE(*probe.dialogs.begin(), nullptr);
    EXPECT_EQ(atSummary, *probe.dialogs.begin()) << "the summary comes over the same dialog";
    EXPECT_TRUE(summaryOverDialog);
    EXPECT_EQ(stepAtSummary, "Лотерея 2 из 2: Гослото «4 из 20»");
    EXPECT_EQ(window->ProgressDialog(), nullptr);
    EXPECT_EQ(window->lvLoaders->topLevelItem(0)->text(colCount), QString("60"));
}

// A workbook's draw numbers as openpyxl reads them, header row left out.
std::vector<long long> DrawNumbersInSheet(const std::filesystem::path& file, const char* sheet) {
    std::vector<long long> numbers;
    const auto rows = testing::ReadSheetRows(file, sheet);
    for (const auto& [row, text] : rows) {
        if (row == 1)
            continue;
        numbers.push_back(std::stoll(text.substr(1, text.find(',') - 1)));
    }
    return numbers;
}

TEST_F(DownloadTest, CancelStopsAfterTheChunkInProgressIsSaved) {
    const struct {
        const char* name;
        std::function<void(WorkProgressDialog&)> cancel;
    } cases[] = {
        {"Отмена",
         [](WorkProgressDialog& dialog) {
             dialog.CancelButton->click();
         }},
        {"Esc",
         [](WorkProgressDialog& dialog) {
             QTest::keyClick(&dialog, Qt::Key_Escape);
         }},
    };
    replica.SetDelayMs(200);
    replica.SetLastDraw("5x36", 200);
    auto window = OpenWindow();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(books);
        std::filesystem::create_directory(books);
        host.boxes.clear();
        replica.ClearRequests();

        StartF3(*window);
        // The second request is in flight when the user cancels.
        ASSERT_TRUE(QTest::qWaitFor([&] { return replica.Requests().size() >= 2; }, 20000));
        WorkProgressDialog* dialog = window->ProgressDialog();
        ASSERT_NE(dialog, nullptr);
        c.cancel(*dialog);
        EXPECT_TRUE(dialog->StopRequested());
        EXPECT_FALSE(dialog->CancelButton->isEnabled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->DownloadRunning(); }, 20000));

        EXPECT_EQ(replica.Requests().size(), 2u) << "a request after the stop";
        std::vector<long long> expected(100);
        for (int i = 0; i < 100; ++i)
            expected[std::size_t(i)] = i + 1;
        EXPECT_EQ(DrawNumbersInSheet(books / "5x36.xlsx", "5x36"), expected) << "whole chunks only";
        EXPECT_EQ(window->lvLoaders->topLevelItem(0)->text(colCount), QString("100"));
        EXPECT_EQ(window->lvLoaders->topLevelItem(0)->text(colLastDraw), QString("100"));
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "Загрузка остановлена. Новые тиражи загружены для 1 "
                                      "лотереи из 3; не загружались тиражи для 1 лотереи.");
        EXPECT_TRUE(IsNotBusy());
        EXPECT_TRUE(window->isVisible());
    }
}

TEST_F(DownloadTest, ClosingTheWindowDuringADownloadAsksThenStopsAtAChunkAndCloses) {
    replica.SetDelayMs(200);
    replica.SetLastDraw("5x36", 200);
    auto window = OpenWindow();
    StartF3(*window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replica.Requests().size() >= 1; }, 20000));

    // No: the download goes on.
    EXPECT_FALSE(window->close());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].caption, texts::kCaptionStopDownload);
    EXPECT_EQ(host.boxes[0].text, texts::kStopDownloadQuestion);
    EXPECT_FALSE(window->ProgressDialog()->StopRequested());

    // Yes: it stops after the chunk in progress and the window closes.
    host.QueueAnswer(kIdYes);
    const std::size_t asked = replica.Requests().size();
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible()) << "the window waits for the chunk";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 20000));
    EXPECT_FALSE(window->DownloadRunning());
    EXPECT_EQ(replica.Requests().size(), asked) << "a request after the stop";
    const auto numbers = DrawNumbersInSheet(books / "5x36.xlsx", "5x36");
    EXPECT_EQ(numbers.size(), 50 * asked);
    EXPECT_TRUE(IsNotBusy());
}

// Renders the window after a download for the README; BELVORA_UPDATE_SCREENSHOT=1 also
// replaces the picture in docs/.
TEST_F(DownloadTest, RendersTheWindowAfterADownload) {
    auto window = OpenWindow();
    PressF3(*window);
    window->lvLoaders->setCurrentItem(window->lvLoaders->topLevelItem(0));
    window->UpdateActions();
    QApplication::processEvents();

    const QPixmap picture = window->grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.deviceIndependentSize().toSize(), window->size());
    const std::filesystem::path output =
        std::filesystem::path(BELVORA_TEST_OUTPUT_DIR) / "main-window.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(output.string()), "PNG"));

    const char* update = std::getenv("BELVORA_UPDATE_SCREENSHOT");
    if (update != nullptr && std::string(update) == "1") {
        const std::filesystem::path docs = std::filesystem::path(BELVORA_SOURCE_DIR) / "docs";
        std::filesystem::create_directories(docs);
        std::filesystem::copy_file(output, docs / "main-window.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// Renders the progress dialog while a request is in flight, for the README;
// BELVORA_UPDATE_SCREENSHOT=1 also replaces the picture in docs/.
TEST_F(DownloadTest, RendersTheProgressDialogDuringADownload) {
    replica.SetDelayMs(300);
    replica.SetLastDraw("5x36", 160);
    auto window = OpenWindow();
    StartF3(*window);
    // The second chunk is on its way: fifty draws are in the sheet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return replica.Requests().size() >= 2; }, 20000));
    WorkProgressDialog* dialog = window->ProgressDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->AmountLabel->text().contains("50"); }));
    EXPECT_EQ(dialog->StepLabel->text(), QString("Лотерея 1 из 2: Гослото «5 из 36»"));
    EXPECT_EQ(dialog->AmountLabel->text(), QString("Загружено: 50 тиражей"));
    EXPECT_TRUE(dialog->isModal() || dialog->windowModality() == Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), window.get());
    QApplication::processEvents();

    const QPixmap picture = dialog->grab();
    ASSERT_FALSE(picture.isNull());
    const std::filesystem::path output =
        std::filesystem::path(BELVORA_TEST_OUTPUT_DIR) / "progress-dialog.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(output.string()), "PNG"));
    const char* update = std::getenv("BELVORA_UPDATE_SCREENSHOT");
    if (update != nullptr && std::string(update) == "1") {
        const std::filesystem::path docs = std::filesystem::path(BELVORA_SOURCE_DIR) / "docs";
        std::filesystem::copy_file(output, docs / "progress-dialog.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    dialog->RequestStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->DownloadRunning(); }, 20000));
}

} // namespace
} // namespace belvora
