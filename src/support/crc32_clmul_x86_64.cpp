// CRC-32 by folding: four 128-bit lanes are carried 64 bytes ahead at a time with carry-less
// products by x^n mod P, then joined into one 128-bit value whose CRC is the register; the
// table-driven routine finishes those 16 bytes. Several times the speed of the tables, which
// keeps verifying a copy (two whole files) close to the cost of the copy itself.
#include "support/crc32_clmul.h"

#include <cstring>
#include <immintrin.h>

namespace belvora::detail {

namespace {

// x^n mod P for the bit-reflected polynomial 0xEDB88320, as 33-bit reflected values:
// the low and high halves of a lane carried 512 bits ahead, and 128 bits ahead.
constexpr std::uint64_t kAhead512Low = 0x154442bd4;
constexpr std::uint64_t kAhead512High = 0x1c6e41596;
constexpr std::uint64_t kAhead128Low = 0x1751997d0;
constexpr std::uint64_t kAhead128High = 0x0ccaa009e;

__attribute__((target("pclmul,sse2"))) inline __m128i Carry(__m128i lane, __m128i factors,
                                                            __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, factors, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, factors, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

} // namespace

bool HaveCarrylessMultiply() {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}

__attribute__((target("pclmul,sse2"))) std::uint32_t Crc32UpdateBlocks(std::uint32_t crc,
                                                                       const unsigned char* data,
                                                                       std::size_t count,
                                                                       std::size_t* done) {
    const std::size_t blocks = count / 64;
    if (blocks == 0) {
        *done = 0;
        return crc;
    }
    const __m128i ahead512 =
        _mm_set_epi64x(static_cast<long long>(kAhead512High), static_cast<long long>(kAhead512Low));
    const __m128i ahead128 =
        _mm_set_epi64x(static_cast<long long>(kAhead128High), static_cast<long long>(kAhead128Low));
    // The register enters as the first four bytes' complement partner.
    __m128i lane0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i lane1 = Load(data + 16);
    __m128i lane2 = Load(data + 32);
    __m128i lane3 = Load(data + 48);
    const unsigned char* p = data + 64;
    for (std::size_t i = 1; i < blocks; ++i, p += 64) {
        lane0 = Carry(lane0, ahead512, Load(p));
        lane1 = Carry(lane1, ahead512, Load(p + 16));
        lane2 = Carry(lane2, ahead512, Load(p + 32));
        lane3 = Carry(lane3, ahead512, Load(p + 48));
    }
    __m128i joined = Carry(lane0, ahead128, lane1);
    joined = Carry(joined, ahead128, lane2);
    joined = Carry(joined, ahead128, lane3);
    unsigned char tail[16];
    std::memcpy(tail, &joined, sizeof tail);
    *done = blocks * 64;
    return Crc32UpdateTable(0, tail, sizeof tail);
}

} // namespace belvora::detail
