// Filling the one argument of a workbook layer text.
#pragma once

#include <string>
#include <string_view>

namespace belvora {

// The pattern with every "%s" replaced by the argument.
std::string FormatText(std::string_view pattern, std::string_view argument);

} // namespace belvora
