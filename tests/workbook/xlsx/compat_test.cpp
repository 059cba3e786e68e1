// What the engine writes, as openpyxl and LibreOffice read it; and workbooks written by them
// (several sheets, a chart, an image, comments, validation, conditional formats, defined names,
// merged cells, macros) keep everything the engine did not change.
#include "external_tools.h"
#include "temp_dir.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "xlsx_test_support.h"

#include <gtest/gtest.h>
#include <sstream>

namespace belvora::xlsx {
namespace {

using belvora::testing::HaveOpenpyxl;
using belvora::testing::HaveSoffice;
using belvora::testing::TempDir;
using namespace belvora::xlsx::testing;

// Checks the engine's files with two independent readers, openpyxl and LibreOffice, which are
// driven through a command-line tool that prints text. The suite setup builds the foreign
// workbooks once in a shared directory, and the tests either write new files there or edit copies
// of existing ones. Where existing files are edited, an untouched "before" copy is compared with
// the saved "after" copy, part by part and value by value. Books are saved before the tools run,
// since the tools see just the file on disk. LibreOffice output arrives as CSV blocks keyed by
// file and sheet.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "=== file/sheet" blocks of the lo-csv command.
std::map<std::string, std::string> CsvBlocks(const std::string& text) {
    // A header "=== engine/Лист1" makes "engine/Лист1" the key for the lines up to the next
    // header. A header with no lines after it creates no entry, so looking it up with at() throws.
    std::map<std::string, std::string> blocks;
    std::string current;
    for (const auto& line : Lines(text)) {
        if (line.rfind("=== ", 0) == 0)
            current = line.substr(4);
        else
            blocks[current] += line + "\n";
    }
    return blocks;
}

// Builds the text LibreOffice is expected to export for a row: 7300.0 and "01.02.2024" give
// "7300,01.02.2024". Numbers lose their fraction and texts are not quoted, so it suits whole
// numbers and texts without commas or quotes. A value that is neither leaves an empty field, which
// keeps later columns in place.
std::string CsvLine(const std::vector<CellValue>& values) {
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            line += ',';
        if (const double* d = std::get_if<double>(&values[i]))
            line += std::to_string(static_cast<long long>(*d));
        else if (const std::string* s = std::get_if<std::string>(&values[i]))
            line += *s;
    }
    return line;
}

// Holds one directory for the whole suite, because building the foreign workbooks means starting
// external programs. Tests share that directory, so each file name in it must belong to one test.
class CompatTest : public ::testing::Test {
protected:
    // The tools' absence is the only reason to skip; a tool that is there and fails is a
    // failure of every test that needs its files.
    static void SetUpTestSuite() {
        // Path() dereferences dir_, so the directory has to exist before the steps below are put
        // together.
        dir_ = new TempDir;
        present_ = HaveOpenpyxl() && HaveSoffice();
        if (!present_)
            return;
        // The order matters: the .xlsm and the LibreOffice copy are both made from rich.xlsx. The
        // first step that fails ends the setup.
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"make-rich", Path("rich.xlsx")},
              {"make-xlsm", Path("rich.xlsx"), Path("rich.xlsm")},
              {"lo-resave", Path("rich.xlsx"), Path("lo.xlsx"), Path("profile")}}) {
            std::string errors;
            // The failure is stored rather than asserted here, and SetUp then fails each test with
            // the tool's own message.
            if (const int status = RunTool(step, nullptr, &errors); status != 0) {
                *setupError_ = "compat_tool.py " + step[0] + " exited with " +
                               std::to_string(status) + ":\n" + errors;
                return;
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The skip comes first and returns from SetUp, so the assertion is reached just when both
    // tools are present.
    void SetUp() override {
        if (!present_)
            GTEST_SKIP() << "openpyxl (/usr/bin/python3) or LibreOffice (soffice) is not installed";
        ASSERT_TRUE(setupError_->empty()) << *setupError_;
    }
    static std::string Path(const std::string& name) { return (dir_->path() / name).string(); }
    static std::string Tool(const std::vector<std::string>& args) { return RunToolOrFail(args); }

    static TempDir* dir_;
    static bool present_;
    static std::string* setupError_;
};

TempDir* CompatTest::dir_ = nullptr;
bool CompatTest::present_ = false;
// Allocated during static initialisation, so it is there before SetUpTestSuite may write to it. An
// empty string means that no setup step failed.
std::string* CompatTest::setupError_ = new std::string;

// The header and rows as the download pipeline writes them, plus one cell per other format.
void WritePipelineSheet(Worksheet& sheet, int rows) {
    // Column 3 gets 7, column 4 gets 20, and columns 5 to 26 share 2.14, because the index stops
    // at 2.
    const double widths[] = {7, 20, 2.14};
    for (int c = 3; c <= 26; ++c) {
        const CellRect column = CellRect::Columns(c, c);
        sheet.SetColumnWidth(c, c, widths[std::min(c - 3, 2)]);
        // Formats go on the whole column before any cell is written. Data cells get no font or
        // number format of their own, so the size 10 and "@" expected for C2 must come from here.
        sheet.SetFontSize(column, 10);
        sheet.SetHorizontalAlignment(column, excel::kAlignCenter);
        sheet.SetVerticalAlignment(column, excel::kAlignCenter);
        sheet.SetNumberFormat(column, "@");
    }
    for (int c = 3; c <= 26; ++c) {
        const CellRect cell = CellRect::Cell(1, c);
        sheet.SetNumberFormat(cell, "@");
        // From the fifth column on, the header is a running number stored as text: column 5 holds
        // "1" and column 26 holds "22".
        sheet.SetValue(1, c, c == 3 ? "№ тиража" : c == 4 ? "Дата тиража" : std::to_string(c - 4));
        // Overrides the column's size 10 for the header cell, which is why C1 is expected with 8
        // and C2 with 10.
        sheet.SetFontSize(cell, 8);
        sheet.SetBorderLineStyle(cell, 9);
        // Weight 3 must read back as medium borders; the data rows below use weight 2 and must
        // read back as thin.
        sheet.SetBorderWeight(cell, 3);
        sheet.SetBorderColorIndex(cell, excel::kColorIndexAutomatic);
        sheet.SetWrapText(cell, true);
    }
    // Draw r - 1 goes to row r because the header takes row 1. With 60 rows the last one is 61,
    // which gives the expected dimension C1:AB61.
    for (int r = 2; r <= rows + 1; ++r) {
        sheet.SetValues({r, 3, r, 26}, DrawRow(r - 1));
        sheet.SetBorderLineStyle({r, 3, r, 26}, 9);
        sheet.SetBorderWeight({r, 3, r, 26}, 2);
        sheet.SetBorderColorIndex({r, 3, r, 26}, excel::kColorIndexAutomatic);
    }
    // Each entry pairs a row with the formatting for its cell in column 28 (AB). Column 27 stays
    // empty, so these cells do not touch the 24 draw columns.
    const std::pair<int, std::function<void(const CellRect&)>> extras[] = {
        {1,
         [&](const CellRect& r) {
             sheet.SetFontBold(r, true);
         }},
        {2,
         [&](const CellRect& r) {
             sheet.SetFontItalic(r, true);
         }},
        {3,
         [&](const CellRect& r) {
             sheet.SetFontUnderline(r, true);
         }},
        {4,
         [&](const CellRect& r) {
             sheet.SetFontStrikethrough(r, true);
         }},
        {5,
         [&](const CellRect& r) {
             sheet.SetNumberFormat(r, "0.00");
         }},
        {6,
         [&](const CellRect& r) {
             sheet.SetNumberFormat(r, "dd.mm.yyyy");
         }},
        {7,
         [&](const CellRect& r) {
             sheet.SetHorizontalAlignment(r, excel::kAlignRight);
             sheet.SetVerticalAlignment(r, excel::kAlignTop);
         }},
    };
    for (const auto& [row, format] : extras) {
        format(CellRect::Cell(row, 28));
        // Row 6 has the date format, so its value is a date serial: 43831 is 1 January 2020, and
        // openpyxl must return it as that date rather than as a number.
        sheet.SetValue(row, 28, row == 6 ? 43831.0 : 12.0);
    }
}

TEST_F(CompatTest, WhatTheEngineWritesReadsBackInOpenpyxlAndLibreOffice) {
    auto book = Workbook::CreateNew();
    WritePipelineSheet(book->Sheet(1), 60);
    book->AddSheetAfter(1).SetValue(1, 1, std::string("второй"));
    book->SaveAs(Path("engine.xlsx"));

    const auto lines = Lines(Tool({"dump", Path("engine.xlsx"), "Лист1", "C1:AB2"}));
    std::map<std::string, std::string> cells;
    // Text after the first tab is appended under the key before it. Keys that occur on several
    // lines, such as "width", therefore collect all their lines in one string to search.
    for (const auto& line : lines)
        cells[line.substr(0, line.find('\t'))] += line.substr(line.find('\t') + 1);
    // The parts are fragments of the dumped text. Quotes tell a text from a number, so E1 must
    // hold the text "1" while C2 holds the number 1; the comma after that 1 keeps it from matching
    // 10 or 12.
    const std::pair<const char*, std::vector<std::string>> expected[] = {
        {"C1",
         {"\"value\": \"№ тиража\"", "\"size\": 8.0", "\"wrap\": true",
          "\"borders\": [\"medium\", \"medium\", \"medium\", \"medium\"]",
          "\"horizontal\": \"center\"", "\"vertical\": \"center\"", "\"number_format\": \"@\""}},
        {"E1", {"\"value\": \"1\""}},
        {"C2",
         {"\"value\": 1,", "\"size\": 10.0",
          "\"borders\": [\"thin\", \"thin\", \"thin\", \"thin\"]", "\"number_format\": \"@\""}},
        {"AB1", {"\"bold\": true", "\"italic\": false"}},
        {"AB2", {"\"italic\": true", "\"bold\": false"}},
        {"width", {"C\t7.7109375", "D\t20.7109375", "E\t2.8515625"}},
        {"dimensions", {"C1:AB61"}},
        {"sheets", {"Лист1,Лист2"}},
    };
    // A key the dump did not print yields an empty string here, so it shows up as a failed
    // expectation and not as an exception.
    for (const auto& [key, parts] : expected)
        for (const auto& part : parts)
            EXPECT_NE(cells[key].find(part), std::string::npos) << key << ": " << part << "\n"
                                                                << cells[key];

    const auto more = Lines(Tool({"dump", Path("engine.xlsx"), "Лист1", "AB3:AB7"}));
    ASSERT_GE(more.size(), 5u);
    const std::pair<int, std::string> formats[] = {
        {3, "\"underline\": \"single\""},   {4, "\"strike\": true"},
        {5, "\"number_format\": \"0.00\""}, {6, "\"value\": \"2020-01-01 00:00:00\""},
        {7, "\"horizontal\": \"right\""},   {7, "\"vertical\": \"top\""}};
    for (const auto& [row, part] : formats)
        EXPECT_NE(more[static_cast<size_t>(row - 3)].find(part), std::string::npos)
            << row << ": " << part << "\n"
            << more[static_cast<size_t>(row - 3)];

    const auto csv = CsvBlocks(Tool({"lo-csv", Path("profile"), Path("engine.xlsx")}));
    const auto sheetLines = Lines(csv.at("engine/Лист1"));
    ASSERT_GE(sheetLines.size(), 61u);
    // Columns A and B are empty but still exported, hence the two leading commas. Searching with
    // rfind from position 0 makes this a prefix test.
    EXPECT_EQ(sheetLines[0].rfind(",,№ тиража,Дата тиража,1,2,3,", 0), 0u) << sheetLines[0];
    for (int r = 2; r <= 61; ++r) {
        const std::string& line = sheetLines[static_cast<size_t>(r - 1)];
        // The closing comma makes the last draw value match in full; without it an expected 1
        // would also accept 12.
        EXPECT_EQ(line.rfind(",," + CsvLine(DrawRow(r - 1)) + ",", 0), 0u) << r << ": " << line;
    }
    EXPECT_EQ(csv.at("engine/Лист2"), "второй\n");
}

struct Fixture {
    const char* name;
    const char* extension;
};

TEST_F(CompatTest, AppendingRowsKeepsEverythingElseOfWorkbooksFromOtherPrograms) {
    const Fixture fixtures[] = {{"rich", "xlsx"}, {"rich", "xlsm"}, {"lo", "xlsx"}};
    std::vector<std::string> csvFiles;
    std::map<std::string, std::vector<std::string>> appended;
    for (const auto& fixture : fixtures) {
        const std::string source = Path(std::string(fixture.name) + "." + fixture.extension);
        // CSV blocks are keyed by file name without extension, so the extension goes into the name
        // itself: "rich-xlsx" and "rich-xlsm" stay apart.
        const std::string tag = std::string(fixture.name) + "-" + fixture.extension;
        const std::string before = Path(tag + "-before." + fixture.extension);
        const std::string after = Path(tag + "-after." + fixture.extension);
        std::filesystem::copy_file(source, before,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(source, after,
                                   std::filesystem::copy_options::overwrite_existing);

        // Save() later writes back to this path, so the engine works on the "after" copy and
        // "before" stays as the other program wrote it.
        auto book = Workbook::Open(after);
        ASSERT_EQ(book->SheetCount(), 4) << tag;
        // Points into the workbook, so it can be used just as long as book lives.
        Worksheet* data = nullptr;
        for (int i = 1; i <= book->SheetCount(); ++i)
            if (book->Sheet(i).Name() == "Data")
                data = &book->Sheet(i);
        ASSERT_NE(data, nullptr) << tag;
        // What the engine reads agrees with what the fixture holds.
        EXPECT_EQ(data->CellText(101, 1), "100") << tag;
        EXPECT_EQ(data->CellText(1, 1), "№ тиража") << tag;
        EXPECT_EQ(book->Sheet(2).CellText(5, 2), "25") << tag;
        EXPECT_EQ(book->Sheet(3).CellText(1, 1), "Заметки") << tag;
        EXPECT_EQ(book->Sheet(4).CellText(1, 1), "hidden") << tag;

        // Taken once, before anything is appended, because the used range grows with the rows
        // written in the loop.
        const int last = data->UsedRange().lastRow;
        for (int r = last + 1; r <= last + 50; ++r) {
            auto row = DrawRow(r);
            // The target range is seven columns wide, so the draw is cut to seven values. The same
            // cut row feeds the expected CSV.
            row.resize(7);
            data->SetValues({r, 1, r, 7}, row);
            data->SetBorderLineStyle({r, 1, r, 7}, 9);
            data->SetBorderWeight({r, 1, r, 7}, 2);
            appended[tag].push_back(CsvLine(row));
        }
        book->Save();

        // The tool is asked for the part name, as different programs may store the Data sheet
        // under different names in the package.
        const std::string dataPart = Lines(Tool({"part", before, "Data"})).at(0);
        for (const auto& line : Lines(Tool({"entries", before, after}))) {
            const std::string name = line.substr(0, line.find('\t'));
            const std::string status = line.substr(line.find('\t') + 1);
            // The style sheet has to change because the new rows bring borders. Any other listed
            // part must be the same, so appended texts cannot be added to a shared string part.
            if (name == dataPart || name == "xl/styles.xml")
                EXPECT_EQ(status, "changed") << tag << " " << name;
            else
                EXPECT_EQ(status, "same") << tag << " " << name;
        }
        EXPECT_EQ(Tool({"elements", before, "Data"}), Tool({"elements", after, "Data"})) << tag;
        const auto valuesBefore = Lines(Tool({"values", before}));
        const auto valuesAfter = Lines(Tool({"values", after}));
        ASSERT_EQ(valuesBefore.size(), valuesAfter.size()) << tag;
        for (size_t i = 0; i < valuesBefore.size(); ++i) {
            // The Data line is left out because it now includes the new rows; its content is
            // compared through the CSV at the end.
            if (valuesBefore[i].rfind("Data\t", 0) != 0) {
                EXPECT_EQ(valuesBefore[i], valuesAfter[i]) << tag;
            }
        }
        // The style sheet was rewritten, so this checks that an existing cell still leads to its
        // bold font.
        const auto formats = Lines(Tool({"dump", after, "Data", "A1:A1"}));
        ASSERT_FALSE(formats.empty()) << tag;
        EXPECT_NE(formats[0].find("\"bold\": true"), std::string::npos) << tag << formats[0];
        // Files are collected so that one tool call converts all six after the loop.
        csvFiles.push_back(before);
        csvFiles.push_back(after);
    }

    std::vector<std::string> args = {"lo-csv", Path("profile")};
    args.insert(args.end(), csvFiles.begin(), csvFiles.end());
    const auto csv = CsvBlocks(Tool(args));
    for (const auto& fixture : fixtures) {
        const std::string tag = std::string(fixture.name) + "-" + fixture.extension;
        for (const char* sheet : {"Chart", "Notes", "Hidden"})
            EXPECT_EQ(csv.at(tag + "-before/" + sheet), csv.at(tag + "-after/" + sheet))
                << tag << " " << sheet;
        // Blocks end with a line break, so the new rows can simply be added: the old rows must
        // come first and unchanged, followed by the 50 appended ones.
        std::string expected = csv.at(tag + "-before/Data");
        for (const auto& line : appended[tag])
            expected += line + "\n";
        EXPECT_EQ(csv.at(tag + "-after/Data"), expected) << tag;
    }
}

// A long sheet from openpyxl and the same re-saved by LibreOffice: the engine keeps the
// programs' compressed rows and continues their stream; both programs read the result, and
// every part but the sheet and the style sheet stays byte for byte.
TEST_F(CompatTest, AppendingToALongSheetContinuesItsStreamAndOpensElsewhere) {
    // Counts the header row, so row 8000 holds draw 7999, and the appended rows are 8001 to 8050.
    constexpr int kRows = 8000;
    const std::string openpyxlFile = Path("long.xlsx");
    Tool({"make-long", openpyxlFile, std::to_string(kRows)});
    Tool({"lo-resave", openpyxlFile, Path("long-lo.xlsx"), Path("profile")});
    std::vector<std::string> csvFiles;
    std::map<std::string, std::vector<std::string>> appended;
    for (const std::string tag : {"long", "long-lo"}) {
        const std::string before = Path(tag + "-before.xlsx");
        const std::string after = Path(tag + "-after.xlsx");
        std::filesystem::copy_file(Path(tag + ".xlsx"), before,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(Path(tag + ".xlsx"), after,
                                   std::filesystem::copy_options::overwrite_existing);
        {
            // The block ends the workbook's life before the tools open the saved file.
            auto book = Workbook::Open(after);
            Worksheet& data = book->Sheet(1);
            ASSERT_EQ(data.UsedRange().lastRow, kRows) << tag;
            EXPECT_EQ(data.CellText(kRows, 1), std::to_string(kRows - 1)) << tag;
            for (int r = kRows + 1; r <= kRows + 50; ++r) {
                // No cut is needed here: the row is written across 24 columns, the full width of a
                // draw.
                const auto row = DrawRow(r);
                data.SetValues({r, 1, r, 24}, row);
                data.SetBorderLineStyle({r, 1, r, 24}, 9);
                appended[tag].push_back(CsvLine(row));
            }
            book->Save();
        }
        const std::string dataPart = Lines(Tool({"part", before, "Data"})).at(0);
        for (const auto& line : Lines(Tool({"entries", before, after}))) {
            const std::string name = line.substr(0, line.find('\t'));
            const std::string status = line.substr(line.find('\t') + 1);
            if (name == dataPart || name == "xl/styles.xml")
                EXPECT_EQ(status, "changed") << tag << " " << name;
            else
                EXPECT_EQ(status, "same") << tag << " " << name;
        }
        // openpyxl (after zipfile checked every CRC): the rows before, then the new ones.
        auto rowsBefore = Lines(Tool({"rows", before}));
        const auto rowsAfter = Lines(Tool({"rows", after}));
        // The first line gives the sheet's size and one line per row follows. That makes 8001
        // lines before and 8051 after, and puts row r at index r.
        ASSERT_EQ(rowsBefore.size(), static_cast<size_t>(kRows + 1)) << tag;
        ASSERT_EQ(rowsAfter.size(), static_cast<size_t>(kRows + 51)) << tag;
        EXPECT_EQ(rowsAfter[0], "size\t" + std::to_string(kRows + 50) + "\t24") << tag;
        // An assertion stops at the first differing row instead of printing up to 8000 failures.
        for (int r = 1; r <= kRows; ++r)
            ASSERT_EQ(rowsAfter[static_cast<size_t>(r)], rowsBefore[static_cast<size_t>(r)])
                << tag << " row " << r;
        csvFiles.push_back(before);
        csvFiles.push_back(after);
    }
    std::vector<std::string> args = {"lo-csv", Path("profile")};
    args.insert(args.end(), csvFiles.begin(), csvFiles.end());
    const auto csv = CsvBlocks(Tool(args));
    for (const std::string tag : {"long", "long-lo"}) {
        EXPECT_EQ(csv.at(tag + "-before/Notes"), csv.at(tag + "-after/Notes")) << tag;
        std::string expected = csv.at(tag + "-before/Data");
        for (const auto& line : appended[tag])
            expected += line + "\n";
        EXPECT_EQ(csv.at(tag + "-after/Data"), expected) << tag;
    }
}

// Values a page could hold, the file names the user could give, and package shapes of other
// libraries: openpyxl and LibreOffice open what the engine writes from them.
TEST_F(CompatTest, HostileValuesNewNamesAndForeignShapesOpenElsewhere) {
    // Hostile values: openpyxl does not decode Excel's escapes, so it shows their exact form.
    const std::pair<std::string, std::string> hostile[] = {
        {"date\xEF\xBF\xBE", "date_xFFFE_"},
        {"\xEF\xBF\xBF"
         "01.01.2020",
         "_xFFFF_01.01.2020"},
        {"bell\x07"
         "end",
         "bell_x0007_end"},
        {"_x0041_", "_x005F_x0041_"},
        {"обычный & <текст>", "обычный & <текст>"},
    };
    const std::string hostilePath = Path("hostile.xlsx");
    {
        auto book = Workbook::CreateNew();
        // Value i goes to row i + 1 of column A. The pairs above hold the text set and the form
        // openpyxl shows; "_x0041_" gets its first underscore escaped, since it would otherwise be
        // decoded as the letter A.
        for (size_t i = 0; i < std::size(hostile); ++i)
            book->Sheet(1).SetValue(static_cast<int>(i) + 1, 1, hostile[i].first);
        // Puts a character that XML forbids into a number format too, so the check for well-formed
        // parts covers format codes as well as cell texts.
        book->Sheet(1).SetNumberFormat(CellRect::Cell(1, 1), "0\xEF\xBF\xBF");
        book->SaveAs(hostilePath);
    }
    for (const auto& line : Lines(Tool({"wellformed", hostilePath})))
        EXPECT_EQ(line.substr(line.find('\t') + 1), "ok") << line;
    // Builds the tool's single line for the sheet, a list with one inner list per row:
    // [["date_xFFFE_"], ["_xFFFF_01.01.2020"], ...]. The outer bracket is closed in the
    // comparison.
    std::string expected = "Лист1\t[";
    for (size_t i = 0; i < std::size(hostile); ++i)
        expected += std::string(i ? ", " : "") + "[\"" + hostile[i].second + "\"]";
    EXPECT_EQ(Lines(Tool({"values", hostilePath})), std::vector<std::string>{expected + "]"});

    // A new workbook named .xlsm.
    const std::string macroPath = Path("m.xlsm");
    {
        auto book = Workbook::CreateNew();
        book->Sheet(1).SetValue(1, 1, "макрос");
        book->SaveAs(macroPath);
    }
    EXPECT_EQ(Lines(Tool({"values", macroPath})),
              std::vector<std::string>{"Лист1\t[[\"макрос\"]]"});

    // A workbook whose sheet list was empty, after a sheet was added.
    const std::string emptyPath = Path("empty.xlsx");
    {
        auto parts = MinimalPackage(SheetXml(""));
        // Replaces the workbook part before the package is zipped, so the engine opens a file that
        // lists no sheets and the added one becomes the first.
        SetPart(parts, "xl/workbook.xml", WorkbookXml("<sheets/>"));
        WriteZip(emptyPath, parts);
        auto book = Workbook::Open(emptyPath);
        book->AddSheetAtEnd().SetValue(1, 1, "первый");
        book->Save();
    }
    EXPECT_EQ(Lines(Tool({"values", emptyPath})),
              std::vector<std::string>{"Лист1\t[[\"первый\"]]"});

    // Parts with namespace prefixes, after rows were appended.
    const std::string prefixedPath = Path("prefixed.xlsx");
    {
        WriteZip(prefixedPath, PrefixedPackage());
        auto book = Workbook::Open(prefixedPath);
        // Row 3 follows the two rows the package already has. Row 2 holds a single value, hence
        // the null in the expected list and the bare "1," in the CSV.
        book->Sheet(1).SetValues({3, 1, 3, 2}, {3.0, std::string("01.01.2020")});
        book->Save();
    }
    EXPECT_EQ(Lines(Tool({"values", prefixedPath})),
              std::vector<std::string>{"Данные\t[[\"№ тиража\", \"Дата тиража\"], [1, null], "
                                       "[3, \"01.01.2020\"]]"});

    const auto csv = CsvBlocks(
        Tool({"lo-csv", Path("profile"), hostilePath, macroPath, emptyPath, prefixedPath}));
    // Checked before at() is used, so a missing block fails with the tool's output in the message
    // and not with an exception.
    ASSERT_TRUE(csv.count("hostile/Лист1")) << Tool({"lo-csv", Path("profile"), hostilePath});
    EXPECT_NE(csv.at("hostile/Лист1").find("обычный & <текст>"), std::string::npos);
    EXPECT_EQ(csv.at("m/Лист1"), "макрос\n");
    EXPECT_EQ(csv.at("empty/Лист1"), "первый\n");
    EXPECT_EQ(csv.at("prefixed/Данные"), "№ тиража,Дата тиража\n1,\n3,01.01.2020\n");
}

} // namespace
} // namespace belvora::xlsx
