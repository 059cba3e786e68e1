// Statistics of a 100,000-draw KENO history (20 numbers of 80 a draw), from a workbook the
// engine wrote and from one openpyxl wrote, held against one inflate of the same sheet part in
// the same run; and the peak memory of the whole reading, in a fresh process, against the
// file's size.
#include "loaders/catalogue.h"
#include "one_inflate.h"
#include "stats/draw_stats.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using belvora::bench::InflateOnce;

namespace {

constexpr int kDraws = 100000;

bool Run(const std::vector<std::string>& argv, std::string* output = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid)
        return false;
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The engine's own KENO sheet as the download lays it out (number, date, 20 sorted numbers,
// their sum), made once into the build folder.
std::filesystem::path EngineWorkbook() {
    const std::filesystem::path folder = BELVORA_BENCH_FIXTURES;
    std::filesystem::create_directories(folder);
    const auto path = folder / ("engine-keno-" + std::to_string(kDraws) + ".xlsx");
    if (std::filesystem::exists(path))
        return path;
    auto book = belvora::xlsx::Workbook::CreateNew();
    auto& sheet = book->Sheet(1);
    sheet.Rename("KENO");
    constexpr int kColumns = 23;
    constexpr int kBlock = 1000;
    std::vector<belvora::xlsx::CellValue> values;
    for (int first = 1; first <= kDraws; first += kBlock) {
        values.clear();
        for (int number = first; number < first + kBlock; ++number) {
            std::vector<int> numbers;
            for (int k = 0; numbers.size() < 20; ++k) {
                const int n = (number * 13 + k * 7) % 80 + 1;
                if (std::find(numbers.begin(), numbers.end(), n) == numbers.end())
                    numbers.push_back(n);
            }
            std::sort(numbers.begin(), numbers.end());
            values.emplace_back(static_cast<double>(number));
            values.emplace_back(std::to_string(1 + number % 28) + ".01.2020");
            int sum = 0;
            for (int n : numbers) {
                values.emplace_back(static_cast<double>(n));
                sum += n;
            }
            values.emplace_back(static_cast<double>(sum));
        }
        sheet.SetValues({first, 1, first + kBlock - 1, kColumns}, values);
    }
    const auto temp = folder / "engine-keno.tmp.xlsx";
    book->SaveAs(temp);
    std::filesystem::rename(temp, path);
    return path;
}

// openpyxl's KENO sheet, the one the workbook benchmark makes.
std::filesystem::path OpenpyxlWorkbook() {
    const std::filesystem::path folder = BELVORA_BENCH_FIXTURES;
    std::filesystem::create_directories(folder);
    const auto path = folder / ("openpyxl-" + std::to_string(kDraws) + ".xlsx");
    if (std::filesystem::exists(path))
        return path;
    if (::access("/usr/bin/python3", X_OK) != 0)
        return {};
    const auto temp = folder / "openpyxl.tmp.xlsx";
    if (!Run({"/usr/bin/python3", BELVORA_FOREIGN_SCRIPT, temp.string(), std::to_string(kDraws)}))
        return {};
    std::filesystem::rename(temp, path);
    return path;
}

std::filesystem::path Fixture(int which) {
    return which == 0 ? EngineWorkbook() : OpenpyxlWorkbook();
}

const char* FixtureName(int which) {
    return which == 0 ? "engine" : "openpyxl";
}

std::unique_ptr<belvora::TCustomLoader> KenoTask(const std::filesystem::path& path) {
    auto task = std::make_unique<belvora::TldrBelvora20x80>();
    task->FileName = path.string();
    task->Sheet = "KENO";
    task->FirstColumn = 1;
    task->DrawType = belvora::TDrawType::dtList;
    task->Sorted = true;
    return task;
}

// The sheet part as stored, with what one inflate of it checks against.
struct SheetPart {
    std::string raw;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

std::optional<SheetPart> ReadSheetPart(const std::filesystem::path& path) {
    belvora::xlsx::PackageReader reader(path);
    const belvora::xlsx::ZipEntry* entry = reader.Find("xl/worksheets/sheet1.xml");
    if (entry == nullptr)
        return std::nullopt;
    return SheetPart{reader.ReadRaw(*entry), entry->crc, entry->size};
}

// The same inflate by the engine's whole-part inflater (ISA-L), which the statistics use: what
// the yardstick would be for a reader with that inflater.
bool InflateAsTheStatisticsDo(const SheetPart& part, std::vector<char>& buffer) {
    belvora::xlsx::StreamInflater inflater;
    std::string_view input = part.raw;
    for (;;) {
        const std::optional<std::size_t> made = inflater.Inflate(input, buffer);
        if (!made)
            return false;
        if (*made < buffer.size())
            break;
    }
    return inflater.Ended() && inflater.Crc() == part.crc;
}

// The statistics of all draws as belvora-cli stats computes them.
belvora::stats::GameStats KenoStats(const belvora::TCustomLoader& task) {
    belvora::stats::PairTally allPairs;
    const auto history = belvora::stats::ReadDrawHistory(task, {}, &allPairs);
    return belvora::stats::ComputeStats(history, task.LotoParams(), {}, &allPairs);
}

// The floor: one inflate of the sheet part, with its CRC, in this process.
void BM_SingleInflate(benchmark::State& state) {
    const auto path = Fixture(static_cast<int>(state.range(0)));
    if (path.empty())
        return state.SkipWithError("the program that writes the workbook is missing");
    const std::optional<SheetPart> part = ReadSheetPart(path);
    if (!part)
        return state.SkipWithError("no xl/worksheets/sheet1.xml");
    std::vector<unsigned char> out(1 << 18);
    for (auto _ : state) {
        if (!InflateOnce(part->raw, part->crc, out))
            state.SkipWithError("inflate failed");
    }
    state.counters["part_MB"] = static_cast<double>(part->size) / 1e6;
}

// The statistics as belvora-cli stats computes them: the sheet read, all draws counted.
void BM_Stats(benchmark::State& state) {
    const auto path = Fixture(static_cast<int>(state.range(0)));
    if (path.empty())
        return state.SkipWithError("the program that writes the workbook is missing");
    const auto task = KenoTask(path);
    const auto threadSeconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    const double start = threadSeconds();
    for (auto _ : state) {
        const auto stats = KenoStats(*task);
        if (stats.draws < kDraws - 1)
            state.SkipWithError("draws missing");
        benchmark::DoNotOptimize(stats.chiSquared.p);
    }
    // The CPU column counts both threads; this, the reading thread alone, is the longer of the
    // two paths, so what the time comes to on a machine with a core free for the inflate.
    state.counters["reader_ms"] = benchmark::Counter((threadSeconds() - start) * 1e3 /
                                                     static_cast<double>(state.iterations()));
}

// One inflate and the statistics taken in turn, kRounds times: on a virtual machine whose speed
// drifts from second to second, figures taken minutes apart compare the drift as much as the
// code. The fastest of each and the medians.
struct Alternated {
    double inflateMin = 0, statsMin = 0, inflateMedian = 0, statsMedian = 0;
    double fastInflateMin = 0, fastInflateMedian = 0;
};

Alternated AlternateRuns(int which) {
    constexpr int kRounds = 25;
    const auto path = Fixture(which);
    if (path.empty())
        return {};
    const std::optional<SheetPart> part = ReadSheetPart(path);
    if (!part)
        return {};
    std::vector<unsigned char> out(1 << 18);
    const auto task = KenoTask(path);
    const auto seconds = [](auto&& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    std::vector<char> fastOut(1 << 20);
    std::vector<double> inflates, stats, fastInflates;
    for (int round = 0; round < kRounds; ++round) {
        inflates.push_back(seconds([&] { InflateOnce(part->raw, part->crc, out); }));
        stats.push_back(seconds([&] { benchmark::DoNotOptimize(KenoStats(*task)); }));
        fastInflates.push_back(seconds([&] { InflateAsTheStatisticsDo(*part, fastOut); }));
    }
    for (auto* figures : {&inflates, &stats, &fastInflates})
        std::sort(figures->begin(), figures->end());
    return {inflates.front(),   stats.front(),        inflates[kRounds / 2],
            stats[kRounds / 2], fastInflates.front(), fastInflates[kRounds / 2]};
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.iterations > 0) {
                const std::string name = run.run_name.function_name + "/" + run.run_name.args;
                seconds[name] = run.real_accumulated_time / run.iterations;
                cpuSeconds[name] = run.cpu_accumulated_time / run.iterations;
                if (const auto reader = run.counters.find("reader_ms");
                    reader != run.counters.end())
                    readerSeconds[name] = reader->second.value / 1e3;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds, cpuSeconds, readerSeconds;
};

// In a fresh process: the statistics of the workbook, then the peak resident size in kB.
int MeasurePeak(const char* path) {
    const auto task = KenoTask(path);
    const auto stats = KenoStats(*task);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::printf("%ld %lld\n", std::atol(line.c_str() + 6), stats.draws);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure-peak")
        return MeasurePeak(argv[2]);
    benchmark::Initialize(&argc, argv);
    for (int which = 0; which < 2; ++which) {
        benchmark::RegisterBenchmark("SingleInflate", BM_SingleInflate)
            ->Arg(which)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2)
            ->UseRealTime();
        benchmark::RegisterBenchmark("Stats", BM_Stats)
            ->Arg(which)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto find = [&](const std::map<std::string, double>& figures, const char* name, int which) {
        auto it = figures.find(std::string(name) + "/" + std::to_string(which));
        return it == figures.end() ? 0.0 : it->second;
    };
    auto time = [&](const char* name, int which) {
        return find(reporter.seconds, name, which);
    };
    std::printf("\nRatios measured in this run:\n");
    for (int which = 0; which < 2; ++which) {
        const char* name = FixtureName(which);
        if (time("Stats", which) > 0 && time("SingleInflate", which) > 0)
            std::printf("  %s workbook: statistics / one inflate = %.2f (target <= 1.2); "
                        "processor time %.2f; reading thread alone %.2f\n",
                        name, time("Stats", which) / time("SingleInflate", which),
                        find(reporter.cpuSeconds, "Stats", which) /
                            find(reporter.cpuSeconds, "SingleInflate", which),
                        find(reporter.readerSeconds, "Stats", which) /
                            find(reporter.cpuSeconds, "SingleInflate", which));
        if (const Alternated alternated = AlternateRuns(which); alternated.inflateMin > 0) {
            std::printf("  %s workbook, one inflate and the statistics in turn: fastest %.1f / "
                        "%.1f ms = %.2f, medians %.1f / %.1f ms = %.2f (target <= 1.2)\n",
                        name, alternated.statsMin * 1e3, alternated.inflateMin * 1e3,
                        alternated.statsMin / alternated.inflateMin, alternated.statsMedian * 1e3,
                        alternated.inflateMedian * 1e3,
                        alternated.statsMedian / alternated.inflateMedian);
            std::printf("  %s workbook, the same inflate by ISA-L, as the statistics inflate: "
                        "fastest %.1f ms, median %.1f ms; statistics / that: fastest %.2f, "
                        "medians %.2f\n",
                        name, alternated.fastInflateMin * 1e3, alternated.fastInflateMedian * 1e3,
                        alternated.statsMin / alternated.fastInflateMin,
                        alternated.statsMedian / alternated.fastInflateMedian);
        }
        const auto path = Fixture(which);
        if (path.empty())
            continue;
        std::string out;
        Run({"/proc/self/exe", "--measure-peak", path.string()}, &out);
        std::istringstream in(out);
        long peakKb = 0;
        long long draws = 0;
        if (in >> peakKb >> draws) {
            const double fileMb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
            std::printf("  %s workbook: peak %.1f MB, file %.1f MB, ratio %.2f (target <= 2), "
                        "%lld draws\n",
                        name, peakKb / 1024.0, fileMb, peakKb * 1024.0 / 1e6 / fileMb, draws);
        }
    }
    return 0;
}
