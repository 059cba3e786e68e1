// The progress window's rules in the core: one window at a time, the bar clamped.
#include "selfupdate/update_windows.h"
#include "support/errors.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace belvora {
namespace {

// Stands in for the real windows and writes down each progress call as text, so the tests can
// compare the exact sequence the core sends. Constructing it registers it as the host and
// destroying it clears the registration, so it must outlive any progress window opened in the
// test. The tests drive the core's free functions, which keep the position and the open state
// themselves.
class RecordingWindows : public UpdateWindowsHost {
public:
    RecordingWindows() { SetUpdateWindowsHost(this); }
    ~RecordingWindows() override { SetUpdateWindowsHost(nullptr); }
    bool ShowInformer(const std::string&, const TqSU_VerData&,
                      const std::vector<std::string>&) override {
        return true;
    }
    void CreateProgress(const std::string& text, int steps, bool withStop) override {
        events.push_back("create " + text + " " + std::to_string(steps) +
                         (withStop ? " stop" : ""));
    }
    void SetProgressPosition(int position) override {
        events.push_back("at " + std::to_string(position));
    }
    void DestroyProgress() override { events.push_back("destroy"); }
    std::vector<std::string> events;
};

TEST(ProgressWindow, OneAtATimeAndClamped) {
    RecordingWindows windows;
    ShowProgress("Поиск", 5, false);
    try {
        ShowProgress("второе", 3, false);
        ADD_FAILURE() << "a second window opened";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Окно индикатора уже создано!");
    }
    // The open window is left as it was.
    EXPECT_TRUE(ProgressExists());
    EXPECT_EQ(ProgressMaximum(), 5);
    // Six steps on a bar of five: the last is still reported, but as "at 5" again.
    for (int i = 0; i < 6; ++i)
        ProgressStep(1);
    EXPECT_EQ(ProgressPosition(), 5);
    CloseProgress();
    EXPECT_FALSE(ProgressExists());
    ProgressStep(1); // without a window: nothing
    // A second close is harmless too: only one "destroy" is expected below.
    CloseProgress();
    EXPECT_EQ(windows.events,
              (std::vector<std::string>{"create Поиск 5", "at 0", "at 1", "at 2", "at 3", "at 4",
                                        "at 5", "at 5", "destroy"}));
}

TEST(ProgressWindow, ScopeClosesAfterAnError) {
    RecordingWindows windows;
    try {
        // The exception leaves this block, so the scope's destructor is what closes the window.
        ProgressScope scope("x", 2);
        throw Error("failure");
    } catch (const Error&) {
    }
    EXPECT_FALSE(ProgressExists());
    // This would throw if the first window were still registered as open.
    ShowProgress("again", 1, true);
    CloseProgress();
    EXPECT_EQ(windows.events.back(), "destroy");
}

TEST(UpdateInformer, DeclinesWithoutAHost) {
    // Clears the host explicitly, so the result does not depend on which test ran before.
    SetUpdateWindowsHost(nullptr);
    EXPECT_FALSE(ShowUpdateInformer("1.0.0.1", TqSU_VerData{}, {}));
}

} // namespace
} // namespace belvora
