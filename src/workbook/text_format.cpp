// Filling the one argument of a workbook layer text.
#include "workbook/text_format.h"

namespace belvora {

std::string FormatText(std::string_view pattern, std::string_view argument) {
    std::string result;
    result.reserve(pattern.size() + argument.size());
    std::size_t start = 0;
    for (std::size_t at = pattern.find("%s"); at != std::string_view::npos;
         at = pattern.find("%s", start)) {
        result.append(pattern.substr(start, at - start));
        result.append(argument);
        start = at + 2;
    }
    result.append(pattern.substr(start));
    return result;
}

} // namespace belvora
