// The UI host of belvora-cli.
#include "cli/console_ui_host.h"

#include "loaders/utf8_repair.h"

#include <algorithm>
#include <utility>

namespace belvora::cli {

namespace {

constexpr const char* kAnsweredYes = "> yes";
constexpr const char* kAnsweredNo = "> no";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Valid UTF-8 with the C0 controls (except those kept), DEL and the C1 controls replaced. C1
// controls are two bytes in UTF-8 (C2 80 .. C2 9F); some terminals act on them as on ESC.
std::string ReplaceControls(std::string text, std::string_view kept) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && kept.find(text[i]) == std::string_view::npos) || byte == 0x7F) {
            out += kReplacement;
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += kReplacement;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace

ConsoleUiHost::ConsoleUiHost(std::ostream& out, std::ostream& err, int retries)
    : out_(out), err_(err), retries_(retries) {}

int ConsoleUiHost::ShowMessageBox(const MessageBoxRequest& request) {
    const BoxIcon icon = request.style.icon;
    std::ostream& stream = icon == BoxIcon::Stop || icon == BoxIcon::Exclamation ? err_ : out_;
    stream << ConsoleText(request.text) << '\n';
    if (request.style.buttons != BoxButtons::YesNo) {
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

void ConsoleUiHost::ShowViewerMessage(const ViewerMessage& message) {
    // Blank as a trimmed text is: nothing but blanks and control characters.
    if (std::none_of(message.text.begin(), message.text.end(),
                     [](char c) { return static_cast<unsigned char>(c) > ' '; }))
        return;
    err_ << ConsoleText(message.text) << '\n';
    err_.flush();
}

std::string ConsoleText(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            text[i] = '\n';
    }
    return ReplaceControls(RepairUtf8(std::move(text)), "\t\r\n");
}

std::string ColumnText(std::string_view value) {
    return ReplaceControls(RepairUtf8(std::string(value)), "");
}

} // namespace belvora::cli
