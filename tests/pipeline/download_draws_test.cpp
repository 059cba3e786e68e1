// One task's download end to end: the replica over HTTPS, the real readers, the native engine,
// and the written workbook read back with openpyxl.
#include "loaders/catalogue.h"
#include "loaders/download_pipeline.h"
#include "pipeline_fixture.h"
#include "recording_server.h"
#include "support/atomic_file.h"
#include "support/errors.h"
#include "support/ui_helpers.h"

#include <algorithm>
#include <functional>
#include <gmock/gmock.h>

namespace belvora::testing {
namespace {

using replica::DrawQuirk;

// Builds the request target the tests expect, with both draw numbers zero-padded to the given
// width: ListPage("/5x36/archive", 1, 50) gives
// "/5x36/archive?mode=draw&firstDraw=0001&lastDraw=0050". Keno has five-digit draw numbers and
// passes 5.
std::string ListPage(const std::string& path, int first, int last, int digits = 4) {
    auto padded = [digits](int n) {
        std::string text = std::to_string(n);
        // The size check comes before the subtraction because the difference is unsigned and would
        // wrap to a huge count for a number wider than the padding. Such a number goes out
        // unpadded.
        return std::string(text.size() < size_t(digits) ? digits - text.size() : 0, '0') + text;
    };
    return path + "?mode=draw&firstDraw=" + padded(first) + "&lastDraw=" + padded(last);
}

// The sheet rows first..last as the replica's draws first draw on would give them.
void ExpectDrawRows(const std::map<int, std::string>& rows, int firstRow,
                    const std::vector<replica::ReplicaDraw>& draws, const TLotoParams& params,
                    const RowShape& shape) {
    // Draw i belongs in sheet row firstRow + i, so the draws must be in ascending order and
    // without gaps, just as the rows are.
    for (size_t i = 0; i < draws.size(); ++i) {
        const int row = firstRow + int(i);
        auto found = rows.find(row);
        // Guards the dereference below. An ASSERT in a helper returns from the helper alone, so
        // after a missing row the remaining rows go unchecked but the calling test carries on with
        // its own checks.
        ASSERT_NE(found, rows.end()) << "row " << row;
        EXPECT_EQ(found->second, ExpectedRow(draws[i], params, shape)) << "row " << row;
    }
}

using DownloadDrawsTest = PipelineTest;

// Follows a first download from no file to a formatted sheet: 120 draws arrive as 50, 50 and 20,
// and the chunk of 20 is short, so no fourth request goes out.
TEST_F(DownloadDrawsTest, NewFileInTheListLayoutWithSums) {
    replica.SetLastDraw("5x36", 120);
    const RowShape shape{TDrawType::dtList, false, true, 1};
    auto task = MakeTask<TldrBelvora5x36>("new.xlsx", shape);
    // The new-file path is what is tested here; a leftover workbook would turn this into a
    // continuation and change the requests, the header and the count.
    ASSERT_FALSE(std::filesystem::exists(task->FileName));

    TDownloadResult result;
    DownloadDraws(*task, result);

    const auto draws = DrawsOf("5x36", 1, 120);
    EXPECT_EQ(result, (TDownloadResult{120, 120, draws.back().date}));
    // Two full chunks and the short one that ends the download.
    EXPECT_EQ(RequestTargets(), (std::vector<std::string>{ListPage("/5x36/archive", 1, 50),
                                                          ListPage("/5x36/archive", 51, 100),
                                                          ListPage("/5x36/archive", 101, 150)}));
    EXPECT_EQ(ReadSheetNames(task->FileName), std::vector<std::string>{"5x36"});
    const auto rows = ReadSheetRows(task->FileName, "5x36");
    // Eleven columns: draw number, date, five numbers, one extra number and three sums. The format
    // checks below go over the same eleven.
    EXPECT_EQ(rows.at(1), R"(["№ тиража", "Дата тиража", "1", "2", "3", "4", "5", "E1", )"
                          R"("Сумма осн.", "Сумма доп.", "Сумма общ."])");
    ExpectDrawRows(rows, 2, draws, task->LotoParams(), shape);
    // One header row plus 120 draws.
    EXPECT_EQ(LastRow(rows), 121);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(WaitWindowExists());

    // Header cells small, wrapped and framed in a medium line; data cells start from the
    // column's format (size 10, centred, text) with thin frames.
    const auto header = ReadRowFormat(task->FileName, "5x36", 1, 1, 11);
    const auto data = ReadRowFormat(task->FileName, "5x36", 2, 1, 11);
    // Renders the expected cell format as the same JSON text that ReadRowFormat returns. The
    // comparison is on whole strings, so the key order, the spacing and the one-decimal rounding
    // all have to match.
    auto format = [](double width, double size, bool wrap, const char* line) {
        char text[256];
        std::snprintf(text, sizeof text,
                      R"({"bold": false, "format": "@", "horizontal": "center", "left": "%s", )"
                      R"("size": %.1f, "top": "%s", "vertical": "center", "width": %.1f, )"
                      R"("wrap": %s})",
                      line, size, line, width, wrap ? "true" : "false");
        return std::string(text);
    };
    // Widths as read back from the file are about 0.7 larger than the ColumnWidth values set
    // through automation: AutomationCallOrder sees 7.0, 20.0 and 2.14 where the file shows 7.7,
    // 20.7 and 2.9.
    const double widths[] = {7.7, 20.7, 2.9, 2.9, 2.9, 2.9, 2.9, 2.9, 5.7, 5.7, 5.7};
    for (int column = 1; column <= 11; ++column) {
        const double width = widths[column - 1];
        EXPECT_EQ(header.at(column), format(width, 8, true, "medium")) << "column " << column;
        EXPECT_EQ(data.at(column), format(width, 10, false, "thin")) << "column " << column;
    }
}

// In the map layout a row is as wide as the range of possible numbers, not as the count of drawn
// ones. Each case checks the header width by arithmetic and the rows against ExpectedRow.
TEST_F(DownloadDrawsTest, MapLayoutsHaveOneColumnPerPossibleNumber) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<TCustomLoader>(PipelineTest&, const RowShape&)> make;
        const char* code;
        RowShape shape;
        int headerColumns; // 0: the sheet was seeded, no header is written
        SheetSeed seed;
        int firstDraw;
        int lastDraw;
    };
    auto make5x36 = [](PipelineTest& t, const RowShape& s) -> std::unique_ptr<TCustomLoader> {
        return t.MakeTask<TldrBelvora5x36>("map.xlsx", s);
    };
    auto make6x45 = [](PipelineTest& t, const RowShape& s) -> std::unique_ptr<TCustomLoader> {
        return t.MakeTask<TldrBelvora6x45>("map.xlsx", s);
    };
    const RowShape map{TDrawType::dtMap, false, false, 1};
    const RowShape mapSums{TDrawType::dtMap, false, true, 1};
    const RowShape mapSorted{TDrawType::dtMap, true, true, 2};
    // The header widths are written as sums of their parts: 2 + 36 + 4 is number and date, 36 main
    // numbers and 4 extra ones, 42 in all. A sums column adds 1, and starting in column B adds a
    // leading cell for the empty column A. The seeded case holds draw 7300, so the download starts
    // at 7301 without fetching the thousands before it.
    const Case cases[] = {
        {"5x36 without sums", make5x36, "5x36", map, 2 + 36 + 4, {}, 1, 3},
        {"5x36 with its extra field", make5x36, "5x36", map, 0,
         SheetSeed{{{1, 1, std::string("№ тиража")}, {2, 1, 7300LL}}, {}, {}}, 7301, 7350},
        {"6x45 without sums", make6x45, "6x45", map, 2 + 45, {}, 1, 3},
        {"6x45 with its sum", make6x45, "6x45", mapSums, 2 + 45 + 1, {}, 1, 3},
        {"6x45 sorted from column B", make6x45, "6x45", mapSorted, 1 + 2 + 45 + 1, {}, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name. Without the removal a case would continue below the rows
        // of the one before it.
        std::filesystem::remove(dir / "map.xlsx");
        replica.SetLastDraw(c.code, c.lastDraw);
        auto task = c.make(*this, c.shape);
        if (!c.seed.cells.empty())
            WriteSheetWithOpenpyxl(task->FileName, c.code, c.seed);

        TDownloadResult result;
        DownloadDraws(*task, result);

        const auto draws = DrawsOf(c.code, c.firstDraw, c.lastDraw);
        EXPECT_EQ(result.Count, int(draws.size()));
        const auto rows = ReadSheetRows(task->FileName, c.code);
        // A new sheet has its header in row 1 and draws from row 2. The seeded sheet already holds
        // draw 7300 in row 2, so new draws start in row 3.
        const int firstRow = c.headerColumns ? 2 : 3;
        if (c.headerColumns) {
            const std::string header = ExpectedHeader(task->LotoParams(), c.shape);
            EXPECT_EQ(rows.at(1), header);
            // Counts the cells of the JSON row by its separators, which works because no header
            // label contains a comma. This ties ExpectedHeader to a width worked out by hand, so
            // that the two sides cannot both be wrong in the same way.
            EXPECT_EQ(std::count(header.begin(), header.end(), ',') + 1, c.headerColumns);
        }
        ExpectDrawRows(rows, firstRow, draws, task->LotoParams(), c.shape);
        EXPECT_EQ(LastRow(rows), firstRow + int(draws.size()) - 1);
    }
}

TEST_F(DownloadDrawsTest, MapRowsHoldEachDrawnNumberInItsOwnColumn) {
    // Independent of the row oracle: draw 7301 of 5x36 in the map layout.
    WriteSheetWithOpenpyxl(dir / "map.xlsx", "5x36",
                           {{{1, 1, std::string("№ тиража")}, {2, 1, 7300LL}}, {}, {}});
    // Draw 7301 directly follows the seeded 7300, so exactly one row is added, in row 3.
    replica.SetLastDraw("5x36", 7301);
    auto task = MakeTask<TldrBelvora5x36>("map.xlsx", {TDrawType::dtMap, false, false, 1});
    TDownloadResult result;
    DownloadDraws(*task, result);

    const auto draw = DrawOf("5x36", 7301);
    // The extra number is indexed below, so the test stops here if the draw has none.
    ASSERT_EQ(draw.extras.size(), 1u);
    // Cells 0 and 1 hold the number and the date, cells 2 to 37 the main numbers 1 to 36, and
    // cells 38 to 41 the extra numbers 1 to 4. Cells not assigned below stay empty.
    std::vector<SheetCell> cells(2 + 36 + 4);
    cells[0] = 7301LL;
    cells[1] = draw.date;
    // Number n goes to index 2 + n - 1: 1 lands in cell 2 and 36 in cell 37. The extra number
    // starts after those 36 cells, so an extra 1 lands in cell 38.
    for (int n : draw.numbers)
        cells[size_t(2 + n - 1)] = static_cast<long long>(n);
    cells[size_t(2 + 36 + draw.extras[0] - 1)] = static_cast<long long>(draw.extras[0]);
    EXPECT_EQ(ReadSheetRows(task->FileName, "5x36").at(3), JsonRow(cells));
}

// Downloads the same ten draws in the list layout with sorting on and off, and compares the rows
// both with ExpectedRow and with rows put together here.
TEST_F(DownloadDrawsTest, SortingAppliesToTheListLayoutOnly) {
    replica.SetLastDraw("6x45", 10);
    const auto draws = DrawsOf("6x45", 1, 10);
    // If every draw came in ascending order, the sorted and the unsorted case would give equal
    // sheets and the test would pass without showing anything.
    ASSERT_TRUE(std::any_of(draws.begin(), draws.end(), [](const auto& d) {
        return !std::is_sorted(d.numbers.begin(), d.numbers.end());
    })) << "the replica should deliver some draws out of order";

    struct Case {
        RowShape shape;
        bool ascending; // the number cells of every row come out ascending
    };
    const Case cases[] = {
        {{TDrawType::dtList, true, true, 1}, true},
        {{TDrawType::dtList, false, true, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape.sorted ? "sorted" : "as drawn");
        std::filesystem::remove(dir / "sort.xlsx");
        auto task = MakeTask<TldrBelvora6x45>("sort.xlsx", c.shape);
        TDownloadResult result;
        DownloadDraws(*task, result);
        const auto rows = ReadSheetRows(task->FileName, "6x45");
        ExpectDrawRows(rows, 2, draws, task->LotoParams(), c.shape);
        // The drawn order as the site shows it, or ascending; the sum is the same either way.
        for (size_t i = 0; i < draws.size(); ++i) {
            // Works on a copy, since the same draws serve as the reference for the next case,
            // which needs them in drawn order.
            auto numbers = draws[i].numbers;
            if (c.ascending)
                std::sort(numbers.begin(), numbers.end());
            // Builds the row without ExpectedRow: number, date, the six numbers in the expected
            // order, then their sum. A mistake about sorting in the shared helper would show up
            // here.
            std::vector<SheetCell> cells{static_cast<long long>(draws[i].number), draws[i].date};
            long long sum = 0;
            for (int n : numbers) {
                cells.emplace_back(static_cast<long long>(n));
                sum += n;
            }
            cells.emplace_back(sum);
            EXPECT_EQ(rows.at(int(i) + 2), JsonRow(cells));
        }
    }
}

TEST_F(DownloadDrawsTest, AnExistingSheetContinuesBelowItsLastDraw) {
    // Draws 1 to 7300 in rows 2 to 7301, written by another program.
    WriteSheetWithOpenpyxl(dir / "old.xlsx", "5x36",
                           {{{1, 1, std::string("№ тиража")}, {1, 2, std::string("Дата тиража")}},
                            {{2, 1, 1, 7300}},
                            {}});
    const RowShape shape{TDrawType::dtList, false, true, 1};
    auto task = MakeTask<TldrBelvora5x36>("old.xlsx", shape);

    TDownloadResult result;
    DownloadDraws(*task, result);

    // Exactly one chunk up to the replica's last draw 7350, then a request that brings none.
    EXPECT_EQ(result, (TDownloadResult{50, 7350, "-"}));
    // The first request starts right after the last number in the sheet. This range is asked for
    // under /5x36plus, whereas draws from 1 on come from /5x36, so the path depends on the draw
    // range. Draw 7350 completes a full chunk, which is why 7351 to 7400 is asked for too.
    EXPECT_EQ(RequestTargets(),
              (std::vector<std::string>{ListPage("/5x36plus/archive", 7301, 7350),
                                        ListPage("/5x36plus/archive", 7351, 7400)}));
    const auto rows = ReadSheetRows(task->FileName, "5x36");
    // The seeded header has two cells and stays that way: an existing sheet gets no column titles
    // added, even though the new rows are wider.
    EXPECT_EQ(rows.at(1), R"(["№ тиража", "Дата тиража"])");
    EXPECT_EQ(rows.at(7301), "[7300]");
    ExpectDrawRows(rows, 7302, DrawsOf("5x36", 7301, 7350), task->LotoParams(), shape);
    EXPECT_EQ(LastRow(rows), 7351);
    // Header, 7300 old draws and 50 new ones make 7351 rows. Together with the last row being
    // 7351, this shows that there is no gap.
    EXPECT_EQ(rows.size(), 7351u);
}

TEST_F(DownloadDrawsTest, ASheetNameTheCleaningChangesIsFoundAgainNextTime) {
    replica.SetLastDraw("6x45", 60);
    auto task = MakeTask<TldrBelvora6x45>("named.xlsx");
    // A slash is not allowed in a sheet name, so the sheet is created as "Тиражи 1-2" while the
    // task keeps the name with the slash.
    task->Sheet = "Тиражи 1/2";
    TDownloadResult first;
    DownloadDraws(*task, first);
    EXPECT_EQ(first.Count, 60);

    replica.SetLastDraw("6x45", 65);
    TDownloadResult second;
    DownloadDraws(*task, second);
    // Looking for the uncleaned name would find no sheet and start again from draw 1. Five new
    // draws mean that the lookup cleans the name in the same way as the creation does.
    EXPECT_EQ(second.Count, 5) << "the second download must continue in the same sheet";
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(ReadSheetNames(task->FileName), std::vector<std::string>{"Тиражи 1-2"});
    // One header row plus 65 draws, with nothing repeated between the two downloads.
    EXPECT_EQ(LastRow(ReadSheetRows(task->FileName, "Тиражи 1-2")), 66);
}

// The next draw and the row for it are derived from the task's first column alone: the last
// positive whole number there gives both. Each case puts something in the sheet that could mislead
// that search.
TEST_F(DownloadDrawsTest, TheStartingPointComesFromTheDrawColumn) {
    struct Case {
        const char* name;
        SheetSeed seed;
        int firstColumn;
        int firstNewRow;
        int firstNewDraw;
        TDownloadResult result; // with 6x45 ending at draw 6
        size_t requests;
    };
    const std::string date6 = DrawOf("6x45", 6).date;
    const SheetSeed::Cell header{1, 1, std::string("№ тиража")};
    // Two cases traced: with the header in row 5 and draws 1 to 3 in rows 6 to 8, draw 4 goes to
    // row 9. With draws 1 and 2 in rows 2 and 3 and framed empty cells in rows 4 to 6, draw 3 goes
    // to row 4, not to row 7. For the largest 32-bit number there is no next draw, so no request
    // is made and firstNewRow is 0.
    const Case cases[] = {
        {"a used range that begins below row 1",
         {{{5, 1, std::string("№ тиража")}, {5, 3, std::string("x")}}, {{6, 1, 1, 3}}, {}},
         1,
         9,
         4,
         {3, 6, date6},
         1},
        {"empty framed cells below the draws are passed over and used",
         {{header}, {{2, 1, 1, 2}}, {{4, 1}, {5, 1}, {6, 1}}},
         1,
         4,
         3,
         {4, 6, date6},
         1},
        {"no positive whole number: rows go below the content, from the first draw",
         {{{1, 1, std::string("3a")},
           {2, 1, -7LL},
           {3, 1, 0LL},
           {4, 1, 2.5},
           {4, 3, std::string("x")}},
          {},
          {}},
         1,
         5,
         1,
         {6, 6, date6},
         1},
        {"the draw column is C; column A holds other numbers",
         {{{1, 3, std::string("№ тиража")}, {2, 1, 999LL}, {8, 1, 555LL}}, {{2, 3, 1, 4}}, {}},
         3,
         6,
         5,
         {2, 6, date6},
         1},
        {"the largest draw number: nothing to ask for",
         {{header, {2, 1, 2147483647LL}}, {}, {}},
         1,
         0,
         0,
         {0, 2147483647, "-"},
         0},
    };
    replica.SetLastDraw("6x45", 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "start.xlsx");
        // Requests are counted per case, so those of the previous case have to go first.
        replica.ClearRequests();
        const RowShape shape{TDrawType::dtList, false, false, c.firstColumn};
        auto task = MakeTask<TldrBelvora6x45>("start.xlsx", shape);
        WriteSheetWithOpenpyxl(task->FileName, "6x45", c.seed);
        // Read through the same reader as the result, so the two can be compared row by row as
        // text.
        const auto before = ReadSheetRows(task->FileName, "6x45");

        TDownloadResult result;
        DownloadDraws(*task, result);

        EXPECT_EQ(result, c.result);
        EXPECT_EQ(replica.Requests().size(), c.requests);
        const auto rows = ReadSheetRows(task->FileName, "6x45");
        // What the sheet held stays, no header is added, new rows follow.
        for (const auto& [row, json] : before)
            EXPECT_EQ(rows.at(row), json) << "row " << row;
        // 0 marks the case that adds nothing; the sheet must then be unchanged as a whole, which
        // also rules out extra rows.
        if (c.firstNewRow == 0) {
            EXPECT_EQ(rows, before);
            continue;
        }
        ExpectDrawRows(rows, c.firstNewRow, DrawsOf("6x45", c.firstNewDraw, 6), task->LotoParams(),
                       shape);
        // New draws end at firstNewRow + 6 - firstNewDraw, for example 9 + 6 - 4 = 11. The maximum
        // is for the column C case: its draws end in row 7, but the 555 in column A stands in row
        // 8.
        EXPECT_EQ(LastRow(rows), std::max(LastRow(before), c.firstNewRow + 6 - c.firstNewDraw));
    }
}

// The boundary is a last draw that is a multiple of 50. With 100 draws the second chunk is full,
// so a third request is needed to learn that there are no more. With 99 the second chunk brings 49
// and the download ends there.
TEST_F(DownloadDrawsTest, AFullChunkIsFollowedByAnotherRequestAShortOneEndsTheDownload) {
    struct Case {
        int lastDraw;
        std::vector<std::string> requests;
        std::string lastDate; // "" for the date of the last draw
    };
    // The date in the result belongs to the last request: when that brings no draws it is "-",
    // although the last number and the count still cover everything written.
    const Case cases[] = {
        {100,
         {ListPage("/6x45/archive", 1, 50), ListPage("/6x45/archive", 51, 100),
          ListPage("/6x45/archive", 101, 150)},
         "-"},
        {99, {ListPage("/6x45/archive", 1, 50), ListPage("/6x45/archive", 51, 100)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDraw);
        std::filesystem::remove(dir / "chunks.xlsx");
        replica.ClearRequests();
        replica.SetLastDraw("6x45", c.lastDraw);
        auto task = MakeTask<TldrBelvora6x45>("chunks.xlsx");
        TDownloadResult result;
        DownloadDraws(*task, result);
        const std::string date = c.lastDate.empty() ? DrawOf("6x45", c.lastDraw).date : c.lastDate;
        EXPECT_EQ(result, (TDownloadResult{c.lastDraw, c.lastDraw, date}));
        EXPECT_EQ(RequestTargets(), c.requests);
        EXPECT_EQ(LastRow(ReadSheetRows(task->FileName, "6x45")), c.lastDraw + 1);
    }
}

TEST_F(DownloadDrawsTest, KenoAsksForItsWholeFirstRangeAtOnce) {
    struct Case {
        int lastDraw;
        std::vector<std::string> requests;
        TDownloadResult result; // date "" for the date of the last draw
    };
    // The first range, 22224 to 23011, holds 788 draws. With the last draw at 23030 the next chunk
    // adds 19, which gives 807 and ends the download as a short one. With 23000 the first range
    // gives 777, the remaining 23001 to 23011 brings nothing, and the date is "-".
    const Case cases[] = {
        // A full first range, then chunks of 50 from the draw after it.
        {23030,
         {ListPage("/keno/archive", 22224, 23011, 5), ListPage("/keno/archive", 23012, 23061, 5)},
         {807, 23030, ""}},
        // A short first range does not end the download: the rest of the range is asked for.
        {23000,
         {ListPage("/keno/archive", 22224, 23011, 5), ListPage("/keno/archive", 23001, 23011, 5)},
         {777, 23000, "-"}},
    };
    const RowShape shape{TDrawType::dtList, false, false, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDraw);
        std::filesystem::remove(dir / "keno.xlsx");
        replica.ClearRequests();
        replica.SetLastDraw("20x80", c.lastDraw);
        auto task = MakeTask<TldrBelvora20x80>("keno.xlsx", shape);
        TDownloadResult result;
        DownloadDraws(*task, result);
        // The cases are const, so the date is filled in on a copy. "-" is a real expected value
        // and stays as it is.
        TDownloadResult expected = c.result;
        if (expected.LastDate.empty())
            expected.LastDate = DrawOf("20x80", c.lastDraw).date;
        EXPECT_EQ(result, expected);
        EXPECT_EQ(RequestTargets(), c.requests);
        const auto rows = ReadSheetRows(task->FileName, "20x80");
        ExpectDrawRows(rows, 2, DrawsOf("20x80", 22224, c.lastDraw), task->LotoParams(), shape);
        // The header plus the draws from 22224 on: row 778 for 23000 and row 808 for 23030.
        EXPECT_EQ(LastRow(rows), 1 + c.lastDraw - 22224 + 1);
    }
}

TEST_F(DownloadDrawsTest, RetryAnsweredNoKeepsAndSavesWhatWasWritten) {
    replica.SetLastDraw("6x45", 120);
    // Requests 1 and 2 bring draws 1 to 100; the third, for 101 to 150, is the one that fails.
    replica.FailRequestNumber(3);
    auto task = MakeTask<TldrBelvora6x45>("retry.xlsx");
    TDownloadResult result;
    DownloadDraws(*task, result);

    // The task stopped on a chunk that was not retried: the draws after it are missing, and the
    // result keeps the reason the retry question gave.
    EXPECT_NE(result.FailureReason.find("500"), std::string::npos) << result.FailureReason;
    // The reason holds text that is checked loosely above. Clearing it lets the remaining fields
    // be compared exactly, including the final true that marks the stopped download.
    result.FailureReason.clear();
    EXPECT_EQ(result, (TDownloadResult{100, 100, DrawOf("6x45", 100).date, true}));
    // A fourth request would mean that the chunk was retried in spite of the answer No.
    EXPECT_EQ(replica.Requests().size(), 3u);
    ASSERT_EQ(host.boxes.size(), 1u);
    const auto& box = host.boxes[0];
    EXPECT_EQ(box.caption, "Предупреждение");
    EXPECT_EQ(box.style, (BoxStyle{BoxButtons::YesNo, BoxIcon::Stop}));
    const std::string head = "Ошибка загрузки тиражей для \"Гослото «6 из 45»\":\r\r";
    const std::string tail = "\r\rПовторить попытку?";
    // rfind with position 0 tests for a prefix. The text between head and tail comes from the
    // failure, so it is searched for the status code and not compared in full.
    EXPECT_EQ(box.text.rfind(head, 0), 0u) << box.text;
    // Requires some reason between head and tail, and keeps the substr position below from
    // wrapping when the text is too short.
    ASSERT_GT(box.text.size(), head.size() + tail.size());
    EXPECT_EQ(box.text.substr(box.text.size() - tail.size()), tail);
    EXPECT_NE(box.text.find("500"), std::string::npos) << box.text;

    const auto rows = ReadSheetRows(task->FileName, "6x45");
    ExpectDrawRows(rows, 2, DrawsOf("6x45", 1, 100), task->LotoParams(), {});
    EXPECT_EQ(LastRow(rows), 101);
    // The wait window has to be gone on this path as well; its destruction is the last thing the
    // host sees.
    EXPECT_EQ(host.events.back(), "wait:destroy");
    EXPECT_FALSE(WaitWindowExists());
}

// A host whose window fails once while showing one text: a step of the pass that fails after
// some rows of it were written.
class FailingOnceHost : public ScriptedUiHost {
public:
    explicit FailingOnceHost(std::string text) : text_(std::move(text)) {}
    void SetWaitWindowText(const std::string& text) override {
        ScriptedUiHost::SetWaitWindowText(text);
        if (text == text_ && !failed_) {
            // Set before the throw, so that the retried pass can show the same text and get
            // through.
            failed_ = true;
            throw Error("окно не отвечает");
        }
    }

private:
    std::string text_;
    bool failed_ = false;
};

// Half of the first chunk may already be in the sheet when a pass fails. After a Yes each draw
// must still stand in the sheet once, wherever the failure came.
TEST_F(DownloadDrawsTest, RetryAnsweredYesWritesEveryDrawOnce) {
    struct Case {
        const char* name;
        std::function<void(PipelineTest&)> arrange;
        const char* failingText; // a wait-window text that fails once, or null
        size_t requests;
    };
    // 120 draws take three list requests and the repeated pass adds a fourth. In the second case
    // draw 25 has no numbers in the list, so its own page is fetched too: once failing and once on
    // the retry, which makes 4 + 2.
    const Case cases[] = {
        {"a row of the pass not written",
         {},
         "Передача данных в Misrosoft Excel...\r\rстрока 31",
         4},
        {"the page of one draw not fetched",
         [](PipelineTest& t) {
             t.replica.SetQuirk("6x45", 25, DrawQuirk::NoListNumbers);
             t.replica.FailRequestNumber(2); // the draw's own page
         },
         nullptr, 4 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "retry.xlsx");
        replica.ClearRequests();
        replica.SetLastDraw("6x45", 120);
        if (c.arrange)
            c.arrange(*this);
        // Built anew for each case so that its failure is armed again. The retry question is then
        // expected among this host's boxes, not among those of the fixture's host.
        FailingOnceHost failing(c.failingText ? c.failingText : "");
        failing.QueueAnswer(kIdYes);
        auto task = MakeTask<TldrBelvora6x45>("retry.xlsx");

        TDownloadResult result;
        DownloadDraws(*task, result);

        ASSERT_EQ(failing.boxes.size(), 1u);
        EXPECT_EQ(result, (TDownloadResult{120, 120, DrawOf("6x45", 120).date}));
        EXPECT_EQ(replica.Requests().size(), c.requests);
        const auto rows = ReadSheetRows(task->FileName, "6x45");
        ExpectDrawRows(rows, 2, DrawsOf("6x45", 1, 120), task->LotoParams(), {});
        EXPECT_EQ(LastRow(rows), 121);
        // With the last row also 121, the count shows that the retry left neither a duplicate nor
        // a hole.
        EXPECT_EQ(rows.size(), 121u);
    }
}

// Draws 4 to 6 are due in rows 5 to 7. A row is refused as soon as one of its eight columns is
// taken, and the draws written before that point are kept.
TEST_F(DownloadDrawsTest, ContentBelowTheLastDrawIsNeverOverwritten) {
    struct Case {
        const char* name;
        SheetSeed seed; // a header in row 1, draws 1 to 3 in rows 2 to 4, and more
        int blockedRow; // 0: nothing stands in the way
        int written;    // draws written before the stop
    };
    // With the totals in row 6, draw 4 still fits into row 5, so one draw is written. A note in
    // column 4 of row 5 blocks at once. A note in column 10 lies outside the eight columns and
    // blocks nothing. The formula stands in column 8, the last one a row uses, so it blocks
    // although it shows no value.
    const Case cases[] = {
        {"a totals row two rows down",
         {{{1, 1, std::string("№ тиража")}, {6, 1, std::string("Итого")}, {6, 2, 3LL}},
          {{2, 1, 1, 3}},
          {}},
         6,
         1},
        {"a note right below, in a later column",
         {{{1, 1, std::string("№ тиража")}, {5, 4, std::string("заметка")}}, {{2, 1, 1, 3}}, {}},
         5,
         0},
        {"a note right of the row's columns",
         {{{1, 1, std::string("№ тиража")}, {5, 10, std::string("заметка")}}, {{2, 1, 1, 3}}, {}},
         0,
         3},
        // A formula that shows nothing until its row is filled is the user's all the same.
        {"a formula without a cached value in the last column",
         {{{1, 1, std::string("№ тиража")},
           {6, 8, std::string("=IF(A6=\"\",\"\",SUM(C6:G6))")},
           {7, 8, std::string("=IF(A7=\"\",\"\",SUM(C7:G7))")}},
          {{2, 1, 1, 3}},
          {}},
         6,
         1},
    };
    replica.SetLastDraw("6x45", 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "below.xlsx");
        // The check for no boxes is made per case and must not see an earlier case's box.
        host.boxes.clear();
        auto task = MakeTask<TldrBelvora6x45>("below.xlsx");
        WriteSheetWithOpenpyxl(task->FileName, "6x45", c.seed);
        const auto before = ReadSheetRows(task->FileName, "6x45");

        TDownloadResult result;
        if (c.blockedRow == 0) {
            DownloadDraws(*task, result);
        } else {
            EXPECT_THAT([&] { DownloadDraws(*task, result); },
                        ::testing::ThrowsMessage<Error>(
                            "На листе \"6x45\" строка " + std::to_string(c.blockedRow) +
                            " уже занята другими данными; чтобы не затереть их, загрузка "
                            "остановлена"));
        }
        // The result is filled in while rows are written, so it holds the count even when the call
        // ends in an exception. The rows read below come from the file, so they were saved in
        // spite of the stop.
        EXPECT_EQ(result.Count, c.written);
        // The stop is no fetch failure: nobody is asked to retry.
        EXPECT_TRUE(host.boxes.empty());
        const auto rows = ReadSheetRows(task->FileName, "6x45");
        // Row 5 takes draw 4, hence row - 1.
        for (int row = 5; row < 5 + c.written; ++row) {
            std::string expected = ExpectedRow(DrawOf("6x45", row - 1), task->LotoParams(), {});
            // Drops the closing bracket and appends the empty ninth column and the note in the
            // tenth, which is how the reader returns the whole row.
            if (before.count(row)) // the note right of the row's eight columns stays beside it
                expected = expected.substr(0, expected.size() - 1) + ", null, \"заметка\"]";
            EXPECT_EQ(rows.at(row), expected) << "row " << row;
        }
        for (const auto& [row, json] : before) {
            // Rows that received a draw were compared above and differ from before on purpose; all
            // others must be unchanged.
            if (row < 5 || row >= 5 + c.written) {
                EXPECT_EQ(rows.at(row), json) << "row " << row;
            }
        }
        if (c.blockedRow != 0) {
            EXPECT_EQ(LastRow(rows), LastRow(before));
        }
    }
}

