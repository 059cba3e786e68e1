// Download tasks on workbooks that other programs wrote (tests/data/workbooks, described by its
// manifest). A readable one gets a new sheet after its last one, or has the user's own sheet
// continued, and keeps every sheet, value, formula and untouched part of the user's; openpyxl,
// zipfile and LibreOffice judge the result. An unreadable one is refused with the engine's
// reason and left byte for byte as it was.
#include "external_tools.h"
#include "loaders/catalogue.h"
#include "loaders/download_pipeline.h"
#include "pipeline_fixture.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "workbook/xlsx/text_util.h"
#include "xlsx_test_support.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <gmock/gmock.h>
#include <set>
#include <sstream>

namespace belvora {

static void PrintTo(const TDownloadResult& result, std::ostream* out) {
    *out << "{" << result.Count << ", " << result.LastDraw << ", \"" << result.LastDate << "\"}";
}

namespace testing {
namespace {

namespace fs = std::filesystem;
using xlsx::testing::RunTool;

// A sheet name that no fixture holds, so the task must add it.
constexpr const char* kNewSheet = "Новые тиражи";
constexpr int kLastDraw = 6;
constexpr const char* kAutomationText = "Обращение к объекту автоматизации";

// One line of manifest.tsv.
struct Fixture {
    std::string file;
    bool readable = false;
    std::string userSheet;  // empty: the workbook has no worksheet to point a task at
    std::int32_t stopRow{}; // a task into the user's sheet stops on this occupied row; 0: it ends
    std::string reason;     // for an unreadable one: the engine's reason
    std::string holds;
};

void PrintTo(const Fixture& fixture, std::ostream* out) {
    *out << fixture.file;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    return fields;
}

std::vector<Fixture> ReadManifest(bool readable) {
    std::ifstream in(fs::path(BELVORA_WORKBOOK_FIXTURES) / "manifest.tsv");
    std::vector<Fixture> fixtures;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto fields = SplitTabs(line);
        if (fields.size() != 6)
            throw std::runtime_error("manifest.tsv: bad line: " + line);
        Fixture f;
        f.file = fields[0];
        f.readable = fields[1] == "readable";
        f.userSheet = fields[2] == "-" ? "" : fields[2];
        if (fields[3].rfind("stop ", 0) == 0)
            f.stopRow = std::stoi(fields[3].substr(5));
        f.reason = fields[4] == "-" ? "" : fields[4];
        f.holds = fields[5];
        if (f.readable == readable)
            fixtures.push_back(f);
    }
    return fixtures;
}

std::string CaseName(const ::testing::TestParamInfo<Fixture>& info) {
    std::string name;
    for (char c : info.param.file)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

std::string Tool(const std::vector<std::string>& args) {
    std::string out;
    std::string errors;
    const int status = RunTool(args, &out, &errors);
    if (status != 0)
        throw std::runtime_error("compat_tool.py " + args[0] + " failed with " +
                                 std::to_string(status) + ":\n" + errors);
    return out;
}

// What openpyxl reads: the sheets in order with state and kind, and every cell that holds a
// value or a style and every column width, keyed "Sheet!A1" or "Sheet!A".
struct Snapshot {
    std::vector<std::string> sheets;
    std::map<std::string, std::string> cells;
};

std::string SheetOf(const std::string& key) {
    return key.substr(0, key.rfind('!'));
}

Snapshot TakeSnapshot(const fs::path& file) {
    Snapshot snapshot;
    snapshot.sheets = ReadSheetStates(file);
    std::string out;
    std::string errors;
    const int status =
        RunProgram({kPython, BELVORA_OPENPYXL_READER, "describe", file.string()}, &out, &errors);
    if (status != 0)
        throw std::runtime_error("openpyxl_reader.py describe failed on " + file.string() + ":\n" +
                                 errors);
    for (const auto& line : SplitLines(out)) {
        if (line.rfind("sheets ", 0) == 0)
            continue;
        auto end = line.find(" value=");
        if (end == std::string::npos)
            end = line.find(" width=");
        if (end == std::string::npos)
            throw std::runtime_error("unexpected description line: " + line);
        snapshot.cells[line.substr(0, end)] = line.substr(end + 1);
    }
    return snapshot;
}

bool HoldsValue(const std::string& described) {
    return described.rfind("value=None ", 0) != 0 && described.rfind("width=", 0) != 0;
}

// Every cell and column width openpyxl read before is read the same after, except on the
// sheet the task wrote: there only new cells may appear, and with ownSheet only the cells that
// held a value or formula must stay as they were (the task may fill and frame free cells and
// set the widths of a sheet it starts).
void ExpectCellsKept(const Snapshot& before, const Snapshot& after, const std::string& written,
                     bool ownSheet) {
    for (const auto& [key, described] : before.cells) {
        if (ownSheet && SheetOf(key) == written && !HoldsValue(described))
            continue;
        const auto found = after.cells.find(key);
        EXPECT_TRUE(found != after.cells.end() && found->second == described)
            << key << " was " << described << ", now "
            << (found == after.cells.end() ? "gone" : found->second);
    }
    for (const auto& [key, described] : after.cells) {
        EXPECT_TRUE(before.cells.count(key) || SheetOf(key) == written)
            << key << " appeared: " << described;
    }
}

// Every zip part but the sheet list, its relationships, the content types, the styles and the
// sheet the task wrote is the same byte for byte (zipfile checks every CRC on the way).
void ExpectUntouchedParts(const fs::path& before, const fs::path& after,
                          const std::string& writtenPart) {
    const std::set<std::string> mayChange = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                             "[Content_Types].xml", "xl/styles.xml", writtenPart};
    for (const auto& line : SplitLines(Tool({"entries", before.string(), after.string()}))) {
        const auto fields = SplitTabs(line);
        ASSERT_EQ(fields.size(), 2u) << line;
        const std::string& part = fields[0];
        const std::string& status = fields[1];
        if (status == "same")
            continue;
        if (mayChange.count(part) && (status == "changed" || part == writtenPart))
            continue;
        ADD_FAILURE() << "part " << part << ": " << status;
    }
}

// No two sheets of the list share a name under any letter case: Excel refuses or repairs such
// a workbook, and openpyxl renames one of them, so its sheet list would not show it.
void ExpectNoSharedSheetName(const fs::path& file) {
    std::map<std::string, std::string> seen;
    for (const auto& name : SplitLines(Tool({"names", file.string()}))) {
        const auto [at, fresh] = seen.emplace(xlsx::FoldCase(name), name);
        EXPECT_TRUE(fresh) << "two sheets named \"" << at->second << "\" and \"" << name << "\"";
    }
}

class ForeignWorkbookTest : public PipelineTest, public ::testing::WithParamInterface<Fixture> {
protected:
    fs::path CopyFixture(const std::string& folder) {
        fs::create_directories(dir / folder);
        const fs::path copy = dir / folder / GetParam().file;
        fs::copy_file(fs::path(BELVORA_WORKBOOK_FIXTURES) / GetParam().file, copy);
        return copy;
    }
};

using ReadableWorkbookTest = ForeignWorkbookTest;
using UnreadableWorkbookTest = ForeignWorkbookTest;

TEST_P(ReadableWorkbookTest, KeepsEverySheetValueAndPartOfTheUsers) {
    const Fixture& f = GetParam();
    SCOPED_TRACE(f.file + ": " + f.holds);
    if (!HaveOpenpyxl() || !HaveSoffice())
        GTEST_SKIP() << "openpyxl (/usr/bin/python3) or LibreOffice (soffice) is not installed";
    replica.SetLastDraw("6x45", kLastDraw);
    const fs::path original = fs::path(BELVORA_WORKBOOK_FIXTURES) / f.file;
    const Snapshot before = TakeSnapshot(original);
    const auto draws = DrawsOf("6x45", 1, kLastDraw);

    // (a) A sheet the workbook does not have: added after the last, never one of the user's.
    const fs::path intoNew = CopyFixture("new");
    {
        SCOPED_TRACE("a task into a new sheet");
        auto task = MakeTask<TldrBelvora6x45>("new/" + f.file);
        task->Sheet = kNewSheet;
        TDownloadResult result;
        EXPECT_NO_THROW(DownloadDraws(*task, result));
        EXPECT_EQ(result, (TDownloadResult{kLastDraw, kLastDraw, draws.back().date}));

        ExpectNoSharedSheetName(intoNew);
        const Snapshot after = TakeSnapshot(intoNew);
        auto sheets = before.sheets;
        sheets.push_back(std::string(kNewSheet) + "\tvisible\tworksheet");
        EXPECT_EQ(after.sheets, sheets);
        ExpectCellsKept(before, after, kNewSheet, false);

        // Where the sheet is missing, the checks above have said so; the parts are still
        // compared, all of them.
        std::string newPart;
        if (std::find(after.sheets.begin(), after.sheets.end(), sheets.back()) !=
            after.sheets.end()) {
            const auto rows = ReadSheetRows(intoNew, kNewSheet);
            EXPECT_EQ(rows.size(), draws.size() + 1);
            if (rows.count(1)) {
                EXPECT_EQ(rows.at(1), ExpectedHeader(task->LotoParams(), {}));
            }
            for (std::size_t i = 0; i < draws.size(); ++i) {
                const int row = int(i) + 2;
                if (rows.count(row)) {
                    EXPECT_EQ(rows.at(row), ExpectedRow(draws[i], task->LotoParams(), {}))
                        << "row " << row;
                }
            }
            const auto part = SplitLines(Tool({"part", intoNew.string(), kNewSheet}));
            ASSERT_EQ(part.size(), 1u);
            newPart = part[0];
        }
        ExpectUntouchedParts(original, intoNew, newPart);
    }

    // (b) The user's first worksheet named by the task: what it holds stays where it is.
    const fs::path intoOwn = f.userSheet.empty() ? fs::path() : CopyFixture("own");
    if (!intoOwn.empty()) {
        SCOPED_TRACE("a task into the user's sheet " + f.userSheet);
        auto task = MakeTask<TldrBelvora6x45>("own/" + f.file);
        task->Sheet = f.userSheet;
        TDownloadResult result;
        try {
            DownloadDraws(*task, result);
            EXPECT_EQ(f.stopRow, 0) << "the download should stop on row " << f.stopRow;
            EXPECT_EQ(result.LastDraw, kLastDraw);
        } catch (const std::exception& error) {
            if (f.stopRow == 0)
                ADD_FAILURE() << "the download failed: " << error.what();
            else
                EXPECT_EQ(std::string(error.what()),
                          "На листе \"" + f.userSheet + "\" строка " + std::to_string(f.stopRow) +
                              " уже занята другими данными; чтобы не затереть их, загрузка "
                              "остановлена");
        }

        ExpectNoSharedSheetName(intoOwn);
        const Snapshot after = TakeSnapshot(intoOwn);
        EXPECT_EQ(after.sheets, before.sheets);
        ExpectCellsKept(before, after, f.userSheet, true);
        const auto part = SplitLines(Tool({"part", original.string(), f.userSheet}));
        ASSERT_EQ(part.size(), 1u);
        ExpectUntouchedParts(original, intoOwn, part[0]);
    }

    // LibreOffice opens what the engine wrote and sees the new sheet with its header.
    fs::create_directories(dir / "lo");
    std::vector<std::string> args = {"lo-csv", (dir / "profile").string()};
    fs::copy_file(intoNew, dir / "lo" / "new.xlsx");
    args.push_back((dir / "lo" / "new.xlsx").string());
    if (!intoOwn.empty()) {
        fs::copy_file(intoOwn, dir / "lo" / "own.xlsx");
        args.push_back((dir / "lo" / "own.xlsx").string());
    }
    std::map<std::string, std::string> csv;
    std::string current;
    for (const auto& line : SplitLines(Tool(args))) {
        if (line.rfind("=== ", 0) == 0)
            current = line.substr(4);
        else
            csv[current] += line + "\n";
    }
    const std::string header = "№ тиража,Дата тиража,1,2,3,4,5,6\n";
    EXPECT_EQ(csv["new/" + std::string(kNewSheet)].substr(0, header.size()), header);
    if (!intoOwn.empty()) {
        EXPECT_TRUE(csv.count("own/" + f.userSheet)) << "LibreOffice did not open the result";
    }
}

TEST_P(UnreadableWorkbookTest, IsRefusedWithItsReasonAndLeftAsItWas) {
    const Fixture& f = GetParam();
    SCOPED_TRACE(f.file + ": " + f.holds);
    replica.SetLastDraw("6x45", kLastDraw);
    const fs::path copy = CopyFixture("in");
    const std::string bytes = ReadWholeFile(copy);
    auto task = MakeTask<TldrBelvora6x45>("in/" + f.file);
    TDownloadResult result;
    EXPECT_THAT([&] { DownloadDraws(*task, result); },
                ::testing::ThrowsMessage<std::exception>(
                    ::testing::AllOf(::testing::HasSubstr(f.file), ::testing::HasSubstr(f.reason),
                                     ::testing::Not(::testing::HasSubstr(kAutomationText)))));
    EXPECT_EQ(result, TDownloadResult{});
    EXPECT_TRUE(replica.Requests().empty());
    EXPECT_TRUE(ReadWholeFile(copy) == bytes) << "the file was changed";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir / "in"))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{f.file}) << "nothing else may be written beside it";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadableWorkbookTest, ::testing::ValuesIn(ReadManifest(true)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Fixtures, UnreadableWorkbookTest, ::testing::ValuesIn(ReadManifest(false)),
                         CaseName);

} // namespace
} // namespace testing
} // namespace belvora
