// Filling the placeholders of the program's texts.
#include "support/format_text.h"

namespace belvora {

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string result;
    result.reserve(pattern.size() + 64);
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const char kind = pattern[i + 1];
            if ((kind == 's' || kind == 'd') && next != values.end()) {
                result += *next++;
                ++i;
                continue;
            }
            if (kind == '%') {
                result += '%';
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

std::string CountedNoun(std::int64_t count, std::string_view one, std::string_view few,
                        std::string_view many) {
    const std::uint64_t magnitude =
        count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const std::uint64_t lastTwo = magnitude % 100;
    const std::uint64_t last = magnitude % 10;
    std::string_view noun = many;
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
