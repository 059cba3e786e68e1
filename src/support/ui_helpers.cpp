// Busy level, status text, pause, message boxes and the please-wait window.
#include "support/ui_helpers.h"

#include "support/texts.h"
#include "support/ui_port.h"

#include <atomic>
#include <chrono>
#include <utility>

namespace belvora {

namespace {

// A command running on a worker thread opens its own levels there while the window's thread
// asks whether it is busy.
std::atomic<std::int32_t> busyLevel = 0;
std::atomic<bool> waitWindowShown = false;
std::function<std::uint32_t()> tickSource;

int ShowBox(const char* caption, const std::string& text, BoxStyle style) {
    return CurrentUiHost()->ShowMessageBox({caption, text, style});
}

} // namespace

void BeginWait() {
    ++busyLevel;
    CurrentUiHost()->SetCursor(UiCursor::HourGlass);
}

void EndWait() {
    std::int32_t level = busyLevel.load();
    while (level > 0 && !busyLevel.compare_exchange_weak(level, level - 1)) {
    }
    if (busyLevel == 0)
        CurrentUiHost()->SetCursor(UiCursor::Default);
}

bool IsNotBusy() {
    return busyLevel == 0;
}

void SetStatusText(const std::string& text) {
    UiHost* host = CurrentUiHost();
    host->ShowStatusText(text);
    host->ProcessMessages();
}

std::uint32_t TickCount() {
    if (tickSource)
        return tickSource();
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint32_t>(ms);
}

void SetTickSourceForTesting(std::function<std::uint32_t()> source) {
    tickSource = std::move(source);
}

void Delay(std::uint32_t milliseconds) {
    const std::uint32_t start = TickCount();
    for (;;) {
        ProcessMessages();
        const std::uint32_t now = TickCount();
        if (now < start || now - start >= milliseconds)
            return;
    }
}

int ShowErrorMsg(const std::string& text) {
    return ShowBox(texts::kCaptionError, text, {BoxButtons::Ok, BoxIcon::Stop});
}

int ShowInfoMsg(const std::string& text) {
    return ShowBox(texts::kCaptionInformation, text, {BoxButtons::Ok, BoxIcon::Information});
}

int ShowAttentionMsg(const std::string& text) {
    return ShowBox(texts::kCaptionAttention, text, {BoxButtons::Ok, BoxIcon::Exclamation});
}

int AskWarningYesNo(const std::string& text) {
    return ShowBox(texts::kCaptionWarning, text, {BoxButtons::YesNo, BoxIcon::Stop});
}

int AskYesNo(const std::string& caption, const std::string& text) {
    return CurrentUiHost()->ShowMessageBox(
        {caption, text, {BoxButtons::YesNo, BoxIcon::Question, true}});
}

bool ConfirmDeleteRecord() {
    return AskYesNo(texts::kCaptionWarning, texts::kConfirmDeleteRecord) == kIdYes;
}

void ShowWaitWindow(const std::string& text) {
    UiHost* host = CurrentUiHost();
    if (!waitWindowShown.exchange(true))
        host->CreateWaitWindow();
    host->SetWaitWindowText(text);
    host->ProcessMessages();
}

void UpdateWaitWindow(const std::string& text) {
    if (!waitWindowShown)
        return;
    UiHost* host = CurrentUiHost();
    host->SetWaitWindowText(text);
    host->ProcessMessages();
}

void CloseWaitWindow() {
    if (!waitWindowShown.exchange(false))
        return;
    CurrentUiHost()->DestroyWaitWindow();
}

bool WaitWindowExists() {
    return waitWindowShown;
}

void ShowViewerMessage(const std::string& caption, const std::string& text, std::uint32_t colour,
                       std::uint8_t fontStyle) {
    if (UiHost* host = CurrentUiHost())
        host->ShowViewerMessage({caption, text, colour, fontStyle});
}

} // namespace belvora
