// Bytes per second of our table-driven CRC-32 and of zlib's crc32 on the same buffers.
#include "support/crc32.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

const std::vector<unsigned char>& Buffer(std::size_t size) {
    static std::vector<unsigned char> buffer;
    if (buffer.size() != size) {
        std::mt19937 generator(42);
        buffer.resize(size);
        for (auto& byte : buffer)
            byte = static_cast<unsigned char>(generator());
    }
    return buffer;
}

void BM_Belvora(benchmark::State& state) {
    const auto& buffer = Buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(~belvora::Crc32Update(0xFFFFFFFFu, buffer.data(), buffer.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void BM_Zlib(benchmark::State& state) {
    const auto& buffer = Buffer(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // zlib takes at most 4 GiB per call; both buffers here are far smaller
        benchmark::DoNotOptimize(crc32(0L, buffer.data(), static_cast<uInt>(buffer.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

// The file routine's piece size, the 1 MiB case and a 64 MiB file-sized case.
BENCHMARK(BM_Belvora)->Arg(32 << 10)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_Zlib)->Arg(32 << 10)->Arg(1 << 20)->Arg(64 << 20);

} // namespace

BENCHMARK_MAIN();
