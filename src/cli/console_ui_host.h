// The UI host of belvora-cli: message boxes become lines on the console, questions are answered
// from the command line's options.
#pragma once

#include "support/ui_port.h"

#include <ostream>
#include <string>

namespace belvora::cli {

class ConsoleUiHost : public UiHost {
public:
    // Yes/No questions are answered Yes up to retries times, then No, until ResetAnswers.
    ConsoleUiHost(std::ostream& out, std::ostream& err, int retries);

    // Boxes with the stop or exclamation icon go to err, the others to out; "\r" line breaks
    // become "\n". Wait windows, status texts and the cursor show nothing.
    int ShowMessageBox(const MessageBoxRequest& request) override;

    // The allowance of Yes answers starts again (for the next task).
    void ResetAnswers() { yesGiven_ = 0; }

private:
    std::ostream& out_;
    std::ostream& err_;
    int retries_;
    int yesGiven_ = 0;
};

// The text with lone carriage returns turned into line feeds, for a terminal.
std::string ConsoleText(std::string text);

// Installs a host for the lifetime of the object and puts the previous one back after.
class UiHostScope {
public:
    explicit UiHostScope(UiHost& host) : previous_(CurrentUiHost()) { SetUiHost(&host); }
    ~UiHostScope() { SetUiHost(previous_); }
    UiHostScope(const UiHostScope&) = delete;
    UiHostScope& operator=(const UiHostScope&) = delete;

private:
    UiHost* previous_;
};

} // namespace belvora::cli
