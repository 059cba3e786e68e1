// belvora-cli stats against readers no one here wrote: the draws as openpyxl reads them from
// sheets of both layouts (written by openpyxl, and by the engine through a download from the
// archive replica), and the chi-squared statistic and p as scipy computes them.
#include "archive_replica.h"
#include "cli/cli_app.h"
#include "external_tools.h"
#include "loaders/catalogue.h"
#include "loaders/registry.h"
#include "settings_override.h"
#include "stats/chi_squared.h"
#include "support/atomic_file.h"
#include "temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

namespace belvora {
namespace {

// Holds the exit status and both output streams of one belvora-cli run, kept apart so a test can
// check that an error reached err and left out empty.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Splits on newlines and drops them. A final newline adds no empty entry, so "a\nb\n" and "a\nb"
// both give two lines and the comparison cannot tell them apart.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Splits on tabs and keeps empty fields: "a\t\tb" gives "a", "" and "b", and an empty line gives
// one empty field, so the result is never empty.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // At the last field tab is npos, so the length is a huge number that substr cuts off at
        // the end of the line.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

// The two outputs agree exactly except for the chi-squared row, whose statistic and p may
// differ by one in the fourth decimal where two correct computations round apart.
void ExpectSameStats(const std::string& ours, const std::string& reference) {
    const auto a = Lines(ours), b = Lines(reference);
    // The loop indexes b by a's size, so the counts must match first. A failed ASSERT here leaves
    // only this function; the caller carries on.
    ASSERT_EQ(a.size(), b.size()) << ours << "---\n" << reference;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. The other lines must agree character for character.
        if (a[i].rfind("chi2\t", 0) != 0) {
            EXPECT_EQ(a[i], b[i]) << "line " << i + 1;
            continue;
        }
        const auto x = Fields(a[i]), y = Fields(b[i]);
        ASSERT_EQ(x.size(), 4u);
        ASSERT_EQ(y.size(), 4u);
        // The extra one per cent absorbs binary rounding: 1.2345 against 1.2346 passes although
        // the doubles may differ by slightly more than 1e-4, while 1.2345 against 1.2347 fails.
        EXPECT_NEAR(std::stod(x[1]), std::stod(y[1]), 1.01e-4) << a[i] << " / " << b[i];
        EXPECT_EQ(x[2], y[2]);
        EXPECT_NEAR(std::stod(x[3]), std::stod(y[3]), 1.01e-4) << a[i] << " / " << b[i];
    }
}

// Gives each test its own directory with a config and a settings file. A Task describes one sheet,
// and the same Task feeds both sides: WriteTasks turns it into settings for the CLI, SheetSpec
// into JSON for the reference script. CheckAgainstReference then runs both over the same book and
// compares the output.
class StatsCompatTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing below is
        // written without the Python packages.
        if (!testing::HaveOpenpyxl() || !testing::HaveScipy())
            GTEST_SKIP() << "openpyxl or scipy is not installed for " << testing::kPython;
        processSettings.RestoreWhatTheProgramSets();
        config = dir / "belvora-loader.cfg";
        settings = dir / "belvora-loader.ini";
        // The .example domain is reserved and leads to no real archive, so a test that downloads
        // has to pass its own --site.
        WriteFileAtomically(config, "[Installation]\nSiteUrl=https://unused.example\n");
    }

    // The game is borrowed and must not be null, since the helpers dereference it unchecked. The
    // file is a name relative to dir, and two tasks may share it because each game has its own
    // sheet.
    struct Task {
        const GameDefinition* game;
        int type;
        int firstColumn;
        bool sorted;
        bool summa;
        std::string file;
    };

    // Writes one section per game, keyed by LotoId, and replaces the whole settings file, so a
    // call must list every task the test needs. The sheet name is the LotoCode, the same name
    // Reference passes to the script.
    void WriteTasks(const std::vector<Task>& tasks) {
        std::string text;
        for (const Task& task : tasks)
            text += "[" + task.game->LotoId() + "]\nactive=1\nfile=" + (dir / task.file).string() +
                    "\nsheet=" + task.game->LotoCode() + "\ntype=" + std::to_string(task.type) +
                    "\nfirst_column=" + std::to_string(task.firstColumn) +
                    "\nsorted=" + (task.sorted ? "1" : "0") +
                    "\nsumma=" + (task.summa ? "1" : "0") + "\n";
        WriteFileAtomically(settings, text);
    }

    // Builds the JSON by plain concatenation. The more argument is pasted in before the closing
    // brace without escaping, so it must be empty or start with a comma, as in ", \"seed\": 1".
    static std::string SheetSpec(const Task& task, const std::string& more) {
        const TLotoParams& p = task.game->LotoParams();
        return "{\"type\": " + std::to_string(task.type) +
               ", \"first_column\": " + std::to_string(task.firstColumn) +
               ", \"sorted\": " + (task.sorted ? "true" : "false") +
               ", \"summa\": " + (task.summa ? "true" : "false") +
               ", \"min\": " + std::to_string(p.MinNumber) +
               ", \"max\": " + std::to_string(p.MaxNumber) +
               ", \"count\": " + std::to_string(p.NumberCount) +
               ", \"min_extra\": " + std::to_string(p.MinExtra) +
               ", \"max_extra\": " + std::to_string(p.MaxExtra) +
               ", \"extra_count\": " + std::to_string(p.ExtraCount) + more + "}";
    }

    // Has the script compute the stats from the same book. A last of 0 becomes JSON null and
    // stands for all draws, matching a CLI run without --last.
    std::string Reference(const Task& task, int last, int pairs) {
        std::string out;
        const int status = testing::RunProgram(
            {testing::kPython, BELVORA_STATS_REFERENCE, "stats", (dir / task.file).string(),
             task.game->LotoCode(),
             SheetSpec(task, ", \"last\": " + (last > 0 ? std::to_string(last) : "null") +
                                 ", \"pairs\": " + std::to_string(pairs))},
            &out);
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. After a
        // failure the output so far is still returned and compared.
        EXPECT_EQ(status, 0);
        return out;
    }

    // Runs the CLI inside the test process with string streams in place of the console. The
    // options for files and site go before the command words, so the words start with the command,
    // such as "stats".
    CliRun Cli(std::vector<std::string> words, const std::vector<std::string>& site = {}) {
        std::vector<std::string> args{"--config", config.string(), "--settings", settings.string()};
        args.insert(args.end(), site.begin(), site.end());
        args.insert(args.end(), words.begin(), words.end());
        std::ostringstream out, err;
        const int status = cli::RunCli(args, out, err);
        return {status, out.str(), err.str()};
    }

    // belvora-cli stats over all draws, the last 37 and the last draw, against the reference.
    void CheckAgainstReference(const Task& task) {
        // Zero means that --last is left out, not passed as 0, which the CLI rejects.
        for (int last : {0, 37, 1}) {
            SCOPED_TRACE(task.game->LotoCode() + " type " + std::to_string(task.type) + " last " +
                         std::to_string(last));
            std::vector<std::string> words{"stats", task.game->LotoCode(), "--pairs", "15"};
            if (last > 0)
                words.insert(words.end(), {"--last", std::to_string(last)});
            const CliRun run = Cli(words);
            // Ends the remaining windows for this task, since a failed run has no output worth
            // comparing.
            ASSERT_EQ(run.status, 0) << run.err;
            ExpectSameStats(run.out, Reference(task, last, 15));
        }
    }

    testing::SettingsOverride processSettings;
    testing::TempDir dir;
    std::filesystem::path config;
    std::filesystem::path settings;
};

