// The user-interface port.
#include "support/ui_port.h"

namespace belvora {

namespace {
UiHost fallbackHost;
UiHost* installedHost = nullptr;
} // namespace

void SetUiHost(UiHost* host) {
    installedHost = host;
}

UiHost* CurrentUiHost() {
    return installedHost != nullptr ? installedHost : &fallbackHost;
}

void ProcessMessages() {
    CurrentUiHost()->ProcessMessages();
}

} // namespace belvora
