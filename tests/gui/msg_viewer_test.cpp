// The message viewer through the Qt host: real widgets on the offscreen platform, messages
// sent as the core sends them.
#include "support/gui/form_msg_viewer.h"
#include "support/gui/qt_ui_host.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace belvora {
namespace {

// Colours are written 0xRRGGBB: the style test turns them into a QColor through QRgb, so 0x800000
// must come back as red 128, green 0, blue 0.
constexpr std::uint32_t kWarningColour = 0x800000;
constexpr std::uint32_t kStopColour = 0xFF0000;
constexpr std::uint32_t kInfoColour = 0x008000;
constexpr std::uint32_t kNavy = 0x000080;

// Installs a host of its own for each test, so the free functions such as ShowViewerMessage and
// BeginWait act on real widgets, and puts back the earlier host afterwards. Viewers are opened by
// messages or by the menu call, not by the fixture.
class MsgViewerTest : public ::testing::Test {
protected:
    MsgViewerTest() : previous_(CurrentUiHost()) { SetUiHost(&host); }
    ~MsgViewerTest() override {
        // A failed ASSERT leaves a test at once, possibly between BeginWait and EndWait. Levels
        // still open are ended here, while this fixture's host is still installed, so that the
        // next test does not start busy.
        while (!IsNotBusy())
            EndWait();
        // Members are destroyed after this body, so the installed pointer has to move off host
        // here, before host goes.
        SetUiHost(previous_);
    }

    // The open viewer after a message; fails the test when there is none.
    TFormMsgViewer& Viewer() {
        // The host is asked at each call, so after a close and a reopen this gives the new window.
        // A test that compares windows must keep the address itself.
        TFormMsgViewer* viewer = host.MsgViewer();
        EXPECT_NE(viewer, nullptr);
        return *viewer;
    }

    // A closed viewer is deleted through a deferred-delete event, which processEvents does not
    // deliver at this level. Sending those events by hand makes the deletion happen now; pointers
    // to a closed viewer are dangling afterwards.
    static void DeleteClosedWindows() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Counts hidden windows too, so a viewer that was closed but not yet deleted still adds one.
    // Call DeleteClosedWindows first when only open ones should count.
    static int ViewersAlive() {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += dynamic_cast<TFormMsgViewer*>(widget) != nullptr ? 1 : 0;
        return count;
    }

    QtUiHost host;

private:
    // Not owned; held just to be installed again by the destructor.
    UiHost* previous_;
};

// One run of characters of the list with the look it was written in.
struct TextRun {
    QString text;
    QColor colour;
    bool bold;
    bool italic;
    bool underline;
    bool strikeOut;
};

// A fragment is a stretch of characters with one format inside one block, so a line in a single
// style gives one run and a change of style starts another. An empty line has no fragments and
// adds nothing.
std::vector<TextRun> Runs(const QTextDocument& document) {
    std::vector<TextRun> runs;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // A fragment written without a foreground reads as black here, because that is the
            // colour of a default brush.
            const QTextCharFormat format = fragment.charFormat();
            runs.push_back({fragment.text(), format.foreground().color(),
                            format.fontWeight() == QFont::Bold, format.fontItalic(),
                            format.fontUnderline(), format.fontStrikeOut()});
        }
    }
    return runs;
}

