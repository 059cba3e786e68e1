// The Qt host of the user-interface port: real message boxes answered from the keyboard, the
// busy cursor, the status line of a real window and the please-wait window.
#include "app/application_setup.h"
#include "app/frm_belvora.h"
#include "support/gui/qt_ui_host.h"
#include "support/program_folder.h"
#include "support/ui_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace belvora {
namespace {

// The decoding is checked as plain data, with no box opened. In these rows the close answer is the
// last button: a Yes/No box starts on kIdYes but closes as kIdNo, and the third style value moves
// the default to kIdNo as well.
TEST(MessageBoxStyle, DecodesIconButtonsDefaultAndCloseAnswer) {
    const struct {
        BoxStyle style;
        QMessageBox::Icon icon;
        std::vector<int> buttons;
        int defaultButton;
        int escapeButton;
    } cases[] = {
        {{BoxButtons::Ok, BoxIcon::Stop}, QMessageBox::Critical, {kIdOk}, kIdOk, kIdOk},
        {{BoxButtons::Ok, BoxIcon::Information}, QMessageBox::Information, {kIdOk}, kIdOk, kIdOk},
        {{BoxButtons::Ok, BoxIcon::Exclamation}, QMessageBox::Warning, {kIdOk}, kIdOk, kIdOk},
        {{BoxButtons::Ok, BoxIcon::None}, QMessageBox::NoIcon, {kIdOk}, kIdOk, kIdOk},
        {{BoxButtons::YesNo, BoxIcon::Stop}, QMessageBox::Critical, {kIdYes, kIdNo}, kIdYes, kIdNo},
        {{BoxButtons::YesNo, BoxIcon::Question, true},
         QMessageBox::Question,
         {kIdYes, kIdNo},
         kIdNo,
         kIdNo},
        // An OK box has no second button to make the default.
        {{BoxButtons::Ok, BoxIcon::Question, true}, QMessageBox::Question, {kIdOk}, kIdOk, kIdOk},
    };
    for (const auto& c : cases) {
        // The checks below don't stop the loop when they fail, so the trace is what tells which
        // row a failure belongs to.
        SCOPED_TRACE(::testing::PrintToString(c.style));
        const MessageBoxLayout layout = DecodeMessageBoxStyle(c.style);
        EXPECT_EQ(layout.icon, c.icon);
        // Comparing vectors checks the order too: kIdYes has to come before kIdNo.
        EXPECT_EQ(layout.buttons, c.buttons);
        EXPECT_EQ(layout.defaultButton, c.defaultButton);
        EXPECT_EQ(layout.escapeButton, c.escapeButton);
    }
}

// Makes a real QtUiHost the current host for one test, so that free functions such as BeginWait
// and ShowWaitWindow reach it, and puts the former host back afterwards.
class QtHostTest : public ::testing::Test {
protected:
    // The former host is read in the initialiser list, before the body replaces it; the other way
    // round the fixture would restore its own host.
    QtHostTest() : previous_(CurrentUiHost()) { SetUiHost(&host); }
    // The order matters: busy levels and the wait window are ended while this host is still
    // current, and the former host returns before the member host is destroyed, so the current
    // pointer never dangles.
    ~QtHostTest() override {
        // A test that stops early can leave busy levels open, and an override cursor belongs to
        // the whole application, so it would carry over into later tests.
        while (!IsNotBusy())
            EndWait();
        // Also runs when no wait window is open, as after a test that closed its own.
        CloseWaitWindow();
        SetUiHost(previous_);
    }

    QtUiHost host;

private:
    // Borrowed, not owned: it is only handed back to SetUiHost.
    UiHost* previous_;
};

// Values copied out while the box is open, so that the test can check them once ShowMessageBox has
// returned.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttonCount = 0;
    Qt::TextFormat format = Qt::AutoText;
};

