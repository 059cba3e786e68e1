// The draws a task's sheet holds, read from the workbook without writing it.
#pragma once

#include "support/errors.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace belvora {
class TCustomLoader;
}

namespace belvora::stats {

// The largest main and extra number a draw can record.
inline constexpr int kMaxMainNumber = 127;
inline constexpr int kMaxExtraNumber = 63;

// One draw: its number and which main and extra numbers it holds (a number listed twice in one
// draw counts once).
struct DrawRecord {
    std::int32_t drawNumber = 0;
    std::uint64_t main[2] = {0, 0}; // bit n of the 128: number n
    std::uint64_t extras = 0;       // bit n: extra number n

    bool HasMain(int n) const { return (main[n >> 6] >> (n & 63)) & 1; }
    bool HasExtra(int n) const { return (extras >> n) & 1; }
    void AddMain(int n) { main[n >> 6] |= std::uint64_t{1} << (n & 63); }
    void AddExtra(int n) { extras |= std::uint64_t{1} << n; }
};

// The draws of a sheet in ascending order of their draw numbers (rows with the same number keep
// their sheet order).
using DrawHistory = std::vector<DrawRecord>;

// How often each main number and each two of them came up in one draw, over the draws added.
class PairTally {
public:
    void Add(const DrawRecord& draw);
    // Draws that held the number, within 0..kMaxMainNumber.
    long long Drawn(int number) const { return Together(number, number); }
    // Draws that held both; smaller < larger, both within 0..kMaxMainNumber.
    long long Together(int smaller, int larger) const {
        return together_[static_cast<std::size_t>(smaller) * kSide +
                         static_cast<std::size_t>(larger)];
    }
    long long Draws() const { return draws_; }

private:
    static constexpr std::size_t kSide = kMaxMainNumber + 1;
    // A sheet holds at most 2^20 rows, so 32 bits count any pair; the whole table then stays in
    // the processor's first-level cache for the common ranges.
    std::vector<std::uint32_t> together_ = std::vector<std::uint32_t>(kSide * kSide);
    long long draws_ = 0;
};

// Told how far the reading is (rows read of the rows the sheet has); returning false stops it
// with ReadCancelled.
using ReadProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

class ReadCancelled : public Error {
public:
    ReadCancelled();
};

// Reads every draw row of the task's sheet: a row whose cell in the task's first column holds
// a draw number (a whole number of at least 1, as a number or as its digits). The numbers come
// from the columns the download writes them to for the task's layout, sorting and sums; values
// outside the game's ranges are passed over. The workbook is only read, also while another
// program has it open. belvora::Error naming the file or the sheet when either is missing or
// unreadable; an empty history is the caller's to judge. With `allPairs`, the pairs of every
// draw read are counted into it as the rows arrive, where the reading waits on the inflating
// anyway, so that the statistics of the whole history need not count them afterwards.
DrawHistory ReadDrawHistory(const TCustomLoader& task, const ReadProgress& progress = {},
                            PairTally* allPairs = nullptr);

} // namespace belvora::stats