TEST_F(MsgViewerTest, TwoWarningsAreSeparatedByOneEmptyLineAndCounted) {
    EXPECT_EQ(host.MsgViewer(), nullptr);
    ShowViewerMessage("",
                      "[01.02.2026 10:00:00] Предупреждение при выполнении операции "
                      "\"Копирование\":\r\nФайл занят!",
                      kWarningColour, 0);
    // Kept so that the address can be compared after the second message, which must reuse this
    // window.
    TFormMsgViewer* first = host.MsgViewer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->CountText(), QString("Всего сообщений: 1"));
    ShowViewerMessage("",
                      "[01.02.2026 10:00:05] Предупреждение при выполнении операции "
                      "\"Удаление\":\r\nНет доступа!",
                      kWarningColour, 0);

    TFormMsgViewer& viewer = Viewer();
    EXPECT_EQ(&viewer, first) << "a second viewer was opened";
    EXPECT_EQ(ViewersAlive(), 1);
    // Each "\r\n" counts as one line break. Two messages of two lines plus the empty line between
    // them make five lines, and no break follows the last one.
    EXPECT_EQ(viewer.MsgList->toPlainText(),
              QString("[01.02.2026 10:00:00] Предупреждение при выполнении операции "
                      "\"Копирование\":\nФайл занят!\n\n"
                      "[01.02.2026 10:00:05] Предупреждение при выполнении операции "
                      "\"Удаление\":\nНет доступа!"));
    // Messages are counted, not lines: 2 here, although the list holds five lines.
    EXPECT_EQ(viewer.MessageCount(), 2);
    EXPECT_EQ(viewer.CountText(), QString("Всего сообщений: 2"));
    // statusBar() creates a bar when the window has none, so this equality shows that the field is
    // the bar the window really uses.
    EXPECT_EQ(viewer.StatusBar, viewer.statusBar());

    // The window as it opens: caption, size, never kept on top (a box opened after it must
    // stand over it), shown; the list read-only and unwrapped.
    EXPECT_EQ(viewer.windowTitle(), QString("Сообщения"));
    EXPECT_EQ(viewer.size(), QSize(524, 375));
    EXPECT_FALSE(viewer.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(viewer.isVisible());
    EXPECT_FALSE(viewer.testAttribute(Qt::WA_QuitOnClose))
        << "an open viewer would keep the program running after its main window closed";
    EXPECT_EQ(viewer.font(), QApplication::font("QMenu"));
    EXPECT_EQ(viewer.centralWidget(), viewer.MsgList);
    EXPECT_TRUE(viewer.MsgList->isReadOnly());
    EXPECT_EQ(viewer.MsgList->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_EQ(viewer.MsgList->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(viewer.MsgList->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(viewer.MsgList->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The caret waits at the start with nothing selected.
    EXPECT_FALSE(viewer.MsgList->textCursor().hasSelection());
    EXPECT_TRUE(viewer.MsgList->textCursor().atStart());
}

// Lines far wider and more of them than the window: it opens at the first line's start.
std::string LongMessage(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += (i > 0 ? "\r\n" : "") + std::string(40, 'x') + " строка " + std::to_string(i) +
                " " + std::string(300, 'y');
    return text;
}

void ExpectScrolledToTheStart(TFormMsgViewer& viewer) {
    // Layout and scroll ranges settle in the event loop; read before that, the bars could still
    // show values from before the text was laid out.
    QApplication::processEvents();
    EXPECT_TRUE(viewer.MsgList->textCursor().atStart());
    // A bar without a range stands at 0 whatever the viewer does, so the maximum is checked first
    // to give the check of the value a meaning.
    EXPECT_GT(viewer.MsgList->horizontalScrollBar()->maximum(), 0) << "no long line to scroll";
    EXPECT_EQ(viewer.MsgList->horizontalScrollBar()->value(), 0);
    EXPECT_GT(viewer.MsgList->verticalScrollBar()->maximum(), 0) << "too few lines to scroll";
    EXPECT_EQ(viewer.MsgList->verticalScrollBar()->value(), 0);
}

TEST_F(MsgViewerTest, OpensScrolledToTheStartAndAnOpenOneStaysWhereTheUserLeftIt) {
    ShowViewerMessage("", LongMessage(40), kWarningColour, 0);
    TFormMsgViewer& viewer = Viewer();
    ExpectScrolledToTheStart(viewer);
    // A place that is neither the start nor the end: a jump to the top or to the newly added text
    // would both change it.
    viewer.MsgList->verticalScrollBar()->setValue(5);
    ShowViewerMessage("", LongMessage(3), kStopColour, 0);
    QApplication::processEvents();
    EXPECT_EQ(viewer.MsgList->verticalScrollBar()->value(), 5);
    viewer.CloseMsgs->trigger();
}

// Справка → Журнал операций: the open viewer, or after it was closed a fresh one with the
// run's messages so far, at their start.
TEST_F(MsgViewerTest, TheMenuOpensTheRunsMessagesFromTheStart) {
    QMainWindow main;
    host.SetMainWindow(&main);
    main.show();
    host.OpenMsgViewer();
    // Valid only until DeleteClosedWindows below; the next message opens another window.
    TFormMsgViewer* empty = &Viewer();
    EXPECT_EQ(empty->MessageCount(), 0);
    EXPECT_TRUE(empty->isVisible());
    empty->CloseMsgs->trigger();
    DeleteClosedWindows();

    ShowViewerMessage("", LongMessage(30), kWarningColour, 0);
    ShowViewerMessage("", "второе", kStopColour, 1);
    TFormMsgViewer* first = &Viewer();
    host.OpenMsgViewer();
    // The second message went to the window the first one opened, and the menu call neither
    // replaces nor refills it.
    EXPECT_EQ(&Viewer(), first) << "an open viewer is brought up as it is";
    first->CloseMsgs->trigger();
    DeleteClosedWindows();
    EXPECT_EQ(host.MsgViewer(), nullptr);

    host.OpenMsgViewer();
    TFormMsgViewer& reopened = Viewer();
    // Both messages come back although their window was deleted, so the record outlives the
    // viewer. This differs from a viewer opened by a message after a close, which shows that
    // message alone, as the busy test below checks.
    EXPECT_EQ(reopened.MessageCount(), 2);
    EXPECT_TRUE(reopened.MsgList->toPlainText().endsWith("\n\nвторое"));
    // As a child of main the viewer would be deleted along with it, so it is closed and deleted
    // while main still exists.
    EXPECT_EQ(reopened.parentWidget(), &main);
    EXPECT_TRUE(reopened.isVisible());
    ExpectScrolledToTheStart(reopened);
    reopened.CloseMsgs->trigger();
    DeleteClosedWindows();
    // main is local and is destroyed before the fixture's host, so the host has to let go of it
    // first.
    host.SetMainWindow(nullptr);
}

// The viewer belongs to the main window, and a message that comes while a box waits for its
// answer does not put the viewer over the box: it shows once the box has gone.
TEST_F(MsgViewerTest, AMessageDuringAModalBoxWaitsForTheBoxToGo) {
    QMainWindow main;
    host.SetMainWindow(&main);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QMessageBox box(QMessageBox::Critical, "Ошибка", "Не удалось установить обновление",
                    QMessageBox::Ok, &main);
    // The expectations below run inside the timer's callback; this flag proves after exec() that
    // its end was reached.
    bool checked = false;
    // exec() blocks in its own event loop. A zero timer set beforehand fires inside that loop,
    // which lets the test act while the box is open.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
        ShowViewerMessage("", "подробности ошибки", kStopColour, 0);
        // The viewer is created as soon as the message comes, and just its showing is put off.
        // That is why it can be examined here while still hidden.
        TFormMsgViewer& viewer = Viewer();
        EXPECT_EQ(viewer.parentWidget(), &main);
        EXPECT_FALSE(viewer.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // A while of the box's own event loop: the viewer stays hidden behind it.
        QTest::qWait(300);
        EXPECT_FALSE(viewer.isVisible());
        EXPECT_EQ(QApplication::activeWindow(), &box);
        checked = true;
        // Ends exec(), so the test goes on below.
        box.accept();
    });
    box.exec();
    EXPECT_TRUE(checked);
    TFormMsgViewer& viewer = Viewer();
    // Showing needs the event loop to run after the box has closed. The wait returns as soon as
    // the viewer is visible; 10000 ms is merely the limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer.isVisible(); }, 10000));
    EXPECT_EQ(viewer.MsgList->toPlainText(), QString("подробности ошибки"));

    // An open viewer is not brought over a box either; it stays shown where it is.
    QMessageBox second(QMessageBox::Question, "Вопрос", "Повторить?", QMessageBox::Yes, &main);
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowActive(&second));
        ShowViewerMessage("", "ещё", kStopColour, 0);
        QApplication::processEvents();
        EXPECT_TRUE(viewer.isVisible());
        EXPECT_EQ(QApplication::activeWindow(), &second);
        second.accept();
    });
    second.exec();
    viewer.CloseMsgs->trigger();
    DeleteClosedWindows();
    host.SetMainWindow(nullptr);
}