TEST_F(DownloadDrawsTest, AWorkbookApplicationThatCannotStartIsTheTasksError) {
    settings.ExcelProgId(std::string());
    auto task = MakeTask<TldrBelvora6x45>("none.xlsx");
    // Filled with old values to show that the result is reset before anything can fail. Otherwise
    // a caller would read the previous task's figures after the exception.
    TDownloadResult result{5, 5, "x"};
    EXPECT_THAT([&] { DownloadDraws(*task, result); },
                ::testing::ThrowsMessage<Error>(::testing::HasSubstr("ExcelProgId")));
    EXPECT_EQ(result, TDownloadResult{});
    EXPECT_TRUE(replica.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(task->FileName));
}

TEST_F(DownloadDrawsTest, AFailureBeforeTheLoopQuitsWithoutSaving) {
    // Not a workbook: the task fails with the file and the engine's reason.
    const auto file = dir / "broken.xlsx";
    WriteFileAtomically(file, "not a workbook");
    auto task = MakeTask<TldrBelvora6x45>("broken.xlsx");
    TDownloadResult result;
    // The message must name the file and the engine's own reason. The excluded phrase is a general
    // automation wording that would hide that reason.
    EXPECT_THAT([&] { DownloadDraws(*task, result); },
                ::testing::ThrowsMessage<Error>(::testing::AllOf(
                    ::testing::HasSubstr(file.string()), ::testing::HasSubstr("ZIP"),
                    ::testing::Not(::testing::HasSubstr("объекту автоматизации")))));
    EXPECT_EQ(ReadWholeFile(file), "not a workbook");
    EXPECT_TRUE(replica.Requests().empty());
    // The application object is released on the failure path too, not just after a completed
    // download.
    EXPECT_TRUE(ExcelApp.Empty());
}

