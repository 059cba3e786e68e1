// Filling the placeholders of the program's texts.
#include "support/format_text.h"

namespace belvora {

namespace {

// FormatText scans the pattern from left to right, copying plain characters and drawing values
// through one running index, with AppendPadded handling the zero-padded form. CountedNoun works
// apart from it and picks a noun form from the last digits of a count. Nothing is kept between
// calls.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value with its digits zero-padded to width, a sign kept before the zeros.
void AppendPadded(std::string& out, std::string_view value, std::size_t width) {
    const bool negative = !value.empty() && value.front() == '-';
    if (negative) {
        out += '-';
        value.remove_prefix(1);
    }
    // The sign does not count towards the width: "-5" at width 3 gives "-005". A longer value is
    // never cut.
    if (value.size() < width)
        out.append(width - value.size(), '0');
    out += value;
}

} // namespace

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string result;
    result.reserve(pattern.size() + 64);
    std::size_t next = 0;
    const auto has = [&](std::size_t index) {
        return index < values.size();
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            result += c;
            continue;
        }
        const char kind = pattern[i + 1];
        if (kind == '%') {
            result += '%';
            ++i;
        } else if ((kind == 's' || kind == 'd') && has(next)) {
            result += values.begin()[next++];
            ++i;
        } else if (IsDigit(kind) && i + 3 < pattern.size() && pattern[i + 2] == ':' &&
                   pattern[i + 3] == 's' && has(static_cast<std::size_t>(kind - '0'))) {
            // Moving the shared index affects later placeholders: with two values, "%1:s" takes
            // the second and a following "%s" finds none left.
            next = static_cast<std::size_t>(kind - '0');
            result += values.begin()[next++];
            i += 3;
        } else if (kind == '.' && i + 3 < pattern.size() && IsDigit(pattern[i + 2]) &&
                   pattern[i + 2] != '0' && pattern[i + 3] == 'd' && has(next)) {
            AppendPadded(result, values.begin()[next++],
                         static_cast<std::size_t>(pattern[i + 2] - '0'));
            i += 3;
        } else {
            // Copies just the percent sign; the rest of an unmatched placeholder then passes
            // through as ordinary characters.
            result += c;
        }
    }
    return result;
}

std::string CountedNoun(std::int64_t count, std::string_view one, std::string_view few,
                        std::string_view many) {
    // Negating as unsigned keeps the smallest 64-bit value from overflowing.
    const std::uint64_t magnitude =
        count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const std::uint64_t lastTwo = magnitude % 100;
    const std::uint64_t last = magnitude % 10;
    std::string_view noun = many;
    // 112 leaves 12 and keeps many; 122 leaves 22 and takes few.
    if (lastTwo < 11 || lastTwo > 14) {
        if (last == 1)
            noun = one;
        else if (last >= 2 && last <= 4)
            noun = few;
    }
    std::string result = std::to_string(count);
    result += ' ';
    result += noun;
    return result;
}

} // namespace belvora
