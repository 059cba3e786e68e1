// belvora-cli download end to end: the checked tasks of a settings file downloaded from the
// archive replica over HTTPS into workbooks that openpyxl reads back.
#include "archive_replica.h"
#include "cli/cli_app.h"
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "loaders/download_pipeline.h"
#include "scraping/http_fetch.h"
#include "settings_override.h"
#include "sheet_check.h"
#include "support/atomic_file.h"
#include "temp_dir.h"
#include "workbook/excel_wrapper.h"

#include <gtest/gtest.h>
#include <sstream>

namespace belvora {
namespace {

// Runs the download command inside the test process, with string streams in place of standard
// output and error, and checks the exit status, both texts and the workbooks left on disk. SetUp
// starts an archive replica and writes the program's configuration; a test then shapes the
// replica, writes its tasks, and only after that calls Download, which hands both files to the
// command. The replica's address goes in as an option and takes the place of the one in the
// configuration.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

class CliDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        processSettings.RestoreWhatTheProgramSets();
        server.Start();
        config = dir / "belvora-loader.cfg";
        settings = dir / "belvora-loader.ini";
        WriteConfig("");
    }
    // Replaces the whole file. What `more` holds lands in the [Installation] section, so it must
    // be complete key lines, each with its line break.
    void WriteConfig(const std::string& more) {
        WriteFileAtomically(config, "[Installation]\nSiteUrl=https://unused.example\n" + more);
    }
    // One settings section per task: identifier, active flag, workbook file in dir.
    void WriteTasks(const std::vector<std::tuple<std::string, bool, std::string>>& tasks) {
        std::string text;
        // Sections keep the order of the vector, which is also the order of the printed lines. The
        // first column, sorting and sums are the same for each task; the direct run in the first
        // test sets the same values, or the two sheets could not be compared.
        for (const auto& [id, active, file] : tasks)
            text += "[" + id + "]\nactive=" + (active ? "1" : "0") +
                    "\nfile=" + (dir / file).string() +
                    "\ntype=0\nfirst_column=1\nsorted=1\n"
                    "summa=1\n";
        WriteFileAtomically(settings, text);
    }
    // `more` goes after the command name, so a test can pass options of the command as well as
    // operands it must refuse.
    CliRun Download(std::vector<std::string> more = {}) {
        std::vector<std::string> args{"--config",        config.string(), "--settings",
                                      settings.string(), "--site",        server.BaseUrl(),
                                      "--ca-file",       server.CaFile(), "download"};
        args.insert(args.end(), more.begin(), more.end());
        std::ostringstream out, err;
        const int status = cli::RunCli(args, out, err);
        return {status, out.str(), err.str()};
    }
    std::string DateOf(const std::string& code, int number) {
        for (const auto& draw : server.Draws(code))
            if (draw.number == number)
                return draw.date;
        // A number the replica does not have gives a text no real date matches, so the comparison
        // fails visibly.
        return "?";
    }

    // Declared first and so destroyed last, after the replica and the directory are gone.
    testing::SettingsOverride processSettings;
    testing::TempDir dir;
    replica::ArchiveReplica server{{.https = true}};
    std::filesystem::path config;
    std::filesystem::path settings;
};

// One task works, one meets a file that is no workbook, one is switched off. The last prints no
// line and makes no file, yet the summary counts it: 1 of 3. One failure is enough for status 1.
TEST_F(CliDownloadTest, PrintsEachCheckedTaskAndTheSummaryAndFailsWhenOneFails) {
    server.SetLastDraw("6x45", 60);
    WriteFileAtomically(dir / "broken.xlsx", "not a workbook");
    WriteTasks({{"BELVORA_6x45", true, "6x45.xlsx"},
                {"BELVORA_7x49", true, "broken.xlsx"},
                {"BELVORA_6x36", false, "6x36.xlsx"}});
    const std::string settingsText = ReadWholeFile(settings);

    CliRun run = Download();

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "BELVORA_6x45\t60\t60\t" + DateOf("6x45", 60) +
                           "\n"
                           "BELVORA_7x49\t\t\t\n"
                           "Новые тиражи загружены для 1 лотереи из 3; не удалось загрузить "
                           "тиражи для 1 лотереи.\n");
    // rfind from position 0 can only match at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(run.err.rfind("Ошибка загрузки тиражей для \"Гослото «7 из 49»\":\n\n", 0), 0u)
        << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    EXPECT_EQ(ReadWholeFile(settings), settingsText);
    EXPECT_EQ(ReadWholeFile(dir / "broken.xlsx"), "not a workbook");
    EXPECT_FALSE(std::filesystem::exists(dir / "6x36.xlsx"));

    // The same task through the pipeline directly gives the same sheet.
    TldrBelvora6x45 task;
    task.FileName = (dir / "direct.xlsx").string();
    task.FirstColumn = 1;
    task.Sorted = true;
    task.Summa = true;
    TDownloadResult result;
    DownloadDraws(task, result);
    const auto rows = testing::ReadSheetRows(dir / "6x45.xlsx", "6x45");
    // The header row and 60 draws.
    EXPECT_EQ(rows.size(), 61u);
    EXPECT_EQ(rows, testing::ReadSheetRows(dir / "direct.xlsx", "6x45"));
}

