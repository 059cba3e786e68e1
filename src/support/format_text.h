// Filling the placeholders of the program's texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace belvora {

// Fills "%s" and "%d" placeholders of a text in order ("%%" is a percent sign); placeholders
// beyond the values stay as they are.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> values);

// The number followed by the Russian form of a noun that agrees with it: `one` after 1, 21,
// 101, ...; `few` after 2 to 4, 22 to 24, ...; `many` after 0, 5 to 20, 25 to 30, ... and after
// every number ending in 11 to 14 ("1 тираж", "3 тиража", "12 тиражей").
std::string CountedNoun(std::int64_t count, std::string_view one, std::string_view few,
                        std::string_view many);

} // namespace belvora
