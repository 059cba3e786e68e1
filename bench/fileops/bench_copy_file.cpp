// Cost of copying one 256 MB file with CopyFileOp (verification off and on) against cp, in one
// run on the same file system; prints the ratios to cp.
//
// The contenders take turns within each round and each round gives its own ratios, so that a
// busy phase of a shared machine weighs on all of them alike; the median round is reported.
#include "fileops/file_operations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using namespace belvora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = std::size_t{256} << 20;
constexpr int kRounds = 9;

// Random bytes, so that no file system can shortcut zeros.
void WriteSource(const fs::path& path) {
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < kFileSize; written += block.size() * 8) {
        for (auto& word : block)
            word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * 8));
    }
}

bool RunCp(const std::string& source, const std::string& target) {
    char* argv[] = {const_cast<char*>("/bin/cp"), const_cast<char*>(source.c_str()),
                    const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 &&
           ::waitpid(pid, &status, 0) == pid && status == 0;
}

bool RunCopyFileOp(const std::string& source, const std::string& target, bool verify) {
    TQTransaction transaction;
    CopyFileOp(source, target, false, foOverwrite | (verify ? foVerify : 0), nullptr, 1024, 100, {},
               {}, {}, {}, transaction);
    if (transaction.Kind != TQMsgType::OK)
        std::fprintf(stderr, "CopyFileOp: %s\n", transaction.Text.c_str());
    return transaction.Kind == TQMsgType::OK;
}

// Seconds of one copy onto a missing target (removing the last one is not timed).
double Time(const fs::path& target, const std::function<bool()>& copy) {
    fs::remove(target);
    const auto start = Clock::now();
    if (!copy())
        std::exit(1);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    std::string pattern = (fs::temp_directory_path() / "belvora-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const fs::path folder = pattern;
    const std::string source = (folder / "source.bin").string();
    const fs::path target = folder / "target.bin";
    WriteSource(source);
    // One untimed copy each: the source's pages are cached for every contender alike.
    Time(target, [&] { return RunCp(source, target.string()); });
    Time(target, [&] { return RunCopyFileOp(source, target.string(), true); });

    std::vector<double> cp, plain, verify, plainRatio, verifyRatio;
    for (int round = 0; round < kRounds; ++round) {
        cp.push_back(Time(target, [&] { return RunCp(source, target.string()); }));
        plain.push_back(
            Time(target, [&] { return RunCopyFileOp(source, target.string(), false); }));
        verify.push_back(
            Time(target, [&] { return RunCopyFileOp(source, target.string(), true); }));
        plainRatio.push_back(plain.back() / cp.back());
        verifyRatio.push_back(verify.back() / cp.back());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);

    std::printf("Copying a 256 MB file, %d rounds, median times:\n", kRounds);
    std::printf("  cp                      %7.1f ms\n", Median(cp) * 1e3);
    std::printf("  CopyFileOp              %7.1f ms\n", Median(plain) * 1e3);
    std::printf("  CopyFileOp with verify  %7.1f ms\n", Median(verify) * 1e3);
    std::printf("Ratios to cp, median of the rounds:\n");
    std::printf("  CopyFileOp / cp = %.2f (target <= 1.25)\n", Median(plainRatio));
    std::printf("  CopyFileOp with foVerify / cp = %.2f (target <= 2.5)\n", Median(verifyRatio));
    return 0;
}
