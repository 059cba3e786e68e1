// Cost of the download pipeline's save pattern on the native engine: append 50 rows of 24
// cells and save, on sheets of 1,000 to 1,000,000 rows; the same file copied with the same
// flushing as the floor; peak memory of opening a big workbook and reading its last row; and
// the same append-and-save done by openpyxl on the same workbooks.
// Workbooks saved by other programs (a 100,000-row draw history written by openpyxl, and the
// same re-saved by LibreOffice) are opened, given 50 rows and saved, against one inflate of
// their sheet part measured in the same run; so are the engine's own workbook and a save that
// changes nothing.
#include "one_inflate.h"
#include "support/atomic_file.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using belvora::bench::InflateOnce;

namespace {

using belvora::xlsx::CellRect;
using belvora::xlsx::CellValue;
using belvora::xlsx::Workbook;
using belvora::xlsx::Worksheet;

std::vector<int> SheetSizes() {
    std::vector<int> sizes;
    const char* env = std::getenv("BELVORA_XLSX_BENCH_ROWS");
    std::istringstream in(env != nullptr ? env : "1000,10000,100000,1000000");
    for (std::string item; std::getline(in, item, ',');)
        sizes.push_back(std::stoi(item));
    return sizes;
}

std::filesystem::path CacheFolder() {
    const auto folder = std::filesystem::temp_directory_path() / "belvora-bench-xlsx";
    std::filesystem::create_directories(folder);
    return folder;
}

std::vector<CellValue> DrawRow(int number) {
    std::vector<CellValue> row;
    row.emplace_back(static_cast<double>(number));
    row.emplace_back(std::to_string(1 + number % 28) + ".01.2020");
    for (int k = 0; k < 22; ++k)
        row.emplace_back(static_cast<double>((number * 7 + k * 3) % 36 + 1));
    return row;
}

// One chunk as the pipeline writes it: a row of values in one call, then its borders.
void AppendChunk(Worksheet& sheet, int& last) {
    for (int i = 0; i < 50; ++i) {
        ++last;
        sheet.SetValues({last, 1, last, 24}, DrawRow(last));
        sheet.SetBorderLineStyle({last, 1, last, 24}, 9);
        sheet.SetBorderWeight({last, 1, last, 24}, 2);
        sheet.SetBorderColorIndex({last, 1, last, 24}, -4105);
    }
}

// A workbook of `rows` draw rows, written by the engine once and kept between runs.
std::filesystem::path Generated(int rows) {
    const auto path = CacheFolder() / ("rows-" + std::to_string(rows) + ".xlsx");
    if (std::filesystem::exists(path)) {
        try {
            auto book = Workbook::Open(path);
            if (book->Sheet(1).CellText(rows, 1) == std::to_string(rows))
                return path;
        } catch (const std::exception&) {
        }
    }
    auto book = Workbook::CreateNew();
    Worksheet& sheet = book->Sheet(1);
    for (int r = 1; r <= rows; ++r)
        sheet.SetValues({r, 1, r, 24}, DrawRow(r));
    book->SaveAs(path);
    return path;
}

std::filesystem::path WorkCopy(int rows, const std::string& tag) {
    const auto work = CacheFolder() / (tag + "-" + std::to_string(rows) + ".xlsx");
    std::filesystem::copy_file(Generated(rows), work,
                               std::filesystem::copy_options::overwrite_existing);
    return work;
}

void BM_AppendAndSave(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto work = WorkCopy(rows, "engine");
    auto book = Workbook::Open(work);
    Worksheet& sheet = book->Sheet(1);
    int last = sheet.UsedRange().lastRow;
    // The first save of a session recompresses the sheet's last chunk once; not measured.
    AppendChunk(sheet, last);
    book->Save();
    for (auto _ : state) {
        AppendChunk(sheet, last);
        book->Save();
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(work)) / 1e6;
}

// The floor: the same bytes copied to a temporary file, flushed and renamed over the target.
void BM_CopyFileWithFsync(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto source = Generated(rows);
    const auto target = CacheFolder() / ("copy-" + std::to_string(rows) + ".xlsx");
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const auto temp = CacheFolder() / ".copy.tmp";
        const int in = ::open(source.c_str(), O_RDONLY);
        const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (;;) {
            const ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            if (::write(out, buffer.data(), static_cast<size_t>(n)) != n)
                state.SkipWithError("write failed");
        }
        ::fsync(out);
        ::close(out);
        ::close(in);
        std::filesystem::rename(temp, target);
        belvora::SyncDirectory(CacheFolder());
    }
}

