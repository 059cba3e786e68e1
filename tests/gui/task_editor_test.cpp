// The task editor and the about box as the user sees them: the rules that enable OK and the
// layout controls, the sheet list read from a real workbook, copying to and from a task, the
// about box's texts, links and ways to close.
#include "app/frm_about.h"
#include "app/frm_editor.h"
#include "app/texts.h"
#include "layout_checks.h"
#include "loaders/catalogue.h"
#include "loaders/registry.h"
#include "support/atomic_file.h"
#include "support/ui_helpers.h"
#include "support/version.h"
#include "window_fixture.h"
#include "workbook/excel_wrapper.h"

#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace belvora {
namespace {

using testing::Items;
using testing::Q;

// Writes a workbook whose sheets have these names, in this order, with the native engine.
void MakeWorkbook(const std::filesystem::path& file, const std::vector<std::string>& sheets) {
    // A failed ASSERT leaves this function but not the calling test, which would then go on
    // without the workbook.
    ASSERT_TRUE(ConnectExcel());
    {
        // The inner block makes the reference let go of the workbook before QuitExcel is called.
        AutoRef<IWorkbook> book;
        CreateWorkbook(book);
        ASSERT_TRUE(book);
        // The new workbook already has its first sheet, so one fewer is added than there are
        // names: for two names the loop runs once. Where each new sheet lands does not matter,
        // because the names are given by position afterwards.
        for (std::size_t i = 1; i < sheets.size(); ++i)
            book->Sheets()->Add(book->Sheets(static_cast<std::int32_t>(i)));
        // Sheets are numbered from 1 and the names from 0, hence the shift.
        for (std::size_t i = 0; i < sheets.size(); ++i)
            book->Sheets(static_cast<std::int32_t>(i + 1))->SetName(sheets[i]);
        book->SaveAs(file.string());
    }
    QuitExcel();
}

// The editor is a member, so it is constructed before SetUp registers the games. Tests that need
// games therefore hand it the list later, through OfferAllGames.
class EditorTest : public testing::GuiTest {
protected:
    void SetUp() override { RegisterBelvoraLoaders(); }
    void TearDown() override {
        // The next file name is static and so shared by all editors; clearing it keeps a name
        // queued by one test from answering a browse in another.
        TfrmEditor::SetNextFileName(std::nullopt);
        GuiTest::TearDown();
    }

    // The editor as the add command opens it: every game offered, none chosen.
    void OfferAllGames() {
        // Titles go in registration order. The second argument of SetGameList is false for adding;
        // the round-trip test passes true for editing, which locks the list.
        QStringList titles;
        for (const GameDefinition* game : Loaders())
            titles.push_back(Q(game->LotoName()));
        editor.SetGameList(titles, false);
    }
    // Call OfferAllGames first: for a title that is not in the list findText returns -1, and no
    // game would be chosen.
    void ChooseGame(const GameDefinition& game) {
        editor.edLoto->setCurrentIndex(editor.edLoto->findText(Q(game.LotoName())));
    }

