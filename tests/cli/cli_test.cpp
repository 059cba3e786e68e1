// belvora-cli end to end: the catalogue, the task list and the draws of every game, read over
// HTTPS from the archive replica.
#include "archive_replica.h"
#include "cli/cli_app.h"
#include "cli/console_ui_host.h"
#include "support/atomic_file.h"
#include "temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace belvora {
namespace {

// Calls the command line in the test process and compares its status, output and error text.
// CliTest supplies a configuration file and serves the commands that need no archive; CliDrawsTest
// builds on it and starts a replica, whose address and certificate file are passed as options. The
// expected draws are put together by Expected from the replica's own data, so the tests compare
// two renderings of the same draws. The ConsoleOutput tests need no fixture and call the text
// filters and the console host directly.
struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun RunCommand(std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = cli::RunCli(args, out, err);
    return {status, out.str(), err.str()};
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = dir / "belvora-loader.cfg";
        WriteFileAtomically(config, "[Installation]\nSiteUrl=https://unused.example\n");
    }
    // Puts the configuration in front of the command, so even an empty list still reaches the
    // program with a valid option and lacks only the command.
    std::vector<std::string> With(std::vector<std::string> args) {
        args.insert(args.begin(), {"--config", config.string()});
        return args;
    }
    testing::TempDir dir;
    std::filesystem::path config;
};

