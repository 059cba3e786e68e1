// The automation server behind "Excel.Application": the members backed by the native workbook
// engine.
#pragma once

#include "workbook/automation.h"

#include <cstddef>

namespace belvora {

// The application object of one native engine instance. There is no window: Visible and
// EnableEvents are only remembered, for whoever asks.
class NativeApplication : public IApplication {
public:
    virtual bool Visible() const = 0;
    virtual bool EnableEvents() const = 0;
    virtual bool HasQuit() const = 0;
    // Workbooks opened or created and not released by Quit.
    virtual std::size_t WorkbookCount() const = 0;
};

// A new, hidden instance with events on, as a freshly started application is.
AutoRef<NativeApplication> CreateNativeApplication();

} // namespace belvora
