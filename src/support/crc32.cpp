// CRC-32, table-driven: four interleaved lanes of eight-byte words keep the processor's
// table loads busy, where a single chain of lookups would wait on each step.
#include "support/crc32.h"

#include "support/crc32_clmul.h"
#include "support/posix_file.h"
#include "support/system_helpers.h"
#include "support/texts.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace belvora {

namespace {

using Table = std::array<std::uint32_t, 256>;

constexpr std::size_t kLanes = 4;
constexpr std::size_t kWord = 8;
constexpr std::size_t kBlock = kLanes * kWord;

struct Tables {
    // byte[k][b]: the register after byte b followed by k zero bytes, k = 0..7. byte[0] is the
    // classic table; byte[7 - j] serves byte j of a word (slicing-by-8).
    std::array<Table, kWord> byte;
    // lane[7 - j][b]: the same for byte j of a lane's word carried to that lane's word in the
    // next block, kBlock - 1 - j bytes on.
    std::array<Table, kWord> lane;
};

constexpr Tables MakeTables() {
    std::array<Table, kBlock> shifted{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        shifted[0][b] = crc;
    }
    for (std::size_t k = 1; k < kBlock; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t previous = shifted[k - 1][b];
            shifted[k][b] = (previous >> 8) ^ shifted[0][previous & 0xFF];
        }
    }
    Tables tables{};
    for (std::size_t k = 0; k < kWord; ++k) {
        tables.byte[k] = shifted[k];
        tables.lane[k] = shifted[kBlock - kWord + k];
    }
    return tables;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables.byte[0][1] == 0x77073096u && kTables.byte[0][255] == 0x2D02EF8Du);

// Little-endian loads assembled from bytes, so the result does not depend on the host's byte
// order; compilers turn them into single loads on little-endian machines.
inline std::uint32_t Load32(const unsigned char* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline std::uint64_t Load64(const unsigned char* p) {
    return std::uint64_t{Load32(p)} | std::uint64_t{Load32(p + 4)} << 32;
}

// One eight-byte word through a set of tables; bytes taken from 32-bit halves, which
// compiles to cheaper extractions than shifts of the whole word.
inline std::uint32_t Step(const std::array<Table, kWord>& t, std::uint64_t word) {
    const auto low = static_cast<std::uint32_t>(word);
    const auto high = static_cast<std::uint32_t>(word >> 32);
    return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
           t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
           t[0][high >> 24];
}

constexpr std::size_t kReadPiece = 262144;
// Below this the tables are as quick as the setup of the folding.
constexpr std::size_t kCarrylessFrom = 256;

[[noreturn]] void FailOnFile(const char* pattern, const std::filesystem::path& path, int code) {
    throw ESystemError(FormatText(pattern, {path.string(), ErrnoText(code)}), code);
}

} // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::size_t count) {
    // Long runs go to the processor's carry-less multiplication where it has one.
    if (count >= kCarrylessFrom && detail::HaveCarrylessMultiply()) {
        std::size_t done = 0;
        crc =
            detail::Crc32UpdateBlocks(crc, static_cast<const unsigned char*>(buffer), count, &done);
        return detail::Crc32UpdateTable(crc, static_cast<const unsigned char*>(buffer) + done,
                                        count - done);
    }
    return detail::Crc32UpdateTable(crc, buffer, count);
}

std::uint32_t detail::Crc32UpdateTable(std::uint32_t crc, const void* buffer, std::size_t count) {
    auto p = static_cast<const unsigned char*>(buffer);
    if (count >= 2 * kBlock) {
        // Each lane gathers the effect of every fourth word, carried forward block by block;
        // the last block joins the lanes in stream order. The CRC is linear, so the sum of
        // the parts is the CRC of the whole.
        const std::size_t blocks = count / kBlock;
        std::uint32_t lane0 = crc, lane1 = 0, lane2 = 0, lane3 = 0;
        for (std::size_t i = 1; i < blocks; ++i) {
            lane0 = Step(kTables.lane, lane0 ^ Load64(p));
            lane1 = Step(kTables.lane, lane1 ^ Load64(p + 8));
            lane2 = Step(kTables.lane, lane2 ^ Load64(p + 16));
            lane3 = Step(kTables.lane, lane3 ^ Load64(p + 24));
            p += kBlock;
        }
        crc = Step(kTables.byte, lane0 ^ Load64(p));
        crc = Step(kTables.byte, crc ^ lane1 ^ Load64(p + 8));
        crc = Step(kTables.byte, crc ^ lane2 ^ Load64(p + 16));
        crc = Step(kTables.byte, crc ^ lane3 ^ Load64(p + 24));
        p += kBlock;
        count -= blocks * kBlock;
    }
    for (; count >= kWord; count -= kWord, p += kWord)
        crc = Step(kTables.byte, crc ^ Load64(p));
    while (count-- > 0)
        crc = kTables.byte[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

std::uint32_t Crc32OfFile(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid())
        FailOnFile(texts::kFileOpenForReadingFailed, path, errno);
    const int fd = file.Get();

    // A buffer per call: two callers (or threads) never share one.
    std::vector<unsigned char> buffer(kReadPiece);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        const IoResult read = ReadFully(fd, buffer.data(), buffer.size());
        if (read.error != 0)
            FailOnFile(texts::kFileReadFailed, path, read.error);
        if (read.done == 0)
            break;
        crc = Crc32Update(crc, buffer.data(), read.done);
    }
    return ~crc;
}

std::string Crc32FileHex(const std::filesystem::path& path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::uint32_t crc = Crc32OfFile(path);
    std::string hex(8, '0');
    for (int i = 0; i < 8; ++i)
        hex[static_cast<std::size_t>(i)] = kDigits[(crc >> (28 - 4 * i)) & 0xF];
    return hex;
}

} // namespace belvora
