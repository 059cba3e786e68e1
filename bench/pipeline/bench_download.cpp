// The download pipeline against an instantly answering archive replica on loopback: draws per
// second of a whole KENO download into a new workbook and where its time goes, and the cost of
// one 50-draw chunk against the number of rows the sheet already holds.
#include "archive_replica.h"
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "loaders/download_pipeline.h"
#include "timed_server.h"
#include "workbook/excel_wrapper.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

using belvora::bench::Clock;
using belvora::bench::TimedKeno;
using belvora::bench::WorkbookTimes;

// The last draw is counted inclusively from here: 20,000 draws end at 22224 + 20000 - 1 = 42223.
constexpr int kKenoFirstDraw = 22224;
// With 50 draws to a chunk, a run of the filled-sheet benchmark brings 500 new draws, and its
// times are divided by this count.
constexpr int kChunksPerRun = 10;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The replica over plain HTTP with no delay, and a folder for the workbooks, for the whole run.
struct World {
    World() {
        // The replica is started before its address and port are read; the port then makes the
        // folder name differ between runs going on at the same time.
        replica.Start();
        belvora::SetArchiveSiteUrl(replica.BaseUrl());
        folder = std::filesystem::temp_directory_path() /
                 ("belvora-bench-" + std::to_string(replica.Port()));
        std::filesystem::create_directories(folder);
    }
    ~World() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    belvora::replica::ArchiveReplica replica;
    std::filesystem::path folder;
};

World& TheWorld() {
    // Built on first use and shared by the benchmarks, so the replica's last draw carries over
    // from one to the next; each sets its own before downloading.
    static World world;
    return world;
}

std::unique_ptr<TimedKeno> MakeTask(const std::filesystem::path& file) {
    // Every iteration takes a new task, because the callers read its fetch and load as the times
    // of a single download.
    auto task = std::make_unique<TimedKeno>();
    task->FileName = file.string();
    task->FirstColumn = 1;
    return task;
}

