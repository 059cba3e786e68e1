// Busy level, status text, message-pumping pause, the standard message boxes and the
// please-wait window, all drawn through the installed UI host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace belvora {

void BeginWait();
void EndWait();
bool IsNotBusy();

// Opens a busy level for the lifetime of the object.
class WaitScope {
public:
    WaitScope() { BeginWait(); }
    ~WaitScope() { EndWait(); }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

void SetStatusText(const std::string& text);

// A 32-bit millisecond counter that wraps like the Windows tick count; tests replace it.
std::uint32_t TickCount();
void SetTickSourceForTesting(std::function<std::uint32_t()> source); // empty: the real clock

// Waits while processing window messages; ends early when the tick counter wraps.
void Delay(std::uint32_t milliseconds);

int ShowErrorMsg(const std::string& text);
int ShowInfoMsg(const std::string& text);
int ShowAttentionMsg(const std::string& text);
int AskWarningYesNo(const std::string& text);
int AskYesNo(const std::string& caption, const std::string& text);
bool ConfirmDeleteRecord();

void ShowWaitWindow(const std::string& text);
void UpdateWaitWindow(const std::string& text);
void CloseWaitWindow();
bool WaitWindowExists();

// Shows the message viewer with one more message (colour 0xRRGGBB, font_style bits).
void ShowViewerMessage(const std::string& caption, const std::string& text, std::uint32_t colour,
                       std::uint8_t fontStyle);

} // namespace belvora
