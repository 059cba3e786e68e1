// The yardstick the workbook benchmarks measure against: one inflate of a zip entry's stored
// bytes with its CRC-32, as any reader of the file must do at least once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace belvora::bench {

// Inflates raw deflate data into a reused buffer and checks the CRC-32 of the result; false when
// the data is damaged or its CRC differs.
inline bool InflateOnce(std::string_view raw, std::uint32_t expectedCrc,
                        std::vector<unsigned char>& buffer) {
    if (buffer.empty())
        buffer.resize(1 << 18);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        crc = crc32(crc, buffer.data(), static_cast<uInt>(buffer.size() - z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && crc == expectedCrc;
}

} // namespace belvora::bench
