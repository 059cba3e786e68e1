// Chunk requests of a first download against the archive replica over HTTPS on loopback: each
// request on a handle and connection of its own (a TLS handshake and the CA bundle loaded every
// time), against one session whose requests share a kept connection. Reported as requests per
// second; over the internet each avoided connection also saves its round trips.
#include "archive_replica.h"
#include "scraping/http_fetch.h"

#include <benchmark/benchmark.h>
#include <optional>
#include <string>

namespace {

constexpr int kRequests = 400; // a first download of a 20,000-draw history in chunks of 50
constexpr int kChunk = 50;
constexpr int kLastDraw = 1000;

belvora::replica::ArchiveReplica& Server() {
    static belvora::replica::ArchiveReplica* server = [] {
        auto* replica = new belvora::replica::ArchiveReplica({.https = true});
        replica->SetLastDraw("6x45", kLastDraw);
        replica->Start();
        belvora::HttpSettings settings;
        settings.caFile = replica->CaFile();
        belvora::SetHttpSettings(settings);
        return replica;
    }();
    return *server;
}

std::string ChunkUrl(int index) {
    const int first = (index * kChunk) % kLastDraw + 1;
    return Server().BaseUrl() + "/6x45/archive?mode=draw&firstDraw=" + std::to_string(first) +
           "&lastDraw=" + std::to_string(first + kChunk - 1);
}

// Argument 0: a handle and a connection per request; 1: one session for all of them.
void BM_ChunkRequests(benchmark::State& state) {
    const bool session = state.range(0) != 0;
    Server();
    std::int64_t bytes = 0;
    long long connectionsBefore = Server().ConnectionCount();
    for (auto _ : state) {
        std::optional<belvora::HttpSession> scope;
        if (session)
            scope.emplace();
        for (int i = 0; i < kRequests; ++i)
            bytes +=
                static_cast<std::int64_t>(belvora::HttpGetString(ChunkUrl(i), true, true).size());
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.SetBytesProcessed(bytes);
    state.counters["connections"] =
        benchmark::Counter(static_cast<double>(Server().ConnectionCount() - connectionsBefore) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ChunkRequests)
    ->ArgName("session")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
