// The user's path: the built belvora-cli download against the archive replica over HTTPS on
// loopback, on a 100,000-row KENO workbook that another program wrote (openpyxl, and the same
// re-saved by LibreOffice when soffice is there). Three runs follow one another on one file:
// the first download of 50 draws into the other program's file, the next run with 50 new draws
// (the engine's file by then), and a run that finds nothing new. Each run is held against one
// inflate of the sheet part of the file as the run meets it, measured in this process in the
// same run, and its peak memory against that file's size.
//
// The time of a run is its wall time less that of the same command on a workbook of one draw
// row that makes the same requests (the process start, the certificate store, the connection
// and the pages): what is left is the work on the workbook. Both figures are printed.
//
// Then the first download of a whole KENO history (the replica serving 40,000 draws) into a new
// workbook: by the command, requests and draws per second; and by the same pipeline in this
// process with its parts timed, the shares of fetching, parsing, writing and saving.
#include "archive_replica.h"
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "loaders/download_pipeline.h"
#include "one_inflate.h"
#include "scraping/http_fetch.h"
#include "timed_server.h"
#include "workbook/excel_wrapper.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using belvora::bench::InflateOnce;

namespace {

namespace fs = std::filesystem;
using belvora::bench::Clock;
using belvora::bench::TimedKeno;

constexpr int kForeignRows = 100000; // the file's rows: a header and 99,999 draws numbered 1..
constexpr int kLastDrawInFile = kForeignRows - 1;
constexpr int kKenoFirstDraw = 22224;
constexpr int kHistoryDraws = 40000;
constexpr int kRounds = 3; // each figure is the best of this many

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long peakKb = 0;
};

// argv as exec takes it, valid while `argv` lives.
std::vector<char*> ExecArguments(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    return args;
}

// The high-water mark of resident memory of a live process, in kilobytes; 0 if unreadable.
long PeakKbOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Runs a program with its output thrown away; its wall time and its own peak resident memory.
// The child's getrusage figure cannot give the latter: exec records the high-water mark of the
// address space it leaves, and a child started by posix_spawn (vfork) leaves this process's,
// so every run would count at least this process's peak. The child runs traced instead, and
// its own mark is read when it stops on its way out; the stops at exec and exit cost
// microseconds.
ChildRun RunChild(const std::vector<std::string>& argv) {
    std::vector<char*> args = ExecArguments(argv);
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    bool execStopSeen = false;
    for (;;) {
        if (::waitpid(pid, &status, 0) != pid)
            return run;
        if (!WIFSTOPPED(status))
            break;
        int deliver = 0;
        if (!execStopSeen && WSTOPSIG(status) == SIGTRAP) {
            execStopSeen = true;
            ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                     PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
        } else if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            run.peakKb = PeakKbOf(pid);
        } else if (status >> 8 != (SIGTRAP | PTRACE_EVENT_EXEC << 8)) {
            deliver = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, deliver);
    }
    run.seconds = Seconds(Clock::now() - start);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Starts a program with its output thrown away and waits for it.
bool Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args = ExecArguments(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// One inflate of the first sheet's part with its CRC, as an unzip to /dev/null does: the best
// of kRounds.
double InflateSeconds(const fs::path& workbook) {
    belvora::xlsx::PackageReader reader(workbook);
    const belvora::xlsx::ZipEntry* entry = reader.Find("xl/worksheets/sheet1.xml");
    if (entry == nullptr)
        return 0;
    const std::string raw = reader.ReadRaw(*entry);
    std::vector<unsigned char> out(1 << 18);
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        if (!InflateOnce(raw, entry->crc, out))
            return 0;
        best = std::min(best, Seconds(Clock::now() - start));
    }
    return best;
}

// The workbooks of other programs, made once into the build folder (they take minutes), as the
// workbook benchmark makes them. Empty when the program that writes one is missing.
fs::path ForeignWorkbook(const std::string& writer) {
    const fs::path folder = BELVORA_BENCH_FIXTURES;
    fs::create_directories(folder);
    const auto openpyxl = folder / ("openpyxl-" + std::to_string(kForeignRows) + ".xlsx");
    if (!fs::exists(openpyxl)) {
        if (::access("/usr/bin/python3", X_OK) != 0)
            return {};
        const auto temp = folder / "openpyxl.tmp.xlsx";
        if (!Spawn({"/usr/bin/python3", BELVORA_FOREIGN_SCRIPT, temp.string(),
                    std::to_string(kForeignRows)}))
            return {};
        fs::rename(temp, openpyxl);
    }
    if (writer == "openpyxl")
        return openpyxl;
    const auto libreoffice = folder / ("libreoffice-" + std::to_string(kForeignRows) + ".xlsx");
    if (!fs::exists(libreoffice)) {
        if (::access("/usr/bin/soffice", X_OK) != 0)
            return {};
        const auto out = folder / "soffice-out";
        fs::create_directories(out);
        if (!Spawn({"/usr/bin/soffice",
                    "-env:UserInstallation=file://" + (folder / "profile").string(), "--headless",
                    "--convert-to", "xlsx", "--outdir", out.string(), openpyxl.string()}))
            return {};
        fs::rename(out / openpyxl.filename(), libreoffice);
    }
    return libreoffice;
}