// Presses a key in the box that is about to open, once it is up.
void PressInNextBox(Qt::Key key, BoxSeen& seen) {
    // Must be queued before ShowMessageBox, which blocks: the zero timer then fires inside the
    // box's own event loop. The key is captured by value but seen by reference, so seen has to
    // outlive the timer.
    QTimer::singleShot(0, [key, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failure leaves only this lambda, not the test; seen then keeps its defaults.
        ASSERT_NE(box, nullptr);
        // Copied before the key press, because the key closes the box.
        seen = {box->windowTitle(), box->text(), box->icon(),
                static_cast<int>(box->buttons().size()), box->textFormat()};
        QTest::keyClick(box, key);
    });
}

TEST_F(QtHostTest, RealBoxesAnswerEnterWithTheDefaultAndEscapeWithTheCloseAnswer) {
    const struct {
        const char* what;
        BoxStyle style;
        Qt::Key key;
        int expected;
    } cases[] = {
        {"error, Enter", {BoxButtons::Ok, BoxIcon::Stop}, Qt::Key_Return, kIdOk},
        {"error, Escape", {BoxButtons::Ok, BoxIcon::Stop}, Qt::Key_Escape, kIdOk},
        {"warning question, Enter", {BoxButtons::YesNo, BoxIcon::Stop}, Qt::Key_Return, kIdYes},
        {"warning question, Escape", {BoxButtons::YesNo, BoxIcon::Stop}, Qt::Key_Escape, kIdNo},
        {"question with No as default, Enter",
         {BoxButtons::YesNo, BoxIcon::Question, true},
         Qt::Key_Return,
         kIdNo},
        {"question with No as default, Escape",
         {BoxButtons::YesNo, BoxIcon::Question, true},
         Qt::Key_Escape,
         kIdNo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BoxSeen seen;
        PressInNextBox(c.key, seen);
        // The text mixes line ends: each lone \r becomes one line break and the pair \r\n also
        // becomes one, so \r\r leaves an empty line between the first two words.
        EXPECT_EQ(host.ShowMessageBox({"Заголовок", "Первая\r\rвторая\r\nтретья", c.style}),
                  c.expected);
        EXPECT_EQ(seen.title, QString("Заголовок"));
        EXPECT_EQ(seen.text, QString("Первая\n\nвторая\nтретья"));
        EXPECT_EQ(seen.icon, DecodeMessageBoxStyle(c.style).icon);
        EXPECT_EQ(seen.buttonCount, int(DecodeMessageBoxStyle(c.style).buttons.size()));
        // Messages quote pages and file names: "<b>" must show as written.
        EXPECT_EQ(seen.format, Qt::PlainText);
    }
}

TEST_F(QtHostTest, NestedBusyLevelsShowOneHourglassUntilTheLastEnds) {
    // Qt returns a null pointer when no override cursor is set; nullopt keeps that apart from any
    // real shape.
    auto cursorShape = [] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return cursor ? std::optional(cursor->shape()) : std::nullopt;
    };
    // The level goes 1, 2, 1, 0: the hourglass has to survive the first EndWait and go with the
    // second.
    BeginWait();
    BeginWait();
    EXPECT_EQ(cursorShape(), Qt::WaitCursor);
    EndWait();
    EXPECT_EQ(cursorShape(), Qt::WaitCursor);
    EndWait();
    EXPECT_EQ(cursorShape(), std::nullopt);
    EndWait(); // a surplus end leaves the cursor alone
    EXPECT_EQ(cursorShape(), std::nullopt);
}

TEST_F(QtHostTest, StatusTextGoesToTheMainWindowsStatusBar) {
    TfrmBelvora window;
    // Keeps the window's start-up timer from firing during this test.
    window.InitTimer->stop();
    // The test never hands the window to the host, so this confirms the host has found it before
    // any status text is sent.
    ASSERT_EQ(host.MainWindow(), &window);
    SetStatusText("Загрузка...");
    EXPECT_EQ(window.StatusBar->currentMessage(), QString("Загрузка..."));
    SetStatusText("");
    EXPECT_EQ(window.StatusBar->currentMessage(), QString());
}

// A display name would be appended by the platform to every window title ("Ошибка — ...").
TEST(ApplicationSetup, LeavesCaptionsAsTheProgramWritesThem) {
    ConfigureApplication();
    // Qt returns the application name while no display name is set, so equality is what an unset
    // display name gives.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    EXPECT_EQ(QGuiApplication::applicationName(), QString(kProgramBaseName));
}

