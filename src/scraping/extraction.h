// Cutting values out of page text between fixed marker strings.
//
// Markers match byte-wise, ignoring the case of ASCII letters only. The cutting operations take
// their source as a string_view by reference and advance it from the front, so walking a page
// value by value costs time linear in the page's length and copies nothing but the results.
#pragma once

#include "support/errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace belvora {

// A start marker was found but no end marker follows it. The message quotes both markers and
// the text that was searched, a long text by its first kQuotedCharacters characters only: the
// message ends up on a terminal or in a message box, and a page may be megabytes long.
inline constexpr std::size_t kQuotedCharacters = 1000;

// The text itself when it has at most limit characters (UTF-8 code points), else its first
// limit characters, "…" and the whole length in characters.
std::string QuoteExcerpt(std::string_view text, std::size_t limit = kQuotedCharacters);

class ExtractionError : public Error {
public:
    ExtractionError(std::string_view text, std::string_view startMarker,
                    std::string_view endMarker);
};

// What an extracting operation does when the start marker is found but no end marker follows.
enum class TMissingPairMode : std::uint8_t {
    mpRaise = 0, // raise ExtractionError
    mpEmpty = 1, // return an empty text; a cutting operation leaves its source unchanged
    mpToEnd = 2, // as if the end marker stood just past the end of the text
};

// Position of the first occurrence of marker in text at or after from, or npos. An empty
// marker is never found.
std::size_t FindMarker(std::string_view text, std::string_view marker, std::size_t from = 0);

std::string TrimUnquote(std::string_view s);

std::string ExtractBetween(std::string_view text, std::string_view startMarker,
                           std::string_view endMarker,
                           TMissingPairMode mode = TMissingPairMode::mpRaise);

std::string CutBetween(std::string_view& text, std::string_view startMarker,
                       std::string_view endMarker,
                       TMissingPairMode mode = TMissingPairMode::mpRaise);

std::string CutSegment(std::string_view& text, std::string_view marker);

std::string ExtractNested(std::string_view text, std::string_view outerStart,
                          std::string_view outerEnd, std::string_view innerStart,
                          std::string_view innerEnd,
                          TMissingPairMode mode = TMissingPairMode::mpRaise);

} // namespace belvora
