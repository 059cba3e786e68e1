// What the draws of a window say: counts, shares, draws since, commonest pairs, chi-squared.
#pragma once

#include "loaders/records.h"
#include "stats/chi_squared.h"
#include "stats/draw_history.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace belvora::stats {

struct NumberStat {
    int number = 0;
    long long count = 0;            // draws of the window that hold it
    double share = 0;               // count / draws
    std::optional<long long> since; // draws after the newest that holds it; none if none does
};

struct PairStat {
    int smaller = 0;
    int larger = 0;
    long long count = 0;
};

struct GameStats {
    long long draws = 0;
    std::int32_t firstDraw = 0; // the draw numbers of the window's oldest and newest draws
    std::int32_t lastDraw = 0;
    std::vector<NumberStat> numbers; // every main number of the range, in order
    std::vector<NumberStat> extras;  // every extra number, only for a game with an extra field
    std::vector<PairStat> pairs;     // commonest first, ties by the smaller then the larger number
    double expected = 0;             // the count each main number has under a uniform draw
    ChiSquared chiSquared;           // of the main numbers' counts against `expected`
};

struct StatsWindow {
    std::optional<long long> last; // the newest draws only; all draws when empty
    std::size_t pairs = 10;        // at most this many pairs, only pairs drawn together
};

// The statistics of the newest draws of the history (ascending by draw number) for a game.
// `allPairs`, the tally of every draw of the history as ReadDrawHistory counts it, spares the
// counting of the main numbers and the pairs when the window is the whole history.
GameStats ComputeStats(const DrawHistory& history, const TLotoParams& params,
                       const StatsWindow& window, const PairTally* allPairs = nullptr);

// The statistics as belvora-cli prints them: tab-separated rows, shares, the statistic and p
// to four decimals, whatever the process's locale.
std::string FormatStatsTable(const GameStats& stats);

// A value to four decimals with a decimal point.
std::string FourDecimals(double value);

} // namespace belvora::stats