// The columns are the identifier that names a section in the task list, the short code and the
// title. The draws command accepts either of the first two.
TEST_F(CliTest, GamesListsTheCatalogueInOrder) {
    CliRun run = RunCommand(With({"games"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "BELVORA_5x36\t5x36\tГослото «5 из 36»\n"
                       "BELVORA_6x45\t6x45\tГослото «6 из 45»\n"
                       "BELVORA_7x49\t7x49\tГослото «7 из 49»\n"
                       "BELVORA_6x36\t6x36\tБелвора «6 из 36»\n"
                       "BELVORA_4x20\t4x20\tГослото «4 из 20»\n"
                       "BELVORA_8x20\t8x20\tРапидо\n"
                       "BELVORA_3x10\t3x10\tТоп-3\n"
                       "BELVORA_12x24\t12x24\tБелвора «12/24»\n"
                       "BELVORA_5x50\t5x50\tСпортлото «Матчбол»\n"
                       "BELVORA_20x80\t20x80\tКЕНО-Спортлото\n");
}

// Section names match whatever their case and are printed in the catalogue's spelling. Missing
// keys give 0, an empty file name and the game's code as the sheet name. Numbers are normalised:
// 0x0A prints as 10, while type=257 and summa=7 both print as 1.
TEST_F(CliTest, TasksFollowFileOrderSkipUnknownGamesAndLeaveTheFileAlone) {
    const std::string text = "[BELVORA_20X80]\nactive=1\n"
                             "[BELVORA_RETIRED]\nactive=1\nfile=/old.xlsx\n"
                             "[belvora_5x36]\nfile=/data/5x36.xlsx\nsheet=Тиражи\ntype=257\n"
                             "first_column=0x0A\nsorted=1\nsumma=7\n";
    const auto settings = dir / "tasks.ini";
    WriteFileAtomically(settings, text);
    CliRun run = RunCommand(With({"tasks", "--settings", settings.string()}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "BELVORA_20x80\t1\t\t20x80\t0\t0\t0\t0\n"
                       "BELVORA_5x36\t0\t/data/5x36.xlsx\tТиражи\t1\t10\t1\t1\n");
    EXPECT_EQ(ReadWholeFile(settings), text);
}

TEST_F(CliTest, UsageErrorsExitTwoWithTheUsageLine) {
    // In order: no command, an unknown one, an operand too many, one too few, an unknown game, a
    // draw number that is no number, an option without its value, an unknown option, and an option
    // that tasks does not take.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"games", "extra"},
        {"draws", "5x36", "1"},
        {"draws", "NOSUCHGAME", "1", "2"},
        {"draws", "5x36", "one", "2"},
        {"games", "--settings"},
        {"games", "--bogus"},
        {"tasks", "--retry", "2"},
    };
    for (const auto& args : cases) {
        CliRun run = RunCommand(With(args));
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(run.err.find("usage: belvora-cli"), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(CliTest, AnEmptySiteSettingNamesTheKeyAndTheFile) {
    WriteFileAtomically(config, "[Installation]\nSiteUrl=\n");
    // No site option is given here, so the empty setting counts. The arguments are well formed,
    // hence status 1 and not 2.
    CliRun run = RunCommand(With({"draws", "6x45", "1", "5"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("SiteUrl"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(config.string()), std::string::npos) << run.err;
}

TEST_F(CliTest, ARequestLimitThatIsNoPositiveWholeNumberIsRefusedByName) {
    const struct {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"RequestTimeout=0", "RequestTimeout", "0"},
        {"RequestTimeout=-5", "RequestTimeout", "-5"},
        {"RequestTimeout=ten", "RequestTimeout", "ten"},
        {"RequestTimeout=", "RequestTimeout", ""},
        {"MaxPageSize=64MiB", "MaxPageSize", "64MiB"},
        {"MaxPageSize=99999999999999999999", "MaxPageSize", "99999999999999999999"},
        {"UpdateCheckTimeout=0", "UpdateCheckTimeout", "0"},
        {"MaxPackageSize=1GiB", "MaxPackageSize", "1GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFileAtomically(config, "[Installation]\nSiteUrl=https://unused.example\n" +
                                        std::string(c.line) + "\n");
        // The limits are checked before any command runs, so even the catalogue, which needs no
        // archive, is refused.
        CliRun run = RunCommand(With({"games"}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "Параметр \"" + std::string(c.key) + "\" в файле настроек \"" + config.string() +
                      "\" должен быть целым числом больше нуля, а не \"" + c.value + "\"\n");
    }
    // 1 is the smallest value accepted, tried for all four keys at once.
    WriteFileAtomically(config, "[Installation]\nSiteUrl=https://unused.example\n"
                                "RequestTimeout=1\nMaxPageSize=1\nUpdateCheckTimeout=1\n"
                                "MaxPackageSize=1\n");
    EXPECT_EQ(RunCommand(With({"games"})).status, 0);
}

// What reaches the terminal: messages keep their line breaks, column values keep nothing that
// could move the cursor, start an escape sequence or add a column or a line.
TEST(ConsoleOutput, ControlCharactersAndBrokenUtf8BecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    // A lone carriage return becomes a line feed in a message, while a CR LF pair stays; in a
    // column each of these bytes is replaced on its own. A C1 control is two bytes in UTF-8 but
    // gives one replacement, and the no-break space just above that range is kept, as is U+FFFF.
    // The text with a NUL states its length, 8, because it would otherwise end at the NUL. Some
    // literals are split so that the digits after \x9b are not read as part of the escape.
    const struct {
        std::string text;
        std::string message;
        std::string column;
    } cases[] = {
        {"plain \xd0\xb9 \xef\xbf\xbf", "plain \xd0\xb9 \xef\xbf\xbf",
         "plain \xd0\xb9 \xef\xbf\xbf"},
        {"a\r\rb\r\nc\nd", "a\n\nb\r\nc\nd", "a" + r + r + "b" + r + r + "c" + r + "d"},
        {"tab\there", "tab\there", "tab" + r + "here"},
        {"\x1b[2J\x1b]0;x\x07", r + "[2J" + r + "]0;x" + r, r + "[2J" + r + "]0;x" + r},
        {std::string("nul\0del\x7f", 8), "nul" + r + "del" + r, "nul" + r + "del" + r},
        {"c1 \xc2\x9b"
         "31m \xc2\x85 but \xc2\xa0",
         "c1 " + r + "31m " + r + " but \xc2\xa0", "c1 " + r + "31m " + r + " but \xc2\xa0"},
        {"lone \x9b"
         "31m \xff",
         "lone " + r + "31m " + r, "lone " + r + "31m " + r},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::ConsoleText(c.text), c.message) << c.text;
        EXPECT_EQ(cli::ColumnText(c.text), c.column) << c.text;
    }
}

// Viewer messages are warnings and errors: they go to standard error as messages do, and a
// blank one prints nothing.
TEST(ConsoleOutput, ViewerMessagesGoToStandardErrorWithoutControlCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    // The text follows the rules for messages and gets a line break at its end. One that is only
    // white space prints nothing at all, not even that line break.
    const struct {
        std::string text;
        std::string printed;
    } cases[] = {
        {"[01.02.2026 10:00:00] Ошибка при выполнении операции \"Копирование\":\r\nНет места!",
         "[01.02.2026 10:00:00] Ошибка при выполнении операции \"Копирование\":\r\nНет места!\n"},
        {"файл \x1b]0;x\x07.xlsx\rзанят", "файл " + r + "]0;x" + r + ".xlsx\nзанят\n"},
        {"", ""},
        {" \r\n\t", ""},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        std::ostringstream err;
        cli::ConsoleUiHost host(out, err, 0);
        // The title is not printed: the expected texts hold the message alone.
        host.ShowViewerMessage({"Сообщения", c.text, 0x800000, 0});
        EXPECT_EQ(err.str(), c.printed) << c.text;
        EXPECT_EQ(out.str(), "") << c.text;
    }
}

// The draws of the replica's data for from..to as the command prints them, newest first.
std::string Expected(const replica::ArchiveReplica& server, const std::string& code, int from,
                     int to, const std::set<int>& dropped = {}, int absentExtras = 0) {
    std::string text;
    // The replica lists its draws in ascending order, so walking them backwards puts the newest
    // first.
    auto draws = server.Draws(code);
    for (auto it = draws.rbegin(); it != draws.rend(); ++it) {
        // `dropped` holds draws within the range that the command is expected to leave out.
        if (it->number < from || it->number > to || dropped.count(it->number))
            continue;
        text += std::to_string(it->number) + "\t" + it->date + "\t";
        // Numbers are separated by single spaces within their column. The tab after them is
        // written even when no extras follow, so each line has three tabs.
        for (size_t i = 0; i < it->numbers.size(); ++i)
            text += (i ? " " : "") + std::to_string(it->numbers[i]);
        text += "\t";
        for (size_t i = 0; i < it->extras.size(); ++i)
            text += (i ? " " : "") + std::to_string(it->extras[i]);
        // A game's extra field is printed even where the archive shows none: as zeros.
        for (int i = 0; it->extras.empty() && i < absentExtras; ++i)
            text += (i ? " 0" : "0");
        text += "\n";
    }
    return text;
}

class CliDrawsTest : public CliTest {
protected:
    void SetUp() override {
        // The override hides the base version, and without this call there would be no
        // configuration file for With to name.
        CliTest::SetUp();
        server.Start();
    }
    CliRun Draws(const std::string& game, int from, int to) {
        return RunCommand(With({"draws", game, std::to_string(from), std::to_string(to), "--site",
                                server.BaseUrl(), "--ca-file", server.CaFile()}));
    }
    replica::ArchiveReplica server{{.https = true}};
};

TEST_F(CliDrawsTest, EveryGamePrintsWhatItsArchiveLists) {
    struct Case {
        const char* game;
        const char* code;
        int from;
        int to;
    };
    // The names mix full identifiers, a lower-case one and short codes, while `code` is the name
    // the replica knows. The 5x36 range stays above 7269, where its newer archive begins, so one
    // archive covers it.
    const Case cases[] = {
        {"BELVORA_6x45", "6x45", 3, 12},    {"7x49", "7x49", 1, 50},
        {"6x36", "6x36", 40, 45},           {"4x20", "4x20", 1, 20},
        {"8x20", "8x20", 10, 30},           {"3x10", "3x10", 2, 9},
        {"belvora_12x24", "12x24", 60, 62}, {"5x50", "5x50", 1, 1},
        {"20x80", "20x80", 22224, 22300},   {"5x36", "5x36", 7300, 7320},
    };
    for (const auto& c : cases) {
        CliRun run = Draws(c.game, c.from, c.to);
        EXPECT_EQ(run.status, 0) << c.game << ": " << run.err;
        EXPECT_EQ(run.out, Expected(server, c.code, c.from, c.to)) << c.game;
    }
}

TEST_F(CliDrawsTest, FiveOfThirtySixSpansBothArchivesNewerFirst) {
    // The range is cut at 7269: 32 draws, 7269 to 7300, come from the newer archive and 18, 7251
    // to 7268, from the older. The newer is asked first, which keeps the output in descending
    // order.
    CliRun run = Draws("5x36", 7251, 7300);
    ASSERT_EQ(run.status, 0) << run.err;
    // The older archive has no extra number: its draws print 0 there.
    EXPECT_EQ(run.out,
              Expected(server, "5x36", 7269, 7300) + Expected(server, "5x36", 7251, 7268, {}, 1));
    auto requests = server.Requests();
    // Stops the test here on a wrong count, as the next lines index both requests.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7300");
    EXPECT_EQ(requests[1].target, "/5x36/archive?mode=draw&firstDraw=7251&lastDraw=7268");
}

TEST_F(CliDrawsTest, DrawsWithoutNumbersOnTheListAreFetchedFromTheirPageOrDropped) {
    // Draw 5 of 6x45 has its own page to take the numbers from and is printed. Draw 7 carries two
    // quirks together, so neither place has them and it is dropped; draw 8 is dropped for want of
    // a date. For 4x20 missing list numbers alone are enough to drop the draw. None of this makes
    // the command fail.
    server.SetQuirk("6x45", 5, replica::DrawQuirk::NoListNumbers);
    server.SetQuirk("6x45", 7, replica::DrawQuirk::NoListNumbers);
    server.SetQuirk("6x45", 7, replica::DrawQuirk::NoOwnPage);
    server.SetQuirk("6x45", 8, replica::DrawQuirk::NoDate);
    server.SetQuirk("4x20", 5, replica::DrawQuirk::NoListNumbers);
    CliRun six = Draws("6x45", 1, 10);
    ASSERT_EQ(six.status, 0) << six.err;
    EXPECT_EQ(six.out, Expected(server, "6x45", 1, 10, {7, 8}));
    CliRun four = Draws("4x20", 1, 10);
    ASSERT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.out, Expected(server, "4x20", 1, 10, {5}));
}

TEST_F(CliDrawsTest, ANumberOutsideAByteFailsWithTheRangeError) {
    // One bad draw out of ten fails the whole command, and the good ones are not printed either.
    server.SetQuirk("7x49", 4, replica::DrawQuirk::NumberTooLarge);
    CliRun run = Draws("7x49", 1, 10);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Ошибка выхода за границы (Range check)\n");
}

TEST_F(CliDrawsTest, AFailedFetchExitsOneWithTheError) {
    // Only one request is made to fail, so a silent second attempt would succeed and break this
    // test.
    server.FailNextRequests(1, 503);
    CliRun run = Draws("6x45", 1, 10);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("503"), std::string::npos) << run.err;
}

TEST_F(CliDrawsTest, AnUntrustedServerFailsTheFetch) {
    // Spelled out instead of calling Draws, which would pass the certificate file that makes the
    // replica's certificate verifiable.
    CliRun run = RunCommand(With({"draws", "6x45", "1", "10", "--site", server.BaseUrl()}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("сертификат сервера не прошёл проверку ("), std::string::npos)
        << run.err;
}

// The network library's reason reaches the user in Russian, its own text in brackets after it.
TEST_F(CliDrawsTest, AServerThatIsNotListeningIsReportedInRussianWithTheTechnicalText) {
    // The address is taken while the server runs; after Stop nothing listens there and the
    // connection is refused.
    const std::string site = server.BaseUrl();
    server.Stop();
    CliRun run = RunCommand(With({"draws", "6x45", "1", "10", "--site", site}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(": не удалось подключиться к серверу ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(": Connection refused)"), std::string::npos) << run.err;
}

} // namespace
} // namespace belvora