// Another program's lock file beside the workbook: its next save would undo ours, and ours its.
TEST_F(DownloadDrawsTest, AWorkbookOpenInAnotherProgramIsLeftAlone) {
    // Makes a real workbook with draws 1 to 3 first. Its bytes and the request count are what must
    // not change while a lock file is present.
    replica.SetLastDraw("6x45", 3);
    auto task = MakeTask<TldrBelvora6x45>("draws.xlsx");
    TDownloadResult result;
    DownloadDraws(*task, result);
    const std::string before = ReadWholeFile(task->FileName);
    const size_t requests = replica.Requests().size();
    // Gives the download something new to write. Without new draws, an unchanged file would not
    // show that the lock was respected.
    replica.SetLastDraw("6x45", 6);
    for (const char* lock : {".~lock.draws.xlsx#", "~$draws.xlsx"}) {
        SCOPED_TRACE(lock);
        WriteFileAtomically(dir / lock, "someone");
        EXPECT_THAT(
            [&] { DownloadDraws(*task, result); },
            ::testing::ThrowsMessage<Error>(::testing::AllOf(
                ::testing::HasSubstr("открыта в другой программе"), ::testing::HasSubstr(lock))));
        EXPECT_EQ(ReadWholeFile(task->FileName), before);
        // The lock is noticed before any request, so no draws are fetched that could not be saved.
        EXPECT_EQ(replica.Requests().size(), requests);
        std::filesystem::remove(dir / lock);
    }
    // Once the locks are gone the same task continues with draws 4 to 6, which shows that the
    // refusals left nothing behind that blocks it.
    DownloadDraws(*task, result);
    EXPECT_EQ(result.Count, 3);
}

