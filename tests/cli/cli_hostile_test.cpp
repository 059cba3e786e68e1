// belvora-cli against a hostile archive: answers that inflate without end, trickle for ever,
// stop before their end marker, or carry characters that a terminal or a workbook must not take
// as they are. Each run ends with a clear error or a clean value, in bounded memory, and the
// workbook still opens in openpyxl.
#include "archive_replica.h"
#include "cli/cli_app.h"
#include "loaders/archive_reader.h"
#include "peak_memory.h"
#include "scraping/http_fetch.h"
#include "settings_override.h"
#include "sheet_check.h"
#include "support/atomic_file.h"
#include "temp_dir.h"
#include "workbook/excel_wrapper.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace belvora {
namespace {

using replica::RawResponse;

constexpr std::int64_t kMaxPageSize = 8 << 20;
constexpr const char* kGame = "6x45";
constexpr const char* kReplacement = "\xEF\xBF\xBD";

std::string FetchError(const std::string& url, const std::string& reason) {
    return "Ошибка загрузки \"" + url + "\": " + reason;
}

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

class CliHostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        processSettings.RestoreWhatTheProgramSets();
        server.Start();
        server.SetLastDraw(kGame, 10);
        config = dir / "belvora-loader.cfg";
        settings = dir / "belvora-loader.ini";
        WriteFileAtomically(config, "[Installation]\nSiteUrl=https://unused.example\n"
                                    "RequestTimeout=2\nMaxPageSize=" +
                                        std::to_string(kMaxPageSize) + "\n");
        WriteFileAtomically(settings, "[BELVORA_6x45]\nactive=1\nfile=" + Workbook().string() +
                                          "\ntype=0\nfirst_column=1\nsorted=0\nsumma=0\n");
    }

    std::filesystem::path Workbook() const { return dir / "draws.xlsx"; }

    CliRun Run(std::vector<std::string> command) {
        std::vector<std::string> args{"--config", config.string(),  "--settings", settings.string(),
                                      "--site",   server.BaseUrl(), "--ca-file",  server.CaFile()};
        args.insert(args.end(), command.begin(), command.end());
        std::ostringstream out, err;
        const int status = cli::RunCli(args, out, err);
        return {status, out.str(), err.str()};
    }
    CliRun Draws() { return Run({"draws", kGame, "1", "10"}); }
    CliRun Download() { return Run({"download"}); }

    // The address the command asks for first, found by running it once against the honest
    // archive; what it wrote is removed again.
    std::string FirstTarget(const std::function<CliRun()>& command) {
        server.ClearRequests();
        const CliRun probe = command();
        EXPECT_EQ(probe.status, 0) << probe.err;
        std::filesystem::remove(Workbook());
        const auto requests = server.Requests();
        server.ClearRequests();
        return requests.empty() ? std::string() : requests.front().target;
    }

    std::string DateOf(int number) const {
        for (const auto& draw : server.Draws(kGame))
            if (draw.number == number)
                return draw.date;
        return "?";
    }

    testing::SettingsOverride processSettings;
    testing::TempDir dir;
    replica::ArchiveReplica server{{.https = true}};
    std::filesystem::path config;
    std::filesystem::path settings;
};

// An answer that breaks the request, for the draws command and for a download, whose first chunk
// then fails; the retry question is answered No, so the task keeps a workbook with its header.
struct BrokenAnswer {
    const char* name;
    std::function<RawResponse(const std::string& honestPage)> answer;
    std::function<std::string(const std::string& url)> error;
};

const BrokenAnswer kBrokenAnswers[] = {
    {"a body that inflates to 256 MiB",
     [](const std::string&) {
         return RawResponse{200,
                            {{"Content-Encoding", "gzip"}},
                            replica::InflatingGzipBody(std::uint64_t{256} << 20)};
     },
     [](const std::string& url) {
         return FetchError(url, "ответ сервера больше " + std::to_string(kMaxPageSize) +
                                    " байт (параметр MaxPageSize)");
     }},
    {"a body that trickles a byte every 200 ms",
     [](const std::string& page) {
         return RawResponse{200, {}, page, 200};
     },
     [](const std::string& url) {
         return FetchError(url,
                           "ответ сервера не получен целиком за 2 с (параметр RequestTimeout)");
     }},
    {"a page cut off before its end marker, then 5 MB without markers",
     [](const std::string& page) {
         const std::size_t cut = page.find("<div class=\"content_decor\">");
         std::string body = page.substr(0, cut);
         while (body.size() < 5'000'000)
             body += "<p>0123456789 abcdefghijklmnopqrstuvwxyz</p>\n";
         return RawResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, body};
     },
     [](const std::string&) {
         return std::string("Не удалось найти пару идентификаторов");
     }},
};