TEST_F(StatsCompatTest, SheetsOpenpyxlWroteInEitherLayoutWithGapsExtrasSortingAndSums) {
    RegisterBelvoraLoaders();
    // The four tasks use both layout types twice, first columns 1 to 3, and sums with and without
    // sorting.
    const std::vector<Task> tasks{
        {&TldrBelvora6x45::Class(), 0, 1, true, true, "6x45.xlsx"},
        {&TldrBelvora4x20::Class(), 1, 3, false, true, "4x20.xlsx"},
        {&TldrBelvora5x50::Class(), 0, 2, false, false, "5x50.xlsx"},
        {&TldrBelvora20x80::Class(), 1, 1, false, false, "20x80.xlsx"},
    };
    // The settings name all four books before any exists, so stats for one game must work while
    // the other games' books are still missing.
    WriteTasks(tasks);
    int seed = 1;
    for (const Task& task : tasks) {
        // Draw numbers with gaps: 1..120, then 131..200, then 205.
        const std::string spec = SheetSpec(task, ", \"seed\": " + std::to_string(seed++) +
                                                     ", \"draws\": [[1, 120], [131, 200], [205, "
                                                     "205]]");
        ASSERT_EQ(testing::RunProgram({testing::kPython, BELVORA_STATS_REFERENCE, "write",
                                       (dir / task.file).string(), task.game->LotoCode(), spec}),
                  0);
        CheckAgainstReference(task);
    }
}

