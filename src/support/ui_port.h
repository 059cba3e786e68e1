// The user-interface port: the core reaches the screen only through the host installed here.
#pragma once

namespace belvora {

// What needs a screen. The program installs the Qt host, belvora-cli a console host and
// tests a scripted host; with none installed every service is a no-op.
class UiHost {
public:
    virtual ~UiHost() = default;

    // Lets the window repaint and handle input while the single GUI thread is busy.
    virtual void ProcessMessages() {}
};

// Installs the host (nullptr removes it); the caller keeps ownership.
void SetUiHost(UiHost* host);
UiHost* CurrentUiHost();

// Long blocking work calls this so that a window stays painted.
void ProcessMessages();

} // namespace belvora