// A game whose archive page gives one draw a date no cell can hold.
class HugeDateGame : public TldrBelvora6x45 {
public:
    // Takes the real draws and replaces one date with 100000 characters, well over the 32767 a
    // cell can hold. The page loads normally, so the failure comes up when the value is to be
    // written.
    void LoadDraws(std::int32_t from, std::int32_t to, TDrawBuffer& buffer) override {
        TldrBelvora6x45::LoadDraws(from, to, buffer);
        for (TDrawData& draw : buffer)
            if (draw.DrawNum == 3)
                draw.DrawDate = std::string(100000, '7');
    }
};

TEST_F(DownloadDrawsTest, AValueNoCellCanHoldIsABrokenPageAndNothingOfItsDrawIsWritten) {
    replica.SetLastDraw("6x45", 5);
    HugeDateGame task;
    task.Active = true;
    task.FileName = (dir / "huge.xlsx").string();
    task.FirstColumn = 1;
    TDownloadResult result;
    DownloadDraws(task, result); // the retry question is answered No

    EXPECT_NE(result.FailureReason.find("32767"), std::string::npos) << result.FailureReason;
    result.FailureReason.clear();
    // Draws 1 and 2 are kept. Draws 4 and 5 are valid and came in the same chunk, but are not
    // written: going past draw 3 would leave a hole that later downloads, which continue after the
    // last number, would not fill.
    EXPECT_EQ(result, (TDownloadResult{2, 2, DrawOf("6x45", 2).date, true}));
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("32767"), std::string::npos) << host.boxes[0].text;
    const auto rows = ReadSheetRows(task.FileName, "6x45");
    ExpectDrawRows(rows, 2, DrawsOf("6x45", 1, 2), task.LotoParams(), {});
    // Header and two draws; row 4 must not hold even the number of the refused draw.
    EXPECT_EQ(LastRow(rows), 3);
}

