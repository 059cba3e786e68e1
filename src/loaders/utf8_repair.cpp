// Making received text valid UTF-8 before it is cut and shown.
#include "loaders/utf8_repair.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace belvora {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at text[at], or of the maximal ill-formed subpart
// there (negated), following the well-formed byte table of UTF-8.
int SequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(text[i]);
    };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return 1;
    int length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        const std::size_t pos = at + static_cast<std::size_t>(i);
        if (pos >= text.size())
            return -i;
        const std::uint8_t b = byte(pos);
        const std::uint8_t lo = i == 1 ? low : 0x80;
        const std::uint8_t hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return -i;
    }
    return length;
}

// Position of the first ill-formed byte at or after at, or the text's size. Pages are mostly
// ASCII, which is passed over eight bytes at a time.
std::size_t SkipValid(std::string_view text, std::size_t at) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    while (at < text.size()) {
        while (at + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, sizeof word);
            if (word & kHighBits)
                break;
            at += 8;
        }
        if (at >= text.size())
            break;
        const int length = SequenceAt(text, at);
        if (length < 0)
            return at;
        at += static_cast<std::size_t>(length);
    }
    return text.size();
}

} // namespace

std::string RepairUtf8(std::string text) {
    std::size_t at = SkipValid(text, 0);
    if (at == text.size())
        return text;
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t copiedUpTo = 0;
    while (at < text.size()) {
        const int length = SequenceAt(text, at);
        if (length > 0) {
            at = SkipValid(text, at + static_cast<std::size_t>(length));
            continue;
        }
        out.append(text, copiedUpTo, at - copiedUpTo);
        out += kReplacement;
        at += static_cast<std::size_t>(-length);
        copiedUpTo = at;
    }
    out.append(text, copiedUpTo);
    return out;
}

} // namespace belvora