// A KENO workbook of a header and one draw row: the same requests as a big one, no rows to carry.
void WriteSmallWorkbook(const fs::path& path, int lastDraw) {
    auto book = belvora::xlsx::Workbook::CreateNew();
    belvora::xlsx::Worksheet& sheet = book->Sheet(1);
    sheet.Rename("KENO");
    sheet.SetValues({1, 1, 1, 2}, {belvora::xlsx::CellValue(std::string("Тираж")),
                                   belvora::xlsx::CellValue(std::string("Дата"))});
    sheet.SetValues({2, 1, 2, 2}, {belvora::xlsx::CellValue(static_cast<double>(lastDraw)),
                                   belvora::xlsx::CellValue(std::string("01.01.2020"))});
    book->SaveAs(path);
}

class Bench {
public:
    explicit Bench(std::string cli) : cli_(std::move(cli)) {
        replica_.Start();
        folder_ = fs::temp_directory_path() / ("belvora-bench-cli-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        config_ = folder_ / "belvora-loader.cfg";
        std::ofstream(config_) << "[Installation]\nSiteUrl=https://unused.example\n";
    }
    ~Bench() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Runs the command on the KENO task of one workbook.
    ChildRun Download(const fs::path& workbook) {
        const fs::path settings = folder_ / "belvora-loader.ini";
        std::ofstream(settings) << "[BELVORA_20x80]\nactive=1\nfile=" << workbook.string()
                                << "\nsheet=KENO\ntype=0\nfirst_column=1\nsorted=1\nsumma=1\n";
        return RunChild({cli_, "--config", config_.string(), "--settings", settings.string(),
                         "--site", replica_.BaseUrl(), "--ca-file", replica_.CaFile(), "download"});
    }

    // The fixed part of a run that asks for the draws after lastDraw: the same command on a
    // workbook of one draw row, best of kRounds.
    double FixedCost(int lastDraw, long* peakKb = nullptr) {
        double best = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            const fs::path small = folder_ / "small.xlsx";
            fs::remove(small);
            WriteSmallWorkbook(small, lastDraw);
            const ChildRun run = Download(small);
            if (run.ok)
                best = std::min(best, run.seconds);
            if (run.ok && peakKb != nullptr)
                *peakKb = std::max(*peakKb, run.peakKb);
        }
        return best;
    }

    void UsersPath(const std::string& writer) {
        const fs::path source = ForeignWorkbook(writer);
        if (source.empty()) {
            std::printf("%s: the program that writes the workbook is missing; skipped\n",
                        writer.c_str());
            return;
        }
        const fs::path work = folder_ / ("keno-" + writer + ".xlsx");
        struct Step {
            const char* name;
            int newDraws;
            double goalRatio;
            double goalMemory;
        };
        const Step steps[] = {{"first run, 50 new draws (the other program's file)", 50, 0, 4},
                              {"next run, 50 new draws", 50, 0.2, 1.5},
                              {"a run with nothing new", 0, 0.1, 1.5}};
        struct Figures {
            double wall = 1e9, fixed = 0, inflate = 0, net = 1e9, ratio = 1e9;
            long peakKb = 0;
            long smallPeakKb = 0; // of the same command on the one-row workbook
            double fileMb = 0;
        };
        Figures best[3];
        for (int round = 0; round < kRounds; ++round) {
            fs::copy_file(source, work, fs::copy_options::overwrite_existing);
            int lastDraw = kLastDrawInFile;
            for (int s = 0; s < 3; ++s) {
                replica_.SetLastDraw("20x80", lastDraw + steps[s].newDraws);
                long smallPeakKb = 0;
                const double fixed = FixedCost(lastDraw, &smallPeakKb);
                const double inflate = InflateSeconds(work);
                const double fileMb = static_cast<double>(fs::file_size(work)) / 1e6;
                const ChildRun run = Download(work);
                if (!run.ok) {
                    std::printf("%s: %s failed\n", writer.c_str(), steps[s].name);
                    return;
                }
                lastDraw += steps[s].newDraws;
                const double net = std::max(run.seconds - fixed, 0.0);
                Figures& f = best[s];
                if (inflate > 0 && net / inflate < f.ratio) {
                    f.wall = run.seconds;
                    f.fixed = fixed;
                    f.inflate = inflate;
                    f.net = net;
                    f.ratio = net / inflate;
                }
                // Memory is the same every round: the largest is kept.
                f.peakKb = std::max(f.peakKb, run.peakKb);
                f.smallPeakKb = std::max(f.smallPeakKb, smallPeakKb);
                f.fileMb = fileMb;
            }
        }
        std::printf("\n%s's workbook, %d rows:\n", writer.c_str(), kForeignRows);
        for (int s = 0; s < 3; ++s) {
            const Figures& f = best[s];
            const double peakMb = f.peakKb * 1024.0 / 1e6;
            std::printf("  %s: wall %.1f ms, fixed part %.1f ms, work %.1f ms, one inflate "
                        "%.1f ms, ratio %.2f",
                        steps[s].name, 1e3 * f.wall, 1e3 * f.fixed, 1e3 * f.net, 1e3 * f.inflate,
                        f.ratio);
            if (steps[s].goalRatio > 0)
                std::printf(" (goal <= %.1f)", steps[s].goalRatio);
            // The process's own memory (program, libraries, TLS) is that of the one-row run;
            // what the workbook adds is the rest.
            const double smallMb = f.smallPeakKb * 1024.0 / 1e6;
            std::printf("; peak %.1f MB, file %.1f MB, %.2f x the file (goal <= %.1f); above the "
                        "one-row run's %.1f MB: %.1f MB, %.2f x the file\n",
                        peakMb, f.fileMb, peakMb / f.fileMb, steps[s].goalMemory, smallMb,
                        peakMb - smallMb, (peakMb - smallMb) / f.fileMb);
        }
    }

