// The one reader of the operator's archive pages, driven by a per-game layout.
#pragma once

#include "loaders/records.h"
#include "support/installation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace belvora {

class TCustomLoader;

inline constexpr const char* kDefaultArchiveSiteUrl = kDefaultSiteUrl;

// Base address of the operator's results site, without a trailing slash; every page address
// is this followed by a path and query of the game's layout.
std::string ArchiveSiteUrl();
void SetArchiveSiteUrl(std::string url);

// How extra-field numbers are read from a list page.
enum class ListExtras : std::uint8_t {
    None,         // not read; the record's extras stay 0
    AfterNumbers, // the "<b" elements after the main numbers, cleaned like the main numbers
    GameRule,     // one number, read by the layout's own rule from what follows the main numbers
};

// A game's own way of finding its one extra number in what follows the main numbers of a list
// entry; an empty result reads as an unset number.
using ListExtraRule = std::string (*)(std::string_view rest);

// What differs between the archives of the games.
struct ArchiveLayout {
    // Path and query of the list page; the first draw placeholder ("%.4d" or "%.5d", a number
    // zero-padded to at least that many digits) takes the first draw, the second the last.
    std::string_view listAddress{};
    std::string_view linkMarker{};  // opens the draw link of a segment; the number follows it
    bool nestedNumberBlock = false; // number block inside the container up to the controls
    ListExtras listExtras = ListExtras::None;
    ListExtraRule listExtraRule = nullptr; // for ListExtras::GameRule
    // Path of a draw's own page, consulted when the list shows no numbers for a draw; empty:
    // such a draw is dropped without another request.
    std::string_view ownPageAddress{};
    bool ownPageExtras = false; // the own page's numbers after the main ones are the extras
};

// Appends to buffer the draws from fromDraw on that the list page for fromDraw..toDraw shows,
// in page order. Draws below fromDraw are dropped, later ones kept. Pages come through
// loader.GetPage, texts become integers through its StrTo* operations, and the counts come
// from its LotoParams. Nothing is caught: fetch errors, extraction errors and numbers outside
// 0..255 (NumberRangeError) end the call, leaving what was appended so far.
void ReadArchive(TCustomLoader& loader, const ArchiveLayout& layout, std::int32_t fromDraw,
                 std::int32_t toDraw, TDrawBuffer& buffer);

// The pattern with each "%.Nd" replaced by the next draw number zero-padded to N digits
// (longer numbers whole; a negative number keeps its sign before the zeros).
std::string FormatDrawAddress(std::string_view pattern, std::int32_t first,
                              std::optional<std::int32_t> second = std::nullopt);

} // namespace belvora