    TfrmEditor editor;
};

TEST_F(EditorTest, ControlsCarryTheirTextsHintsAndRanges) {
    EXPECT_EQ(editor.windowTitle(), QString("Свойства"));
    editor.show();
    // The designed size at the default font; the controls in their rows, in Tab order.
    EXPECT_EQ(editor.size(), QSize(557, 269));
    testing::ExpectLaidOutInOrder(
        editor, {editor.lblLoto, editor.edLoto, editor.lblXlsFile, editor.edXlsFile,
                 editor.btnXlsFile, editor.lblDrawType, editor.lblSheet, editor.lblDrawsCol,
                 editor.edDrawType, editor.edSheetName, editor.edFirstColumn, editor.cbDrawSort,
                 editor.cbDrawSum, editor.OkBtn, editor.CancelBtn});
    testing::ExpectTabOrder({editor.edLoto, editor.edXlsFile, editor.btnXlsFile, editor.edDrawType,
                             editor.edSheetName, editor.edFirstColumn, editor.cbDrawSort,
                             editor.cbDrawSum, editor.OkBtn, editor.CancelBtn});
    // The hint is compared for every row, but the text only for buttons and check boxes; for the
    // edits and lists that column is not looked at.
    const struct {
        QWidget* widget;
        QString text;
        const char* hint;
    } controls[] = {
        {editor.edLoto, "", "Выберите лотерею, данные которой требуется загружать"},
        {editor.edXlsFile, "",
         "Выберите существующий файл с данными или укажите имя нового файла, который будет "
         "создан"},
        {editor.edDrawType, "",
         "Выберите способ, как загруженные с сайта данные будут выводиться на листе"},
        {editor.edFirstColumn, "",
         "Номер столбца на листе, в который будет помещен номер тиража. В следующих столбцах "
         "будут сохранены собственно данные тиража"},
        {editor.cbDrawSort, "Сортировать числа тиража",
         "Сортировать данные тиража в порядке возрастания чисел"},
        {editor.cbDrawSum, "Добавлять сумму чисел для каждого тиража ",
         "Вычислять сумму тиража и добавлять в данные при загрузке"},
        // No game is chosen yet, and the disabled OK says so.
        {editor.OkBtn, "ОК", "Выберите лотерею"},
        {editor.CancelBtn, "Отмена", "Отменить изменения и закрыть окно"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        EXPECT_EQ(c.widget->toolTip(), QString(c.hint));
        // Push buttons and check boxes both derive from QAbstractButton, so this one cast covers
        // them and skips the rest.
        if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
            EXPECT_EQ(button->text(), c.text);
        }
    }
    EXPECT_EQ(editor.lblLoto->text(),
              QString("Выберите лотерею, данные которой требуется загружать:"));
    EXPECT_EQ(editor.lblXlsFile->text(),
              QString("Имя файла формата Microsoft Excel, куда загружать данные:"));
    EXPECT_EQ(editor.lblDrawType->text(), QString("Метод отображения загруженных данных:"));
    EXPECT_EQ(editor.lblSheet->text(), QString("Лист:"));
    EXPECT_EQ(editor.lblDrawsCol->text(), QString("Номер столбца:"));
    EXPECT_EQ(Items(*editor.edDrawType),
              (std::vector<std::string>{"Список выпавших чисел (как на сайте)",
                                        "Карта тиража (все возможные числа тиража)"}));
    EXPECT_EQ(editor.edDrawType->currentIndex(), 0);
    EXPECT_EQ(editor.edFirstColumn->minimum(), 1);
    // The upper limit is also used as a column in the round-trip test below, so a smaller range
    // here would break that test as well.
    EXPECT_EQ(editor.edFirstColumn->maximum(), 65535);
    EXPECT_EQ(editor.edFirstColumn->value(), 1);
    EXPECT_FALSE(editor.edLoto->isEditable());
    EXPECT_TRUE(editor.edSheetName->isEditable());
    EXPECT_TRUE(editor.OkBtn->isDefault());
}

TEST_F(EditorTest, OkNeedsAGameAndAFileOrAnExistingFolder) {
    OfferAllGames();
    // The content is no workbook, yet the name is accepted: OK depends on the file or its folder
    // being there, not on what the file holds.
    WriteFileAtomically(dir / "notes.txt", "x");
    // Each refused row breaks just one condition, so a failure points at a single rule. The bare
    // name is refused although it has no missing folder in it, because neither a file of that name
    // nor a folder part exists.
    const struct {
        const char* what;
        bool chooseGame;
        std::string file;
        bool ok;
    } cases[] = {
        {"no game", false, (dir / "new.xlsx").string(), false},
        {"new file in an existing folder", true, (dir / "new.xlsx").string(), true},
        {"existing file", true, (dir / "notes.txt").string(), true},
        {"folder does not exist", true, (dir / "missing" / "new.xlsx").string(), false},
        {"bare name", true, "no-such-bare-name.xlsx", false},
        {"empty name", true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The editor is shared by all rows, so both inputs are set every time and no row depends
        // on the one before it.
        editor.edLoto->setCurrentIndex(c.chooseGame ? 0 : -1);
        editor.edXlsFile->setText(Q(c.file));
        EXPECT_EQ(editor.OkBtn->isEnabled(), c.ok);
    }
}

TEST_F(EditorTest, ADisabledOkSaysWhyAndALaterFolderOrATildeEnablesIt) {
    OfferAllGames();
    const std::filesystem::path later = dir / "later";
    editor.edLoto->setCurrentIndex(-1);
    // Two things are wrong at this point, the game and the folder. The hint names the game first,
    // and the folder only once a game is chosen.
    editor.edXlsFile->setText(Q((later / "new.xlsx").string()));
    EXPECT_EQ(editor.OkBtn->toolTip(), QString("Выберите лотерею"));

    editor.edLoto->setCurrentIndex(0);
    EXPECT_FALSE(editor.OkBtn->isEnabled());
    EXPECT_EQ(editor.OkBtn->toolTip().toStdString(),
              "Папка файла не существует: " + later.string());

    // The folder appears while the dialog is open: OK follows without another keystroke.
    std::filesystem::create_directory(later);
    // Waiting runs the event loop, which gives the open dialog the chance to notice the new
    // folder. Five seconds is the limit, not a fixed delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.OkBtn->isEnabled(); }, 5000));
    EXPECT_EQ(editor.OkBtn->toolTip(), QString("Сохранить изменения"));

    // "~" is the home folder, as in a shell, and the task keeps the expanded name.
    const QByteArray home = qgetenv("HOME");
    // HOME points at the test folder, so ~/new.xlsx stands for new.xlsx in a folder that exists,
    // which is what enables OK. The checks up to the restore are EXPECTs: a failed one does not
    // leave the test, so HOME is still put back for later tests.
    qputenv("HOME", QByteArray::fromStdString(dir.path().string()));
    editor.edXlsFile->setText("~/new.xlsx");
    EXPECT_TRUE(editor.OkBtn->isEnabled());
    TldrBelvora6x45 task;
    // The expanded path reaches the task here, although the edit was given the name with the
    // tilde.
    editor.ControlsToLoader(task);
    EXPECT_EQ(task.FileName, (dir / "new.xlsx").string());
    qputenv("HOME", home);
}

TEST_F(EditorTest, AGameWithOnlyTheListLayoutLocksItAndTheSortBox) {
    OfferAllGames();
    // The test depends on these two games differing in ListOnly. If the catalogue changes, it
    // stops here and not at a confusing check further down.
    ASSERT_TRUE(TldrBelvora3x10::Class().LotoParams().ListOnly);
    ASSERT_FALSE(TldrBelvora12x24::Class().LotoParams().ListOnly);
    // The map is selected while no game restricts it, so choosing a list-only game has something
    // to reset.
    editor.edDrawType->setCurrentIndex(1);

    ChooseGame(TldrBelvora3x10::Class());
    EXPECT_TRUE(editor.ListOnly);
    EXPECT_EQ(editor.edDrawType->currentIndex(), 0);
    EXPECT_FALSE(editor.edDrawType->isEnabled());
    EXPECT_FALSE(editor.cbDrawSort->isEnabled());
    // The map cannot come back by other ways either.
    editor.edDrawType->setCurrentIndex(1);
    // Setting the index from code gets round the disabled control, and the editor still has to
    // return it to the list.
    EXPECT_EQ(editor.edDrawType->currentIndex(), 0);

    ChooseGame(TldrBelvora12x24::Class());
    // The lock follows the chosen game, so picking one that allows the map releases both controls.
    EXPECT_FALSE(editor.ListOnly);
    EXPECT_TRUE(editor.edDrawType->isEnabled());
    EXPECT_TRUE(editor.cbDrawSort->isEnabled());
}

TEST_F(EditorTest, TheMapLayoutUnchecksAndDisablesSorting) {
    OfferAllGames();
    ChooseGame(TldrBelvora12x24::Class());
    // The box is ticked first, so that switching to the map has a tick to remove.
    editor.cbDrawSort->click();
    ASSERT_TRUE(editor.cbDrawSort->isChecked());

    editor.edDrawType->setCurrentIndex(1);
    EXPECT_FALSE(editor.cbDrawSort->isChecked());
    EXPECT_FALSE(editor.cbDrawSort->isEnabled());

    editor.edDrawType->setCurrentIndex(0);
    EXPECT_TRUE(editor.cbDrawSort->isEnabled());
    // Going back to the list enables the box but does not bring the tick back: the earlier state
    // is not remembered.
    EXPECT_FALSE(editor.cbDrawSort->isChecked());
}

TEST_F(EditorTest, SheetListComesFromTheWorkbookOrTheGamesCode) {
    const std::filesystem::path book = dir / "draws.xlsx";
    MakeWorkbook(book, {"Первый", "Второй"});
    // MakeWorkbook has quit the workbook application, so if it is running after the next step, the
    // editor started it.
    ASSERT_TRUE(ExcelApp.Empty());
    OfferAllGames();

    // No game chosen yet: the workbook's sheets, in order, and the first becomes the text.
    editor.edXlsFile->setText(Q(book.string()));
    EXPECT_EQ(Items(*editor.edSheetName), (std::vector<std::string>{"Первый", "Второй"}));
    EXPECT_EQ(editor.edSheetName->currentText(), QString("Первый"));
    EXPECT_TRUE(ExcelApp.Empty()) << "the workbook application must be quit";

    // Choosing a game while adding puts its code in, over the sheet picked from the workbook.
    ChooseGame(TldrBelvora12x24::Class());
    EXPECT_EQ(editor.edSheetName->currentText(), QString("12x24"));

    // A new file offers the game's code; the typed text stays.
    editor.edSheetName->setEditText("Мой лист");
    editor.edXlsFile->setText(Q((dir / "new.xlsx").string()));
    // The list is replaced by the single code while the text typed by the user is kept, so the
    // current text need not be among the offered entries.
    EXPECT_EQ(Items(*editor.edSheetName), std::vector<std::string>{"12x24"});
    EXPECT_EQ(editor.edSheetName->currentText(), QString("Мой лист"));
    EXPECT_TRUE(editor.OkBtn->isEnabled());
}

TEST_F(EditorTest, AFileThatIsNoWorkbookOffersNoSheetsAndSaysNothing) {
    const std::filesystem::path file = dir / "broken.xlsx";
    // The file exists and has the right extension, so the editor tries to open it and fails. That
    // failure must stay silent, release the workbook application, end the busy state and leave the
    // file's content alone.
    WriteFileAtomically(file, "not a zip package");
    OfferAllGames();
    editor.edXlsFile->setText(Q(file.string()));
    EXPECT_EQ(editor.edSheetName->count(), 0);
    EXPECT_TRUE(ExcelApp.Empty());
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(ReadWholeFile(file), "not a zip package");
}

TEST_F(EditorTest, TaskSettingsGoThroughTheControlsUnchanged) {
    const std::filesystem::path book = dir / "keno.xlsx";
    // Кено is the second sheet, so a form that simply took the first one from the workbook would
    // fail the check on the sheet name.
    MakeWorkbook(book, {"Лист1", "Кено"});
    struct Fields {
        std::string file;
        std::string sheet;
        int column;
        TDrawType type;
        bool sorted;
        bool summa;
    };
    // The two rows differ in every field. Sorted and Summa are opposite within each row, so mixing
    // them up would show. The map row has sorting off, because the map layout clears that box and
    // a ticked one could not come back.
    const Fields cases[] = {
        {book.string(), "Кено", 3, TDrawType::dtMap, false, true},
        {(dir / "new.xlsx").string(), "Свой", 65535, TDrawType::dtList, true, false},
    };
    for (const Fields& c : cases) {
        SCOPED_TRACE(c.sheet);
        // A fresh form for each row, not the fixture's editor, so nothing is left over from the
        // previous task.
        TfrmEditor form;
        auto source = TldrBelvora20x80::Class().Create();
        source->FileName = c.file;
        source->Sheet = c.sheet;
        source->FirstColumn = c.column;
        source->DrawType = c.type;
        source->Sorted = c.sorted;
        source->Summa = c.summa;
        // The source is inactive and the target active. If the editor copied this flag, the target
        // would end up inactive and the last check would fail.
        source->Active = false;
        form.SetGameList({Q(source->LotoName())}, true);
        form.LoaderToControls(*source);
        // The form is never shown in this test, so its activation step is called by hand, after
        // the values are in the controls.
        form.FormActivate();
        // Editing keeps the task's own sheet, not the game's code.
        EXPECT_EQ(form.edSheetName->currentText(), Q(c.sheet));
        EXPECT_FALSE(form.edLoto->isEnabled());
        EXPECT_TRUE(form.OkBtn->isEnabled());

        // The settings are copied into a second, new task, so the comparison cannot pass on values
        // that were already in the source.
        auto target = TldrBelvora20x80::Class().Create();
        target->Active = true;
        form.ControlsToLoader(*target);
        EXPECT_EQ(target->FileName, c.file);
        EXPECT_EQ(target->Sheet, c.sheet);
        EXPECT_EQ(target->FirstColumn, c.column);
        EXPECT_EQ(target->DrawType, c.type);
        EXPECT_EQ(target->Sorted, c.sorted);
        EXPECT_EQ(target->Summa, c.summa);
        EXPECT_TRUE(target->Active) << "the editor leaves the check box alone";
    }
}

TEST_F(EditorTest, BrowsingPutsTheChosenNameIntoTheFileEdit) {
    OfferAllGames();
    ChooseGame(TldrBelvora12x24::Class());
    const QString chosen = Q((dir / "picked.xlsx").string());
    // The queued name is used in place of the user's choice in the file dialog, so it has to be
    // set before the click.
    TfrmEditor::SetNextFileName(chosen);
    editor.btnXlsFile->click();
    EXPECT_EQ(editor.edXlsFile->text(), chosen);
    EXPECT_TRUE(editor.OkBtn->isEnabled());

    // A cancelled browse keeps the name.
    TfrmEditor::SetNextFileName(QString());
    editor.btnXlsFile->click();
    EXPECT_EQ(editor.edXlsFile->text(), chosen);
}

// A host that keeps the addresses it is asked to open instead of starting a browser.
class AddressHost : public testing::AnsweringHost {
public:
    bool OpenAddress(const std::string& address) override {
        opened.push_back(address);
        return true;
    }
    std::vector<std::string> opened;
};

InstallationSettings AboutSettings() {
    InstallationSettings settings;
    settings.ProjectSiteUrl = "https://maker.example";
    settings.BlogUrl = "https://blog.maker.example";
    settings.VideoUrl = "https://video.example/maker";
    settings.Social1Url = "https://social-one.example/maker";
    settings.Social2Url = "social-two.example/maker";
    // The download page lies under the project site, and the two are used separately: the last
    // label shows the site, and a click on it opens this page.
    settings.DownloadPageUrl = "https://maker.example/download/loader";
    settings.SupportMail = "help@maker.example";
    return settings;
}

TEST(AboutBoxTest, ShowsTitleVersionAndAddressesWithoutAnOkButton) {
    TfrmAbout about(AboutSettings());
    // A child widget counts as visible only when its window is shown, so without this call the
    // check on the OK button below would say nothing.
    about.show();
    EXPECT_EQ(about.windowTitle(), QString("О программе"));
    EXPECT_EQ(about.lblTitle->text(), QString(texts::kProgramTitle));
    // The version line has the form "product ( file )", with the spaces inside the brackets; the
    // fallback test below checks the same form.
    EXPECT_EQ(about.lblVersion->text(),
              QString("%1 ( %2 )").arg(version::kProductVersion, version::kFileVersion));
    EXPECT_FALSE(about.OkBtn->isVisible());
    EXPECT_EQ(about.CancelBtn->text(), QString("Закрыть"));
    EXPECT_EQ(about.CancelBtn->toolTip(), QString("Закрыть окно"));
    EXPECT_EQ(about.width(), 565);

    const struct {
        QLabel* label;
        const char* text;
    } labels[] = {
        {about.lblVersionTiltle, "Версия программы:"},
        {about.lblWebTitle, "Официальный сайт проекта:"},
        {about.lblBlog1Title, "Наш блог:"},
        {about.lblSoc1Title, "Наши страницы в соцсетях:"},
        {about.lblEMail, "Вопросы и пожелания направлять по адресу:"},
        {about.lblSiteMy, "Здесь Вы сможете скачать последние обновления:"},
        {about.lblWeb1, "https://maker.example"},
        {about.lblBlog1, "https://blog.maker.example"},
        {about.lblBlog2, "https://video.example/maker"},
        {about.lblSoc1, "https://social-one.example/maker"},
        {about.lblSoc2, "social-two.example/maker"},
        {about.lblMail, "help@maker.example"},
        {about.lblWeb2, "https://maker.example"},
    };
    for (const auto& l : labels) {
        EXPECT_EQ(l.label->text(), QString(l.text)) << l.label->objectName().toStdString();
        // Every row fits inside the window, above the button strip.
        EXPECT_LE(testing::RectIn(about, *l.label).bottom(),
                  testing::RectIn(about, *about.bvlButtons).top());
    }
    // Each title with its value beside it, row under row.
    testing::ExpectLaidOutInOrder(
        about, {about.lblTitle, about.lblVersionTiltle, about.lblVersion, about.lblWebTitle,
                about.lblWeb1, about.lblBlog1Title, about.lblBlog1, about.lblBlog2,
                about.lblSoc1Title, about.lblSoc1, about.lblSoc2, about.lblEMail, about.lblMail,
                about.lblSiteMy, about.lblWeb2, about.CancelBtn});
}

TEST(AboutBoxTest, LinksOpenTheirAddresses) {
    // The host is never passed to the box: being alive is what brings the addresses to it. It is
    // declared before the box and so outlives it.
    AddressHost host;
    TfrmAbout about(AboutSettings());
    about.show();
    const struct {
        LinkLabel* label;
        const char* opened;
    } links[] = {
        {about.lblWeb1, "https://maker.example"},
        {about.lblBlog1, "https://blog.maker.example"},
        {about.lblBlog2, "https://video.example/maker"},
        {about.lblSoc1, "https://social-one.example/maker"},
        {about.lblSoc2, "http://social-two.example/maker"},
        {about.lblMail, "mailto:help@maker.example"},
        // The label names the site; the click goes to the download page under it.
        {about.lblWeb2, "https://maker.example/download/loader"},
    };
    for (const auto& l : links) {
        SCOPED_TRACE(l.label->objectName().toStdString());
        // Cleared for each link, so the comparison with a one-element list shows that a click
        // opens exactly one address.
        host.opened.clear();
        QTest::mouseClick(l.label, Qt::LeftButton);
        EXPECT_EQ(host.opened, std::vector<std::string>{l.opened});
        EXPECT_EQ(l.label->cursor().shape(), Qt::PointingHandCursor);
    }
    // Following a link must not close the box; all the clicks above went to the same open window.
    EXPECT_TRUE(about.isVisible());
}

TEST(AboutBoxTest, EscapeAndCloseButtonBothCloseIt) {
    // Each way of closing gets its own box, since the previous one is already closed. Both must
    // hide the window and end with the rejected result.
    const struct {
        const char* what;
        void (*close)(TfrmAbout&);
    } ways[] = {
        {"Esc",
         [](TfrmAbout& about) {
             QTest::keyClick(&about, Qt::Key_Escape);
         }},
        {"Закрыть",
         [](TfrmAbout& about) {
             about.CancelBtn->click();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        TfrmAbout about(AboutSettings());
        about.show();
        // Makes sure the box was open, otherwise finding it hidden afterwards would prove nothing
        // about the way it was closed.
        ASSERT_TRUE(about.isVisible());
        way.close(about);
        EXPECT_FALSE(about.isVisible());
        EXPECT_EQ(about.result(), QDialog::Rejected);
    }
}

TEST(AboutBoxTest, VersionFallsBackToTheNumbersForAMissingString) {
    const struct {
        const char* product;
        const char* file;
        const char* expected;
    } cases[] = {
        {"1.0.4", "1.0.4.6", "1.0.4 ( 1.0.4.6 )"},
        {"", "1.0.4.6", "2.3.4.5 ( 1.0.4.6 )"},
        {"1.0.4", "", "1.0.4 ( 2.3.4.5 )"},
        {"", "", "2.3.4.5 ( 2.3.4.5 )"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AboutVersionText(c.product, c.file, 2, 3, 4, 5), c.expected);
}

} // namespace
} // namespace belvora
