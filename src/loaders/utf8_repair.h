// Making received text valid UTF-8 before it is cut and shown.
#pragma once

#include <string>

namespace belvora {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (overlong forms, surrogates and code points above U+10FFFF are
// ill-formed). Valid text comes back as it was, without a copy when passed as an rvalue.
std::string RepairUtf8(std::string text);

} // namespace belvora
