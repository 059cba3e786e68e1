// The add, edit, delete and about commands of the main window, run through their menus and
// short-cuts with the real dialogs and a real settings file.
#include "app/frm_about.h"
#include "app/frm_belvora.h"
#include "app/frm_editor.h"
#include "dialog_driver.h"
#include "loaders/catalogue.h"
#include "loaders/registry.h"
#include "loaders/task_settings.h"
#include "support/atomic_file.h"
#include "support/ini_file.h"
#include "support/program_folder.h"
#include "support/ui_helpers.h"
#include "support/ui_port.h"
#include "window_fixture.h"

#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace belvora {
namespace {

using testing::Items;
using testing::Q;

// Titles come in row order, so comparing the result checks the order of the list as well as its
// contents.
std::vector<std::string> RowTitles(const QTreeWidget& list) {
    std::vector<std::string> titles;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        titles.push_back(list.topLevelItem(i)->text(colLotoName).toStdString());
    return titles;
}

// The section is named by the game's LotoId, the same key the tests use to read values back from
// the settings file.
std::string Section(const GameDefinition& game, const std::string& file, const std::string& sheet) {
    return testing::TaskSection(game.LotoId(), true, file, sheet);
}

// The commands open modal dialogs, so trigger or a key press returns only once the dialog has
// closed. What should happen in a dialog, or the answer to a question box, is therefore queued
// before the command runs, and results are checked after it.
class TaskCommandsTest : public testing::WindowTest {
protected:
    // The window active, so that its short-cuts reach it.
    std::unique_ptr<TfrmBelvora> OpenWindow() {
        // The base version is called by its qualified name, because this function hides it and an
        // unqualified call would recurse.
        auto window = WindowTest::OpenWindow();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Refreshes the enabled states directly, so a test can use a command without waiting for
        // the event loop to do it.
        window->UpdateActions();
        return window;
    }

    // The row must exist: topLevelItem gives null for an index outside the list. The actions are
    // refreshed here because they depend on the selection.
    void Select(TfrmBelvora& window, int row) {
        window.lvLoaders->clearSelection();
        window.lvLoaders->topLevelItem(row)->setSelected(true);
        window.UpdateActions();
    }

    // A short-cut as the user presses it, in the active main window.
    void Press(TfrmBelvora& window, Qt::Key key) {
        window.activateWindow();
        // A failed ASSERT leaves only this helper and the calling test goes on, so callers check
        // afterwards that the dialog or the question box really appeared.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.UpdateActions();
        // The task commands are reached with Ctrl held: Ctrl+Insert adds, Ctrl+Return edits and
        // Ctrl+Delete deletes.
        QTest::keyClick(&window, key, Qt::ControlModifier);
    }

    // The games the add command offers, read from its editor and then cancelled.
    std::vector<std::string> OfferedGames(TfrmBelvora& window) {
        std::vector<std::string> offered;
        // The lambda fills a local by reference, which holds because the dialog runs inside
        // trigger below, while that local is still alive.
        driver.OnNextDialog([&](QDialog& dialog) {
            auto* editor = qobject_cast<TfrmEditor*>(&dialog);
            ASSERT_NE(editor, nullptr);
            offered = Items(*editor->edLoto);
            // Nothing is chosen when the editor opens for adding, so OK is disabled whether or not
            // games are on offer.
            EXPECT_FALSE(editor->OkBtn->isEnabled());
        });
        window.actAddItem->trigger();
        return offered;
    }

    // Loads the file again on each call, so call it after the command under test to see what that
    // command left on disk and not what the window holds.
    IniFile Settings() const { return IniFile::Load(settings); }

