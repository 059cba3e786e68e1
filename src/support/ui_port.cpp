// The user-interface port.
#include "support/ui_port.h"

namespace belvora {

namespace {
UiHost* installedHost = nullptr;
} // namespace

void SetUiHost(UiHost* host) { installedHost = host; }

UiHost* CurrentUiHost() { return installedHost; }

void ProcessMessages() {
    if (installedHost != nullptr)
        installedHost->ProcessMessages();
}

} // namespace belvora