void BM_DownloadKenoIntoNewWorkbook(benchmark::State& state) {
    World& world = TheWorld();
    const int draws = static_cast<int>(state.range(0));
    world.replica.SetLastDraw("20x80", kKenoFirstDraw + draws - 1);
    const auto file = world.folder / "keno-new.xlsx";
    // Declared before the server that fills it, so it outlives the server; here it adds up over
    // all iterations, as total, fetch and load do.
    WorkbookTimes times;
    belvora::bench::TimedServer server(times);
    belvora::SetExcelProgIdSetting(std::string(belvora::bench::kTimedProgId));

    Clock::duration total{}, fetch{}, load{};
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        auto task = MakeTask(file);
        state.ResumeTiming();
        // A clock of its own gives the total that the shares are divided by; removing the old file
        // and making the task stay outside it.
        const auto start = Clock::now();
        belvora::TDownloadResult result;
        belvora::DownloadDraws(*task, result);
        total += Clock::now() - start;
        fetch += task->fetch;
        load += task->load;
        if (result.Count != draws)
            state.SkipWithError("the download did not bring every draw");
    }
    belvora::SetExcelProgIdSetting(std::nullopt);

    const double all = Seconds(total);
    state.counters["draws_per_s"] =
        benchmark::Counter(double(draws) * double(state.iterations()) / all);
    state.counters["fetch_share"] = Seconds(fetch) / all;
    // Loading includes fetching, so parsing is the difference: a load of 3 s with 1 s of fetching
    // leaves 2 s.
    state.counters["parse_share"] = Seconds(load - fetch) / all;
    state.counters["write_share"] = Seconds(times.write) / all;
    state.counters["save_share"] = Seconds(times.save) / all;
    // Load already covers fetch and parse, so adding fetch again would count it twice.
    state.counters["other_share"] =
        1 - (Seconds(load) + Seconds(times.write) + Seconds(times.save)) / all;
    std::printf("download of %d KENO draws: %.0f draws/s; fetch %.1f%%, parse %.1f%%, write "
                "%.1f%%, save %.1f%%, open and the rest %.1f%%\n",
                draws, draws * double(state.iterations()) / all, 100 * Seconds(fetch) / all,
                100 * Seconds(load - fetch) / all, 100 * Seconds(times.write) / all,
                100 * Seconds(times.save) / all,
                100 * (1 - (Seconds(load) + Seconds(times.write) + Seconds(times.save)) / all));
}
BENCHMARK(BM_DownloadKenoIntoNewWorkbook)
    ->Arg(20000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A KENO sheet with a header and rows draws, written through the wrapper and saved once.
std::filesystem::path PreparedSheet(int rows) {
    World& world = TheWorld();
    const auto file = world.folder / ("keno-" + std::to_string(rows) + ".xlsx");
    // The row count is in the name, so a sheet is built once per size and later calls reuse it.
    if (std::filesystem::exists(file))
        return file;
    // Unset while preparing, so these writes do not go through the timed server; the caller sets
    // the timed id only after this returns.
    belvora::SetExcelProgIdSetting(std::nullopt);
    belvora::AutoRef<belvora::IWorkbook> book;
    belvora::AutoRef<belvora::IWorksheet> sheet;
    belvora::CreateWorkbook(book);
    belvora::OpenSheet(book, "20x80", true, sheet);
    belvora::WriteRange(sheet, 1, 1, 1, 2, belvora::VariantArray::Row({"№ тиража", "Дата тиража"}),
                        3);
    // Row 1 is the header, and row is raised before each write: for 1,000 draws they fill rows 2
    // to 1001, and the loop stops once row is 1001.
    int row = 1;
    for (const auto& draw : world.replica.Draws("20x80")) {
        if (row > rows)
            break;
        std::vector<belvora::Variant> values{draw.number, draw.date};
        for (int n : draw.numbers)
            values.emplace_back(n);
        ++row;
        // Taken before values is moved from, since the order in which the arguments below are
        // evaluated is not fixed.
        const auto columns = static_cast<std::int32_t>(values.size());
        belvora::WriteRange(sheet, row, row, 1, columns,
                            belvora::VariantArray::Row(std::move(values)), 2);
    }
    // The references are let go in order: the sheet before the save, the workbook before
    // QuitExcel.
    sheet.Clear();
    book->SaveAs(file.string());
    book.Clear();
    belvora::QuitExcel();
    return file;
}

std::map<int, double>& ChunkSeconds() {
    static std::map<int, double> seconds;
    return seconds;
}

// Ten full chunks onto a sheet that already holds rows draws; the time shown is one chunk's
// share of fetching, parsing, writing and saving (opening the workbook is not a chunk's cost).
void BM_ChunkOnFilledSheet(benchmark::State& state) {
    World& world = TheWorld();
    const int rows = static_cast<int>(state.range(0));
    // Leaves exactly ten chunks to fetch: with 1,000 rows the sheet ends at draw 23223 and the
    // replica at 23723. It comes before PreparedSheet, which takes its draws from the same
    // replica.
    world.replica.SetLastDraw("20x80", kKenoFirstDraw + rows + kChunksPerRun * 50 - 1);
    const auto prepared = PreparedSheet(rows);
    const auto file = world.folder / "keno-work.xlsx";
    WorkbookTimes times;
    belvora::bench::TimedServer server(times);
    belvora::SetExcelProgIdSetting(std::string(belvora::bench::kTimedProgId));

    double sum = 0;
    double writeSave = 0;
    for (auto _ : state) {
        // A fresh copy each time, as the download adds its draws to the file and a second run on
        // it would find nothing new.
        std::filesystem::copy_file(prepared, file,
                                   std::filesystem::copy_options::overwrite_existing);
        auto task = MakeTask(file);
        // Reset in place, because the server keeps writing to this same object; the figures below
        // are then those of one iteration.
        times = WorkbookTimes{};
        belvora::TDownloadResult result;
        belvora::DownloadDraws(*task, result);
        if (result.Count != kChunksPerRun * 50)
            state.SkipWithError("the download did not bring every chunk");
        const double chunk = Seconds(task->load + times.write + times.save) / kChunksPerRun;
        // The benchmark is registered with manual time, so this value is what it reports, not the
        // wall time of the loop body.
        state.SetIterationTime(chunk);
        sum += chunk;
        writeSave += Seconds(times.write + times.save) / kChunksPerRun;
    }
    belvora::SetExcelProgIdSetting(std::nullopt);
    const double n = double(state.iterations());
    // Kept for main, which compares the two sizes after all benchmarks have run.
    ChunkSeconds()[rows] = sum / n;
    state.counters["write_save_ms"] = 1000 * writeSave / n;
}
BENCHMARK(BM_ChunkOnFilledSheet)
    ->Arg(1000)
    ->Arg(20000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& chunks = ChunkSeconds();
    // A benchmark filter can leave out either size; the ratio is printed only when both have run.
    if (chunks.count(1000) && chunks.count(20000)) {
        // The larger sheet has twenty times the rows, so a ratio near 1 means a chunk's cost
        // hardly depends on them; 3 ms against 6 ms would give 2.00.
        const double ratio = chunks.at(20000) / chunks.at(1000);
        std::printf("chunk of 50 draws: %.2f ms at 1,000 rows, %.2f ms at 20,000 rows; "
                    "ratio %.2f (target <= 2)\n",
                    1000 * chunks.at(1000), 1000 * chunks.at(20000), ratio);
    }
    return 0;
}
