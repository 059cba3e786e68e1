// Inflating a part on a second thread while the first reads what came out.
#pragma once

#include "workbook/xlsx/deflate.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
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
    // `compressed` must outlive this object; `need`, when given, is called on the inflating
    // thread before it reads bytes not read before, and answers how far it may read (see
    // InflateBlocks).
    InflateAhead(std::string_view compressed, uint64_t size,
                 std::function<uint64_t(uint64_t end)> need = {});
    // Stops the thread, also when the reader gave up early.
    ~InflateAhead();
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // The next piece, valid until the next call, and the block ends found up to its end
    // appended to `ends`. Empty after the last piece. An exception of the inflating thread is
    // rethrown here.
    std::string_view Next(std::vector<BlockEnd>& ends);
    // After the last piece: whether the stream was whole.
    bool Whole();

private:
    static constexpr size_t kPiecesAhead = 4;
    struct Piece {
        std::string buffer; // kInflatePiece bytes, the piece at the start
        size_t length = 0;
        std::vector<BlockEnd> ends;
    };
    struct Cancelled {};

    void Inflate(std::string_view compressed, uint64_t size,
                 const std::function<uint64_t(uint64_t end)>& need);
    void Deliver(std::string& buffer, size_t length, std::vector<BlockEnd>& ends,
                 size_t& delivered);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> ready_;
    std::vector<std::string> spare_;
    std::string reading_; // the reader's piece
    bool done_ = false, cancelled_ = false, whole_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace belvora::xlsx