constexpr int kForeignRows = 100000;

// Runs a program and waits for it; true when it exited with status 0.
bool Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The workbooks of other programs, made once and kept in the build folder: they take minutes.
// Empty when the program that writes them is missing.
std::filesystem::path ForeignWorkbook(const std::string& writer) {
    const std::filesystem::path folder = BELVORA_BENCH_FIXTURES;
    std::filesystem::create_directories(folder);
    const auto openpyxl = folder / ("openpyxl-" + std::to_string(kForeignRows) + ".xlsx");
    if (!std::filesystem::exists(openpyxl)) {
        if (::access("/usr/bin/python3", X_OK) != 0)
            return {};
        const auto temp = folder / "openpyxl.tmp.xlsx";
        if (!Run({"/usr/bin/python3", BELVORA_FOREIGN_SCRIPT, temp.string(),
                  std::to_string(kForeignRows)}))
            return {};
        std::filesystem::rename(temp, openpyxl);
    }
    if (writer == "openpyxl")
        return openpyxl;
    const auto libreoffice = folder / ("libreoffice-" + std::to_string(kForeignRows) + ".xlsx");
    if (!std::filesystem::exists(libreoffice)) {
        const auto out = folder / "soffice-out";
        std::filesystem::create_directories(out);
        if (!Run({"/usr/bin/soffice",
                  "-env:UserInstallation=file://" + (folder / "profile").string(), "--headless",
                  "--convert-to", "xlsx", "--outdir", out.string(), openpyxl.string()}))
            return {};
        std::filesystem::rename(out / openpyxl.filename(), libreoffice);
    }
    return libreoffice;
}

std::filesystem::path Fixture(int which) {
    switch (which) {
    case 0:
        return ForeignWorkbook("openpyxl");
    case 1:
        return ForeignWorkbook("libreoffice");
    default:
        return Generated(kForeignRows);
    }
}

const char* FixtureName(int which) {
    return which == 0 ? "openpyxl" : which == 1 ? "libreoffice" : "engine";
}

// The floor the workbook runs are held against: one inflate of the first sheet's part, with
// its CRC, as an unzip to /dev/null does, in this process.
void BM_SingleInflate(benchmark::State& state) {
    const auto path = Fixture(static_cast<int>(state.range(0)));
    if (path.empty())
        return state.SkipWithError("the program that writes the workbook is missing");
    belvora::xlsx::PackageReader reader(path);
    const belvora::xlsx::ZipEntry* entry = reader.Find("xl/worksheets/sheet1.xml");
    if (entry == nullptr)
        return state.SkipWithError("no xl/worksheets/sheet1.xml");
    const std::string raw = reader.ReadRaw(*entry);
    std::vector<unsigned char> out(1 << 18);
    for (auto _ : state) {
        if (!InflateOnce(raw, entry->crc, out))
            state.SkipWithError("inflate failed");
    }
    state.counters["part_MB"] = static_cast<double>(entry->size) / 1e6;
}

// A download that finds a workbook another program saved: open, find the last row, append one
// chunk, save. Each round starts from the program's file.
void BM_ForeignAppendAndSave(benchmark::State& state) {
    const auto source = Fixture(static_cast<int>(state.range(0)));
    if (source.empty())
        return state.SkipWithError("the program that writes the workbook is missing");
    const auto work = CacheFolder() / (std::string("foreign-") +
                                       FixtureName(static_cast<int>(state.range(0))) + ".xlsx");
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        auto book = Workbook::Open(work);
        Worksheet& sheet = book->Sheet(1);
        int last = sheet.UsedRange().lastRow;
        AppendChunk(sheet, last);
        book->Save();
    }
}