// Where the order of the automation calls matters: formats before the header, one call per
// row, SaveAs for a new file and Save for an existing one right after each full chunk, the
// application quit last.
TEST_F(DownloadDrawsTest, AutomationCallOrder) {
    RecordingServer server;
    settings.ExcelProgId(server.ProgId());
    // 53 draws make one full chunk in rows 2 to 51 and a short one in rows 52 to 54, so both a
    // save between chunks and the final one occur.
    replica.SetLastDraw("6x45", 53);

    struct Case {
        const char* name;
        bool existing;
    };
    for (const Case c : {Case{"new file", false}, Case{"existing file", true}}) {
        SCOPED_TRACE(c.name);
        // Both cases use one server, so its log has to start empty for each.
        server.ClearLog();
        auto task = MakeTask<TldrBelvora6x45>(c.existing ? "old.xlsx" : "new.xlsx");
        const std::string quotedFile = "\"" + task->FileName + "\"";
        if (c.existing) {
            // The model holds the sheet; the file on disk only tells the pipeline it exists.
            WriteFileAtomically(task->FileName, "");
            server.AddFile(task->FileName, {{"6x45", {{{1, 1}, "№ тиража"}}}});
        }
        TDownloadResult result;
        DownloadDraws(*task, result);
        EXPECT_EQ(result.Count, 53);

        std::vector<std::string> calls;
        for (const std::string& entry : server.Log()) {
            // Row writes are recognised first, by their double brace, and cut down to the range,
            // since their data is checked elsewhere. They also contain "].Value=", so testing for
            // that first would record them in full like header cells.
            const auto value = entry.find(".Value={{");
            if (value != std::string::npos)
                calls.push_back("row " + entry.substr(0, value));
            else if (entry.find("Save") != std::string::npos || entry.find("Workbooks.") == 0 ||
                     entry.find("Quit") != std::string::npos ||
                     entry.find("ColumnWidth") != std::string::npos ||
                     entry.find("].Value=") != std::string::npos)
                calls.push_back(entry);
        }
        std::vector<std::string> expected;
        if (c.existing) {
            expected.push_back("Workbooks.Open(Filename=" + quotedFile + ")");
        } else {
            // A new workbook gets all its column widths before the first header cell. An existing
            // one goes from Open straight to the rows, with neither widths nor titles.
            expected.push_back("Workbooks.Add()");
            const std::string columns = "ABCDEFGH";
            const char* widths[] = {"7.0", "20.0", "2.14", "2.14", "2.14", "2.14", "2.14", "2.14"};
            const char* headers[] = {"№ тиража", "Дата тиража", "1", "2", "3", "4", "5", "6"};
            for (size_t i = 0; i < columns.size(); ++i)
                expected.push_back("Range[" + columns.substr(i, 1) + ":" + columns.substr(i, 1) +
                                   "].ColumnWidth=" + widths[i]);
            for (size_t i = 0; i < columns.size(); ++i)
                expected.push_back("Range[" + columns.substr(i, 1) + "1].Value=\"" + headers[i] +
                                   "\"");
        }
        // The kind of save is fixed for the whole task: a new file is saved with SaveAs both
        // times, even when the first save has already created it.
        const std::string save =
            c.existing ? "Workbook.Save()" : "Workbook.SaveAs(Filename=" + quotedFile + ")";
        for (int row = 2; row <= 54; ++row) {
            expected.push_back("row Range[A" + std::to_string(row) + ":H" + std::to_string(row) +
                               "]");
            // Row 51 holds the 50th draw, the end of the full chunk. Saving here means that a
            // later failure cannot lose these rows.
            if (row == 51)
                expected.push_back(save);
        }
        // The short chunk is saved as well, and before Quit, which would otherwise drop rows 52 to
        // 54.
        expected.push_back(save);
        expected.push_back("Application.Quit()");
        EXPECT_EQ(calls, expected);
    }
}

} // namespace
} // namespace belvora::testing
