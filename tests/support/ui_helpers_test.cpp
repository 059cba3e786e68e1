// Busy level, pause, message boxes and the please-wait window through a scripted host.
#include "scripted_ui_host.h"
#include "settings_override.h"
#include "support/ui_helpers.h"

#include <gtest/gtest.h>

namespace belvora {
namespace {

class UiHelpersTest : public ::testing::Test {
protected:
    // The busy level and the wait window outlive a single test, so whatever a test leaves open is
    // undone here. This runs before the members are destroyed, while the scripted host can still
    // take the calls. Closing with no window open does nothing.
    void TearDown() override {
        while (!IsNotBusy())
            EndWait();
        CloseWaitWindow();
    }
    belvora::testing::SettingsOverride settings;
    belvora::testing::ScriptedUiHost host;
};

// The level goes 1, 2, 1, 0, and the cursor returns to the default at 0, not at the first EndWait.
TEST_F(UiHelpersTest, NestedBusyLevelsKeepTheHourGlassUntilTheLastEnds) {
    BeginWait();
    BeginWait();
    EndWait();
    EXPECT_FALSE(IsNotBusy());
    EXPECT_EQ(host.cursor, UiCursor::HourGlass);
    EndWait();
    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(host.cursor, UiCursor::Default);
}

TEST_F(UiHelpersTest, SurplusEndWaitOnlyResetsTheCursor) {
    host.cursor = UiCursor::HourGlass;
    EndWait();
    EXPECT_TRUE(IsNotBusy());
    EXPECT_EQ(host.cursor, UiCursor::Default);
    BeginWait(); // the level did not go below zero: one BeginWait makes it busy again
    EXPECT_FALSE(IsNotBusy());
}

TEST_F(UiHelpersTest, StatusTextReachesTheHostAndPumpsMessages) {
    SetStatusText("Инициализация...");
    ASSERT_EQ(host.statusTexts.size(), 1u);
    EXPECT_EQ(host.statusTexts[0], "Инициализация...");
    EXPECT_EQ(host.processed, 1);
}

// Delay pumps messages at least once, then compares the elapsed ticks with the request. For 35 ms
// from 1000 the readings 1010, 1020 and 1030 are too early and 1040 ends it, giving 4 pumps. A
// reading below the start also ends the wait, here after 20 of 1000 ms, so a wrapped counter cuts
// a delay short.
TEST_F(UiHelpersTest, DelayWaitsForTheTicksAndStopsAtAWrap) {
    struct Case {
        std::uint32_t start;
        std::uint32_t step;
        std::uint32_t ms;
        int expectedPumps;
    };
    const Case cases[] = {
        {1000, 10, 0, 1},          // zero: one round of messages
        {1000, 10, 35, 4},         // 1010, 1020, 1030, 1040
        {0xFFFFFFF0u, 10, 1000, 2} // 0xFFFFFFFA, then the counter wraps to 4
    };
    for (const auto& c : cases) {
        std::uint32_t now = c.start;
        bool first = true;
        settings.TickSource([&] {
            // The first reading returns the start unchanged; later ones advance by the step, so
            // the clock moves only when Delay looks at it.
            if (first) {
                first = false;
                return now;
            }
            now += c.step;
            return now;
        });
        host.processed = 0;
        Delay(c.ms);
        EXPECT_EQ(host.processed, c.expectedPumps) << "start " << c.start << " ms " << c.ms;
    }
}

TEST_F(UiHelpersTest, MessageBoxesCarryTheirCaptionsAndStyles) {
    struct Case {
        int (*show)(const std::string&);
        const char* caption;
        BoxStyle style;
    };
    // These four leave the third style member at its default; AskYesNo below is the one that sets
    // it.
    const Case cases[] = {
        {ShowErrorMsg, "Ошибка", {BoxButtons::Ok, BoxIcon::Stop}},
        {ShowInfoMsg, "Информация", {BoxButtons::Ok, BoxIcon::Information}},
        {ShowAttentionMsg, "Внимание!", {BoxButtons::Ok, BoxIcon::Exclamation}},
        {AskWarningYesNo, "Предупреждение", {BoxButtons::YesNo, BoxIcon::Stop}},
    };
    for (const auto& c : cases)
        c.show("текст");
    // Must hold before the loop, which indexes both lists by the same position.
    ASSERT_EQ(host.boxes.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(host.boxes[i].caption, cases[i].caption);
        EXPECT_EQ(host.boxes[i].style, cases[i].style);
        EXPECT_EQ(host.boxes[i].text, "текст");
    }
    AskYesNo("Вопрос", "Да?");
    EXPECT_EQ(host.boxes.back().style, (BoxStyle{BoxButtons::YesNo, BoxIcon::Question, true}));
    EXPECT_EQ(host.boxes.back().caption, "Вопрос");
}

// Each answer is queued before the box that consumes it. Cancel counts as a refusal, like No.
TEST_F(UiHelpersTest, ConfirmDeleteRecordIsTrueOnlyForYes) {
    host.QueueAnswer(kIdYes);
    EXPECT_TRUE(ConfirmDeleteRecord());
    EXPECT_EQ(host.boxes.back().text, "Удалить выделенную запись?");
    EXPECT_EQ(host.boxes.back().caption, "Предупреждение");
    host.QueueAnswer(kIdNo);
    EXPECT_FALSE(ConfirmDeleteRecord());
    host.QueueAnswer(kIdCancel);
    EXPECT_FALSE(ConfirmDeleteRecord());
}

// Update and close without a window leave no event. The second ShowWaitWindow only changes the
// text of the existing window, and the second close finds nothing to destroy.
TEST_F(UiHelpersTest, WaitWindowExistsOnceAndUpdatesNeverShowIt) {
    UpdateWaitWindow("ignored");
    CloseWaitWindow();
    EXPECT_TRUE(host.events.empty());
    ShowWaitWindow("a");
    ShowWaitWindow("b");
    UpdateWaitWindow("c");
    CloseWaitWindow();
    CloseWaitWindow();
    const std::vector<std::string> expected = {"wait:create", "wait:a", "wait:b", "wait:c",
                                               "wait:destroy"};
    EXPECT_EQ(host.events, expected);
}

} // namespace
} // namespace belvora
