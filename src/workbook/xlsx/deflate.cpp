// Raw deflate streams cut into independently decodable segments, and their CRC-32s.
#include "workbook/xlsx/deflate.h"

#include "support/errors.h"
#include "workbook/xlsx/texts.h"

#include <new>
#include <zlib.h>

namespace belvora::xlsx {

namespace {

constexpr int kLevel = 6;
constexpr size_t kStep = 1u << 30; // zlib counts in 32 bits

} // namespace

Deflater::Deflater() : stream_(std::make_unique<z_stream_s>()) {
    if (deflateInit2(stream_.get(), kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
}

Deflater::~Deflater() {
    deflateEnd(stream_.get());
}

void Deflater::Run(std::string_view data, int mode, std::string& out) {
    z_stream* z = stream_.get();
    do {
        const size_t piece = std::min(data.size(), kStep);
        z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z->avail_in = static_cast<uInt>(piece);
        const int flush = piece == data.size() ? mode : Z_NO_FLUSH;
        for (;;) {
            const size_t before = out.size();
            const size_t room = deflateBound(z, z->avail_in) + 64;
            out.resize(before + room);
            z->next_out = reinterpret_cast<Bytef*>(out.data() + before);
            z->avail_out = static_cast<uInt>(room);
            const int rc = deflate(z, flush);
            out.resize(before + (room - z->avail_out));
            if (rc == Z_STREAM_ERROR)
                throw Error(texts::kCompressionFailedReason);
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (z->avail_in == 0 && z->avail_out != 0))
                break;
        }
        data.remove_prefix(piece);
    } while (!data.empty());
}

void Deflater::Add(std::string_view data, std::string& out) {
    if (!data.empty())
        Run(data, Z_NO_FLUSH, out);
}

void Deflater::Flush(std::string& out, bool full) {
    Run({}, full ? Z_FULL_FLUSH : Z_SYNC_FLUSH, out);
}

void Deflater::Finish(std::string& out) {
    Run({}, Z_FINISH, out);
}

std::string DeflateSegment(std::string_view data, bool last) {
    Deflater deflater;
    std::string out;
    out.reserve(data.size() / 4 + 64);
    deflater.Add(data, out);
    if (last)
        deflater.Finish(out);
    else
        deflater.Flush(out, true);
    return out;
}

bool InflateExact(std::string_view compressed, uint64_t size, std::string& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::bad_alloc();
    out.resize(size);
    size_t produced = 0;
    bool ok = false;
    char spill[1];
    for (;;) {
        const size_t inPiece = std::min(compressed.size(), kStep);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        z.avail_in = static_cast<uInt>(inPiece);
        // Once the expected size is reached, one spare byte shows whether more would come.
        const bool full = produced == size;
        const size_t outPiece = full ? 1 : std::min<size_t>(size - produced, kStep);
        z.next_out = reinterpret_cast<Bytef*>(full ? spill : out.data() + produced);
        z.avail_out = static_cast<uInt>(outPiece);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t consumed = inPiece - z.avail_in;
        const size_t made = outPiece - z.avail_out;
        compressed.remove_prefix(consumed);
        if (full && made != 0)
            break;
        if (!full)
            produced += made;
        const bool stuck = rc == Z_BUF_ERROR || (rc == Z_OK && consumed == 0 && made == 0);
        if (rc == Z_STREAM_END || stuck) {
            ok = produced == size && compressed.empty();
            break;
        }
        if (rc != Z_OK)
            break;
    }
    inflateEnd(&z);
    return ok;
}

uint32_t Crc32(std::string_view data, uint32_t crc) {
    while (!data.empty()) {
        const size_t piece = std::min(data.size(), kStep);
        crc = static_cast<uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(piece)));
        data.remove_prefix(piece);
    }
    return crc;
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

} // namespace belvora::xlsx
