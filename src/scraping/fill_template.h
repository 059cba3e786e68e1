// Filling the system's message templates, whose arguments are written %0:s, %1:s, ...
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace belvora {

// Replaces each "%N:s" with args[N] in one pass, so an argument that itself holds such a
// placeholder is inserted verbatim. A placeholder without an argument is kept as written.
std::string FillTemplate(std::string_view pattern, std::initializer_list<std::string_view> args);

} // namespace belvora