// A download that finds no new draw: open, read the last row, save. The same file each round,
// so a save that spoils the next open shows in the later rounds.
void BM_OpenReadSaveUnchanged(benchmark::State& state) {
    const auto work = WorkCopy(kForeignRows, "unchanged");
    for (auto _ : state) {
        auto book = Workbook::Open(work);
        Worksheet& sheet = book->Sheet(1);
        benchmark::DoNotOptimize(sheet.CellText(sheet.UsedRange().lastRow, 1));
        book->Save();
    }
}

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (!run.error_occurred && run.iterations > 0) {
                seconds[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
                cpuSeconds[run.benchmark_name()] = run.cpu_accumulated_time / run.iterations;
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
    // Processor time: of the benchmark's thread, or of the whole process where it says so.
    std::map<std::string, double> cpuSeconds;
};

// Runs a program; returns its standard output.
std::string Capture(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "";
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
    if (rc == 0)
        ::waitpid(pid, nullptr, 0);
    return text;
}

// In a fresh process: open the workbook, read its last row's first cell, report the peak.
int MeasureOpen(const char* path) {
    auto book = Workbook::Open(path);
    Worksheet& sheet = book->Sheet(1);
    const std::string text = sheet.CellText(sheet.UsedRange().lastRow, 1);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::printf("%ld %s\n", std::atol(line.c_str() + 6), text.c_str());
    return 0;
}

// In a fresh process: open a copy of the workbook, append one chunk, save, report the peak.
int MeasureAppend(const char* source, const char* work) {
    std::filesystem::copy_file(source, work, std::filesystem::copy_options::overwrite_existing);
    auto book = Workbook::Open(work);
    Worksheet& sheet = book->Sheet(1);
    int last = sheet.UsedRange().lastRow;
    AppendChunk(sheet, last);
    book->Save();
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            std::printf("%ld\n", std::atol(line.c_str() + 6));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--measure-open")
        return MeasureOpen(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--measure-append")
        return MeasureAppend(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    const auto sizes = SheetSizes();
    for (int rows : sizes) {
        benchmark::RegisterBenchmark("AppendAndSave", BM_AppendAndSave)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("CopyFileWithFsync", BM_CopyFileWithFsync)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    // Opening another program's workbook runs on several threads: processor time counts
    // every thread of the process, and more rounds steady the figures.
    for (int which = 0; which < 3; ++which) {
        benchmark::RegisterBenchmark("SingleInflate", BM_SingleInflate)
            ->Arg(which)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
        if (which < 2)
            benchmark::RegisterBenchmark("ForeignAppendAndSave", BM_ForeignAppendAndSave)
                ->Arg(which)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
    }
    benchmark::RegisterBenchmark("OpenReadSaveUnchanged", BM_OpenReadSaveUnchanged)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(4);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto time = [&](const char* name, int rows) {
        auto it =
            reporter.seconds.find(std::string(name) + "/" + std::to_string(rows) + "/real_time");
        return it == reporter.seconds.end() ? 0.0 : it->second;
    };
    std::printf("\nRatios measured in this run:\n");
    if (time("AppendAndSave", 100000) > 0 && time("CopyFileWithFsync", 100000) > 0)
        std::printf("  save@100k / copy-with-fsync@100k = %.2f (target <= 3)\n",
                    time("AppendAndSave", 100000) / time("CopyFileWithFsync", 100000));
    if (time("AppendAndSave", 100000) > 0 && time("AppendAndSave", 1000) > 0)
        std::printf("  save@100k / save@1k = %.2f (target <= 10)\n",
                    time("AppendAndSave", 100000) / time("AppendAndSave", 1000));

    for (int rows : sizes) {
        if (rows != 100000)
            continue;
        const auto path = Generated(rows);
        std::istringstream out(Capture({"/proc/self/exe", "--measure-open", path.string()}));
        long peakKb = 0;
        std::string last;
        out >> peakKb >> last;
        const double fileMb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        std::printf("  open + last row's text @%d rows: peak %.1f MB, file %.1f MB, "
                    "ratio %.2f (target <= 4), last row \"%s\"\n",
                    rows, peakKb / 1024.0, fileMb, peakKb * 1024.0 / 1e6 / fileMb, last.c_str());
    }

    // The runs measured in process time.
    auto processTime = [&](const std::map<std::string, double>& figures, const char* name,
                           int arg) {
        auto it = figures.find(std::string(name) + "/" + std::to_string(arg) +
                               "/min_time:2.000/process_time/real_time");
        return it == figures.end() ? 0.0 : it->second;
    };
    auto cpu = [&](const char* name, int arg) {
        if (std::string_view(name) == "AppendAndSave") {
            auto it = reporter.cpuSeconds.find(std::string(name) + "/" + std::to_string(arg) +
                                               "/real_time");
            return it == reporter.cpuSeconds.end() ? 0.0 : it->second;
        }
        return processTime(reporter.cpuSeconds, name, arg);
    };
    auto wall = [&](const char* name, int arg) {
        return processTime(reporter.seconds, name, arg);
    };
    // Workbooks of other programs, the engine's own, and a save with nothing new, against one
    // inflate of the sheet part measured above: in real time, and in processor time.
    for (int which = 0; which < 3; ++which) {
        const double inflate = wall("SingleInflate", which);
        if (inflate <= 0)
            continue;
        const char* name = FixtureName(which);
        if (which < 2 && wall("ForeignAppendAndSave", which) > 0)
            std::printf("  %s workbook: open + append 50 + save / one inflate = %.2f "
                        "(target <= 2), processor time of all threads %.2f\n",
                        name, wall("ForeignAppendAndSave", which) / inflate,
                        cpu("ForeignAppendAndSave", which) / cpu("SingleInflate", which));
        if (which == 2) {
            if (time("AppendAndSave", kForeignRows) > 0)
                std::printf("  engine's workbook: append 50 + save / one inflate = %.2f, "
                            "processor time %.2f (target <= 0.5)\n",
                            time("AppendAndSave", kForeignRows) / inflate,
                            cpu("AppendAndSave", kForeignRows) / cpu("SingleInflate", which));
            const auto it = reporter.seconds.find("OpenReadSaveUnchanged/iterations:4/real_time");
            if (it != reporter.seconds.end())
                std::printf("  engine's workbook: open + read + save unchanged / one inflate = "
                            "%.2f\n",
                            it->second / inflate);
        }
        if (which < 2) {
            const auto source = Fixture(which);
            const auto work = CacheFolder() / "measure-append.xlsx";
            std::istringstream out(
                Capture({"/proc/self/exe", "--measure-append", source.string(), work.string()}));
            long peakKb = 0;
            if (out >> peakKb) {
                const double fileMb = static_cast<double>(std::filesystem::file_size(source)) / 1e6;
                std::printf("  %s workbook: open + append 50 + save peak %.1f MB, file %.1f MB, "
                            "ratio %.2f (target <= 4)\n",
                            name, peakKb / 1024.0, fileMb, peakKb * 1024.0 / 1e6 / fileMb);
            }
        }
    }

    // openpyxl on the same workbooks and the same work (it rewrites the whole file each time).
    const char* script = BELVORA_OPENPYXL_SCRIPT;
    if (std::getenv("BELVORA_XLSX_BENCH_NO_OPENPYXL") == nullptr &&
        ::access("/usr/bin/python3", X_OK) == 0) {
        for (int rows : sizes) {
            if (rows > 100000 || time("AppendAndSave", rows) <= 0)
                continue;
            const auto work = WorkCopy(rows, "openpyxl");
            const std::string rounds = rows >= 100000 ? "1" : "3";
            std::istringstream out(Capture({"/usr/bin/python3", script, work.string(), rounds}));
            double seconds = 0;
            if (!(out >> seconds) || seconds <= 0)
                continue;
            std::printf("  openpyxl append+save @%d rows: %.1f ms, engine %.1f ms, "
                        "openpyxl / engine = %.1f\n",
                        rows, seconds * 1e3, time("AppendAndSave", rows) * 1e3,
                        seconds / time("AppendAndSave", rows));
        }
    }
    benchmark::Shutdown();
    return 0;
}