    testing::DialogDriver driver;
};

TEST_F(TaskCommandsTest, AddingATaskWritesItActiveAndShowsACheckedRow) {
    auto window = OpenWindow();
    const GameDefinition& game = TldrBelvora12x24::Class();
    const std::string book = (dir / "draws.xlsx").string();

    driver.OnNextDialog([&](QDialog& dialog) {
        auto& editor = dynamic_cast<TfrmEditor&>(dialog);
        // -1 means no game is chosen in advance when adding.
        EXPECT_EQ(editor.edLoto->currentIndex(), -1);
        // findText returns -1 for a title that is not offered. That would leave no game chosen,
        // and the check that OK is enabled below would stop the callback.
        editor.edLoto->setCurrentIndex(editor.edLoto->findText(Q(game.LotoName())));
        editor.edXlsFile->setText(Q(book));
        editor.edFirstColumn->setValue(4);
        editor.cbDrawSum->click();
        ASSERT_TRUE(editor.OkBtn->isEnabled());
        editor.OkBtn->click();
    });
    Press(*window, Qt::Key_Insert);
    // Shows that the short-cut opened the editor. Without this check a lost key press would
    // surface only as puzzling differences in the file below.
    ASSERT_EQ(driver.dialogsSeen, 1);

    const IniFile file = Settings();
    EXPECT_EQ(file.ReadString(game.LotoId(), "active", ""), "1");
    EXPECT_EQ(file.ReadString(game.LotoId(), "file", ""), book);
    // No sheet was typed in the editor; choosing the game put its code there, and that is what
    // gets saved.
    EXPECT_EQ(file.ReadString(game.LotoId(), "sheet", ""), "12x24");
    EXPECT_EQ(file.ReadString(game.LotoId(), "first_column", ""), "4");
    EXPECT_EQ(file.ReadString(game.LotoId(), "summa", ""), "1");

    ASSERT_EQ(window->lvLoaders->topLevelItemCount(), 1);
    QTreeWidgetItem* row = window->lvLoaders->topLevelItem(0);
    EXPECT_EQ(row->checkState(colLotoName), Qt::Checked);
    // The new row is selected, so the commands on a selected row apply to it at once.
    EXPECT_EQ(window->SelectedRow(), row);
    window->UpdateActions();
    EXPECT_TRUE(window->actEditItem->isEnabled());
    EXPECT_TRUE(window->actDelItem->isEnabled());
    EXPECT_EQ(row->text(colLotoName), Q(game.LotoName()));
    EXPECT_EQ(row->text(colFileName), Q(book));
    EXPECT_EQ(row->text(colSheet), QString("12x24"));
    // The check box and the loader behind the row hold the active state separately, so both are
    // checked.
    EXPECT_TRUE(TMainTemplate::LoaderOf(row)->Active);
    EXPECT_TRUE(IsNotBusy());
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(TaskCommandsTest, WithEveryGameInTheListNothingIsOfferedAndOkStaysDisabled) {
    // The registry is filled here only to list the games for the settings text. It is emptied
    // again before the window opens, because opening the window fills it itself, as the deleting
    // test shows by using Loaders() without registering anything.
    RegisterBelvoraLoaders();
    std::string text;
    for (const GameDefinition* game : Loaders())
        text += Section(*game, (dir / (game->LotoCode() + ".xlsx")).string(), game->LotoCode());
    ClearLoaders();
    WriteFileAtomically(settings, text);
    auto window = OpenWindow();
    // One row for each registered game, ten in all, which leaves none for the add command to
    // offer.
    ASSERT_EQ(window->lvLoaders->topLevelItemCount(), 10);

    EXPECT_TRUE(OfferedGames(*window).empty());
    EXPECT_EQ(driver.dialogsSeen, 1);
    EXPECT_EQ(window->lvLoaders->topLevelItemCount(), 10);
    // The whole text is compared, so even a rewrite with the same values in another order would be
    // noticed.
    EXPECT_EQ(ReadWholeFile(settings), text);
}

TEST_F(TaskCommandsTest, EditingShowsOnlyTheTasksGameAndSavesTheChanges) {
    const GameDefinition& keno = TldrBelvora20x80::Class();
    const GameDefinition& top3 = TldrBelvora3x10::Class();
    WriteFileAtomically(settings, Section(top3, (dir / "top.xlsx").string(), "Топ") +
                                      Section(keno, (dir / "keno.xlsx").string(), "Кено"));
    auto window = OpenWindow();
    // Rows follow the order of the sections in the file: top3 is row 0 and keno is row 1. Editing
    // the second one shows that the change goes to the selected row and not simply to the first.
    Select(*window, 1);
    const std::string moved = (dir / "moved.xlsx").string();

    driver.OnNextDialog([&](QDialog& dialog) {
        auto& editor = dynamic_cast<TfrmEditor&>(dialog);
        // The game identifies the section in the file, so an existing task keeps it: the list
        // holds that one title and is locked.
        EXPECT_EQ(Items(*editor.edLoto), std::vector<std::string>{keno.LotoName()});
        EXPECT_EQ(editor.edLoto->currentIndex(), 0);
        EXPECT_FALSE(editor.edLoto->isEnabled());
        EXPECT_EQ(editor.edSheetName->currentText(), QString("Кено"));
        editor.edXlsFile->setText(Q(moved));
        editor.edSheetName->setEditText("Кено-2");
        editor.edDrawType->setCurrentIndex(1);
        editor.OkBtn->click();
    });
    Press(*window, Qt::Key_Return);
    ASSERT_EQ(driver.dialogsSeen, 1);

    const IniFile file = Settings();
    EXPECT_EQ(file.ReadString(keno.LotoId(), "file", ""), moved);
    EXPECT_EQ(file.ReadString(keno.LotoId(), "sheet", ""), "Кено-2");
    EXPECT_EQ(file.ReadString(keno.LotoId(), "type", ""), "1");
    EXPECT_EQ(file.ReadString(keno.LotoId(), "active", ""), "1");
    // The neighbouring section and its row must come through the save untouched.
    EXPECT_EQ(file.ReadString(top3.LotoId(), "sheet", ""), "Топ");
    QTreeWidgetItem* row = window->lvLoaders->topLevelItem(1);
    EXPECT_EQ(row->text(colFileName), Q(moved));
    EXPECT_EQ(row->text(colSheet), QString("Кено-2"));
    EXPECT_EQ(row->checkState(colLotoName), Qt::Checked);
    EXPECT_EQ(window->lvLoaders->topLevelItem(0)->text(colSheet), QString("Топ"));
}

TEST_F(TaskCommandsTest, CancellingTheEditorChangesNothing) {
    const GameDefinition& keno = TldrBelvora20x80::Class();
    const std::string text = Section(keno, (dir / "keno.xlsx").string(), "Кено");
    WriteFileAtomically(settings, text);
    auto window = OpenWindow();
    Select(*window, 0);

    // The lambdas capture nothing, so they convert to plain function pointers. The same task and
    // window serve all the cases, which works because each case must leave them as they were.
    const struct {
        const char* what;
        QAction* action;
        void (*cancel)(TfrmEditor&);
    } cases[] = {
        {"add, Cancel", window->actAddItem,
         [](TfrmEditor& e) {
             e.CancelBtn->click();
         }},
        {"add, Esc", window->actAddItem,
         [](TfrmEditor& e) {
             QTest::keyClick(&e, Qt::Key_Escape);
         }},
        {"edit, Cancel", window->actEditItem,
         [](TfrmEditor& e) {
             e.CancelBtn->click();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        driver.OnNextDialog([&](QDialog& dialog) {
            auto& editor = dynamic_cast<TfrmEditor&>(dialog);
            // When adding, index 0 is the first game on offer; when editing, it is the only one.
            // The fields are filled until OK is enabled, so what gets cancelled is a change that
            // could have been saved.
            editor.edLoto->setCurrentIndex(0);
            editor.edXlsFile->setText(Q((dir / "other.xlsx").string()));
            editor.edSheetName->setEditText("Другой");
            ASSERT_TRUE(editor.OkBtn->isEnabled());
            c.cancel(editor);
            // Checked inside the callback, so it is the cancelling itself that has closed the
            // dialog.
            EXPECT_FALSE(editor.isVisible());
        });
        c.action->trigger();
        EXPECT_EQ(ReadWholeFile(settings), text);
        ASSERT_EQ(window->lvLoaders->topLevelItemCount(), 1);
        // The row's text and the loader behind it could drift apart, so both must still show the
        // old sheet.
        EXPECT_EQ(window->lvLoaders->topLevelItem(0)->text(colSheet), QString("Кено"));
        EXPECT_EQ(TMainTemplate::LoaderOf(window->lvLoaders->topLevelItem(0))->Sheet, "Кено");
    }
}

TEST_F(TaskCommandsTest, DeletingAsksRemovesTheSectionAndOffersTheGameAgain) {
    const GameDefinition& keno = TldrBelvora20x80::Class();
    const GameDefinition& top3 = TldrBelvora3x10::Class();
    WriteFileAtomically(settings,
                        Section(top3, "/t.xlsx", "Топ") + Section(keno, "/k.xlsx", "Кено"));
    auto window = OpenWindow();
    const auto offeredBefore = OfferedGames(*window);
    // Ten registered games less the two already in the list.
    EXPECT_EQ(offeredBefore.size(), 8u);

    // No keeps everything.
    Select(*window, 0);
    // The answer is queued first, because the question is asked and answered while the key press
    // is being handled.
    host.QueueAnswer(kIdNo);
    Press(*window, Qt::Key_Delete);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Удалить выделенную запись?");
    EXPECT_EQ(RowTitles(*window->lvLoaders),
              (std::vector<std::string>{top3.LotoName(), keno.LotoName()}));
    EXPECT_TRUE(Settings().HasSection(top3.LotoId()));

    host.QueueAnswer(kIdYes);
    window->actDelItem->trigger();
    ASSERT_EQ(host.boxes.size(), 2u);
    EXPECT_EQ(RowTitles(*window->lvLoaders), std::vector<std::string>{keno.LotoName()});
    EXPECT_FALSE(Settings().HasSection(top3.LotoId()));
    EXPECT_TRUE(Settings().HasSection(keno.LotoId()));
    EXPECT_TRUE(IsNotBusy());

    // The game is offered again, in its registration place.
    std::vector<std::string> expected;
    // Keno still has its row, so it is the one game left out; top3 returns, which makes nine
    // titles. Games are compared by address, since Class() and the registry refer to the same
    // definition object.
    for (const GameDefinition* game : Loaders())
        if (game != &keno)
            expected.push_back(game->LotoName());
    EXPECT_EQ(OfferedGames(*window), expected);
}

TEST_F(TaskCommandsTest, ASettingsFileThatCannotBeWrittenLeavesTheListAsItWas) {
    const GameDefinition& keno = TldrBelvora20x80::Class();
    WriteFileAtomically(settings, Section(keno, "/k.xlsx", "Кено"));
    auto window = OpenWindow();
    Select(*window, 0);
    // The path is switched only after the window has read its task from the good file. The new
    // path lies in a folder that does not exist, so every later save fails while the list is
    // already filled.
    processSettings.TaskFile(dir / "no such folder" / "belvora-loader.ini");
    const std::string elsewhere = (dir / "elsewhere.xlsx").string();

    const struct {
        const char* what;
        QAction* action;
        bool answerYes;
    } cases[] = {
        {"add", window->actAddItem, false},
        {"edit", window->actEditItem, false},
        {"delete", window->actDelItem, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Boxes from the previous case are dropped, so the last box below belongs to this command.
        host.boxes.clear();
        // Deleting asks a yes/no question, while adding and editing open the editor, so each case
        // queues only the reply its command will ask for.
        if (c.answerYes)
            host.QueueAnswer(kIdYes);
        else
            driver.OnNextDialog([&](QDialog& dialog) {
                auto& editor = dynamic_cast<TfrmEditor&>(dialog);
                editor.edLoto->setCurrentIndex(0);
                editor.edXlsFile->setText(Q(elsewhere));
                editor.edSheetName->setEditText("Новый");
                editor.OkBtn->click();
            });
        c.action->trigger();
        ASSERT_FALSE(host.boxes.empty());
        // The last box is checked because deleting shows its question first and the error after
        // it.
        EXPECT_EQ(host.boxes.back().style, (BoxStyle{BoxButtons::Ok, BoxIcon::Stop}));
        EXPECT_EQ(RowTitles(*window->lvLoaders), std::vector<std::string>{keno.LotoName()});
        // The loader is fetched from the row again for each case. It must still hold the old file
        // and sheet, so values from the editor may not stay in it once the save has failed.
        const TCustomLoader* loader = TMainTemplate::LoaderOf(window->lvLoaders->topLevelItem(0));
        EXPECT_EQ(loader->FileName, "/k.xlsx");
        EXPECT_EQ(loader->Sheet, "Кено");
        EXPECT_EQ(window->lvLoaders->topLevelItem(0)->text(colSheet), QString("Кено"));
        EXPECT_TRUE(IsNotBusy());
    }
}

TEST_F(TaskCommandsTest, AboutCommandShowsTheAboutBoxWithTheInstallationsAddresses) {
    auto window = OpenWindow();
    // The addresses are set on the open window, and the about box must pick them up when the
    // command runs.
    window->Installation.ProjectSiteUrl = "https://maker.example";
    window->Installation.SupportMail = "help@maker.example";
    driver.OnNextDialog([&](QDialog& dialog) {
        auto* about = qobject_cast<TfrmAbout*>(&dialog);
        // A failed ASSERT here returns from the callback only, not from the test; the checks after
        // trigger still run.
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->parentWidget(), window.get());
        EXPECT_EQ(about->lblWeb1->text(), QString("https://maker.example"));
        EXPECT_EQ(about->lblMail->text(), QString("help@maker.example"));
        QTest::keyClick(about, Qt::Key_Escape);
        EXPECT_FALSE(about->isVisible());
    });
    window->actAbout->trigger();
    EXPECT_EQ(driver.dialogsSeen, 1);
    EXPECT_TRUE(IsNotBusy());
}

} // namespace
} // namespace belvora
