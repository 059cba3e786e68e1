// Counting the draws of a window.
#include "stats/draw_stats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <span>

namespace belvora::stats {

namespace {

// The numbers set in a 128-bit set, ascending.
int SetNumbers(const std::uint64_t (&bits)[2], std::array<int, kMaxMainNumber + 1>& out) {
    // The count doubles as the write position, so the places of out from the returned count onward
    // keep what they held before; callers read only the first count places.
    int count = 0;
    for (int word = 0; word < 2; ++word) {
        // rest & (rest - 1) clears the lowest set bit, so each turn yields the next higher number:
        // bits 2 and 4 give 2, then 4. The second word adds 64, so its bit 3 is number 67.
        for (std::uint64_t rest = bits[word]; rest != 0; rest &= rest - 1)
            out[static_cast<std::size_t>(count++)] = word * 64 + std::countr_zero(rest);
    }
    return count;
}

// The numbers a draw holds, main or extra, ascending.
int NumbersOf(const DrawRecord& draw, bool extra, std::array<int, kMaxMainNumber + 1>& out) {
    // Extra numbers fit one word, so the upper word is zero for them and both kinds go through the
    // same walk.
    const std::uint64_t bits[2] = {extra ? draw.extras : draw.main[0], extra ? 0 : draw.main[1]};
    return SetNumbers(bits, out);
}

// Counts, shares and draws since of the numbers min..max over a window: the counts from `tally`
// when it holds exactly the window's main numbers, else counted here; `since` from the newest
// draw back until every number drawn is found.
std::vector<NumberStat> NumberStats(std::span<const DrawRecord> window, int min, int max,
                                    bool extra, const PairTally* tally = nullptr) {
    std::vector<NumberStat> result;
    // Leaves before the size below is computed, since a negative difference cast to an unsigned
    // type would ask for an enormous list.
    if (max < min)
        return result;
    result.resize(static_cast<std::size_t>(max - min + 1));
    const long long draws = static_cast<long long>(window.size());
    // Only the numbers a draw holds are visited: a fifth of the range or less in every game.
    std::array<int, kMaxMainNumber + 1> drawn{};
    // The range test is needed because a draw may hold numbers outside min..max, and n - min would
    // then index past the list.
    if (tally == nullptr)
        for (const DrawRecord& draw : window) {
            const int count = NumbersOf(draw, extra, drawn);
            for (int k = 0; k < count; ++k)
                if (const int n = drawn[static_cast<std::size_t>(k)]; n >= min && n <= max)
                    ++result[static_cast<std::size_t>(n - min)].count;
        }
    // How many drawn numbers still lack their newest draw. Numbers with a count of 0 are left out,
    // or a single one of them would force the walk below through the whole window.
    int unseen = 0;
    for (int n = min; n <= max; ++n) {
        NumberStat& stat = result[static_cast<std::size_t>(n - min)];
        stat.number = n;
        if (tally != nullptr)
            stat.count = tally->Drawn(n);
        // An empty window gives a share of 0 instead of dividing by zero.
        stat.share = draws > 0 ? static_cast<double>(stat.count) / static_cast<double>(draws) : 0;
        unseen += stat.count > 0;
    }
    // The index is signed so that it can pass below 0 and end the loop; an empty window starts at
    // -1.
    for (long long i = draws - 1; i >= 0 && unseen > 0; --i) {
        const int count = NumbersOf(window[static_cast<std::size_t>(i)], extra, drawn);
        for (int k = 0; k < count; ++k) {
            const int n = drawn[static_cast<std::size_t>(k)];
            if (n < min || n > max)
                continue;
            NumberStat& stat = result[static_cast<std::size_t>(n - min)];
            // Going backwards, the first meeting is the newest draw, so later meetings must not
            // overwrite it. In a window of 100 draws, index 99 gives 0 and index 97 gives 2.
            if (!stat.since) {
                stat.since = draws - 1 - i;
                --unseen;
            }
        }
    }
    return result;
}

// Reads only places with a < b, the half of the table that PairTally::Add fills. Pairs never drawn
// together are left out, so the result can be shorter than wanted.
std::vector<PairStat> CommonestPairs(const PairTally& tally, int min, int max, std::size_t wanted) {
    std::vector<PairStat> pairs;
    for (int a = min; a <= max; ++a)
        for (int b = a + 1; b <= max; ++b)
            if (const long long count = tally.Together(a, b))
                pairs.push_back({a, b, count});
    // Ties fall back to the numbers themselves, so no two pairs compare equal and the unstable
    // partial sort still gives one fixed order: with equal counts, 3-7 comes before 3-9.
    const auto commoner = [](const PairStat& x, const PairStat& y) {
        if (x.count != y.count)
            return x.count > y.count;
        if (x.smaller != y.smaller)
            return x.smaller < y.smaller;
        return x.larger < y.larger;
    };
    // Keeps the middle iterator of the partial sort inside the list when fewer pairs exist than
    // were wanted.
    const std::size_t kept = std::min(wanted, pairs.size());
    std::partial_sort(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(kept), pairs.end(),
                      commoner);
    pairs.resize(kept);
    return pairs;
}

void AppendRow(std::string& out, const char* label, const NumberStat& stat) {
    out += label;
    out += std::to_string(stat.number);
    out += '\t';
    out += std::to_string(stat.count);
    out += '\t';
    out += FourDecimals(stat.share);
    out += '\t';
    // An empty field means not drawn in the window, as distinct from 0, drawn in the newest draw.
    // The tab before it is written either way, so the columns stay aligned.
    if (stat.since)
        out += std::to_string(*stat.since);
    out += '\n';
}

} // namespace

void PairTally::Add(const DrawRecord& draw) {
    // Counts draws without main numbers too, because ComputeStats compares this total with the
    // length of the history.
    ++draws_;
    // Not cleared: SetNumbers writes every place it counts, and this runs for every draw read.
    std::array<int, kMaxMainNumber + 1> drawn;
    const int count = SetNumbers(draw.main, drawn);
    // The number alone on the diagonal, each pair above it.
    for (int i = 0; i < count; ++i) {
        std::uint32_t* row =
            &together_[static_cast<std::size_t>(drawn[static_cast<std::size_t>(i)]) * kSide];
        // The numbers ascend, so starting at i keeps the column at or above the row: 3, 7, 12
        // raises 3-3, 3-7, 3-12, 7-7, 7-12 and 12-12.
        for (int j = i; j < count; ++j)
            ++row[drawn[static_cast<std::size_t>(j)]];
    }
}

GameStats ComputeStats(const DrawHistory& history, const TLotoParams& params,
                       const StatsWindow& window, const PairTally* allPairs) {
    std::span<const DrawRecord> draws(history);
    // Takes the tail of the history, which must therefore be in ascending order. A missing,
    // negative or too large value keeps the whole history; 0 gives an empty window.
    if (window.last && *window.last >= 0 && static_cast<std::size_t>(*window.last) < draws.size())
        draws = draws.last(static_cast<std::size_t>(*window.last));

    GameStats stats;
    stats.draws = static_cast<long long>(draws.size());
    if (!draws.empty()) {
        stats.firstDraw = draws.front().drawNumber;
        stats.lastDraw = draws.back().drawNumber;
    }
    // Clamped to what a DrawRecord can hold, which also keeps the table lookups in bounds: a range
    // of 1..200 is counted as 1..127.
    const int minMain = std::max(params.MinNumber, 0);
    const int maxMain = std::min(params.MaxNumber, kMaxMainNumber);
    // The ready tally serves only a window that covers the whole history. Only the numbers of
    // draws are compared, so the caller must pass the tally of this same history.
    const bool tallied = allPairs != nullptr && draws.size() == history.size() &&
                         allPairs->Draws() == static_cast<long long>(history.size());
    stats.numbers = NumberStats(draws, minMain, maxMain, false, tallied ? allPairs : nullptr);
    if (params.ExtraCount > 0)
        stats.extras = NumberStats(draws, std::max(params.MinExtra, 0),
                                   std::min(params.MaxExtra, kMaxExtraNumber), true);
    if (window.pairs > 0 && maxMain > minMain) {
        if (tallied) {
            stats.pairs = CommonestPairs(*allPairs, minMain, maxMain, window.pairs);
        } else {
            PairTally windowPairs;
            for (const DrawRecord& draw : draws)
                windowPairs.Add(draw);
            stats.pairs = CommonestPairs(windowPairs, minMain, maxMain, window.pairs);
        }
    }

    std::vector<long long> counts;
    counts.reserve(stats.numbers.size());
    for (const NumberStat& stat : stats.numbers)
        counts.push_back(stat.count);
    // The count each number would have if all came up equally often: 100 draws of 6 numbers from
    // 49 give 600 / 49, about 12.24.
    if (!counts.empty())
        stats.expected = static_cast<double>(stats.draws) * params.NumberCount /
                         static_cast<double>(counts.size());
    stats.chiSquared = ChiSquaredUniform(counts, stats.expected);
    return stats;
}

std::string FourDecimals(double value) {
    char buffer[64];
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    // Fixed notation can outgrow the buffer: 1e80 needs 81 digits before the point, and such a
    // value is written as nan too.
    if (error != std::errc())
        return "nan";
    std::string text(buffer, end);
    // A value that rounds to zero from below reads as zero.
    if (text == "-0.0000")
        text.erase(0, 1);
    return text;
}

std::string FormatStatsTable(const GameStats& stats) {
    std::string out;
    out += "draws\t" + std::to_string(stats.draws) + '\t' + std::to_string(stats.firstDraw) + '\t' +
           std::to_string(stats.lastDraw) + '\n';
    out += "number\tcount\tshare\tsince\n";
    for (const NumberStat& stat : stats.numbers)
        AppendRow(out, "", stat);
    // The extra heading appears only with rows beneath it, while the chi2 line at the end is
    // written in every case.
    if (!stats.extras.empty()) {
        out += "extra\tcount\tshare\tsince\n";
        for (const NumberStat& stat : stats.extras)
            AppendRow(out, "E", stat);
    }
    for (const PairStat& pair : stats.pairs)
        out += "pair\t" + std::to_string(pair.smaller) + '\t' + std::to_string(pair.larger) + '\t' +
               std::to_string(pair.count) + '\n';
    out += "chi2\t" + FourDecimals(stats.chiSquared.statistic) + '\t' +
           std::to_string(stats.chiSquared.degrees) + '\t' + FourDecimals(stats.chiSquared.p) +
           '\n';
    return out;
}

} // namespace belvora::stats