TEST_F(MsgViewerTest, EachMessageKeepsItsColourAndFontStyleAndShowsMarkupAsWritten) {
    const struct {
        const char* text;
        std::uint32_t colour;
        std::uint8_t style;
    } cases[] = {
        {"предупреждение", kWarningColour, 0},
        {"стоп", kStopColour, font_style::kBold},
        {"<b>не разметка</b>", kInfoColour, font_style::kItalic | font_style::kUnderline},
        {"зачёркнуто", kNavy, font_style::kStrikeOut},
        {"обычный", 0x000000, 0},
    };
    // The messages go into one viewer, one after another, so a style that leaked into the next
    // message would show. The plain black one comes last, straight after the struck-out one.
    for (const auto& c : cases)
        ShowViewerMessage("", c.text, c.colour, c.style);

    std::vector<TextRun> messages;
    for (const TextRun& run : Runs(*Viewer().MsgList->document())) {
        if (!run.text.isEmpty())
            messages.push_back(run);
    }
    // One run per message: a text split into two formats or merged with its neighbour would change
    // the number. It must be an ASSERT, since the loop below uses the same index for cases.
    ASSERT_EQ(messages.size(), std::size(cases));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.text);
        // For the third case the tags must come back as characters. Read as markup, "<b>" would
        // vanish from the text and the run would turn bold, which the case does not ask for.
        EXPECT_EQ(messages[i].text, QString(c.text));
        EXPECT_EQ(messages[i].colour, QColor(QRgb(c.colour)));
        EXPECT_EQ(messages[i].bold, (c.style & font_style::kBold) != 0);
        EXPECT_EQ(messages[i].italic, (c.style & font_style::kItalic) != 0);
        EXPECT_EQ(messages[i].underline, (c.style & font_style::kUnderline) != 0);
        EXPECT_EQ(messages[i].strikeOut, (c.style & font_style::kStrikeOut) != 0);
    }
    EXPECT_EQ(Viewer().MessageCount(), int(std::size(cases)));
}

