// The statistics of a window of draws, the table belvora-cli prints, and the reading of a
// task's sheet from a workbook the engine writes here.
#include "external_tools.h"
#include "loaders/catalogue.h"
#include "stats/draw_stats.h"
#include "support/errors.h"
#include "temp_dir.h"
#include "workbook/xlsx/sheet_rows.h"
#include "workbook/xlsx/xlsx_workbook.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <sstream>

namespace belvora::stats {
namespace {

// A game of the numbers 1..5, two per draw, with one extra number of 1..3.
TLotoParams SmallGame() {
    // Designated initialisers must follow the order in which TLotoParams declares its fields.
    return {.MinNumber = 1,
            .MaxNumber = 5,
            .MinExtra = 1,
            .MaxExtra = 3,
            .NumberCount = 2,
            .ExtraCount = 1};
}

// Builds one record; an extra of 0 means the draw has none, which works because real extras start
// at 1.
DrawRecord Draw(std::int32_t number, std::initializer_list<int> main, int extra = 0) {
    DrawRecord draw;
    draw.drawNumber = number;
    for (int n : main)
        draw.AddMain(n);
    if (extra > 0)
        draw.AddExtra(extra);
    return draw;
}

// Draw 4 is missing: the window counts draws, not draw numbers.
DrawHistory SmallHistory() {
    // Oldest draw first: a window of the last draws is taken from the end of this list.
    return {Draw(1, {1, 2}, 1), Draw(2, {1, 3}, 2), Draw(3, {2, 3}, 1), Draw(5, {1, 2}, 3),
            Draw(6, {4, 5}, 1)};
}

TEST(DrawStats, CountsSharesSinceAndPairsOverAllDraws) {
    // An empty last means the whole history. Of the four pairs that occur, only three are asked
    // for.
    const GameStats stats =
        ComputeStats(SmallHistory(), SmallGame(), {.last = std::nullopt, .pairs = 3});
    EXPECT_EQ(stats.draws, 5);
    EXPECT_EQ(stats.firstDraw, 1);
    EXPECT_EQ(stats.lastDraw, 6);
    // Since is the number of draws after the last one with that number: 3 was last drawn in draw
    // 3, and draws 5 and 6 follow, so it is 2. Share is count over draws, 3 / 5 = 0.6. Pairs go by
    // falling count, then by rising numbers, so 4 and 5 are the pair cut off. The last row holds
    // the statistic, its 4 degrees of freedom (five numbers less one) and the probability of a
    // value at least that large: e^-1 * (1 + 1) = 0.7358.
    EXPECT_EQ(FormatStatsTable(stats), "draws\t5\t1\t6\n"
                                       "number\tcount\tshare\tsince\n"
                                       "1\t3\t0.6000\t1\n"
                                       "2\t3\t0.6000\t1\n"
                                       "3\t2\t0.4000\t2\n"
                                       "4\t1\t0.2000\t0\n"
                                       "5\t1\t0.2000\t0\n"
                                       "extra\tcount\tshare\tsince\n"
                                       "E1\t3\t0.6000\t0\n"
                                       "E2\t1\t0.2000\t3\n"
                                       "E3\t1\t0.2000\t1\n"
                                       "pair\t1\t2\t2\n"
                                       "pair\t1\t3\t1\n"
                                       "pair\t2\t3\t1\n"
                                       "chi2\t2.0000\t4\t0.7358\n");
    // 10 drawn numbers over 5: 2 expected each; (1 + 1 + 0 + 1 + 1) / 2 = 2.
    EXPECT_DOUBLE_EQ(stats.expected, 2.0);
}

TEST(DrawStats, TheLastDrawsLeaveNumbersNotDrawnWithoutSince) {
    // The window is draws 5 and 6, that is {1, 2} with extra 3 and {4, 5} with extra 1, so number
    // 3 and extra 2 do not occur in it.
    const GameStats stats = ComputeStats(SmallHistory(), SmallGame(), {.last = 2, .pairs = 10});
    EXPECT_EQ(stats.draws, 2);
    EXPECT_EQ(stats.firstDraw, 5);
    EXPECT_EQ(stats.lastDraw, 6);
    ASSERT_EQ(stats.numbers.size(), 5u);
    // Index 2 is number 3, because the list starts at MinNumber, which is 1.
    EXPECT_EQ(stats.numbers[2].count, 0);
    EXPECT_FALSE(stats.numbers[2].since.has_value());
    const std::string table = FormatStatsTable(stats);
    // An absent since prints as an empty last column, which keeps it apart from 0, "drawn in the
    // latest draw". The leading line break ties the match to the start of a row, so the row of E3
    // cannot satisfy it.
    EXPECT_NE(table.find("\n3\t0\t0.0000\t\n"), std::string::npos) << table;
    EXPECT_NE(table.find("\nE2\t0\t0.0000\t\n"), std::string::npos) << table;
    // Only pairs drawn together are listed, however many were asked for.
    EXPECT_NE(table.find("pair\t1\t2\t1\npair\t4\t5\t1\nchi2\t"), std::string::npos) << table;
}

TEST(DrawStats, AWindowLargerThanTheHistoryTakesAllDrawsAndNoPairsWhenNoneAsked) {
    const GameStats stats = ComputeStats(SmallHistory(), SmallGame(), {.last = 1000, .pairs = 0});
    EXPECT_EQ(stats.draws, 5);
    EXPECT_TRUE(stats.pairs.empty());
}

TEST(DrawStats, AGameWithoutAnExtraFieldHasNoExtraRows) {
    TLotoParams params = SmallGame();
    // The draws still carry their extra numbers; the game's parameters alone decide that the
    // section is left out.
    params.ExtraCount = 0;
    const std::string table = FormatStatsTable(ComputeStats(SmallHistory(), params, {}));
    EXPECT_EQ(table.find("extra"), std::string::npos);
    EXPECT_EQ(table.find("E1"), std::string::npos);
}

TEST(DrawStats, FourDecimalsRoundsAndNeverShowsANegativeZero) {
    EXPECT_EQ(FourDecimals(0.12345678), "0.1235");
    EXPECT_EQ(FourDecimals(1.0), "1.0000");
    // Rounding this to four decimals would print "-0.0000" if the sign were kept.
    EXPECT_EQ(FourDecimals(-0.00001), "0.0000");
    EXPECT_EQ(FourDecimals(41.20314), "41.2031");
}

// The task's sheet in a workbook the engine writes: a header, draws in list layout starting at
// the task's first column, sums, and a note of the user's below.
class ReadDrawHistoryTest : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so changes a test makes to task do
    // not reach the next one. Starting at column 3 leaves two empty columns, which shows that
    // reading follows the task and not the sheet's left edge.
    void SetUp() override {
        task.FileName = (dir / "draws.xlsx").string();
        task.Sheet = "6x45";
        task.FirstColumn = 3;
        task.DrawType = TDrawType::dtList;
        task.Summa = true;
    }
    // Writes three draws to rows 2 to 4 in the layout given, which must match task.DrawType when
    // the book is read back. Both layouts have the draw number in column 3 and the date in column
    // 4; they differ in where the six numbers and their sum go.
    void WriteBook(TDrawType type) {
        auto book = xlsx::Workbook::CreateNew();
        xlsx::Worksheet& sheet = book->Sheet(1);
        sheet.Rename("6x45");
        sheet.SetValue(1, 3, std::string("№ тиража"));
        // Each row is a draw number and five numbers; 45 is added to every draw as the sixth.
        // Number 9 is skipped, so draw numbers have a gap here too.
        const int rows[][6] = {{7, 1, 2, 3, 4, 5}, {8, 40, 41, 42, 43, 44}, {10, 1, 3, 5, 7, 9}};
        int row = 2;
        for (const auto& draw : rows) {
            sheet.SetValue(row, 3, double(draw[0]));
            sheet.SetValue(row, 4, std::string("01.01.2024"));
            int sum = 0;
            for (int k = 1; k < 6; ++k) {
                // In a list the k-th number is in column 4 + k, so columns 5 to 9 fill up in
                // order. In a map each number has its own column: 40 goes to 4 + 40 = 44.
                const int column = type == TDrawType::dtList ? 4 + k : 4 + draw[k];
                sheet.SetValue(row, column, double(draw[k]));
                sum += draw[k];
            }
            // The sixth number as text, as a user may have typed it.
            const int sixth = 45;
            sheet.SetValue(row, type == TDrawType::dtList ? 10 : 4 + sixth,
                           type == TDrawType::dtList ? xlsx::CellValue(std::string("45"))
                                                     : xlsx::CellValue(double(sixth)));
            // The sum stands right after the last number column: 4 + 6 + 1 = 11 in a list, 4 + 45
            // + 1 = 50 in a map. For draw 7 it is 15 + 45 = 60, and the reader must not take it
            // for another number.
            sheet.SetValue(row, type == TDrawType::dtList ? 11 : 50, double(sum + sixth));
            ++row;
        }
        // Leaves row 5 blank and puts the note in row 6, in the draw number's column, where it
        // must not count as a fourth draw.
        sheet.SetValue(row + 1, 3, std::string("Итого"));
        book->SaveAs(task.FileName);
    }

