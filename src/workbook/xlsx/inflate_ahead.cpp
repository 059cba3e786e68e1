// Inflating a part on a second thread while the first reads what came out.
#include "workbook/xlsx/inflate_ahead.h"

namespace belvora::xlsx {

InflateAhead::InflateAhead(std::string_view compressed, uint64_t size)
    : thread_([this, compressed, size] { Inflate(compressed, size); }) {}

InflateAhead::~InflateAhead() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void InflateAhead::Inflate(std::string_view compressed, uint64_t size) {
    bool whole = false;
    uint32_t crc = 0;
    std::exception_ptr error;
    try {
        std::vector<BlockEnd> ends;
        size_t delivered = 0;
        whole = InflateBlocks(
            compressed, size,
            [&](std::string_view data) {
                crc = Crc32(data, crc);
                Deliver(data, ends, delivered);
            },
            ends);
    } catch (const Cancelled&) {
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        whole_ = whole;
        crc_ = crc;
        error_ = error;
    }
    changed_.notify_all();
}

void InflateAhead::Deliver(std::string_view data, std::vector<BlockEnd>& ends, size_t& delivered) {
    Piece piece;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || ready_.size() < kPiecesAhead; });
        if (cancelled_)
            throw Cancelled{};
        if (!spare_.empty()) {
            piece.data = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    piece.data.assign(data);
    piece.ends.assign(ends.begin() + static_cast<std::ptrdiff_t>(delivered), ends.end());
    delivered = ends.size();
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

bool InflateAhead::Next(std::string& piece, std::vector<BlockEnd>& ends) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (ready_.empty()) {
        if (error_)
            std::rethrow_exception(error_);
        return false;
    }
    Piece& next = ready_.front();
    ends.insert(ends.end(), next.ends.begin(), next.ends.end());
    std::swap(piece, next.data);
    spare_.push_back(std::move(next.data));
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
}

} // namespace belvora::xlsx