TEST_F(MsgViewerTest, ABlankTextAddsNothingAndIsNotCountedButShowsTheWindow) {
    // Control characters count as blank just as spaces and line breaks do, hence the last entry.
    const std::string blanks[] = {"", " ", "\r\n", " \t\r\n ", "\x01\x1f"};
    // The passes share one viewer, so each one also shows that the earlier blanks left nothing
    // behind.
    for (const std::string& blank : blanks) {
        SCOPED_TRACE(testing::PrintToString(blank));
        ShowViewerMessage("", blank, kWarningColour, 0);
        EXPECT_TRUE(Viewer().isVisible());
        EXPECT_TRUE(Viewer().MsgList->document()->isEmpty());
        EXPECT_EQ(Viewer().CountText(), QString("Всего сообщений: 0"));
    }

    // Blanks around a real text are kept as written; blanks after it add no lines.
    ShowViewerMessage("", "  отступ", kWarningColour, 0);
    // A separator for a blank message would already show here as extra lines after the real text.
    for (const std::string& blank : blanks)
        ShowViewerMessage("", blank, kWarningColour, 0);
    EXPECT_EQ(Viewer().MsgList->toPlainText(), QString("  отступ"));
    EXPECT_EQ(Viewer().CountText(), QString("Всего сообщений: 1"));
}

// An empty caption means "leave the title alone": the default stays after the first message, and
// the title set by the second survives the third.
TEST_F(MsgViewerTest, ACaptionIsSetWhenGivenAndKeptWhenNot) {
    ShowViewerMessage("", "первое", kWarningColour, 0);
    EXPECT_EQ(Viewer().windowTitle(), QString("Сообщения"));
    ShowViewerMessage("Обновление программы", "второе", kWarningColour, 0);
    EXPECT_EQ(Viewer().windowTitle(), QString("Обновление программы"));
    ShowViewerMessage("", "третье", kWarningColour, 0);
    EXPECT_EQ(Viewer().windowTitle(), QString("Обновление программы"));
}

TEST_F(MsgViewerTest, CommandsMenusHintsAndShortcuts) {
    ShowViewerMessage("", "первая строка\r\nвторая строка", kWarningColour, 0);
    TFormMsgViewer& viewer = Viewer();
    const struct {
        QAction* action;
        const char* caption;
        const char* hint;
        QKeySequence shortcut;
    } cases[] = {
        {viewer.CloseMsgs, "Закрыть", "Закрыть окно", QKeySequence(Qt::CTRL | Qt::Key_F4)},
        {viewer.EditCopy, "Копировать", "Копировать выделенный фрагмент в бувер обмена",
         QKeySequence(Qt::CTRL | Qt::Key_Insert)},
        {viewer.EditSelectAll, "Выделить все", "Выделить весь текст",
         QKeySequence(Qt::CTRL | Qt::Key_A)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(c.action->text(), QString(c.caption));
        EXPECT_EQ(c.action->toolTip(), QString(c.hint));
        EXPECT_EQ(c.action->statusTip(), QString(c.hint));
        EXPECT_EQ(c.action->shortcut(), c.shortcut);
    }
    // The actions sit directly in the menu bar, without submenus. The context menu uses the same
    // objects, so enabling or disabling one changes it in both places.
    EXPECT_EQ(viewer.menuBar()->actions(),
              QList<QAction*>({viewer.EditSelectAll, viewer.EditCopy, viewer.CloseMsgs}));
    EXPECT_EQ(viewer.PopupMenu->actions(),
              QList<QAction*>({viewer.EditCopy, viewer.EditSelectAll}));
    // With this policy the list asks for a menu by signal instead of opening the standard one of
    // the text widget.
    EXPECT_EQ(viewer.MsgList->contextMenuPolicy(), Qt::CustomContextMenu);

    // Copy needs a selection; select all makes one and copy takes every line.
    EXPECT_FALSE(viewer.EditCopy->isEnabled());
    EXPECT_TRUE(viewer.EditSelectAll->isEnabled());
    viewer.EditSelectAll->trigger();
    EXPECT_TRUE(viewer.EditCopy->isEnabled());
    // Emptied first, so that text left from elsewhere cannot pass for a successful copy.
    QApplication::clipboard()->clear();
    viewer.EditCopy->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QString("первая строка\nвторая строка"));

    // A hint shown in the status bar does not wipe the count.
    viewer.StatusBar->showMessage(viewer.CloseMsgs->statusTip());
    viewer.StatusBar->clearMessage();
    EXPECT_EQ(viewer.CountText(), QString("Всего сообщений: 1"));
    // A status bar hides its ordinary widgets while a temporary message is shown, so the label
    // must be back once the message is cleared.
    EXPECT_TRUE(viewer.StatusLabel->isVisibleTo(&viewer));
}

