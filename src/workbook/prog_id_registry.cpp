// The automation servers this process can create, by ProgID.
#include "workbook/prog_id_registry.h"

#include "support/format_text.h"
#include "workbook/native_server.h"
#include "workbook/texts.h"

#include <map>

namespace belvora {

namespace {

// ProgIDs are case-insensitive names, as in the registry they come from elsewhere.
std::string FoldLatinCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::map<std::string, AutomationFactory>& Servers() {
    static std::map<std::string, AutomationFactory> servers{{FoldLatinCase(kExcelProgId), [] {
                                                                 return CreateNativeApplication();
                                                             }}};
    return servers;
}

} // namespace

void RegisterProgId(const std::string& progId, AutomationFactory factory) {
    Servers()[FoldLatinCase(progId)] = std::move(factory);
}

void UnregisterProgId(const std::string& progId) {
    Servers().erase(FoldLatinCase(progId));
}

AutoRef<IApplication> CreateAutomationObject(const std::string& progId) {
    auto& servers = Servers();
    auto found = progId.empty() ? servers.end() : servers.find(FoldLatinCase(progId));
    if (found == servers.end() || !found->second)
        throw Error(FormatText(texts::kAutomationUnknownProgId, {progId}));
    return found->second();
}

} // namespace belvora
