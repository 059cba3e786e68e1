// ASCII case folding: the Latin letters only, as Windows compares names, ProgIDs and markers.
#pragma once

#include <string>
#include <string_view>

namespace belvora {

constexpr char AsciiToLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Other bytes (digits, Cyrillic letters in UTF-8) stay as they are.
std::string AsciiLower(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

} // namespace belvora
