// Numbers shown with the locale's separators, as the "%n" format of the program's texts wants.
#pragma once

#include <optional>
#include <string>

namespace belvora {

struct NumberSeparators {
    std::string thousands; // empty: digits are not grouped
    std::string decimal = ".";

    bool operator==(const NumberSeparators&) const = default;
};

// The separators of the process's numeric locale (LC_NUMERIC), unless a test set others.
NumberSeparators LocaleNumberSeparators();
// Replaces the locale's separators until called with nullopt (process-wide; see
// support/process_settings.h).
void SetNumberSeparatorsForTesting(std::optional<NumberSeparators> separators);
std::optional<NumberSeparators> NumberSeparatorsOverride();

// The value with two decimals and its integer digits in groups of three: 4608 / 1024 gives
// "4.50", 1234567.891 "1,234,567.89" with "," and ".".
std::string FormatNumberN(double value, const NumberSeparators& separators);
// FormatNumberN with LocaleNumberSeparators().
std::string FormatNumberN(double value);

} // namespace belvora
