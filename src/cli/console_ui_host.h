// The UI host of belvora-cli: message boxes become lines on the console, questions are answered
// from the command line's options.
#pragma once

#include "support/ui_port.h"

#include <ostream>
#include <string>
#include <string_view>

namespace belvora::cli {

class ConsoleUiHost : public UiHost {
public:
    // Yes/No questions are answered Yes up to retries times, then No, until ResetAnswers.
    ConsoleUiHost(std::ostream& out, std::ostream& err, int retries);

    // Boxes with the stop or exclamation icon go to err, the others to out; "\r" line breaks
    // become "\n". Wait windows, status texts and the cursor show nothing.
    int ShowMessageBox(const MessageBoxRequest& request) override;
    // Viewer messages report warnings and errors of file operations: their text goes to err
    // as ConsoleText shows it; blank ones show nothing.
    void ShowViewerMessage(const ViewerMessage& message) override;

    // The allowance of Yes answers starts again (for the next task).
    void ResetAnswers() { yesGiven_ = 0; }

private:
    std::ostream& out_;
    std::ostream& err_;
    int retries_;
    int yesGiven_ = 0;
};

// A message for a terminal: lone carriage returns become line feeds, and what could drive the
// terminal (other control characters, ill-formed UTF-8) becomes U+FFFD. Tabs stay.
std::string ConsoleText(std::string text);

// A value for one column of tab-separated output: every control character, tabs and line
// breaks included, and every ill-formed UTF-8 sequence becomes U+FFFD, so that a page can
// neither drive the terminal nor add columns or lines.
std::string ColumnText(std::string_view value);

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
