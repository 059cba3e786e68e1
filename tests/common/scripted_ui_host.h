// A UI host for tests: records every call and answers message boxes from a queue.
#pragma once

#include "support/ui_port.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace belvora {

// A box style as a test failure shows it: "Yes/No, Question, second default".
inline void PrintTo(const BoxStyle& style, std::ostream* out) {
    static constexpr const char* kIcons[] = {"no icon", "Stop", "Question", "Exclamation",
                                             "Information"};
    *out << (style.buttons == BoxButtons::YesNo ? "Yes/No, " : "OK, ")
         << kIcons[static_cast<int>(style.icon)]
         << (style.secondButtonIsDefault ? ", second default" : "");
}

} // namespace belvora

namespace belvora::testing {

class ScriptedUiHost : public UiHost {
public:
    struct Box {
        std::string caption;
        std::string text;
        BoxStyle style;
    };

    ScriptedUiHost() : previous_(CurrentUiHost()) { SetUiHost(this); }
    ~ScriptedUiHost() override { SetUiHost(previous_ == this ? nullptr : previous_); }
    ScriptedUiHost(const ScriptedUiHost&) = delete;
    ScriptedUiHost& operator=(const ScriptedUiHost&) = delete;

    // Answers for the coming message boxes, in order; when the queue is empty a box is
    // answered OK, or No for a Yes/No box.
    void QueueAnswer(int id) { answers_.push_back(id); }

    void ProcessMessages() override { ++processed; }
    void SetCursor(UiCursor value) override { cursor = value; }
    void ShowStatusText(const std::string& text) override { statusTexts.push_back(text); }
    int ShowMessageBox(const MessageBoxRequest& request) override {
        boxes.push_back({request.caption, request.text, request.style});
        if (!answers_.empty()) {
            int id = answers_.front();
            answers_.pop_front();
            return id;
        }
        return UiHost::ShowMessageBox(request);
    }
    void CreateWaitWindow() override { events.push_back("wait:create"); }
    void SetWaitWindowText(const std::string& text) override { events.push_back("wait:" + text); }
    void DestroyWaitWindow() override { events.push_back("wait:destroy"); }
    void ShowViewerMessage(const ViewerMessage& message) override {
        viewerMessages.push_back(message);
    }
    bool OpenAddress(const std::string& address) override {
        openedAddresses.push_back(address);
        return true;
    }
    void ShowProgressStep(int index, int count, const std::string& title) override {
        events.push_back("step:" + std::to_string(index) + "/" + std::to_string(count) + ":" +
                         title);
    }
    void ShowProgressAmount(std::int64_t done, std::int64_t) override {
        events.push_back("amount:" + std::to_string(done));
    }
    // Asked where the work may stop; `stopWhen` decides (empty: never).
    bool StopRequested() override {
        ++stopChecks;
        return stopWhen && stopWhen();
    }

    int processed = 0;
    int stopChecks = 0;
    std::function<bool()> stopWhen;
    UiCursor cursor = UiCursor::Default;
    std::vector<std::string> statusTexts;
    std::vector<Box> boxes;
    std::vector<std::string> events;
    std::vector<std::string> openedAddresses;
    std::vector<ViewerMessage> viewerMessages;

private:
    UiHost* previous_;
    std::deque<int> answers_;
};

} // namespace belvora::testing
