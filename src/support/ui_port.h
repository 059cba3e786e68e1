// The user-interface port: the core reaches the screen only through the host installed here.
//
// The logic of the UI helpers (busy level, tick arithmetic, message-box captions and styles,
// the one please-wait window) lives in ui_helpers.h; a host only draws what it is told.
#pragma once

#include <cstdint>
#include <string>

namespace belvora {

// The button sets a message box offers: the ones the program asks with.
enum class BoxButtons { Ok, YesNo };

// The picture beside a message box's text.
enum class BoxIcon { None, Stop, Question, Exclamation, Information };

// How a message box looks: its buttons, its icon and which button Enter presses.
struct BoxStyle {
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
    // Enter presses the second button (No of Yes/No) instead of the first.
    bool secondButtonIsDefault = false;

    bool operator==(const BoxStyle&) const = default;
};

// Ids of the pressed button, as Windows numbers them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Cursor values of the busy level.
enum class UiCursor : int { Default = 0, HourGlass = -11 };

// Font style bits of a message-viewer message.
namespace font_style {
inline constexpr std::uint8_t kBold = 0x1;
inline constexpr std::uint8_t kItalic = 0x2;
inline constexpr std::uint8_t kUnderline = 0x4;
inline constexpr std::uint8_t kStrikeOut = 0x8;
} // namespace font_style

// One message for the message viewer: the window is created on the first message, keeps
// appending and counting until the user closes it.
struct ViewerMessage {
    std::string caption;      // empty: the window keeps its caption
    std::string text;         // may hold "\r\n" line breaks
    std::uint32_t colour = 0; // 0xRRGGBB
    std::uint8_t fontStyle = 0;
};

struct MessageBoxRequest {
    std::string caption;
    std::string text; // may hold "\r" line breaks
    BoxStyle style;
};

// What needs a screen. The program installs the Qt host, belvora-cli a console host and
// tests a scripted host; with none installed every service is a no-op.
class UiHost {
public:
    virtual ~UiHost() = default;

    // Lets the window repaint and handle input while the single GUI thread is busy.
    virtual void ProcessMessages() {}
    virtual void SetCursor(UiCursor) {}
    // Shows the text in the main window's status bar, if there is one.
    virtual void ShowStatusText(const std::string&) {}
    // A modal box; returns the Windows id of the pressed button. Without a host, OK or No.
    virtual int ShowMessageBox(const MessageBoxRequest& request) {
        return request.style.buttons == BoxButtons::YesNo ? kIdNo : kIdOk;
    }
    // The please-wait window: created on first show, text changed, destroyed.
    virtual void CreateWaitWindow() {}
    virtual void SetWaitWindowText(const std::string&) {}
    virtual void DestroyWaitWindow() {}
    // The message viewer: shows the window (creating it when absent) and appends the message.
    virtual void ShowViewerMessage(const ViewerMessage&) {}
    // Opens an address (web page or mail) with the desktop's handler; false on failure.
    virtual bool OpenAddress(const std::string&) { return false; }

    // The progress of a long command made of steps (the download's tasks): step `index` of
    // `count` (1-based) is under way and works on `title`.
    virtual void ShowProgressStep(int /*index*/, int /*count*/, const std::string& /*title*/) {}
    // How much of the current step is done: `done` of `expected` items, or of an unknown number
    // when `expected` is negative.
    virtual void ShowProgressAmount(std::int64_t /*done*/, std::int64_t /*expected*/) {}
    // True once the user asked the work under way to stop. Work checks it where stopping leaves
    // nothing half-done; it may be asked from any thread.
    virtual bool StopRequested() { return false; }
};

// Installs the host (nullptr removes it); the caller keeps ownership.
void SetUiHost(UiHost* host);
// The host of the calling thread: the one a ThreadUiHostScope installed on it, else the
// process-wide one.
UiHost* CurrentUiHost();

// Gives the calling thread a host of its own for the lifetime of the object: work moved off the
// window's thread reaches the user through a host that carries each call back to it.
class ThreadUiHostScope {
public:
    explicit ThreadUiHostScope(UiHost& host);
    ~ThreadUiHostScope();
    ThreadUiHostScope(const ThreadUiHostScope&) = delete;
    ThreadUiHostScope& operator=(const ThreadUiHostScope&) = delete;

private:
    UiHost* previous_;
};

// Long blocking work calls this so that a window stays painted.
void ProcessMessages();

} // namespace belvora
