// CRC-32 of buffers against known values and a bit-by-bit reference, and of real files.
#include "support/crc32.h"
#include "support/crc32_clmul.h"
#include "support/system_helpers.h"
#include "temp_dir.h"

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace belvora {
namespace {

namespace fs = std::filesystem;
using belvora::testing::TempDir;

// The definition itself, one bit at a time; shares nothing with the table code.
std::uint32_t ReferenceCrc(const unsigned char* data, std::size_t size) {
    // The register starts with all bits set and is inverted at the end, so an empty buffer gives
    // ~0xFFFFFFFF = 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // `0u - (crc & 1u)` is all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is mixed in exactly when a 1 is shifted out. The bits run lowest first, which
        // is why the shift goes right.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A fixed seed gives the same bytes on each run, so a failure reported by offset and size can be
// repeated.
std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<unsigned char>(generator());
    return bytes;
}

// `Crc32Update` takes and returns the raw register. The starting value and the final inversion are
// added here, which makes the result comparable with `ReferenceCrc`.
std::uint32_t WholeCrc(const void* data, std::size_t size) {
    return ~Crc32Update(0xFFFFFFFFu, data, size);
}

// Published values guard against a mistake that the code under test and the reference might share.
TEST(Crc32Test, KnownCheckValues) {
    struct Case {
        std::string data;
        std::uint32_t crc;
    };
    // Strings carry their own length, so the 32 zero bytes count in full instead of ending at the
    // first.
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xFF'), 0xFF6CAB0Bu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WholeCrc(c.data.data(), c.data.size()), c.crc) << c.data;
}

// Every length across the word, block and two-block thresholds, at every start alignment.
TEST(Crc32Test, MatchesTheReferenceForAllLengthsAndAlignments) {
    // The furthest read starts at 15 and takes 300 bytes; the last check ends at 3 + 4096 = 4099,
    // within the 4112 here.
    const auto bytes = RandomBytes(4096 + 16, 7);
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t size = 0; size <= 300; ++size) {
            // An ASSERT stops at the first mismatch, so one fault does not print thousands of
            // lines.
            ASSERT_EQ(WholeCrc(bytes.data() + offset, size),
                      ReferenceCrc(bytes.data() + offset, size))
                << "offset " << offset << " size " << size;
        }
    }
    EXPECT_EQ(WholeCrc(bytes.data() + 3, 4096), ReferenceCrc(bytes.data() + 3, 4096));
}

// Long runs take the carry-less folding where the processor has it: every count of blocks and
// tail, any register coming in, gives what the tables give.
TEST(Crc32Test, FoldedLongRunsMatchTheTables) {
    // Compared with the table code directly, which is quick enough for many sizes; one run of
    // 69999 bytes is also held against the reference.
    const auto bytes = RandomBytes(70000, 13);
    std::mt19937 registers(5);
    for (std::size_t offset = 0; offset < 4; ++offset) {
        // A step of 7 shares no factor with 16 or 64, so the sizes leave every possible remainder
        // after blocks of those lengths.
        for (std::size_t size = 200; size <= 4200; size += 7) {
            // Starting from random registers shows that the incoming value is folded in correctly,
            // not just the usual all-ones start. Both sides take it raw, so neither result is
            // inverted.
            const std::uint32_t in = static_cast<std::uint32_t>(registers());
            ASSERT_EQ(Crc32Update(in, bytes.data() + offset, size),
                      detail::Crc32UpdateTable(in, bytes.data() + offset, size))
                << "offset " << offset << " size " << size;
        }
    }
    EXPECT_EQ(WholeCrc(bytes.data() + 1, 69999), ReferenceCrc(bytes.data() + 1, 69999));
}

// A file is summed piece by piece, so the register handed from one call to the next has to carry
// everything.
TEST(Crc32Test, UpdatesChainAcrossPieces) {
    const auto bytes = RandomBytes(1000, 11);
    const std::uint32_t whole = ReferenceCrc(bytes.data(), bytes.size());
    // The splits leave a first or last piece of a single byte, or cut just before, at and after 16
    // bytes.
    for (std::size_t split : {1u, 15u, 16u, 17u, 500u, 999u}) {
        std::uint32_t crc = Crc32Update(0xFFFFFFFFu, bytes.data(), split);
        crc = Crc32Update(crc, bytes.data() + split, bytes.size() - split);
        // Inverted once, after the last piece; doing so between pieces would hand on a wrong
        // register.
        EXPECT_EQ(~crc, whole) << "split " << split;
    }
}

TEST(Crc32FileTest, FilesOfEverySize) {
    TempDir dir;
    struct Case {
        std::string name;
        std::vector<unsigned char> content;
    };
    const std::string digits = "123456789";
    // The sizes are none, a few bytes, exactly 32768, and 3 * 32768 + 1234 = 99538, which needs
    // several full pieces and a short one.
    const Case cases[] = {
        {"empty", {}},
        {"digits", {digits.begin(), digits.end()}},
        {"one-piece", RandomBytes(32768, 1)},
        {"pieces-and-tail", RandomBytes(3 * 32768 + 1234, 2)},
    };
    for (const auto& c : cases) {
        const fs::path path = dir / c.name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read back.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.content.data()),
                   static_cast<std::streamsize>(c.content.size()));
        const std::uint32_t expected = ReferenceCrc(c.content.data(), c.content.size());
        EXPECT_EQ(Crc32OfFile(path), expected) << c.name;
        // Eight digits and the closing zero; `%08X` keeps leading zeros and uses capitals.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", expected);
        EXPECT_EQ(Crc32FileHex(path), hex) << c.name;
    }
    // Literal texts check the format without leaning on the same `snprintf` pattern.
    EXPECT_EQ(Crc32FileHex(dir / "empty"), "00000000");
    EXPECT_EQ(Crc32FileHex(dir / "digits"), "CBF43926");
}

// The two failures come at different steps: a missing file cannot be opened, while a folder fails
// when read.
TEST(Crc32FileTest, UnreadableFilesRaiseWithTheFileAndReason) {
    TempDir dir;
    struct Case {
        fs::path path;
        int code;
    };
    const Case cases[] = {
        {dir / "missing.zip", ENOENT}, {dir.path(), EISDIR}, // a folder opens but cannot be read
    };
    for (const auto& c : cases) {
        try {
            Crc32OfFile(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const ESystemError& e) {
            // The code has to be the system's own error number, kept from the moment of failure.
            EXPECT_EQ(e.Code(), c.code) << c.path;
            // The quotes are part of what is looked for, so the path has to stand in the message
            // whole and set off from the text.
            EXPECT_NE(std::string(e.what()).find("\"" + c.path.string() + "\""), std::string::npos)
                << e.what();
        }
    }
}

} // namespace
} // namespace belvora
