// Three-letter language abbreviations of Windows language ids (RUS for 1049).
#pragma once

#include <cstdint>
#include <string>

namespace belvora {

// The language of the interface, and of the update descriptions the program asks for.
inline constexpr std::uint32_t kLanguageRussian = 1049;

// The abbreviation Windows gives a language/locale id: 1049 RUS, 1033 ENU, 1058 UKR, ...
// A sort order in bits 16..19 is ignored. The user and system default ids (0x0400, 0x0800)
// take the language of the process's locale settings (LC_ALL, LC_MESSAGES, LANG). Empty for
// an id that names no known language.
std::string LocaleLangAbbrev(std::uint32_t id);

} // namespace belvora