TEST_F(CliDownloadTest, ExitsZeroWhenEveryCheckedTaskSucceedsNewDrawsOrNot) {
    server.SetLastDraw("6x45", 10);
    WriteTasks({{"BELVORA_6x45", true, "6x45.xlsx"}});

    CliRun first = Download();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "BELVORA_6x45\t10\t10\t" + DateOf("6x45", 10) +
                             "\nУспешно загружены тиражи для 1 лотерей из 1\n");
    EXPECT_EQ(first.err, "");

    // The second run finds the workbook up to date: new draws fall from 10 to 0, the last number
    // stays 10 and the date becomes a dash. That is still status 0, and the sheet keeps 11 rows,
    // the header and 10 draws.
    CliRun again = Download();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "BELVORA_6x45\t0\t10\t-\nНовые тиражи загружены для 0 лотерей из 1; "
                         "новых тиражей нет для 1 лотереи.\n");
    EXPECT_EQ(testing::LastRow(testing::ReadSheetRows(dir / "6x45.xlsx", "6x45")), 11);
}

TEST_F(CliDownloadTest, TheRetryQuestionIsAnsweredYesUpToNTimesPerTask) {
    struct Case {
        const char* name;
        // Counted from the moment they are set, since one server serves all the cases. Each task
        // here needs one request, and a retry takes the next number: with {1, 3} and one retry, 1
        // fails and 2 repeats it for 6x45, then 3 fails and 4 repeats it for 7x49. With {1, 2} the
        // retry fails too, and 3 serves 7x49.
        std::vector<int> failingRequests;
        std::vector<std::string> options;
        std::string out;
        std::vector<std::string> answers; // in order, as printed to standard error
        int status;
    };
    const std::string date6x45 = DateOf("6x45", 10);
    const std::string date7x49 = DateOf("7x49", 10);
    const std::string summary2 = "Успешно загружены тиражи для 2 лотерей из 2\n";
    const Case cases[] = {
        {"no retries: the failed first chunk ends the task with nothing written",
         {1},
         {},
         "BELVORA_6x45\t0\t0\t\nBELVORA_7x49\t10\t10\t" + date7x49 +
             "\nНовые тиражи загружены для 1 лотереи из 2; не удалось загрузить тиражи для 1 "
             "лотереи.\n",
         {"> no"},
         1},
        {"one retry for each task",
         {1, 3},
         {"--retry", "1"},
         "BELVORA_6x45\t10\t10\t" + date6x45 + "\nBELVORA_7x49\t10\t10\t" + date7x49 + "\n" +
             summary2,
         {"> yes", "> yes"},
         0},
        {"two failures in a row with one retry",
         {1, 2},
         {"--retry", "1"},
         "BELVORA_6x45\t0\t0\t\nBELVORA_7x49\t10\t10\t" + date7x49 +
             "\nНовые тиражи загружены для 1 лотереи из 2; не удалось загрузить тиражи для 1 "
             "лотереи.\n",
         {"> yes", "> no"},
         1},
    };
    server.SetLastDraw("6x45", 10);
    server.SetLastDraw("7x49", 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A workbook kept from the case before would already hold its 10 draws, and the task would
        // print 0 new ones.
        std::filesystem::remove(dir / "6x45.xlsx");
        std::filesystem::remove(dir / "7x49.xlsx");
        WriteTasks({{"BELVORA_6x45", true, "6x45.xlsx"}, {"BELVORA_7x49", true, "7x49.xlsx"}});
        for (int n : c.failingRequests)
            server.FailRequestNumber(n);

        CliRun run = Download(c.options);

        // A task whose failed chunk was not retried keeps what it wrote and shows it as the
        // window would, but a script must not take the command for a success.
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        std::vector<std::string> answers;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("> ", 0) == 0)
                answers.push_back(line);
        EXPECT_EQ(answers, c.answers) << run.err;
        // Request 1 fails in each case and belongs to the first task, so its error comes first.
        EXPECT_EQ(run.err.rfind("Ошибка загрузки тиражей для \"Гослото «6 из 45»\":\n\n", 0), 0u)
            << run.err;
        EXPECT_NE(run.err.find("\n\nПовторить попытку?\n"), std::string::npos) << run.err;
    }
}

TEST_F(CliDownloadTest, AnEmptyExcelProgIdFailsEveryTaskAndNamesTheSetting) {
    WriteConfig("ExcelProgId=\n");
    WriteTasks({{"BELVORA_6x45", true, "6x45.xlsx"}});

    CliRun run = Download();

    EXPECT_EQ(run.status, 1);
    // The columns are empty, not zero as after a failed chunk: the task stopped before it asked
    // the archive for anything.
    EXPECT_EQ(run.out, "BELVORA_6x45\t\t\t\nНовые тиражи загружены для 0 лотерей из 1; не удалось "
                       "загрузить тиражи для 1 лотереи.\n");
    EXPECT_NE(run.err.find("ExcelProgId"), std::string::npos) << run.err;
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "6x45.xlsx"));
}

TEST_F(CliDownloadTest, DownloadTakesNoOperands) {
    WriteTasks({{"BELVORA_6x45", true, "6x45.xlsx"}});
    // A stray operand, a negative count and an option without its value. The task list itself is
    // valid, so only the arguments can cause status 2.
    for (const auto& more :
         {std::vector<std::string>{"now"}, std::vector<std::string>{"--retry", "-1"},
          std::vector<std::string>{"--retry"}}) {
        CliRun run = Download(more);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(more);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(server.Requests().empty());
}

} // namespace
} // namespace belvora