TEST_F(MsgViewerTest, CloseIsRefusedWhileBusyThenOpensAFreshEmptyViewer) {
    // The caption of its own lets the end of the test see that a fresh viewer starts with the
    // default title and does not inherit this one.
    ShowViewerMessage("Своя подпись", "старое сообщение", kWarningColour, 0);
    TFormMsgViewer* viewer = &Viewer();
    EXPECT_TRUE(viewer->CloseMsgs->isEnabled());

    // Matched by EndWait further down; if an ASSERT leaves the test in between, the fixture's
    // destructor ends the wait.
    BeginWait();
    // The command follows the busy level by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer->CloseMsgs->isEnabled(); }, 5000));
    // A shortcut works only in the active window. Without this the key press below would do
    // nothing and the refusal would prove nothing.
    viewer->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer));
    QTest::keyClick(viewer, Qt::Key_F4, Qt::ControlModifier);
    // Neither the shortcut nor trigger() does anything on a disabled action, so these two attempts
    // stop before they reach the command's own code.
    viewer->CloseMsgs->trigger();
    EXPECT_EQ(host.MsgViewer(), viewer) << "closed while busy";
    EXPECT_TRUE(viewer->isVisible());

    // Enabled a moment too early, the command checks again before it closes.
    viewer->CloseMsgs->setEnabled(true);
    // No events run between the enabling and this call, so the command cannot be disabled again in
    // time and its own busy check has to refuse.
    viewer->CloseMsgs->trigger();
    EXPECT_EQ(host.MsgViewer(), viewer) << "closed while busy";

    EndWait();
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->CloseMsgs->isEnabled(); }, 5000));
    QTest::keyClick(viewer, Qt::Key_F4, Qt::ControlModifier);
    // The host forgets the viewer at the close itself, before the window is deleted.
    EXPECT_EQ(host.MsgViewer(), nullptr);

    // A message between the close and the deletion already goes to a fresh window.
    ShowViewerMessage("", "новое сообщение", kStopColour, 0);
    TFormMsgViewer& fresh = Viewer();
    // The old window still exists at this point, so the two addresses cannot be equal by reuse of
    // its memory.
    EXPECT_NE(&fresh, viewer);
    EXPECT_EQ(fresh.MsgList->toPlainText(), QString("новое сообщение"));
    EXPECT_EQ(fresh.CountText(), QString("Всего сообщений: 1"));
    EXPECT_EQ(fresh.windowTitle(), QString("Сообщения"));
    DeleteClosedWindows();
    // The closed window is gone and the fresh one is untouched by the late deletion.
    EXPECT_EQ(ViewersAlive(), 1);

    fresh.CloseMsgs->trigger();
    DeleteClosedWindows();
    EXPECT_EQ(ViewersAlive(), 0);
}

TEST_F(MsgViewerTest, AViewerStillOpenAtTheEndGoesWithTheHost) {
    // Becomes null by itself when the viewer is destroyed. It is declared outside the block so
    // that it can be read after the host has gone.
    QPointer<TFormMsgViewer> viewer;
    {
        QtUiHost other;
        SetUiHost(&other);
        ShowViewerMessage("", "сообщение", kWarningColour, 0);
        viewer = other.MsgViewer();
        // Without this the null check at the end would also pass if no viewer had ever opened.
        ASSERT_FALSE(viewer.isNull());
    }
    // No deferred events are sent here: the viewer must be gone as soon as the host's destructor
    // has finished.
    EXPECT_TRUE(viewer.isNull());
    EXPECT_EQ(ViewersAlive(), 0);
}

} // namespace
} // namespace belvora
