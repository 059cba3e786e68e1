// Raw deflate streams cut into independently decodable segments, and their CRC-32s.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct z_stream_s;

namespace belvora::xlsx {

// A raw deflate compressor appending its output to a string. A segment that ends with Flush()
// is byte-aligned and not final, so segments of different compressors can be joined into one
// valid stream; the last segment of an entry ends with Finish().
class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void Add(std::string_view data, std::string& out);
    // Z_SYNC_FLUSH (compression may go on referring back) or Z_FULL_FLUSH (it may not).
    void Flush(std::string& out, bool full);
    void Finish(std::string& out);

private:
    void Run(std::string_view data, int mode, std::string& out);
    std::unique_ptr<z_stream_s> stream_;
};

// One self-contained compressed segment.
std::string DeflateSegment(std::string_view data, bool last);

// Inflates raw deflate data that must yield exactly `size` bytes (no more is ever produced).
// Returns false when the data is damaged or its size differs.
bool InflateExact(std::string_view compressed, uint64_t size, std::string& out);

uint32_t Crc32(std::string_view data, uint32_t crc = 0);
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);

} // namespace belvora::xlsx
