// Filling the placeholders of the program's texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace belvora {

// The program's one filler of placeholders, in one pass, so a value that itself holds a
// placeholder is inserted as it is:
// - "%s" and "%d" take the next value;
// - "%N:s" takes value N (one digit), and the next "%s" the one after it;
// - "%.Nd" takes the next value, a number, with its digits zero-padded to N (a sign first);
// - "%%" is a percent sign.
// A placeholder without a value to fill it stays as it is written.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> values);

// The number followed by the Russian form of a noun that agrees with it: `one` after 1, 21,
// 101, ...; `few` after 2 to 4, 22 to 24, ...; `many` after 0, 5 to 20, 25 to 30, ... and after
// every number ending in 11 to 14 ("1 тираж", "3 тиража", "12 тиражей").
std::string CountedNoun(std::int64_t count, std::string_view one, std::string_view few,
                        std::string_view many);

} // namespace belvora