TEST_F(CliHostileTest, ABrokenAnswerEndsWithItsErrorInBoundedMemoryAndTime) {
    const std::string drawsTarget = FirstTarget([&] { return Draws(); });
    const std::string downloadTarget = FirstTarget([&] { return Download(); });
    const std::string honest = HttpGetString(server.BaseUrl() + drawsTarget, true, true);
    ASSERT_NE(honest.find("<div class=\"content_decor\">"), std::string::npos);
    for (const BrokenAnswer& c : kBrokenAnswers) {
        SCOPED_TRACE(c.name);
        // The draws command: the error alone, bounded however large the page.
        server.AddRoute(drawsTarget, c.answer(honest));
        const std::int64_t before = testing::PeakResidentBytes();
        const CliRun draws = Draws();
        EXPECT_LT(testing::PeakResidentBytes() - before, std::int64_t{64} << 20);
        EXPECT_EQ(draws.status, 1);
        EXPECT_EQ(draws.out, "");
        EXPECT_TRUE(draws.err.starts_with(c.error(server.BaseUrl() + drawsTarget))) << draws.err;
        EXPECT_LT(draws.err.size(), 4000u) << "the error quotes too much";

        // A download: the task ends on the unretried chunk, the command fails, the workbook
        // is a workbook.
        server.AddRoute(downloadTarget, c.answer(honest));
        const CliRun download = Download();
        EXPECT_EQ(download.status, 1);
        EXPECT_EQ(download.out,
                  "BELVORA_6x45\t0\t0\t\nНовые тиражи загружены для 0 лотерей из 1; не удалось "
                  "загрузить тиражи для 1 лотереи.\n");
        EXPECT_NE(download.err.find(c.error(server.BaseUrl() + downloadTarget)), std::string::npos)
            << download.err;
        EXPECT_NE(download.err.find("> no"), std::string::npos) << download.err;
        EXPECT_LT(download.err.size(), 8000u) << "the error quotes too much";
        EXPECT_EQ(testing::ReadSheetRows(Workbook(), kGame).size(), 1u) << "the header row";
        std::filesystem::remove(Workbook());
    }
}

// Control characters in a page value: printed replaced, stored as the page gave them.
TEST_F(CliHostileTest, EscapeSequencesInADateNeitherReachTheTerminalNorBreakTheColumns) {
    // Leading and trailing blanks and controls are trimmed by the page reader; these are not.
    const std::string date = "01.01\x1b[31m\t2026\r\n\xc2\x9b"
                             "0m\x1b]0;owned\x07 21:00\x7f";
    const std::string shown = "01.01" + std::string(kReplacement) + "[31m" + kReplacement + "2026" +
                              kReplacement + kReplacement + kReplacement + "0m" + kReplacement +
                              "]0;owned" + kReplacement + " 21:00" + kReplacement;
    server.SetShownDate(kGame, 10, date);
    server.SetShownDate(kGame, 4, date);

    const CliRun draws = Draws();
    ASSERT_EQ(draws.status, 0) << draws.err;
    std::istringstream lines(draws.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        SCOPED_TRACE(line);
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 3);
        EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 && ch != '\t';
        }));
        const std::string number = line.substr(0, line.find('\t'));
        if (number == "10" || number == "4") {
            EXPECT_TRUE(line.starts_with(number + "\t" + shown + "\t"));
        }
    }
    EXPECT_EQ(count, 10);

    const CliRun download = Download();
    ASSERT_EQ(download.status, 0) << download.err;
    EXPECT_EQ(download.out,
              "BELVORA_6x45\t10\t10\t" + shown + "\nУспешно загружены тиражи для 1 лотерей из 1\n");
    // The workbook keeps the value as the page gave it, in the form Excel writes characters
    // that XML cannot hold (openpyxl shows that form as it is).
    const auto rows = testing::ReadSheetRows(Workbook(), kGame);
    ASSERT_EQ(rows.size(), 11u);
    const std::string json = "\"01.01_x001B_[31m\\t2026_x000D_\\n\xc2\x9b"
                             "0m_x001B_]0;owned_x0007_ 21:00\x7f\"";
    EXPECT_TRUE(rows.at(5).starts_with("[4, " + json + ",")) << rows.at(5);
    EXPECT_TRUE(rows.at(11).starts_with("[10, " + json + ",")) << rows.at(11);
    EXPECT_TRUE(rows.at(10).starts_with("[9, \"" + DateOf(9) + "\",")) << rows.at(10);
}

// U+FFFF is no control character: printed as it is. The workbook engine writes it in the
// _xHHHH_ form; before it did, the sheet was not well-formed XML and openpyxl refused it.
TEST_F(CliHostileTest, ANoncharacterInADateIsPrintedAsItIs) {
    const std::string date = "01.01.2026 \xef\xbf\xbf 21:00";
    server.SetShownDate(kGame, 7, date);
    const CliRun draws = Draws();
    ASSERT_EQ(draws.status, 0) << draws.err;
    EXPECT_NE(draws.out.find("\n7\t" + date + "\t"), std::string::npos) << draws.out;
}

TEST_F(CliHostileTest, ANoncharacterInADateIsStoredAndTheWorkbookStillOpens) {
    const std::string date = "01.01.2026 \xef\xbf\xbf 21:00";
    server.SetShownDate(kGame, 7, date);
    const CliRun download = Download();
    ASSERT_EQ(download.status, 0) << download.err;
    const auto rows = testing::ReadSheetRows(Workbook(), kGame);
    ASSERT_EQ(rows.size(), 11u);
    // openpyxl shows Excel's form of the character as it is.
    EXPECT_TRUE(rows.at(8).starts_with("[7, \"01.01.2026 _xFFFF_ 21:00\",")) << rows.at(8);
}

} // namespace
} // namespace belvora