    void WholeHistory() {
        replica_.SetLastDraw("20x80", kKenoFirstDraw + kHistoryDraws - 1);
        const fs::path file = folder_ / "keno-history.xlsx";
        double best = 1e9;
        size_t requests = 0;
        long peakKb = 0;
        for (int round = 0; round < 2; ++round) {
            fs::remove(file);
            replica_.ClearRequests();
            const ChildRun run = Download(file);
            if (!run.ok) {
                std::printf("whole history: the command failed\n");
                return;
            }
            if (run.seconds < best) {
                best = run.seconds;
                requests = replica_.Requests().size();
                peakKb = run.peakKb;
            }
        }
        std::printf("\nwhole KENO history (%d draws) into a new workbook by the command: %.0f ms, "
                    "%zu requests, %.0f requests/s, %.0f draws/s, peak %.1f MB, file %.1f MB\n",
                    kHistoryDraws, 1e3 * best, requests, requests / best, kHistoryDraws / best,
                    peakKb * 1024.0 / 1e6, static_cast<double>(fs::file_size(file)) / 1e6);
        TimedShares(file);
    }

private:
    // The same download by the pipeline in this process, its parts timed.
    void TimedShares(const fs::path& file) {
        belvora::SetArchiveSiteUrl(replica_.BaseUrl());
        belvora::HttpSettings http = belvora::GetHttpSettings();
        http.caFile = replica_.CaFile();
        belvora::SetHttpSettings(http);
        belvora::bench::WorkbookTimes times;
        belvora::bench::TimedServer server(times);
        belvora::SetExcelProgIdSetting(std::string(belvora::bench::kTimedProgId));
        fs::remove(file);
        TimedKeno task;
        task.FileName = file.string();
        task.FirstColumn = 1;
        task.Sheet = "KENO";
        task.Sorted = true;
        task.Summa = true;
        const auto start = Clock::now();
        belvora::TDownloadResult result;
        belvora::DownloadDraws(task, result);
        const double all = Seconds(Clock::now() - start);
        belvora::SetExcelProgIdSetting(std::nullopt);
        if (result.Count != kHistoryDraws) {
            std::printf("the timed download did not bring every draw\n");
            return;
        }
        const double fetch = Seconds(task.fetch), parse = Seconds(task.load - task.fetch);
        const double write = Seconds(times.write), save = Seconds(times.save);
        std::printf("  the same by the pipeline in process: %.0f ms, %.0f draws/s; fetching "
                    "%.1f%%, parsing %.1f%%, writing %.1f%%, saving %.1f%%, opening and the rest "
                    "%.1f%%\n",
                    1e3 * all, kHistoryDraws / all, 100 * fetch / all, 100 * parse / all,
                    100 * write / all, 100 * save / all,
                    100 * (1 - (fetch + parse + write + save) / all));
    }

    std::string cli_;
    belvora::replica::ArchiveReplica replica_{{.https = true}};
    fs::path folder_;
    fs::path config_;
};

} // namespace

int main(int argc, char** argv) {
    bool history = true;
    bool usersPath = true;
    std::string cli = BELVORA_CLI;
    std::vector<std::string> writers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-history")
            history = false;
        else if (arg == "--history-only")
            usersPath = false;
        else if (arg == "--cli" && i + 1 < argc)
            cli = argv[++i];
        else if (arg == "--writer" && i + 1 < argc)
            writers.emplace_back(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_cli_download [--no-history | --history-only] "
                                 "[--cli PROGRAM] [--writer openpyxl|libreoffice ...]\n"
                                 "--cli runs another build of belvora-cli (an earlier one, to "
                                 "compare in one run)\n");
            return 2;
        }
    }
    if (writers.empty())
        writers = {"openpyxl", "libreoffice"};
    std::printf("command: %s\n", cli.c_str());
    Bench bench(cli);
    if (usersPath)
        for (const auto& writer : writers)
            bench.UsersPath(writer);
    if (history)
        bench.WholeHistory();
    return 0;
}
