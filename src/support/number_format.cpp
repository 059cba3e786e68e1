// Numbers shown with the locale's separators.
#include "support/number_format.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

namespace belvora {

namespace {

// Turns a double into text with two decimals and grouped integer digits, with separators either
// passed in or looked up. The lookup takes the process-wide override first and falls back to the C
// locale. The mutex guards the override, which leaves here only as a copy.
std::mutex overrideLock;
std::optional<NumberSeparators> separatorsOverride;

} // namespace

void SetNumberSeparatorsForTesting(std::optional<NumberSeparators> separators) {
    std::lock_guard lock(overrideLock);
    separatorsOverride = std::move(separators);
}

std::optional<NumberSeparators> NumberSeparatorsOverride() {
    std::lock_guard lock(overrideLock);
    return separatorsOverride;
}

NumberSeparators LocaleNumberSeparators() {
    if (auto fixed = NumberSeparatorsOverride())
        return *fixed;
    NumberSeparators result;
    // The strings are copied, since a later setlocale or localeconv call may overwrite them.
    if (const struct lconv* conventions = std::localeconv()) {
        if (conventions->decimal_point != nullptr && *conventions->decimal_point != '\0')
            result.decimal = conventions->decimal_point;
        if (conventions->thousands_sep != nullptr)
            result.thousands = conventions->thousands_sep;
    }
    return result;
}

std::string FormatNumberN(double value, const NumberSeparators& separators) {
    if (!std::isfinite(value))
        return std::to_string(value);
    char digits[64];
    // Rounded once here, so that 0.995 and the integer part agree.
    std::snprintf(digits, sizeof digits, "%.2f", std::fabs(value));
    std::string text = digits;
    const auto dot = text.find('.');
    const std::string integer = text.substr(0, dot);
    const std::string fraction = text.substr(dot + 1);
    std::string grouped;
    for (std::size_t i = 0; i < integer.size(); ++i) {
        // True when a multiple of three digits is left: 1234567 gets separators before i = 1 (6
        // left) and i = 4 (3 left).
        if (i > 0 && (integer.size() - i) % 3 == 0)
            grouped += separators.thousands;
        grouped += integer[i];
    }
    // Judged on the rounded digits, so -0.001 shows as 0.00 without a minus.
    const bool negative = value < 0 && (integer != "0" || fraction != "00");
    return (negative ? "-" : "") + grouped + separators.decimal + fraction;
}

std::string FormatNumberN(double value) {
    return FormatNumberN(value, LocaleNumberSeparators());
}

} // namespace belvora