// Qt's own texts read in Russian: the standard buttons and the names of keys in shortcuts.
TEST(ApplicationSetup, QtsOwnTextsAreRussian) {
    // Has to come before the box is made, since its standard buttons take their texts on creation.
    if (!LoadQtTranslations())
        GTEST_SKIP() << "Qt's translations (qt6-translations-l10n) are not installed";
    QMessageBox box(QMessageBox::Question, "Вопрос", "Да или нет?",
                    QMessageBox::Yes | QMessageBox::No);
    // The ampersand only marks the mnemonic letter, so it is removed before comparing.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QString("Да"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QString("Нет"));
    // The edit command's shortcut (the main window's layout test checks it is this one) as
    // its menu item shows it.
    const QString shortcut =
        QKeySequence(Qt::CTRL | Qt::Key_Enter).toString(QKeySequence::NativeText);
    EXPECT_FALSE(shortcut.contains("Return")) << shortcut.toStdString();
}

// The cases share one window, so each also checks that text and geometry are renewed after the
// case before it.
TEST_F(QtHostTest, WaitWindowIsOneCentredBoxWithItsLabelCentredVertically) {
    const QString longText = QString("Очень длинное сообщение о ходе работы. ").repeated(12);
    const struct {
        const char* what;
        QString text;
        bool cut;
        QString shown = {}; // when the label shows other than the text
    } cases[] = {
        {"one line", "Подождите...", false},
        {"two lines",
         "Загрузка тиражей лотереи \"Гослото «5 из 36»\": тиражи 1001 - 1050 из "
         "архива оператора",
         false},
        {"more than fits", longText, true},
        {"an empty line between", "Загрузка данных для \"Рапидо\"...\r\rтиражи с 1 по 50", false,
         "Загрузка данных для \"Рапидо\"...\n\nтиражи с 1 по 50"},
        {"markup", "<b>Лист</b>", false},
    };
    const TFormWait* first = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ShowWaitWindow(c.text.toStdString());
        const TFormWait* form = host.WaitWindow();
        ASSERT_NE(form, nullptr);
        if (first == nullptr)
            first = form;
        // The pointer kept from the first case shows that later calls reuse the window.
        EXPECT_EQ(form, first) << "a second window was made";
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(form->windowFlags().testFlag(Qt::FramelessWindowHint));
        EXPECT_EQ(form->size(), QSize(355, 77));
        EXPECT_EQ(form->InfoPanel->geometry(), QRect(0, 0, 355, 77));

        const QRect label = form->InfoLabel->geometry();
        EXPECT_EQ(form->InfoLabel->text(), c.shown.isEmpty() ? c.text : c.shown);
        EXPECT_EQ(form->InfoLabel->textFormat(), Qt::PlainText);
        EXPECT_TRUE(form->InfoLabel->wordWrap());
        EXPECT_EQ(label.left(), 4);
        EXPECT_EQ(label.width(), 346);
        EXPECT_GE(label.height(), 10);
        EXPECT_LE(label.height(), 53);
        // Integer division rounds down: a label 53 high starts at 12, one 20 high at 28.
        EXPECT_EQ(label.top(), (77 - label.height()) / 2);
        // Text that doesn't fit stops at the greatest height, 53; other text must get at least the
        // height its wrapped lines need at width 346.
        if (c.cut)
            EXPECT_EQ(label.height(), 53);
        else
            EXPECT_GE(label.height(), form->InfoLabel->heightForWidth(346));
    }
    // The window from the last case is still open, and its text is replaced in place.
    UpdateWaitWindow("Готово");
    EXPECT_EQ(host.WaitWindow()->InfoLabel->text(), QString("Готово"));

    CloseWaitWindow();
    EXPECT_EQ(host.WaitWindow(), nullptr);
    // Qt lists hidden top-level widgets too, so the form must be destroyed, not just hidden, and
    // at once, as no events are processed in between.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<TFormWait*>(widget), nullptr);
}

} // namespace
} // namespace belvora
