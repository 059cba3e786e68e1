// Filling the placeholders of the program's texts.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace belvora {

// Fills "%s" and "%d" placeholders of a text in order ("%%" is a percent sign); placeholders
// beyond the values stay as they are.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> values);

} // namespace belvora
