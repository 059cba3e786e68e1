// The user-interface port.
#include "support/ui_port.h"

namespace belvora {

namespace {
UiHost fallbackHost;
// Set by the window's thread before any worker starts and read by the workers afterwards.
UiHost* installedHost = nullptr;
thread_local UiHost* threadHost = nullptr;
} // namespace

void SetUiHost(UiHost* host) {
    installedHost = host;
}

ThreadUiHostScope::ThreadUiHostScope(UiHost& host) : previous_(threadHost) {
    threadHost = &host;
}

ThreadUiHostScope::~ThreadUiHostScope() {
    threadHost = previous_;
}

UiHost* CurrentUiHost() {
    if (threadHost != nullptr)
        return threadHost;
    return installedHost != nullptr ? installedHost : &fallbackHost;
}

void ProcessMessages() {
    CurrentUiHost()->ProcessMessages();
}

} // namespace belvora
