// HTML of the archive's list pages and draw pages, written the way the operator's site writes it.
#pragma once

#include "archive_replica.h"
#include "game_catalogue.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace belvora::replica {

using QuirkMask = std::uint32_t;

constexpr QuirkMask QuirkBit(DrawQuirk quirk) {
    return QuirkMask{1} << static_cast<unsigned>(quirk);
}

struct ShownDraw {
    ReplicaDraw draw;
    QuirkMask quirks = 0;
};

struct PageStyle {
    bool upperCaseTags = false;
    bool nbspInNumbers = false;
};

// Gives the draw with the given number as the page is to show it.
using DrawSource = std::function<ShownDraw(int number)>;

// The list of draws fromDraw..toDraw of one archive, newest first. An empty range gives the page
// the site shows for a search without results: no draws block at all.
std::string BuildListPage(const GameSpec& game, const ArchiveSpec& archive, int fromDraw,
                          int toDraw, const DrawSource& source, const PageStyle& style);

// The page of one draw with its winning numbers.
std::string BuildDrawPage(const GameSpec& game, const ArchiveSpec& archive, const ShownDraw& shown,
                          const PageStyle& style);

// A plain page for an answer that is not a success.
std::string BuildStatusPage(int status, std::string_view reason, const PageStyle& style);

// Turns the ASCII letters of every tag and every character entity to upper case; the text
// between tags is left alone.
void UpperCaseMarkup(std::string& page);

} // namespace belvora::replica
