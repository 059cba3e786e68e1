// CRC-32 with the processor's carry-less multiplication, for the long runs of Crc32Update.
#pragma once

#include <cstddef>
#include <cstdint>

namespace belvora::detail {

// The table-driven register update, for any length on any processor.
std::uint32_t Crc32UpdateTable(std::uint32_t crc, const void* buffer, std::size_t count);

// True when this processor offers carry-less multiplication (x86-64 PCLMULQDQ).
bool HaveCarrylessMultiply();

// Crc32Update's contract for count >= 64 on such a processor: runs the register over the
// whole 64-byte blocks and returns it; the caller goes on with the rest (*done bytes were used).
std::uint32_t Crc32UpdateBlocks(std::uint32_t crc, const unsigned char* data, std::size_t count,
                                std::size_t* done);

} // namespace belvora::detail
