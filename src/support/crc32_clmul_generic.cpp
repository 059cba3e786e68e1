// CRC-32 on processors without a carry-less multiplication the build knows: the tables do it all.
#include "support/crc32_clmul.h"

namespace belvora::detail {

bool HaveCarrylessMultiply() {
    return false;
}

std::uint32_t Crc32UpdateBlocks(std::uint32_t crc, const unsigned char*, std::size_t,
                                std::size_t* done) {
    *done = 0;
    return crc;
}

} // namespace belvora::detail