    testing::TempDir dir;
    TldrBelvora6x45 task;
};

TEST_F(ReadDrawHistoryTest, ReadsEitherLayoutFromTheTasksColumns) {
    // The second round writes over the first book under the same name, with the task's layout
    // switched along with it.
    for (TDrawType type : {TDrawType::dtList, TDrawType::dtMap}) {
        task.DrawType = type;
        WriteBook(type);
        const DrawHistory history = ReadDrawHistory(task);
        ASSERT_EQ(history.size(), 3u);
        EXPECT_EQ(history[0].drawNumber, 7);
        EXPECT_EQ(history[2].drawNumber, 10);
        // Draw 8 is exactly 40 to 45, so this checks both that no number is lost and that none is
        // invented. In the list layout 45 is found only if the text cell is read as a number.
        for (int n = 1; n <= 45; ++n)
            EXPECT_EQ(history[1].HasMain(n), (n >= 40 && n <= 45)) << n;
        EXPECT_TRUE(history[2].HasMain(9));
        EXPECT_TRUE(history[2].HasMain(45));
        EXPECT_FALSE(history[2].HasMain(2));
    }
}

TEST_F(ReadDrawHistoryTest, ReportsProgressAndStopsWhenCancelled) {
    WriteBook(TDrawType::dtList);
    // Starting at -1 makes the checks below fail if the callback is never called.
    std::int64_t lastDone = -1, lastTotal = -1;
    ReadDrawHistory(task, [&](std::int64_t done, std::int64_t total) {
        lastDone = done;
        lastTotal = total;
        return true;
    });
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(lastDone, lastTotal);
    // A callback that returns false ends the read with an exception, so a caller never gets a
    // partial history as if it were complete.
    EXPECT_THROW(ReadDrawHistory(task, [](std::int64_t, std::int64_t) { return false; }),
                 ReadCancelled);
}

TEST_F(ReadDrawHistoryTest, ReadsWhileAnotherProgramHasTheBookOpenAndNeverWritesIt) {
    WriteBook(TDrawType::dtList);
    // Imitates the lock file an office program puts beside a workbook it has open. The temporary
    // stream is closed at the end of the statement, so the file is complete before the read.
    std::ofstream(dir / ".~lock.draws.xlsx#") << "someone,host,01.01.2024 10:00,\n";
    // The time is compared as well as the bytes, since saving the same content again would leave
    // the bytes equal.
    const auto before = std::filesystem::last_write_time(task.FileName);
    std::ifstream in(task.FileName, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();

    EXPECT_EQ(ReadDrawHistory(task).size(), 3u);

    std::ifstream again(task.FileName, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(task.FileName), before);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        left.push_back(entry.path().filename().string());
    // The two are the workbook and the lock file.
    EXPECT_EQ(left.size(), 2u) << "a temporary file was left beside the workbook";
}

TEST_F(ReadDrawHistoryTest, NamesTheMissingWorkbookOrSheetAndRefusesAnImpossibleColumn) {
    // Captures by reference, so each call reads with the task as it stands at that moment. "no
    // error" contains none of the texts searched for, so a read that succeeds fails the check.
    auto message = [&] {
        try {
            ReadDrawHistory(task);
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // No book has been written yet, so this is the case of the missing file.
    EXPECT_NE(message().find("draws.xlsx"), std::string::npos);
    WriteBook(TDrawType::dtList);
    task.Sheet = "7x49";
    EXPECT_NE(message().find("7x49"), std::string::npos);
    task.Sheet = "6X45"; // found ignoring case, as the download finds it
    EXPECT_EQ(ReadDrawHistory(task).size(), 3u);
    // Columns count from 1, so 0 is no column at all.
    task.FirstColumn = 0;
    EXPECT_NE(message().find("0"), std::string::npos);
    // Only three columns remain to the right of this one, while a list needs seven: the date and
    // six numbers.
    task.FirstColumn = xlsx::kMaxColumns - 3;
    EXPECT_THROW(ReadDrawHistory(task), Error);
    // The column is made valid again so that the next error can come only from the file's content.
    task.FirstColumn = 3;
    std::ofstream(task.FileName, std::ios::trunc) << "not a workbook";
    EXPECT_NE(message().find("draws.xlsx"), std::string::npos);
}

// The row stream the statistics read through hands over exactly what the opened workbook reads
// from the same cells: numbers, texts with the characters XML escapes, rows with gaps, only the
// columns asked for; where it declines, the statistics take the opened workbook's way.
TEST(SheetRowStream, HandsOverWhatTheOpenedWorkbookReads) {
    testing::TempDir dir;
    const auto path = dir / "cells.xlsx";
    // The number 12 and the text "12" must keep their types, 0.0 must not be taken for an empty
    // cell, and "#N/A" was stored as text and must come back as text.
    const std::vector<xlsx::CellValue> samples{12.0,
                                               -3.5,
                                               1e20,
                                               std::string("12"),
                                               std::string("a&b <c> \"d\" 'e'"),
                                               std::string("ёж"),
                                               0.0,
                                               std::string("#N/A")};
    {
        auto book = xlsx::Workbook::CreateNew();
        auto& sheet = book->Sheet(1);
        sheet.Rename("Data");
        // A second sheet makes the choice by name matter.
        book->AddSheetAtEnd().Rename("Other");
        // After each row divisible by 7 the step is 5, so 7 is followed by 12 and rows 8 to 11 do
        // not exist. The condition on row + column also leaves holes within rows, such as column 4
        // of row 1.
        for (int row = 1; row <= 400; row += (row % 7 == 0 ? 5 : 1))
            for (int column = 1; column <= 6; ++column)
                if ((row + column) % 5 != 0)
                    sheet.SetValue(
                        row, column,
                        samples[static_cast<std::size_t>(row * 3 + column) % samples.size()]);
        book->SaveAs(path);
    }
    std::map<std::pair<int, int>, xlsx::CellValue> streamed;
    std::uint64_t lastDone = 0, total = 0;
    // The names are alternatives: the first is not in the book and the second matches "Data"
    // ignoring case. The flags start at column 2, so columns 2, 4 and 5 are wanted and column 3 is
    // not.
    const auto outcome = xlsx::StreamSheetRows(
        path, {"nothing", "DATA"}, 2, {true, false, true, true},
        [&](int row, const std::vector<xlsx::StreamedCell>& cells) {
            for (const auto& cell : cells)
                streamed[{row, cell.column}] = cell.value;
        },
        [&](std::uint64_t done, std::uint64_t size) {
            lastDone = done;
            total = size;
        });
    ASSERT_EQ(outcome, xlsx::StreamOutcome::kDone);
    EXPECT_EQ(lastDone, total);

    const auto book = xlsx::Workbook::Open(path);
    const auto& sheet = book->Sheet(1);
    // Every filled cell of the opened workbook must be in the stream; the equal totals afterwards
    // show that the stream delivered nothing more, such as a cell of column 3.
    std::size_t expected = 0;
    for (int row = 1; row <= 400; ++row)
        for (int column : {2, 4, 5}) {
            const xlsx::CellValue value = sheet.CellValue(row, column);
            if (std::holds_alternative<std::monostate>(value))
                continue;
            ++expected;
            const auto found = streamed.find({row, column});
            // Must stop the test on failure, because found is dereferenced on the next line.
            ASSERT_NE(found, streamed.end()) << row << ", " << column;
            EXPECT_EQ(found->second, value) << row << ", " << column;
        }
    EXPECT_EQ(streamed.size(), expected);
    // Both callbacks are empty here, which is allowed when no sheet matches.
    EXPECT_EQ(xlsx::StreamSheetRows(path, {"Missing"}, 1, {true}, {}, {}),
              xlsx::StreamOutcome::kNoSheet);
}

// Cells in the form most writers use and in other forms, whitespace between cells, rows that end
// in their start tag and rows cut across the pieces the part is inflated in: the stream hands
// over what the opened workbook reads.
TEST(SheetRowStream, ReadsEveryCellFormAsTheOpenedWorkbookDoes) {
    if (!std::filesystem::exists(testing::kPython))
        GTEST_SKIP() << "no " << testing::kPython;
    testing::TempDir dir;
    const auto path = dir / "forms.xlsx";
    {
        // The engine writes a complete small package first; the script then replaces only the
        // sheet's XML, so the other parts remain as the engine wrote them.
        auto book = xlsx::Workbook::CreateNew();
        book->Sheet(1).Rename("Data");
        book->Sheet(1).SetValue(1, 1, 1.0);
        book->SaveAs(path);
    }
    // Row 1 varies attribute order and ends with a cell that has no value, row 2 has no cells, row
    // 3 mixes whitespace, a formula with its stored result and inline text, and row 4 starts at
    // column B and holds an exponent, a boolean and an escaped character. Rows 5 to 29999 add the
    // bulk that makes the part span several pieces when inflated.
    const std::string rewrite = R"(import sys, zipfile
src, dst = sys.argv[1], sys.argv[2]
rows = ['<row r="1"><c r="A1"><v>5</v></c><c t="n" r="B1"><v>6</v></c>'
        '<c r="C1" s="0"><v>7.5</v></c><c r="D1" s="0"/></row>',
        '<row r="2" spans="1:3"/>',
        '<row r="3">\n  <c r="A3"><v>0012</v></c>\n  <c r="B3" t="str"><v>x y</v></c>'
        '<c r="C3"><f>1+1</f><v>2</v></c><c r="D3" t="inlineStr"><is><t>in</t></is></c>\n</row>',
        '<row r="4"><c r="B4"><v>-1.25E+3</v></c><c r="C4" t="b"><v>1</v></c>'
        '<c r="D4" t="str"><v>a&amp;b</v></c></row>']
for r in range(5, 30000):
    rows.append('<row r="%d"><c r="A%d"><v>%d</v></c><c r="B%d" s="0" t="n"><v>%d.5</v></c>'
                '<c r="D%d" t="str"><v>t%d</v></c></row>' % (r, r, r, r, r, r, r))
sheet = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
         '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
         '<sheetData>' + ''.join(rows) + '</sheetData></worksheet>')
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        data = zin.read(item.filename)
        if item.filename == 'xl/worksheets/sheet1.xml':
            data = sheet.encode()
        zout.writestr(item.filename, data)
)";
    const auto rewritten = dir / "rewritten.xlsx";
    ASSERT_EQ(
        testing::RunProgram({testing::kPython, "-c", rewrite, path.string(), rewritten.string()}),
        0);

    std::map<std::pair<int, int>, xlsx::CellValue> streamed;
    const auto outcome =
        xlsx::StreamSheetRows(rewritten, {"Data"}, 1, {true, true, true, true},
                              [&](int row, const std::vector<xlsx::StreamedCell>& cells) {
                                  for (const auto& cell : cells)
                                      streamed[{row, cell.column}] = cell.value;
                              },
                              {});
    ASSERT_EQ(outcome, xlsx::StreamOutcome::kDone);
    const auto book = xlsx::Workbook::Open(rewritten);
    const auto& sheet = book->Sheet(1);
    std::size_t expected = 0;
    // The script's range ends before 30000, so 29999 is the last row.
    for (int row = 1; row < 30000; ++row)
        for (int column = 1; column <= 4; ++column) {
            const xlsx::CellValue value = sheet.CellValue(row, column);
            if (std::holds_alternative<std::monostate>(value))
                continue;
            ++expected;
            const auto found = streamed.find({row, column});
            ASSERT_NE(found, streamed.end()) << row << ", " << column;
            EXPECT_EQ(found->second, value) << row << ", " << column;
        }
    EXPECT_EQ(streamed.size(), expected);
    // The comparison above shows only that both readers agree. These two fix the values
    // themselves: "0012" is 12 and "-1.25E+3" is -1250.
    EXPECT_EQ(streamed.at({3, 1}), xlsx::CellValue(12.0));
    EXPECT_EQ(streamed.at({4, 2}), xlsx::CellValue(-1250.0));
}

// A sheet part stored or deflated, intact or with one byte of its data changed: the stream
// hands over every row of an intact one and never finishes a damaged one, whether the scan, the
// inflate or the CRC finds the damage; opening the workbook refuses it.
TEST(SheetRowStream, ReadsAStoredOrDeflatedPartAndRefusesADamagedOne) {
    if (!std::filesystem::exists(testing::kPython))
        GTEST_SKIP() << "no " << testing::kPython;
    testing::TempDir dir;
    const auto path = dir / "plain.xlsx";
    // Each row holds its own number, so any row handed over can be checked without a second list.
    constexpr int kRows = 20000;
    {
        auto book = xlsx::Workbook::CreateNew();
        auto& sheet = book->Sheet(1);
        sheet.Rename("Data");
        for (int row = 1; row <= kRows; ++row)
            sheet.SetValue(row, 1, static_cast<double>(row));
        book->SaveAs(path);
    }
    // Rewrites the package with the sheet part stored or deflated; with a byte at the given share
    // of its data changed when that share is above 0, or with a wrong CRC recorded for it.
    const std::string rewrite = R"(import sys, zipfile
src, dst, method = sys.argv[1], sys.argv[2], sys.argv[3]
where = -1.0 if sys.argv[4] == 'crc' else float(sys.argv[4])
name = 'xl/worksheets/sheet1.xml'
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        kind = zipfile.ZIP_STORED if item.filename == name and method == 'stored' else zipfile.ZIP_DEFLATED
        zout.writestr(item.filename, zin.read(item.filename), compress_type=kind)
if where > 0:
    with zipfile.ZipFile(dst) as z:
        info = z.getinfo(name)
    with open(dst, 'r+b') as f:
        f.seek(info.header_offset + 26)
        lengths = f.read(4)
        start = info.header_offset + 30 + int.from_bytes(lengths[:2], 'little') + int.from_bytes(lengths[2:], 'little')
        at = start + int(info.compress_size * where)
        f.seek(at)
        byte = f.read(1)[0]
        f.seek(at)
        f.write(bytes([byte ^ 0x55]))
if where < 0:
    with zipfile.ZipFile(dst) as z:
        info = z.getinfo(name)
    with open(dst, 'rb') as f:
        data = bytearray(f.read())
    crc = ((info.CRC + 1) & 0xFFFFFFFF).to_bytes(4, 'little')
    data[info.header_offset + 14:info.header_offset + 18] = crc
    central = data.find(b'PK\x01\x02')
    while central >= 0:
        length = int.from_bytes(data[central + 28:central + 30], 'little')
        if data[central + 46:central + 46 + length] == name.encode():
            data[central + 16:central + 20] = crc
        central = data.find(b'PK\x01\x02', central + 4)
    with open(dst, 'wb') as f:
        f.write(data)
)";
    // The script reads where as follows: "0" leaves the package intact, a share picks the byte at
    // that part of the stored data, and "crc" changes only the recorded checksum. The data starts
    // after the 30 fixed bytes of the local header plus the name and extra field, whose lengths
    // are read from the header. XOR with a nonzero value always alters the byte. The wrong CRC
    // goes into both the local header and the central directory, so it does not matter which one a
    // reader uses.
    struct Case {
        const char* method;
        const char* where;
        bool damaged;
    };
    // The damage lies at different depths: 0.999 is near the end of the deflated data, when many
    // rows may already have been handed over, and with "crc" the data itself is good, so only the
    // checksum can give it away.
    for (const Case& c :
         {Case{"stored", "0", false}, Case{"deflated", "0", false}, Case{"stored", "0.6", true},
          Case{"deflated", "0.5", true}, Case{"deflated", "0.999", true},
          Case{"stored", "crc", true}, Case{"deflated", "crc", true}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.where);
        const auto rewritten = dir / (std::string(c.method) + c.where + ".xlsx");
        ASSERT_EQ(testing::RunProgram({testing::kPython, "-c", rewrite, path.string(),
                                       rewritten.string(), c.method, c.where}),
                  0);
        // Declared inside the loop so that each case counts from zero.
        int rows = 0, lastRow = 0;
        const auto stream = [&] {
            return xlsx::StreamSheetRows(
                rewritten, {"Data"}, 1, {true},
                [&](int row, const std::vector<xlsx::StreamedCell>& cells) {
                    ++rows;
                    lastRow = row;
                    // Also runs for rows handed over before damage is noticed, so those must be
                    // correct too.
                    EXPECT_EQ(cells.at(0).value, xlsx::CellValue(static_cast<double>(row)));
                },
                {});
        };
        if (c.damaged) {
            // Markup the damage spoilt may be found before the CRC: then the stream declines and
            // the opened workbook gives the reason.
            try {
                // Declining and throwing are both accepted; only kDone or another outcome fails.
                EXPECT_EQ(stream(), xlsx::StreamOutcome::kUnsupported);
            } catch (const Error&) {
            }
            // Asks for the last cell, so an error counts whether it comes from opening the book or
            // from reading the sheet.
            EXPECT_THROW(xlsx::Workbook::Open(rewritten)->Sheet(1).CellValue(kRows, 1), Error);
        } else {
            ASSERT_EQ(stream(), xlsx::StreamOutcome::kDone);
            // The count would show lost or repeated rows, and the last row number shows that the
            // stream reached the end.
            EXPECT_EQ(rows, kRows);
            EXPECT_EQ(lastRow, kRows);
        }
    }
}

TEST_F(ReadDrawHistoryTest, ATextTheStreamDeclinesIsReadThroughTheOpenedWorkbook) {
    WriteBook(TDrawType::dtList);
    {
        // Row 3, column 10 is the sixth number of draw 8 in the list layout. The book is opened
        // and saved in place, so ReadDrawHistory finds the change under the task's own name.
        auto book = xlsx::Workbook::Open(task.FileName);
        // Spaces around a text are kept by an attribute the stream leaves to the engine.
        book->Sheet(1).SetValue(3, 10, std::string(" 45 "));
        book->Save();
    }
    const DrawHistory history = ReadDrawHistory(task);
    ASSERT_EQ(history.size(), 3u);
    EXPECT_TRUE(history[1].HasMain(40));
}

// The pairs counted while the rows arrive are those of the history read, also when the stream
// gives up half-way and the opened workbook reads the sheet again; and the statistics of the
// whole history are the same with that tally as without it.
TEST_F(ReadDrawHistoryTest, PairsCountedWhileReadingAreThoseOfTheHistory) {
    for (const bool streamDeclines : {false, true}) {
        SCOPED_TRACE(streamDeclines ? "read through the opened workbook" : "streamed");
        // Written anew in each round, so the second starts from an unchanged book.
        WriteBook(TDrawType::dtList);
        if (streamDeclines) {
            auto book = xlsx::Workbook::Open(task.FileName);
            // The third draw's text makes the stream give up after two draws.
            book->Sheet(1).SetValue(4, 10, std::string(" 45 "));
            book->Save();
        }
        PairTally tally;
        const DrawHistory history = ReadDrawHistory(task, {}, &tally);
        ASSERT_EQ(history.size(), 3u);
        // When the stream gives up, two draws have already been counted. Unless the tally is reset
        // before the second reading, it would hold 2 + 3 = 5.
        EXPECT_EQ(tally.Draws(), 3);
        // Goes through all 990 pairs with the smaller number first and recounts each from the
        // history. For example, 1 and 3 are together in draws 7 and 10, so both ways must give 2.
        for (int a = 1; a <= 45; ++a)
            for (int b = a + 1; b <= 45; ++b) {
                long long together = 0;
                for (const DrawRecord& draw : history)
                    together += draw.HasMain(a) && draw.HasMain(b);
                ASSERT_EQ(tally.Together(a, b), together) << a << " and " << b;
            }
        const TLotoParams params = task.LotoParams();
        // Comparing the printed tables covers counts, shares, pairs and the chi-square row at
        // once.
        EXPECT_EQ(
            FormatStatsTable(
                ComputeStats(history, params, {.last = std::nullopt, .pairs = 20}, &tally)),
            FormatStatsTable(ComputeStats(history, params, {.last = std::nullopt, .pairs = 20})));
        // The tally covers three draws but the window only two, so its counts cannot be used as
        // they are: 1 and 3 are together twice in the tally, but only once in draws 8 and 10.
        // Passing it must not change the result.
        EXPECT_EQ(FormatStatsTable(ComputeStats(history, params, {.last = 2, .pairs = 20}, &tally)),
                  FormatStatsTable(ComputeStats(history, params, {.last = 2, .pairs = 20})));
    }
}

} // namespace
} // namespace belvora::stats
