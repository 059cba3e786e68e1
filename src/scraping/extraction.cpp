// Cutting values out of page text between fixed marker strings.
#include "scraping/extraction.h"

#include "scraping/texts.h"
#include "support/format_text.h"

#include <array>
#include <cstring>

namespace belvora {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Folds the ASCII letters a..z to A..Z and leaves every other byte, Cyrillic included, as is.
constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    for (int c = 'a'; c <= 'z'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<unsigned char>(c - 'a' + 'A');
    return table;
}();

inline unsigned char Fold(char c) {
    return kFold[static_cast<unsigned char>(c)];
}

// Compares the marker's bytes after the first (which the caller has matched already).
inline bool TailMatches(const char* at, std::string_view marker) {
    for (std::size_t i = 1; i < marker.size(); ++i) {
        if (Fold(at[i]) != Fold(marker[i]))
            return false;
    }
    return true;
}

inline const char* FindByte(const char* from, const char* last, char byte) {
    return static_cast<const char*>(std::memchr(from, static_cast<unsigned char>(byte),
                                                static_cast<std::size_t>(last - from) + 1));
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Where a start/end marker pair puts the value in a text.
struct PairMatch {
    bool taken = false;       // false: start marker absent, or end absent in mpEmpty
    std::string_view value;   // before TrimUnquote
    std::size_t consumed = 0; // bytes a cutting operation removes from the front
};

PairMatch MatchPair(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                    TMissingPairMode mode) {
    PairMatch match;
    const std::size_t start = FindMarker(text, startMarker);
    if (start == npos)
        return match;
    const std::size_t restBegin = start + startMarker.size();
    const std::string_view rest = text.substr(restBegin);
    if (endMarker.empty()) {
        match.taken = true;
        match.value = rest;
        match.consumed = text.size();
        return match;
    }
    const std::size_t end = FindMarker(rest, endMarker);
    if (end != npos) {
        match.taken = true;
        match.value = rest.substr(0, end);
        match.consumed = restBegin + end + endMarker.size();
        return match;
    }
    switch (mode) {
    case TMissingPairMode::mpEmpty:
        return match;
    case TMissingPairMode::mpToEnd:
        match.taken = true;
        match.value = rest;
        match.consumed = text.size();
        return match;
    case TMissingPairMode::mpRaise:
    default: // a mode value outside the enumeration is treated as the strictest one
        throw ExtractionError(text, startMarker, endMarker);
    }
}

} // namespace

std::string QuoteExcerpt(std::string_view text, std::size_t limit) {
    // Characters are counted by their first bytes, so a cut never splits one; a byte that is
    // not UTF-8 counts as a character of its own.
    const auto isFirstByte = [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    };
    std::size_t characters = 0;
    std::size_t cut = npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isFirstByte(text[i]))
            continue;
        if (characters == limit)
            cut = i;
        ++characters;
    }
    if (cut == npos)
        return std::string(text);
    return std::string(text.substr(0, cut)) +
           FormatText(texts::kExcerptTail, {std::to_string(characters)});
}

ExtractionError::ExtractionError(std::string_view text, std::string_view startMarker,
                                 std::string_view endMarker)
    : Error(FormatText(texts::kMissingMarkerPair, {QuoteExcerpt(text), startMarker, endMarker})) {}

std::size_t FindMarker(std::string_view text, std::string_view marker, std::size_t from) {
    const std::size_t m = marker.size();
    if (m == 0 || from > text.size() || text.size() - from < m)
        return npos;
    const char* const base = text.data();
    const char* const last = base + (text.size() - m); // the last place a match can begin

    const unsigned char upper = Fold(marker[0]);
    const bool letter = upper >= 'A' && upper <= 'Z';
    if (!letter) {
        for (const char* p = base + from; p <= last; ++p) {
            p = FindByte(p, last, marker[0]);
            if (p == nullptr)
                return npos;
            if (TailMatches(p, marker))
                return static_cast<std::size_t>(p - base);
        }
        return npos;
    }

    // A letter opens the marker: follow the next occurrence of each case with its own memchr,
    // so every byte is scanned once per case and no folded copy of the text is made.
    const char upperByte = static_cast<char>(upper);
    const char lowerByte = static_cast<char>(upper - 'A' + 'a');
    const char* nextUpper = FindByte(base + from, last, upperByte);
    const char* nextLower = FindByte(base + from, last, lowerByte);
    while (nextUpper != nullptr || nextLower != nullptr) {
        const bool takeUpper =
            nextLower == nullptr || (nextUpper != nullptr && nextUpper < nextLower);
        const char* p = takeUpper ? nextUpper : nextLower;
        if (TailMatches(p, marker))
            return static_cast<std::size_t>(p - base);
        const char* following =
            p < last ? FindByte(p + 1, last, takeUpper ? upperByte : lowerByte) : nullptr;
        (takeUpper ? nextUpper : nextLower) = following;
    }
    return npos;
}

std::string TrimUnquote(std::string_view s) {
    s = Trim(s);
    if (s.size() < 2 || s.front() != '"' || s.back() != '"')
        return std::string(s);
    const std::string_view inner = s.substr(1, s.size() - 2);
    // Every run of consecutive quotes loses its first quote: a quote stays only when the byte
    // before it is a quote as well.
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
        if (inner[i] != '"' || (i > 0 && inner[i - 1] == '"'))
            out.push_back(inner[i]);
    }
    return out;
}

std::string ExtractBetween(std::string_view text, std::string_view startMarker,
                           std::string_view endMarker, TMissingPairMode mode) {
    const PairMatch match = MatchPair(text, startMarker, endMarker, mode);
    return match.taken ? TrimUnquote(match.value) : std::string();
}

std::string CutBetween(std::string_view& text, std::string_view startMarker,
                       std::string_view endMarker, TMissingPairMode mode) {
    const PairMatch match = MatchPair(text, startMarker, endMarker, mode);
    if (!match.taken)
        return std::string();
    std::string value = TrimUnquote(match.value);
    text.remove_prefix(match.consumed);
    return value;
}

std::string CutSegment(std::string_view& text, std::string_view marker) {
    const std::size_t at = FindMarker(text, marker);
    if (at == npos)
        return std::string();
    const std::size_t from = at + marker.size();
    // The byte right after the marker is skipped, so a marker repeated at once is no boundary.
    std::size_t next = FindMarker(text, marker, from + 1);
    if (next == npos)
        next = text.size();
    std::string value = TrimUnquote(text.substr(from, next - from));
    text.remove_prefix(next);
    return value;
}

std::string ExtractNested(std::string_view text, std::string_view outerStart,
                          std::string_view outerEnd, std::string_view innerStart,
                          std::string_view innerEnd, TMissingPairMode mode) {
    const std::string outer = ExtractBetween(text, outerStart, outerEnd, mode);
    return ExtractBetween(outer, innerStart, innerEnd, mode);
}

} // namespace belvora
