// Parsing throughput of the archive reader: whole list pages against a bare scan of them.
//
// The pages come from the replica once, at start; every iteration then parses one page from
// memory. The ratios printed at the end are the targets: the cost per draw must not grow with
// the page (788 draws at most 1.5 times the per-draw cost at 50), and parsing a page must cost
// at most 10 case-insensitive scans of it. The ratios use CPU time, which other work on a
// shared machine disturbs less than wall-clock time.
#include "archive_replica.h"
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "loaders/utf8_repair.h"
#include "scraping/extraction.h"
#include "scraping/http_fetch.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using belvora::TDrawBuffer;

struct PageCase {
    const char* name;
    const char* game; // replica code
    std::int32_t from;
    std::int32_t to;
    const char* target;
    std::string page; // filled at start
};

std::vector<PageCase> pages = {
    {"keno/50",
     "20x80",
     22224,
     22273,
     "/keno/archive?mode=draw&firstDraw=22224&lastDraw=22273",
     {}},
    {"keno/788",
     "20x80",
     22224,
     23011,
     "/keno/archive?mode=draw&firstDraw=22224&lastDraw=23011",
     {}},
    {"5x36plus/50",
     "5x36",
     7269,
     7318,
     "/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7318",
     {}},
    {"5x36plus/788",
     "5x36",
     7269,
     8056,
     "/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=8056",
     {}},
};

// Serves the captured page as the real GetPage would hand it over: checked as UTF-8.
template <class Game> class MemoryPage final : public Game {
public:
    explicit MemoryPage(const std::string& page) : page_(page) {}
    std::string GetPage(const std::string&, bool) override { return belvora::RepairUtf8(page_); }

private:
    const std::string& page_;
};

std::unique_ptr<belvora::TCustomLoader> LoaderFor(const PageCase& c) {
    if (std::string(c.game) == "20x80")
        return std::make_unique<MemoryPage<belvora::TldrBelvora20x80>>(c.page);
    return std::make_unique<MemoryPage<belvora::TldrBelvora5x36>>(c.page);
}

void Parse(benchmark::State& state, const PageCase& c) {
    const auto loader = LoaderFor(c);
    TDrawBuffer buffer;
    std::size_t draws = 0;
    for (auto _ : state) {
        buffer.clear();
        loader->LoadDraws(c.from, c.to, buffer);
        draws += buffer.size();
        benchmark::DoNotOptimize(buffer.data());
    }
    if (buffer.size() != static_cast<std::size_t>(c.to - c.from + 1))
        state.SkipWithError("the page did not read into the expected draws");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.page.size()));
    state.counters["draws/s"] =
        benchmark::Counter(static_cast<double>(draws), benchmark::Counter::kIsRate);
}

// The floor: one pass over the page looking for a marker it does not hold, matched the way
// every marker of the reader is.
void Scan(benchmark::State& state, const PageCase& c) {
    for (auto _ : state) {
        std::size_t at = belvora::FindMarker(c.page, "<div class=\"no such marker\">");
        benchmark::DoNotOptimize(at);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.page.size()));
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                seconds[run.benchmark_name()] =
                    run.cpu_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    belvora::replica::ArchiveReplica site;
    site.SetLastDraw("5x36", 8100);
    site.Start();
    for (PageCase& c : pages)
        c.page = belvora::HttpGetString(site.BaseUrl() + c.target, false, true);
    site.Stop();

    for (const PageCase& c : pages) {
        benchmark::RegisterBenchmark((std::string("Parse/") + c.name).c_str(), Parse, c)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("Scan/") + c.name).c_str(), Scan, c)
            ->Unit(benchmark::kMicrosecond);
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& t = reporter.seconds;
    const auto ratio = [&](const std::string& a, const std::string& b) {
        return t.count(a) && t.count(b) ? t.at(a) / t.at(b) : -1.0;
    };
    std::printf("\n");
    for (const char* game : {"keno", "5x36plus"}) {
        const std::string g = game;
        const double perDraw = ratio("Parse/" + g + "/788", "Parse/" + g + "/50") * 50.0 / 788.0;
        std::printf("%-9s per-draw cost, 788 draws vs 50: %.2fx (target <= 1.5)\n", game, perDraw);
        for (const char* n : {"50", "788"}) {
            const std::string key = g + "/" + n;
            std::printf(
                "%-9s parse vs scan, %4s draws: %.2f scans (target <= 10), page %zu bytes\n", game,
                n, ratio("Parse/" + key, "Scan/" + key), [&] {
                    for (const PageCase& c : pages)
                        if (c.name == key)
                            return c.page.size();
                    return std::size_t{0};
                }());
        }
    }
    benchmark::Shutdown();
    return 0;
}
