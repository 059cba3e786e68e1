// Raw deflate streams cut into independently decodable segments, and their CRC-32s.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;
struct inflate_state;

namespace belvora::xlsx {

// A raw deflate compressor appending its output to a string. A segment that ends with Flush()
// is byte-aligned and not final, so segments of different compressors can be joined into one
// valid stream; the last segment of an entry ends with Finish().
class Deflater {
public:
    static constexpr int kDefaultLevel = 6;
    // For short runs between kept parts of another stream, where speed matters more.
    static constexpr int kFastLevel = 1;

    explicit Deflater(int level = kDefaultLevel);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void Add(std::string_view data, std::string& out);
    // Z_SYNC_FLUSH (compression may go on referring back) or Z_FULL_FLUSH (it may not).
    void Flush(std::string& out, bool full);
    void Finish(std::string& out);
    // Puts `bits` (0 to 7) low bits of `value` before the compressed data: the incomplete last
    // byte of the stream this one continues. Only before the first Add.
    void Prime(int bits, int value);

private:
    void Run(std::string_view data, int mode, std::string& out);
    std::unique_ptr<z_stream_s> stream_;
};

// One self-contained compressed segment.
std::string DeflateSegment(std::string_view data, bool last);

// Inflates one raw deflate stream handed over in pieces, taking the CRC-32 of what it yields as
// it goes. ISA-L's inflater, two to three times as fast as zlib's on a sheet's XML: for reading
// a whole part straight through, where nothing but the bytes is needed.
class StreamInflater {
public:
    StreamInflater();
    ~StreamInflater();
    StreamInflater(const StreamInflater&) = delete;
    StreamInflater& operator=(const StreamInflater&) = delete;

    // Inflates from the front of `input`, which it advances, into `output`, until the output is
    // full, the stream ends, or nothing more can be made without more input; the bytes written,
    // or nothing when the data is damaged or goes on past the stream's end. Bytes of the input
    // may be held inside, so an output filled with the input used up may not be the last.
    std::optional<std::size_t> Inflate(std::string_view& input, std::span<char> output);
    bool Ended() const;
    std::uint64_t Produced() const { return produced_; }
    std::uint32_t Crc() const;

private:
    std::unique_ptr<inflate_state> state_;
    std::uint64_t produced_ = 0;
};

// Inflates raw deflate data that must yield exactly `size` bytes (no more is ever produced).
// Returns false when the data is damaged or its size differs.
bool InflateExact(std::string_view compressed, uint64_t size, std::string& out);

// Inflates raw deflate data that must yield `size` bytes, handing the output to `sink` a piece
// at a time (at most kScanPiece bytes) for as long as it returns true: a reader that stops early
// inflates no more than it read. False when the data is damaged or yields more than `size`
// bytes, or, when the sink never stopped, a size other than `size`.
inline constexpr size_t kScanPiece = 1u << 16;
bool InflatePieces(std::string_view compressed, uint64_t size,
                   const std::function<bool(std::string_view)>& sink);

// Where a deflate block ends in a stream: its bit offset in the compressed data, the offset
// of the uncompressed byte that follows it, and whether the next block is a stored one (whose
// padding to a byte boundary holds only where it stands).
struct BlockEnd {
    uint64_t bit = 0;
    uint64_t offset = 0;
    bool storedNext = false;
};

// Inflates a raw deflate stream that must yield exactly `size` bytes, handing the output to
// `sink` in pieces and noting in `ends` where each block other than the last ends. The sink gets
// a buffer of kInflatePiece bytes whose first `length` hold the piece; it may swap the buffer for
// another of that size and keep the piece without copying it. False when the data is damaged or
// its size differs; an exception of the sink goes through. With `need`, the compressed bytes are
// read as the inflating reaches them: `need(end)` is called before a byte before `end` is read
// that an earlier call did not cover, and answers how many bytes from the start may be read now
// (at least `end`, or all).
inline constexpr size_t kInflatePiece = 1u << 18;
bool InflateBlocks(std::string_view compressed, uint64_t size,
                   const std::function<void(std::string& buffer, size_t length)>& sink,
                   std::vector<BlockEnd>& ends,
                   const std::function<uint64_t(uint64_t end)>& need = {});

// The bits of `stream` from bit `from` to bit `to` (block boundaries of one stream, with no
// stored block between them unless `from` is on a byte), shifted to start on a byte and appended to
// `out` in whole bytes; the incomplete last byte is returned as its bit count and value, for the
// next compressor to prime.
struct BitRemainder {
    int bits = 0;
    int value = 0;
};
BitRemainder AppendBits(std::string_view stream, uint64_t from, uint64_t to, std::string& out);

uint32_t Crc32(std::string_view data, uint32_t crc = 0);
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

} // namespace belvora::xlsx
