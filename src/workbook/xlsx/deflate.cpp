// Raw deflate streams cut into independently decodable segments, and their CRC-32s.
#include "workbook/xlsx/deflate.h"

#include "support/crc32.h"
#include "support/errors.h"
#include "workbook/xlsx/texts.h"

#include <algorithm>
#include <isa-l/igzip_lib.h>
#include <limits>
#include <new>
#include <zlib.h>

namespace belvora::xlsx {

namespace {

constexpr size_t kStep = 1u << 30; // zlib counts in 32 bits

} // namespace

Deflater::Deflater(int level) : stream_(std::make_unique<z_stream_s>()) {
    if (deflateInit2(stream_.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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

void Deflater::Prime(int bits, int value) {
    if (bits > 0 && deflatePrime(stream_.get(), bits, value) != Z_OK)
        throw Error(texts::kCompressionFailedReason);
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

StreamInflater::StreamInflater() : state_(std::make_unique<inflate_state>()) {
    isal_inflate_init(state_.get());
    // A raw stream whose CRC-32 is kept, as a gzip member's would be; no trailer is read.
    state_->crc_flag = ISAL_GZIP_NO_HDR;
}

StreamInflater::~StreamInflater() = default;

bool StreamInflater::Ended() const {
    return state_->block_state == ISAL_BLOCK_FINISH;
}

std::uint32_t StreamInflater::Crc() const {
    return state_->crc;
}

std::optional<std::size_t> StreamInflater::Inflate(std::string_view& input,
                                                   std::span<char> output) {
    constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
    inflate_state& state = *state_;
    std::size_t written = 0;
    while (!Ended() && written < output.size()) {
        const std::size_t inPiece = std::min(input.size(), kMost);
        const std::size_t outPiece = std::min(output.size() - written, kMost);
        state.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(input.data()));
        state.avail_in = static_cast<uint32_t>(inPiece);
        state.next_out = reinterpret_cast<uint8_t*>(output.data() + written);
        state.avail_out = static_cast<uint32_t>(outPiece);
        if (isal_inflate(&state) != ISAL_DECOMP_OK)
            return std::nullopt;
        const std::size_t consumed = inPiece - state.avail_in;
        const std::size_t made = outPiece - state.avail_out;
        input.remove_prefix(consumed);
        written += made;
        // With the input used up, what the inflater holds may still make output.
        if (consumed == 0 && made == 0) {
            if (!input.empty())
                return std::nullopt;
            break;
        }
    }
    produced_ += written;
    // The inflater reads up to eight bytes ahead into a bit buffer of its own, so bytes past the
    // end may sit there rather than in the input.
    if (Ended() && (!input.empty() || state.read_in_length >= 8))
        return std::nullopt;
    return written;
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

bool InflatePieces(std::string_view compressed, uint64_t size,
                   const std::function<bool(std::string_view)>& sink) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        throw std::bad_alloc();
    struct End {
        z_stream& stream;
        ~End() { inflateEnd(&stream); }
    } end{z};
    // One byte more than the size asks for shows data that would yield too much.
    std::string piece(static_cast<size_t>(std::min<uint64_t>(size + 1, kScanPiece)), '\0');
    uint64_t produced = 0;
    for (;;) {
        const size_t inPiece = std::min(compressed.size(), kStep);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
        z.avail_in = static_cast<uInt>(inPiece);
        z.next_out = reinterpret_cast<Bytef*>(piece.data());
        z.avail_out = static_cast<uInt>(piece.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t consumed = inPiece - z.avail_in;
        const size_t made = piece.size() - z.avail_out;
        compressed.remove_prefix(consumed);
        produced += made;
        if (produced > size)
            return false;
        if (made != 0 && !sink(std::string_view(piece.data(), made)))
            return true;
        const bool stuck = rc == Z_BUF_ERROR || (rc == Z_OK && consumed == 0 && made == 0);
        if (rc == Z_STREAM_END || stuck)
            return produced == size && compressed.empty();
        if (rc != Z_OK)
            return false;
    }
}

bool InflateBlocks(std::string_view compressed, uint64_t size,
                   const std::function<void(std::string& buffer, size_t length)>& sink,
                   std::vector<BlockEnd>& ends, const std::function<uint64_t(uint64_t end)>& need) {
    struct Stream {
        z_stream z{};
        Stream() {
            if (inflateInit2(&z, -15) != Z_OK)
                throw std::bad_alloc();
        }
        ~Stream() { inflateEnd(&z); }
    } stream;
    z_stream& z = stream.z;
    // A part stays below 4 GB (kMaxEntrySize), so zlib's 32-bit counters hold it in one go.
    if (compressed.size() > 0xFFFFFFFFu || size > 0xFFFFFFFFu)
        return false;
    // The bytes before `readable` may be read; zlib is given those it has not taken yet.
    uint64_t readable = need ? 0 : compressed.size();
    const auto reach = [&](uint64_t end) {
        if (end <= readable || readable == compressed.size())
            return;
        readable = std::min<uint64_t>(compressed.size(), need(end));
        z.avail_in = static_cast<uInt>(readable - z.total_in);
    };
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(readable);
    constexpr size_t kBuffer = kInflatePiece;
    std::string buffer(kBuffer, '\0');
    size_t held = 0;
    for (;;) {
        if (z.avail_in == 0)
            reach(z.total_in + 1);
        z.next_out = reinterpret_cast<Bytef*>(buffer.data() + held);
        z.avail_out = static_cast<uInt>(kBuffer - held);
        // Z_BLOCK stops at every block's end, where the position can be noted.
        const int rc = inflate(&z, Z_BLOCK);
        held = kBuffer - z.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END)
            return false;
        if (z.total_out > size)
            return false;
        if ((z.data_type & 128) != 0 && (z.data_type & 64) == 0 && z.total_out != 0 &&
            rc != Z_STREAM_END) {
            const uint64_t bit = uint64_t{z.total_in} * 8 - static_cast<uint64_t>(z.data_type & 7);
            // The next block's type: the two bits after its last-block bit; 00 is stored.
            const auto at = [&](uint64_t b) {
                reach(b / 8 + 1);
                return b / 8 < compressed.size() &&
                       ((static_cast<unsigned char>(compressed[b / 8]) >> (b % 8)) & 1) != 0;
            };
            ends.push_back({bit, z.total_out, !at(bit + 1) && !at(bit + 2)});
        }
        if (held > kBuffer / 2 || rc == Z_STREAM_END || z.avail_out == 0) {
            sink(buffer, held);
            if (buffer.size() != kBuffer)
                buffer.assign(kBuffer, '\0');
            held = 0;
        }
        if (rc == Z_STREAM_END)
            return z.total_out == size;
    }
}

BitRemainder AppendBits(std::string_view stream, uint64_t from, uint64_t to, std::string& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    const size_t first = static_cast<size_t>(from / 8);
    const unsigned shift = static_cast<unsigned>(from % 8);
    const size_t whole = static_cast<size_t>((to - from) / 8);
    const int rest = static_cast<int>((to - from) % 8);
    // Byte k of the result is the 8 bits that start at bit from + 8k.
    auto at = [&](size_t k) {
        const size_t i = first + k;
        unsigned value = bytes[i] >> shift;
        if (shift != 0 && i + 1 < stream.size())
            value |= static_cast<unsigned>(bytes[i + 1]) << (8 - shift);
        return static_cast<unsigned char>(value & 0xFF);
    };
    const size_t start = out.size();
    out.resize(start + whole);
    if (shift == 0) {
        std::copy(bytes + first, bytes + first + whole,
                  out.begin() + static_cast<ptrdiff_t>(start));
    } else {
        for (size_t k = 0; k < whole; ++k)
            out[start + k] = static_cast<char>(at(k));
    }
    BitRemainder remainder;
    if (rest != 0) {
        remainder.bits = rest;
        remainder.value = at(whole) & ((1 << rest) - 1);
    }
    return remainder;
}

uint32_t Crc32(std::string_view data, uint32_t crc) {
    return ~Crc32Update(~crc, data.data(), data.size());
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

} // namespace belvora::xlsx
