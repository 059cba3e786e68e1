// The UI host of belvora-cli.
#include "cli/console_ui_host.h"

namespace belvora::cli {

namespace {

constexpr const char* kAnsweredYes = "> yes";
constexpr const char* kAnsweredNo = "> no";

} // namespace

ConsoleUiHost::ConsoleUiHost(std::ostream& out, std::ostream& err, int retries)
    : out_(out), err_(err), retries_(retries) {}

int ConsoleUiHost::ShowMessageBox(const MessageBoxRequest& request) {
    const std::uint32_t icon = request.style & mb::kIconMask;
    std::ostream& stream = icon == mb::kIconStop || icon == mb::kIconExclamation ? err_ : out_;
    stream << ConsoleText(request.text) << '\n';
    if ((request.style & mb::kButtonsMask) != mb::kYesNo) {
        stream.flush();
        return kIdOk;
    }
    const bool yes = yesGiven_ < retries_;
    if (yes)
        ++yesGiven_;
    stream << (yes ? kAnsweredYes : kAnsweredNo) << '\n';
    stream.flush();
    return yes ? kIdYes : kIdNo;
}

std::string ConsoleText(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            text[i] = '\n';
    }
    return text;
}

} // namespace belvora::cli
