// Inflating a part on a second thread while the first reads what came out.
#include "workbook/xlsx/inflate_ahead.h"

namespace belvora::xlsx {

InflateAhead::InflateAhead(std::string_view compressed, uint64_t size,
                           std::function<uint64_t(uint64_t end)> need)
    : thread_(
          [this, compressed, size, need = std::move(need)] { Inflate(compressed, size, need); }) {}

InflateAhead::~InflateAhead() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void InflateAhead::Inflate(std::string_view compressed, uint64_t size,
                           const std::function<uint64_t(uint64_t end)>& need) {
    bool whole = false;
    std::exception_ptr error;
    try {
        std::vector<BlockEnd> ends;
        size_t delivered = 0;
        whole = InflateBlocks(
            compressed, size,
            [&](std::string& buffer, size_t length) { Deliver(buffer, length, ends, delivered); },
            ends, need);
    } catch (const Cancelled&) {
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        whole_ = whole;
        error_ = error;
    }
    changed_.notify_all();
}

// The piece keeps the inflater's buffer; the inflater goes on in a spare one.
void InflateAhead::Deliver(std::string& buffer, size_t length, std::vector<BlockEnd>& ends,
                           size_t& delivered) {
    Piece piece;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || ready_.size() < kPiecesAhead; });
        if (cancelled_)
            throw Cancelled{};
        if (!spare_.empty()) {
            piece.buffer = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    std::swap(piece.buffer, buffer);
    piece.length = length;
    piece.ends.assign(ends.begin() + static_cast<std::ptrdiff_t>(delivered), ends.end());
    delivered = ends.size();
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(piece));
    }
    changed_.notify_all();
}

std::string_view InflateAhead::Next(std::vector<BlockEnd>& ends) {
    std::unique_lock lock(mutex_);
    if (!reading_.empty())
        spare_.push_back(std::move(reading_));
    reading_ = std::string();
    for (;;) {
        changed_.notify_all();
        changed_.wait(lock, [&] { return !ready_.empty() || done_; });
        if (ready_.empty()) {
            if (error_)
                std::rethrow_exception(error_);
            return {};
        }
        Piece next = std::move(ready_.front());
        ready_.pop_front();
        ends.insert(ends.end(), next.ends.begin(), next.ends.end());
        if (next.length != 0) {
            reading_ = std::move(next.buffer);
            changed_.notify_all();
            return std::string_view(reading_).substr(0, next.length);
        }
        spare_.push_back(std::move(next.buffer));
    }
}

bool InflateAhead::Whole() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
    return whole_;
}

} // namespace belvora::xlsx
