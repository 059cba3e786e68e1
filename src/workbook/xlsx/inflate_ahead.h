// Inflating a part on a second thread while the first reads what came out.
#pragma once

#include "workbook/xlsx/deflate.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace belvora::xlsx {

// Runs InflateBlocks on its own thread a few pieces ahead of the reader, so that inflating
// and reading the output share the time of the slower of the two. At most kPiecesAhead pieces
// wait at a time, and their buffers are used again.
class InflateAhead {
public:
    // `compressed` must outlive this object.
    InflateAhead(std::string_view compressed, uint64_t size);
    // Stops the thread, also when the reader gave up early.
    ~InflateAhead();
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // Puts the next piece into `piece` (its old buffer goes back for reuse) and appends the
    // block ends found up to the piece's end to `ends`. False after the last piece. An
    // exception of the inflating thread is rethrown here.
    bool Next(std::string& piece, std::vector<BlockEnd>& ends);
    // After Next returned false: whether the stream was whole, and the CRC-32 of its output.
    bool Whole() const { return whole_; }
    uint32_t Crc() const { return crc_; }

private:
    static constexpr size_t kPiecesAhead = 4;
    struct Piece {
        std::string data;
        std::vector<BlockEnd> ends;
    };
    struct Cancelled {};

    void Inflate(std::string_view compressed, uint64_t size);
    void Deliver(std::string_view data, std::vector<BlockEnd>& ends, size_t& delivered);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> ready_;
    std::vector<std::string> spare_;
    bool done_ = false, cancelled_ = false, whole_ = false;
    uint32_t crc_ = 0;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace belvora::xlsx
