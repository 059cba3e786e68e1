// The games the replica serves: their archive addresses, number fields and generated draws.
#pragma once

#include "archive_replica.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace belvora::replica {

// How a list page wraps a draw's numbers.
enum class NumberMarkup {
    Nested,     // container, then a controls block right after it
    SinglePair, // container closed by its own "</div>"
};

// One archive of a game on the site; a game whose rules changed has two.
struct ArchiveSpec {
    std::string_view path; // "/5x36plus/archive"
    int fromDraw = 0;      // draws of the game below this one live in another archive
    int toDraw = std::numeric_limits<int>::max();
    bool showsExtras = false;
};

struct GameSpec {
    std::string_view code;
    std::string_view title; // as the site names the game
    int minNumber = 0;
    int maxNumber = 0;
    int numberCount = 0;
    int minExtra = 0;
    int maxExtra = 0;
    int extraCount = 0;
    int extrasFrom = 0; // draws below this one were played without the extra field
    int firstDraw = 1;
    int defaultLastDraw = 0;
    NumberMarkup markup = NumberMarkup::Nested;
    bool extraWithTrailingNbsp = false; // the extra number is written "N&nbsp;"
    int intervalMinutes = 1440;         // time between two draws
    int lastDrawMinuteOfDay = 21 * 60;  // time of day of the default last draw
    std::span<const ArchiveSpec> archives;
};

std::span<const GameSpec> AllGames();
// Null for an unknown code.
const GameSpec* FindGame(std::string_view code);

// The same seed, game and number always give the same draw.
ReplicaDraw GenerateDraw(const GameSpec& game, std::uint32_t seed, int number);

// "DD.MM.YYYY HH:MM"; draws follow each other at the game's interval and the default last draw
// falls on 15.12.2026.
std::string DrawDateText(const GameSpec& game, int number);

} // namespace belvora::replica