TEST_F(StatsCompatTest, SheetsTheEngineWroteThroughADownloadWhileAnotherProgramHasThemOpen) {
    replica::ArchiveReplica server{{.https = true}};
    server.Start();
    server.SetLastDraw("5x36", 260);
    server.SetLastDraw("8x20", 240);
    // Both games go into one book on separate sheets, so saving the second must keep the first.
    const std::vector<Task> tasks{
        {&TldrBelvora5x36::Class(), 0, 2, true, true, "engine.xlsx"},
        {&TldrBelvora8x20::Class(), 1, 1, false, true, "engine.xlsx"},
    };
    WriteTasks(tasks);
    // No game is named, so this one run has to fill the sheets of both tasks. The CA file lets the
    // client verify the replica's HTTPS certificate.
    const CliRun download =
        Cli({"download"}, {"--site", server.BaseUrl(), "--ca-file", server.CaFile()});
    ASSERT_EQ(download.status, 0) << download.err;
    // Imitates the lock file an office program leaves beside an open book. It is written after the
    // download, so only the reading runs next to it.
    WriteFileAtomically(dir / ".~lock.engine.xlsx#", "someone,host,01.01.2024 10:00,\n");
    for (const Task& task : tasks)
        CheckAgainstReference(task);
}

TEST_F(StatsCompatTest, FailsClearlyForAGameWithoutATaskAMissingBookOrSheetOrNoDraws) {
    WriteTasks({{&TldrBelvora6x45::Class(), 0, 1, true, true, "missing.xlsx"},
                {&TldrBelvora7x49::Class(), 0, 1, true, true, "empty.xlsx"}});
    // The game is known but has no section in the settings. The message is expected to give its
    // LotoName, not the code typed.
    const CliRun noTask = Cli({"stats", "12x24"});
    EXPECT_EQ(noTask.status, 1);
    EXPECT_NE(noTask.err.find(TldrBelvora12x24::Class().LotoName()), std::string::npos)
        << noTask.err;
    const CliRun noBook = Cli({"stats", "6x45"});
    EXPECT_EQ(noBook.status, 1);
    EXPECT_NE(noBook.err.find("missing.xlsx"), std::string::npos) << noBook.err;

    // Repeats the second task above; the two must stay alike, or the script would write a
    // different book from the one the settings name.
    const Task empty{&TldrBelvora7x49::Class(), 0, 1, true, true, "empty.xlsx"};
    // The book now exists, but its only requested sheet is called "other", which separates a
    // missing sheet from a missing book.
    ASSERT_EQ(testing::RunProgram({testing::kPython, BELVORA_STATS_REFERENCE, "write",
                                   (dir / empty.file).string(), "other",
                                   SheetSpec(empty, ", \"seed\": 1, \"draws\": []")}),
              0);
    const CliRun noSheet = Cli({"stats", "7x49"});
    EXPECT_EQ(noSheet.status, 1);
    EXPECT_NE(noSheet.err.find("7x49"), std::string::npos) << noSheet.err;
    // The same path now gets the right sheet with no draws, so the failure that follows comes from
    // the empty sheet.
    ASSERT_EQ(testing::RunProgram({testing::kPython, BELVORA_STATS_REFERENCE, "write",
                                   (dir / empty.file).string(), "7x49",
                                   SheetSpec(empty, ", \"seed\": 1, \"draws\": []")}),
              0);
    const CliRun noDraws = Cli({"stats", "7x49"});
    EXPECT_EQ(noDraws.status, 1);
    EXPECT_NE(noDraws.err.find("7x49"), std::string::npos) << noDraws.err;
    EXPECT_TRUE(noDraws.out.empty());

    // Bad usage gives 2, while a valid request that cannot be met gives 1. The 7x49 sheet is still
    // empty here, so a 2 also shows that the option error wins over the lack of draws.
    EXPECT_EQ(Cli({"stats", "7x49", "--last", "0"}).status, 2);
    EXPECT_EQ(Cli({"stats", "7x49", "--pairs", "x"}).status, 2);
    EXPECT_EQ(Cli({"tasks", "--last", "5"}).status, 2);
}

