// CRC-32 of zip and PNG (reflected polynomial 0xEDB88320) over buffers and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace belvora {

// Runs the CRC register over count bytes, without the initial value or final complement:
// a whole CRC is ~Crc32Update(0xFFFFFFFF, data, size).
std::uint32_t Crc32Update(std::uint32_t crc, const void* buffer, std::size_t count);

// CRC-32 of a file's bytes. A file that cannot be opened or read raises ESystemError naming
// the file and the reason.
std::uint32_t Crc32OfFile(const std::filesystem::path& path);

// Crc32OfFile as eight upper-case hexadecimal digits.
std::string Crc32FileHex(const std::filesystem::path& path);

} // namespace belvora
