// The automation servers this process can create, by ProgID.
#pragma once

#include "workbook/automation.h"

#include <functional>
#include <string>

namespace belvora {

// Creates a new application object: a new instance, never one already running.
using AutomationFactory = std::function<AutoRef<IApplication>()>;

// The ProgID under which the native workbook engine is registered from the start.
inline constexpr const char* kExcelProgId = "Excel.Application";

// Registers or replaces a server. ProgIDs match ignoring Latin letter case.
void RegisterProgId(const std::string& progId, AutomationFactory factory);
void UnregisterProgId(const std::string& progId);

// A new instance of the server registered under progId; belvora::Error when there is none.
AutoRef<IApplication> CreateAutomationObject(const std::string& progId);

} // namespace belvora
