// The automation servers this process can create, by ProgID.
#include "workbook/prog_id_registry.h"

#include "support/ascii_case.h"
#include "support/format_text.h"
#include "workbook/native_server.h"
#include "workbook/texts.h"

#include <map>

namespace belvora {

namespace {

std::map<std::string, AutomationFactory>& Servers() {
    static std::map<std::string, AutomationFactory> servers{{AsciiLower(kExcelProgId), [] {
                                                                 return CreateNativeApplication();
                                                             }}};
    return servers;
}

} // namespace

void RegisterProgId(const std::string& progId, AutomationFactory factory) {
    Servers()[AsciiLower(progId)] = std::move(factory);
}

void UnregisterProgId(const std::string& progId) {
    Servers().erase(AsciiLower(progId));
}

AutoRef<IApplication> CreateAutomationObject(const std::string& progId) {
    auto& servers = Servers();
    auto found = progId.empty() ? servers.end() : servers.find(AsciiLower(progId));
    if (found == servers.end() || !found->second)
        throw Error(FormatText(texts::kAutomationUnknownProgId, {progId}));
    return found->second();
}

} // namespace belvora
