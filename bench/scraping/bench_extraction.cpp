// Cost of marker extraction on a large archive page: the bare case-insensitive scan against a
// full walk through the page value by value.
#include "scraping/extraction.h"

#include <benchmark/benchmark.h>
#include <map>
#include <string>
#include <string_view>

namespace {

// A list page shaped like the largest real one: draws of twenty numbers, mixed-case tags.
std::string MakePage(int draws) {
    std::string page = "<html><head><title>Archive</title></head><body>\r\n"
                       "<div class=\"data drawings_data\">\r\n";
    for (int d = draws; d > 0; --d) {
        const std::string n = std::to_string(d);
        page += "<div class=\"elem\">\r\n<div class=\"draw\"><a href=\"/keno/archive/" + n + "\">" +
                n +
                "</a></div>\r\n<div class=\"draw_date\" title=\"15.12.2026 21:00\">"
                "15.12.2026</div>\r\n<div class=\"container cleared\">";
        for (int i = 1; i <= 20; ++i)
            page += (i % 2 ? "<b>" : "<B>") + std::to_string((d * 7 + i * 3) % 80 + 1) + "</b>";
        page += "</div>\r\n<div class=\"controls\"><span>Подробнее</span></div>\r\n</div>\r\n";
    }
    page += "<div class=\"content_decor\"></div></body></html>\r\n";
    return page;
}

const std::string& Page(int draws = 788) {
    static std::map<int, std::string> pages;
    auto it = pages.find(draws);
    if (it == pages.end())
        it = pages.emplace(draws, MakePage(draws)).first;
    return it->second;
}

// The floor: one pass over the page for a marker that is not there. A first byte that is a
// letter takes the two-case path, a '<' the single-byte path.
void BM_ScanAbsentMarker(benchmark::State& state, const char* marker) {
    const std::string& page = Page();
    for (auto _ : state)
        benchmark::DoNotOptimize(belvora::FindMarker(page, marker));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK_CAPTURE(BM_ScanAbsentMarker, tag, "<table class=\"absent\">");
BENCHMARK_CAPTURE(BM_ScanAbsentMarker, letter, "class=\"absent\"");

// What a list-page reader does: the block, then every segment, its link, date and numbers.
// Equal bytes per second for every page size shows that the walk is linear in the page length.
void BM_WalkPage(benchmark::State& state) {
    const std::string& page = Page(static_cast<int>(state.range(0)));
    std::int64_t numbers = 0;
    for (auto _ : state) {
        const std::string block = belvora::ExtractBetween(
            page, "<div class=\"data drawings_data\">", "<div class=\"content_decor\">");
        std::string_view rest = block;
        for (std::string segment = belvora::CutSegment(rest, "<div class=\"elem\">");
             !segment.empty(); segment = belvora::CutSegment(rest, "<div class=\"elem\">")) {
            benchmark::DoNotOptimize(
                belvora::ExtractBetween(segment, "<a href=\"/keno/archive/", "\">"));
            benchmark::DoNotOptimize(
                belvora::ExtractBetween(segment, "<div class=\"draw_date\" title=\"", "\">"));
            const std::string balls =
                belvora::ExtractBetween(segment, "<div class=\"container cleared\">", "</div>");
            std::string_view cursor = balls;
            for (int i = 0; i < 20; ++i) {
                benchmark::DoNotOptimize(belvora::CutBetween(cursor, "<b", "</b>"));
                ++numbers;
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["numbers"] =
        benchmark::Counter(static_cast<double>(numbers), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WalkPage)->Arg(197)->Arg(788)->Arg(3152);

} // namespace

BENCHMARK_MAIN();
