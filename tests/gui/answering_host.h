// A Qt host for tests: the real windows, with message boxes answered by the test instead of
// waiting for a user.
#pragma once

#include "support/gui/qt_ui_host.h"

#include <deque>
#include <functional>
#include <vector>

namespace belvora::testing {

class AnsweringHost : public QtUiHost {
public:
    AnsweringHost() : previous_(CurrentUiHost()) { SetUiHost(this); }
    ~AnsweringHost() override { SetUiHost(previous_ == this ? nullptr : previous_); }

    // Answers for the coming boxes in order; then OK, or No for a Yes/No box.
    void QueueAnswer(int id) { answers_.push_back(id); }

    int ShowMessageBox(const MessageBoxRequest& request) override {
        boxes.push_back(request);
        if (whileShown)
            whileShown(request);
        if (!answers_.empty()) {
            const int id = answers_.front();
            answers_.pop_front();
            return id;
        }
        return UiHost::ShowMessageBox(request);
    }

    std::vector<MessageBoxRequest> boxes;
    // Runs while a box is up, to look at the program in the state the user would see.
    std::function<void(const MessageBoxRequest&)> whileShown;

private:
    UiHost* previous_;
    std::deque<int> answers_;
};

} // namespace belvora::testing