// The incomplete gamma function and the chi-squared read against scipy, over the regions where
// each of the two evaluations is used, their border, and the far tail.
TEST(ChiSquaredAgainstScipy, StatisticPAndIncompleteGamma) {
    if (!testing::HaveScipy())
        GTEST_SKIP() << "scipy is not installed for " << testing::kPython;
    const std::vector<std::vector<long long>> counts{
        {10, 12, 8, 9, 11},
        {0, 0, 0, 0, 50},
        {1250, 1190, 1302, 1228, 1275, 1255, 1240, 1260},
        {5, 5, 5, 5},
    };
    // Pairs with counts by index, and each value is the row's mean: 50 draws over 5 cells give 10.
    // For the first row the statistic is (0 + 4 + 4 + 1 + 1) / 10 = 1, and for the second 4 * 10 +
    // 160 = 200.
    const std::vector<double> expected{10, 10, 1250, 5};
    // Each pair is a, then x. Several sit on or beside x = a + 1, such as 2.9999, 3 and 3.0001 for
    // a = 2.
    const std::vector<std::pair<double, double>> gamma{
        {0.5, 0.001}, {0.5, 0.5},   {0.5, 1.5},   {0.5, 40},    {1, 1},     {2, 2.9999},
        {2, 3},       {2, 3.0001},  {22, 10},     {22, 22},     {22, 23},   {22, 40},
        {39.5, 20},   {39.5, 39.5}, {39.5, 60},   {39.5, 200},  {200, 180}, {200, 230},
        {2, 300},     {3.5, 0.0},   {1e-3, 1e-3}, {1000, 1000},
    };
    std::string json = "{\"counts\": [";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        json += i ? ", [" : "[";
        for (std::size_t j = 0; j < counts[i].size(); ++j)
            json += (j ? ", " : "") + std::to_string(counts[i][j]);
        json += "]";
    }
    json += "], \"expected\": [";
    for (std::size_t i = 0; i < expected.size(); ++i)
        json += (i ? ", " : "") + std::to_string(expected[i]);
    json += "], \"gamma\": [";
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        std::ostringstream pair;
        // Seventeen significant digits bring a double back unchanged, so scipy evaluates exactly
        // the same a and x as the code under test.
        pair.precision(17);
        pair << (i ? ", [" : "[") << gamma[i].first << ", " << gamma[i].second << "]";
        json += pair.str();
    }
    json += "]}";
    std::string out;
    ASSERT_EQ(testing::RunProgram({testing::kPython, BELVORA_STATS_REFERENCE, "chi2", json}, &out),
              0);
    const auto lines = Lines(out);
    // The script prints one line per counts row, then one per gamma pair. This check keeps the
    // indexing below within bounds.
    ASSERT_EQ(lines.size(), counts.size() + gamma.size());
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const auto fields = Fields(lines[i]);
        const stats::ChiSquared ours = stats::ChiSquaredUniform(counts[i], expected[i]);
        // The 1 keeps an absolute allowance when the statistic is 0, as for four equal counts, and
        // the rest grows with it: about 2e-7 at 200.
        EXPECT_NEAR(ours.statistic, std::stod(fields[0]), 1e-9 * (1 + ours.statistic)) << i;
        EXPECT_NEAR(ours.p, std::stod(fields[1]), 1e-12) << i;
        EXPECT_EQ(ours.degrees, static_cast<int>(counts[i].size()) - 1);
    }
    for (std::size_t i = 0; i < gamma.size(); ++i) {
        const auto fields = Fields(lines[counts.size() + i]);
        const auto [a, x] = gamma[i];
        const double q = std::stod(fields[0]), p = std::stod(fields[1]);
        // Relative in the tails, where the values are tiny.
        EXPECT_NEAR(stats::RegularizedGammaQ(a, x), q, 1e-12 + 1e-10 * q) << a << ", " << x;
        EXPECT_NEAR(stats::RegularizedGammaP(a, x), p, 1e-12 + 1e-10 * p) << a << ", " << x;
    }
    // Outside the domain, with a not positive or x negative, the answer is NaN and not a number
    // that could pass for a probability.
    EXPECT_TRUE(std::isnan(stats::RegularizedGammaQ(0, 1)));
    EXPECT_TRUE(std::isnan(stats::RegularizedGammaQ(1, -1)));
    EXPECT_EQ(stats::ChiSquaredUpperTail(0, 5), 1);
}

} // namespace
} // namespace belvora
