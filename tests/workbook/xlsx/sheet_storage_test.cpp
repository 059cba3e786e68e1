// Sheet storage: rows kept as compressed chunks across saves and sessions, edits anywhere,
// sheets written by other programs, and what a changed sheet keeps of its XML.
#include "external_tools.h"
#include "support/errors.h"
#include "temp_dir.h"
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"
#include "xlsx_test_support.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <zlib.h>

namespace belvora::xlsx {
namespace {

using belvora::testing::HaveOpenpyxl;
using belvora::testing::TempDir;
using namespace belvora::xlsx::testing;

// The reference rules that both the scan of a part and the chunk parser follow.
TEST(SheetReferences, RowsAndCellsFollowOneRule) {
    struct Case {
        bool cell;
        const char* ref;
        int previous;
        RefStatus status;
        int number; // the row or column when the status is kOk
    };
    const Case cases[] = {
        {false, "7", 3, RefStatus::kOk, 7},
        {false, nullptr, 3, RefStatus::kOk, 4},
        {false, "3", 3, RefStatus::kOutOfOrder, 0},
        {false, "0", 0, RefStatus::kBadRef, 0},
        {false, "1048577", 0, RefStatus::kBadRef, 0},
        {false, "x", 0, RefStatus::kBadRef, 0},
        {false, nullptr, kMaxRows, RefStatus::kBadRef, 0},
        {true, "C9", 1, RefStatus::kOk, 3},
        {true, "$D$2", 0, RefStatus::kOk, 4},
        {true, nullptr, 2, RefStatus::kOk, 3},
        {true, "B1", 2, RefStatus::kOutOfOrder, 0},
        {true, "XFE1", 0, RefStatus::kBadRef, 0},
        {true, "1A", 0, RefStatus::kBadRef, 0},
        {true, nullptr, kMaxColumns, RefStatus::kBadRef, 0},
    };
    for (const Case& c : cases) {
        int number = 0;
        const RefStatus status = c.cell ? ResolveCellRef(c.ref, c.previous, number)
                                        : ResolveRowRef(c.ref, c.previous, number);
        const std::string shown = c.ref != nullptr ? c.ref : "(none)";
        EXPECT_EQ(status, c.status) << shown << " after " << c.previous;
        if (c.status == RefStatus::kOk) {
            EXPECT_EQ(number, c.number) << shown;
        }
    }
}

class SheetStorageTest : public ::testing::Test {
protected:
    std::filesystem::path Path() const { return dir_ / "draws.xlsx"; }

    // Checks every row 1..last against DrawRow, except the ones listed as changed.
    static void ExpectDraws(Worksheet& sheet, int last,
                            const std::map<int, CellValue>& firstCell = {}) {
        EXPECT_EQ(sheet.UsedRange(), (CellRect{1, 1, last, 24}));
        for (int r = 1; r <= last; ++r) {
            const auto row = DrawRow(r);
            auto changed = firstCell.find(r);
            const CellValue expected = changed != firstCell.end() ? changed->second : row[0];
            ASSERT_EQ(sheet.CellValue(r, 1), expected) << "row " << r;
            if (r % 97 != 0 && r != last)
                continue;
            for (int c = 2; c <= 24; ++c)
                ASSERT_EQ(sheet.CellValue(r, c), row[static_cast<size_t>(c - 1)]) << r << "," << c;
        }
    }

    // The file as openpyxl reads it (zipfile checks every entry's CRC first): reading the chunks
    // back through the engine alone cannot show a fault that its writer and reader share.
    void ExpectDrawsByOpenpyxl(int last, const std::map<int, CellValue>& firstCell = {}) const {
        if (!HaveOpenpyxl()) {
            std::cout
                << "openpyxl (/usr/bin/python3) is not installed: read back by the engine only\n";
            return;
        }
        std::istringstream in(RunToolOrFail({"rows", Path().string()}));
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "size\t" + std::to_string(last) + "\t24");
        for (int r = 1; r <= last; ++r) {
            ASSERT_TRUE(std::getline(in, line)) << "row " << r;
            auto row = DrawRow(r);
            if (auto changed = firstCell.find(r); changed != firstCell.end())
                row[0] = changed->second;
            std::string expected = std::to_string(r);
            for (const auto& value : row)
                expected += "\t" + Plain(value);
            ASSERT_EQ(line, expected);
        }
        EXPECT_FALSE(std::getline(in, line)) << line;
    }

    // A value as compat_tool.py prints it.
    static std::string Plain(const CellValue& value) {
        if (const double* d = std::get_if<double>(&value)) {
            if (std::trunc(*d) == *d)
                return std::to_string(static_cast<long long>(*d));
            std::ostringstream text;
            text << *d;
            return text.str();
        }
        if (const std::string* s = std::get_if<std::string>(&value))
            return *s;
        return "";
    }

    TempDir dir_;
};

// Enough rows for several chunks (each chunk holds about a megabyte of row XML).
constexpr int kManyRows = 6000;

TEST_F(SheetStorageTest, AppendsAcrossSavesAndSessionsReadBackExactly) {
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, kManyRows);
        book->SaveAs(Path());
        // Saving again after more rows: the chunks written before are reused.
        WriteDrawRows(book->Sheet(1), kManyRows + 1, kManyRows + 50);
        book->Save();
    }
    int last = kManyRows + 50;
    for (int session = 0; session < 3; ++session) {
        auto book = Workbook::Open(Path());
        Worksheet& sheet = book->Sheet(1);
        ASSERT_EQ(sheet.UsedRange().lastRow, last);
        ASSERT_EQ(sheet.CellText(last, 1), std::to_string(last));
        for (int chunk = 0; chunk < 2; ++chunk) {
            WriteDrawRows(sheet, last + 1, last + 50);
            sheet.SetBorderLineStyle({last + 1, 1, last + 50, 24}, 9);
            sheet.SetBorderWeight({last + 1, 1, last + 50, 24}, 2);
            last += 50;
            book->Save();
        }
    }
    auto book = Workbook::Open(Path());
    ExpectDraws(book->Sheet(1), last);
    EXPECT_EQ(book->Sheet(1).Format(last, 3).bottom.weight, excel::kThin);
    ExpectDrawsByOpenpyxl(last);
}

TEST_F(SheetStorageTest, EditsAnywhereKeepEveryOtherRow) {
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, kManyRows);
        book->SaveAs(Path());
    }
    const std::map<int, CellValue> edits = {
        {1, std::string("№ тиража")}, {2500, 0.5}, {2501, std::string("x")}, {kManyRows, -1.0}};
    {
        auto book = Workbook::Open(Path());
        Worksheet& sheet = book->Sheet(1);
        for (const auto& [row, value] : edits)
            sheet.SetValue(row, 1, value);
        sheet.SetFontBold(CellRect::Cell(3000, 5), true);
        // Reading right after writing sees the new values before any save.
        for (const auto& [row, value] : edits)
            EXPECT_EQ(sheet.CellValue(row, 1), value);
        book->Save();
    }
    auto book = Workbook::Open(Path());
    ExpectDraws(book->Sheet(1), kManyRows, edits);
    ExpectDrawsByOpenpyxl(kManyRows, edits);
    EXPECT_TRUE(book->Sheet(1).Format(3000, 5).bold);
    EXPECT_FALSE(book->Sheet(1).Format(3001, 5).bold);
}

TEST_F(SheetStorageTest, ManyRowsInsertedBetweenStoredOnesReadBackInOrder) {
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, 10);
        WriteDrawRows(book->Sheet(1), kManyRows - 9, kManyRows);
        book->SaveAs(Path());
    }
    {
        // All of these land in the one stored chunk's gap and make it several chunks.
        auto book = Workbook::Open(Path());
        WriteDrawRows(book->Sheet(1), 11, kManyRows - 10);
        book->Save();
    }
    auto book = Workbook::Open(Path());
    ExpectDraws(book->Sheet(1), kManyRows);
    WriteDrawRows(book->Sheet(1), kManyRows + 1, kManyRows + 50);
    book->Save();
    ExpectDraws(Workbook::Open(Path())->Sheet(1), kManyRows + 50);
    ExpectDrawsByOpenpyxl(kManyRows + 50);
}

TEST_F(SheetStorageTest, FormattingWholeColumnsReachesCellsInEveryChunk) {
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, kManyRows);
        book->SaveAs(Path());
    }
    {
        auto book = Workbook::Open(Path());
        book->Sheet(1).SetFontSize(CellRect::Columns(2, 3), 10);
        book->Save();
    }
    auto book = Workbook::Open(Path());
    for (int row : {1, 1234, kManyRows / 2, kManyRows}) {
        EXPECT_EQ(book->Sheet(1).Format(row, 2).fontSize, 10) << row;
        EXPECT_EQ(book->Sheet(1).Format(row, 3).fontSize, 10) << row;
        EXPECT_EQ(book->Sheet(1).Format(row, 4).fontSize, 11) << row;
    }
    ExpectDraws(book->Sheet(1), kManyRows);
    ExpectDrawsByOpenpyxl(kManyRows);
}

TEST_F(SheetStorageTest, ReadsSheetsWrittenWithoutAddressesOrWithAPrefix) {
    struct Case {
        const char* what;
        std::string sheet;
    };
    const Case cases[] = {
        {"rows and cells without addresses",
         SheetXml("<row><c><v>1</v></c><c t=\"inlineStr\"><is><t>a</t></is></c></row>"
                  "<row r=\"4\"><c "
                  "r=\"B4\"><v>4</v></c><c><v>5</v></c></row><row><c><v>6</v></c></row>")},
        {"prefixed namespace",
         SheetXml(
             "<x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c><x:c r=\"B1\" t=\"inlineStr\"><x:is>"
             "<x:t>a</x:t></x:is></x:c></x:row><x:row r=\"4\"><x:c r=\"B4\"><x:v>4</x:v></x:c>"
             "<x:c r=\"C4\"><x:v>5</x:v></x:c></x:row><x:row r=\"5\"><x:c r=\"A5\"><x:v>6</x:v>"
             "</x:c></x:row>",
             "x:")},
    };
    for (const auto& c : cases) {
        WriteZip(Path(), MinimalPackage(c.sheet));
        for (int round = 0; round < 2; ++round) {
            auto book = Workbook::Open(Path());
            Worksheet& sheet = book->Sheet(1);
            EXPECT_EQ(sheet.CellValue(1, 1), CellValue{1.0}) << c.what;
            EXPECT_EQ(sheet.CellValue(1, 2), CellValue{std::string("a")}) << c.what;
            EXPECT_EQ(sheet.CellValue(4, 2), CellValue{4.0}) << c.what;
            EXPECT_EQ(sheet.CellValue(4, 3), CellValue{5.0}) << c.what;
            EXPECT_EQ(sheet.CellValue(5, 1), CellValue{6.0}) << c.what;
            if (round == 1) {
                EXPECT_EQ(sheet.CellValue(3, 1), CellValue{3.0}) << c.what;
                EXPECT_EQ(sheet.CellText(6, 4), "new") << c.what;
                break;
            }
            // Inserting a row and a cell between implicit positions must not shift them.
            sheet.SetValue(3, 1, 3.0);
            sheet.SetValue(4, 1, std::string());
            sheet.SetValue(6, 4, std::string("new"));
            book->Save();
        }
        if (std::string(c.what) == "prefixed namespace") {
            const auto xml = ReadZip(Path())["xl/worksheets/sheet1.xml"];
            EXPECT_NE(xml.find("<x:row r=\"6\"><x:c r=\"D6\" t=\"inlineStr\"><x:is><x:t>new"),
                      std::string::npos)
                << xml;
        }
    }
}

TEST_F(SheetStorageTest, ReadsEveryKindOfStoredValue) {
    auto parts = MinimalPackage(SheetXml(
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"b\"><v>1</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c>"
        "<c r=\"E1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c><c "
        "r=\"F1\"><f>1+1</f><v>2</v></c>"
        "<c r=\"G1\" t=\"inlineStr\"><is><r><t>ри</t></r><r><t xml:space=\"preserve\">ch </t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>ignored</t></rPh></is></c><c r=\"H1\" s=\"1\"><v>43831</v></c>"
        "<c r=\"I1\"><v>1e11</v></c></row>"));
    SetPart(parts, "xl/sharedStrings.xml",
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<si><t>общая</t></si><si><r><t>run </t></r><r><t>two_x000D_</t></r></si></sst>");
    SetPart(
        parts, "xl/styles.xml",
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<fonts count=\"1\"><font><sz val=\"11\"/></font></fonts><fills count=\"1\"><fill/></fills>"
        "<borders count=\"1\"><border/></borders><cellXfs count=\"2\"><xf numFmtId=\"0\"/>"
        "<xf numFmtId=\"14\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>");
    SetPart(
        parts, "xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/styles\" Target=\"/xl/styles.xml\"/></Relationships>");
    WriteZip(Path(), parts);
    auto book = Workbook::Open(Path());
    Worksheet& sheet = book->Sheet(1);
    const std::pair<int, const char*> texts[] = {{1, "общая"}, {2, "run two\r"},  {3, "ИСТИНА"},
                                                 {4, "#N/A"},  {5, "ab"},         {6, "2"},
                                                 {7, "риch "}, {8, "01.01.2020"}, {9, "1E+11"}};
    for (const auto& [column, text] : texts)
        EXPECT_EQ(sheet.CellText(1, column), text) << column;
    EXPECT_EQ(sheet.CellValue(1, 3), CellValue{1.0});
    EXPECT_EQ(sheet.CellValue(1, 1), CellValue{std::string("общая")});
}

TEST_F(SheetStorageTest, AChangedSheetKeepsWhatItDoesNotUnderstand) {
    const std::string head =
        "<sheetPr codeName=\"Лист1\"><tabColor rgb=\"FFFF0000\"/></sheetPr><dimension "
        "ref=\"A1:B2\"/>"
        "<sheetViews><sheetView workbookViewId=\"0\"><pane ySplit=\"1\" topLeftCell=\"A2\" "
        "state=\"frozen\"/></sheetView></sheetViews><sheetFormatPr defaultRowHeight=\"15\" "
        "x14ac:dyDescent=\"0.25\"/><cols><col min=\"1\" max=\"16384\" width=\"12\" "
        "customWidth=\"1\"/></cols>";
    const std::string tail =
        "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells><conditionalFormatting "
        "sqref=\"A2:A9\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
        "operator=\"greaterThan\">"
        "<formula>5</formula></cfRule></conditionalFormatting><dataValidations count=\"1\">"
        "<dataValidation type=\"whole\" sqref=\"B2\"><formula1>1</formula1></dataValidation>"
        "</dataValidations><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
        "header=\"0.3\" footer=\"0.3\"/><legacyDrawing r:id=\"rId9\"/><extLst><ext "
        "uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\"><x14:conditionalFormattings "
        "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"/></ext></"
        "extLst>";
    const std::string rows =
        "<row r=\"1\" spans=\"1:2\" ht=\"30\" customHeight=\"1\" x14ac:dyDescent=\"0.25\">"
        "<c r=\"A1\" cm=\"1\"><v>1</v></c></row><row r=\"2\"><c r=\"B2\"><f>A1*2</f><v>2</v></c>"
        "</row>";
    std::string sheet = SheetXml(rows, "", head, tail);
    sheet.replace(sheet.find("xmlns:r="), 0,
                  "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" ");
    WriteZip(Path(), MinimalPackage(sheet));
    {
        auto book = Workbook::Open(Path());
        WriteDrawRows(book->Sheet(1), 3, 52);
        book->Sheet(1).SetFontBold(CellRect::Cell(1, 2), true);
        book->Save();
    }
    const std::string written = ReadZip(Path())["xl/worksheets/sheet1.xml"];
    const std::string head2 = head.substr(head.find("<sheetViews>"));
    for (const std::string& kept :
         {std::string("<sheetPr codeName=\"Лист1\"><tabColor rgb=\"FFFF0000\"/></sheetPr>"),
          head2.substr(0, head2.find("<cols>")), tail,
          std::string("<row r=\"1\" ht=\"30\" customHeight=\"1\" x14ac:dyDescent=\"0.25\">"
                      "<c r=\"A1\" cm=\"1\"><v>1</v></c>"),
          std::string("<row r=\"2\"><c r=\"B2\"><f>A1*2</f><v>2</v></c></row>"),
          std::string("<dimension ref=\"A1:X52\"/>"),
          std::string("<col min=\"1\" max=\"16384\" width=\"12\" customWidth=\"1\"/>")})
        EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n---\n"
                                                         << written.substr(0, 3000);
    auto book = Workbook::Open(Path());
    EXPECT_EQ(book->Sheet(1).CellText(52, 1), "52");
    EXPECT_TRUE(book->Sheet(1).Format(1, 2).bold);
}

TEST_F(SheetStorageTest, OverwritingAFormulaDropsTheCalculationChainOnly) {
    auto parts = MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\"><v>2</v></c>"
                                         "<c r=\"B1\"><f>A1*2</f><v>4</v></c></row>"));
    const std::string chain = "<calcChain xmlns=\"http://schemas.openxmlformats.org/"
                              "spreadsheetml/2006/main\"><c r=\"B1\" i=\"1\"/></calcChain>";
    SetPart(parts, "xl/calcChain.xml", chain);
    for (auto& [name, content] : parts) {
        if (name == "xl/_rels/workbook.xml.rels")
            content.insert(
                content.find("</Relationships>"),
                "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/calcChain\" Target=\"calcChain.xml\"/>");
        if (name == "[Content_Types].xml")
            content.insert(content.find("</Types>"),
                           "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                           "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
    }
    for (const bool overwrite : {false, true}) {
        WriteZip(Path(), parts);
        {
            auto book = Workbook::Open(Path());
            book->Sheet(1).SetValue(1, overwrite ? 2 : 3, 5.0);
            book->Save();
        }
        auto written = ReadZip(Path());
        EXPECT_EQ(written.count("xl/calcChain.xml"), overwrite ? 0u : 1u);
        EXPECT_EQ(written["xl/_rels/workbook.xml.rels"].find("calcChain") == std::string::npos,
                  overwrite);
        EXPECT_EQ(written["[Content_Types].xml"].find("calcChain") == std::string::npos, overwrite);
        EXPECT_NE(written["xl/_rels/workbook.xml.rels"].find("worksheets/sheet1.xml"),
                  std::string::npos);
        auto book = Workbook::Open(Path());
        EXPECT_EQ(book->Sheet(1).CellText(1, 2), overwrite ? "5" : "4");
    }
}

TEST_F(SheetStorageTest, ADamagedSegmentIndexIsNotTrusted) {
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, 3000);
        book->SaveAs(Path());
    }
    // The index lives in the central directory's extra field "BV"; break its version byte.
    std::string bytes = ReadBytes(Path());
    const size_t field = bytes.rfind(std::string("\x42\x56", 2));
    ASSERT_NE(field, std::string::npos);
    bytes[field + 4] = '\x7F';
    WriteBytes(Path(), bytes);
    auto book = Workbook::Open(Path());
    ExpectDraws(book->Sheet(1), 3000);
    WriteDrawRows(book->Sheet(1), 3001, 3050);
    book->Save();
    ExpectDraws(Workbook::Open(Path())->Sheet(1), 3050);
    ExpectDrawsByOpenpyxl(3050);
}

// Rows 1..last of DrawRow as another program writes them: addresses on every cell, the date as
// an inline string.
std::string ForeignDrawRows(int last) {
    std::string xml;
    for (int r = 1; r <= last; ++r) {
        const std::string n = std::to_string(r);
        xml += "<row r=\"" + n + "\">";
        const auto row = DrawRow(r);
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string ref = std::string(1, static_cast<char>('A' + c)) + n;
            if (const double* d = std::get_if<double>(&row[c]))
                xml += "<c r=\"" + ref + "\" t=\"n\"><v>" +
                       std::to_string(static_cast<long long>(*d)) + "</v></c>";
            else
                xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" +
                       std::get<std::string>(row[c]) + "</t></is></c>";
        }
        xml += "</row>";
    }
    return xml;
}

// A raw deflate compressor as other programs drive zlib: `step` gets the offset of each
// 64 KB piece and may flush or change parameters before it.
std::string Compress(const std::string& data, int strategy,
                     const std::function<void(z_stream&, size_t, std::string&)>& step) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, strategy);
    std::string out;
    auto run = [&](const char* in, size_t size, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
        z.avail_in = static_cast<uInt>(size);
        do {
            char buffer[1 << 16];
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    constexpr size_t kPiece = 1 << 16;
    for (size_t at = 0; at < data.size(); at += kPiece) {
        step(z, at, out);
        run(data.data() + at, std::min(kPiece, data.size() - at), Z_NO_FLUSH);
    }
    run(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// How much of `saved` (in 64-byte probes) appears in `original` at one of the eight bit shifts:
// the share of the other program's compressed bytes kept as they were.
double KeptShare(const std::string& original, const std::string& saved) {
    std::vector<std::string> shifted(8);
    for (unsigned shift = 0; shift < 8; ++shift)
        for (size_t i = 0; i + 1 < original.size(); ++i)
            shifted[shift] +=
                static_cast<char>((static_cast<unsigned char>(original[i]) >> shift |
                                   static_cast<unsigned char>(original[i + 1]) << (8 - shift)) &
                                  0xFF);
    int probes = 0, found = 0;
    for (size_t at = 0; at + 64 <= saved.size(); at += 4096, ++probes)
        for (const auto& candidate : shifted)
            if (candidate.find(saved.substr(at, 64)) != std::string::npos) {
                ++found;
                break;
            }
    return probes == 0 ? 0 : static_cast<double>(found) / probes;
}

std::string RawSheetEntry(const std::filesystem::path& path) {
    PackageReader reader(path);
    return reader.ReadRaw(*reader.Find("xl/worksheets/sheet1.xml"));
}

struct CompressorCase {
    const char* what;
    int strategy;
    std::function<void(z_stream&, size_t, std::string&)> step;
    double keptAtLeast; // share of the saved sheet's compressed bytes taken over as they were
};

// Rows enough for chunks of several megabytes, so that whole blocks of the program's stream
// lie inside each chunk.
constexpr int kForeignRows = 9000;

TEST_F(SheetStorageTest, OtherProgramsCompressedRowsAreKeptAndReadBackExactly) {
    const CompressorCase cases[] = {
        {"one stream without flushes", Z_DEFAULT_STRATEGY, [](z_stream&, size_t, std::string&) {},
         0.5},
        // Blocks after a flush start on a byte; the empty stored block of each flush would be
        // misread if it moved.
        {"a flush every 128 KB", Z_DEFAULT_STRATEGY,
         [](z_stream& z, size_t at, std::string& out) {
             if (at % (1 << 17) != 0 || at == 0)
                 return;
             char buffer[64];
             z.next_in = nullptr;
             z.avail_in = 0;
             z.next_out = reinterpret_cast<Bytef*>(buffer);
             z.avail_out = sizeof buffer;
             deflate(&z, Z_SYNC_FLUSH);
             out.append(buffer, sizeof buffer - z.avail_out);
         },
         0.5},
        // Stored blocks with rows in them, starting anywhere in a byte.
        {"stored stretches between compressed ones", Z_DEFAULT_STRATEGY,
         [](z_stream& z, size_t at, std::string& out) {
             char buffer[1 << 16];
             z.next_out = reinterpret_cast<Bytef*>(buffer);
             z.avail_out = sizeof buffer;
             deflateParams(&z, (at >> 16) % 7 == 3 ? 0 : 6, Z_DEFAULT_STRATEGY);
             out.append(buffer, sizeof buffer - z.avail_out);
         },
         0.0},
        {"fixed codes only", Z_FIXED, [](z_stream&, size_t, std::string&) {}, 0.5},
    };
    const std::string sheet = SheetXml(ForeignDrawRows(kForeignRows));
    for (const auto& compressor : cases) {
        SCOPED_TRACE(compressor.what);
        WriteZipWith(Path(), MinimalPackage(sheet), [&](const std::string& content) {
            return content == sheet ? Compress(content, compressor.strategy, compressor.step)
                                    : Compress(content, Z_DEFAULT_STRATEGY,
                                               [](z_stream&, size_t, std::string&) {});
        });
        const std::string original = RawSheetEntry(Path());
        {
            auto book = Workbook::Open(Path());
            ExpectDraws(book->Sheet(1), kForeignRows);
            WriteDrawRows(book->Sheet(1), kForeignRows + 1, kForeignRows + 50);
            book->Save();
        }
        EXPECT_GE(KeptShare(original, RawSheetEntry(Path())), compressor.keptAtLeast);
        // The next open goes by the segment index over the kept blocks.
        {
            auto book = Workbook::Open(Path());
            ExpectDraws(book->Sheet(1), kForeignRows + 50);
            WriteDrawRows(book->Sheet(1), kForeignRows + 51, kForeignRows + 100);
            book->Save();
        }
        ExpectDraws(Workbook::Open(Path())->Sheet(1), kForeignRows + 100);
        ExpectDrawsByOpenpyxl(kForeignRows + 100);
    }
}

// Whether a sheet holds anything is read from the rows as they inflate, stopping at the first
// filled cell: it must answer as reading every cell would, for every form a cell is stored in,
// wherever in its chunk the cell stands, and with changed rows taking the place of stored ones.
TEST_F(SheetStorageTest, WhetherASheetHoldsAnythingIsAnsweredAsReadingEveryCellWould) {
    // Runs of cells that hold nothing (a style, an empty value, a shared string index that is
    // no number) around the row of the case, so that it lies past the first pieces of the
    // inflated rows, and the "index" differs from row to row so that it also lies well past
    // the first kilobytes of the compressed chunk.
    auto blank = [](int first, int last) {
        std::string rows;
        uint32_t noise = 2463534242u;
        for (int r = first; r <= last; ++r) {
            const std::string n = std::to_string(r);
            std::string index = "x";
            for (int k = 0; k < 4; ++k) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                index += std::to_string(noise);
            }
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" s=\"0\"/><c r=\"B" + n +
                    "\"><v></v></c><c r=\"C" + n + "\" t=\"s\"><v>" + index + "</v></c></row>";
        }
        return rows;
    };
    struct Case {
        const char* name;
        std::string cell; // in row 1500
        bool filled;
    };
    const Case cases[] = {
        {"nothing but an empty cell", "<c r=\"D1500\"/>", false},
        {"a number", "<c r=\"D1500\"><v>7</v></c>", true},
        {"a shared string", "<c r=\"D1500\" t=\"s\"><v>0</v></c>", true},
        {"an empty inline text", "<c r=\"D1500\" t=\"inlineStr\"><is><t/></is></c>", true},
        {"a formula without a value", "<c r=\"D1500\"><f>1+1</f></c>", true},
        {"a boolean", "<c r=\"D1500\" t=\"b\"><v>0</v></c>", true},
        {"an error", "<c r=\"D1500\" t=\"e\"><v>#N/A</v></c>", true},
        {"a value that is no number", "<c r=\"D1500\"><v>abc</v></c>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = MinimalPackage(
            SheetXml(blank(1, 1499) + "<row r=\"1500\">" + c.cell + "</row>" + blank(1501, 3000)));
        WriteZip(Path(), parts);
        {
            auto book = Workbook::Open(Path());
            EXPECT_EQ(book->Sheet(1).HasValueOrFormula(), c.filled);
            // The same rows read back from the engine's own file, chunk by chunk.
            book->Sheet(1).SetValue(3001, 1, CellValue{});
            book->Save();
        }
        auto book = Workbook::Open(Path());
        EXPECT_EQ(book->Sheet(1).HasValueOrFormula(), c.filled);
        if (c.filled) {
            // A changed row takes the place of the stored one.
            book->Sheet(1).SetValue(1500, 4, CellValue{});
            EXPECT_FALSE(book->Sheet(1).HasValueOrFormula());
        }
    }
}

// A row read alone decodes only that row of its chunk, and the next row asked of that chunk
// decodes it whole: whatever the order of reading, every cell reads back as written, and a row
// changed after such reads is saved with its neighbours intact.
TEST_F(SheetStorageTest, RowsReadInAnyOrderReadBackExactly) {
    constexpr int kLast = 4000; // four chunks or so
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, kLast);
        book->SaveAs(Path());
    }
    struct Case {
        const char* name;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"from the last row up", {kLast, kLast - 1, kLast - 2, 1}},
        {"one row of each chunk, then their neighbours", {1, kLast, 2000, 2, kLast - 1, 1999}},
        {"to and fro between two chunks", {kLast, 1, kLast - 5, 2, kLast, 1}},
        {"a row past the last", {kLast + 1, kLast}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir_ / "order.xlsx";
        std::filesystem::copy_file(Path(), path, std::filesystem::copy_options::overwrite_existing);
        auto book = Workbook::Open(path);
        Worksheet& sheet = book->Sheet(1);
        for (int r : c.rows) {
            if (r > kLast) {
                EXPECT_EQ(sheet.CellValue(r, 1), CellValue{}) << "row " << r;
                continue;
            }
            const auto expected = DrawRow(r);
            for (int column = 1; column <= 24; ++column)
                ASSERT_EQ(sheet.CellValue(r, column), expected[static_cast<size_t>(column - 1)])
                    << "row " << r << ", column " << column;
        }
        const int changed = c.rows.back();
        sheet.SetValue(changed, 1, std::string("изменено"));
        book->Save();
        book.reset();
        auto reopened = Workbook::Open(path);
        ExpectDraws(reopened->Sheet(1), kLast, {{changed, CellValue{std::string("изменено")}}});
    }
}

// The engine's own workbook: opened, its rows stay in the file until read or changed. Rows
// changed at both ends and in the middle, appended in several sessions and saves, read back by
// the engine and by openpyxl.
TEST_F(SheetStorageTest, RowsLeftInTheFileAreCopiedByEverySaveOfASession) {
    {
        auto book = Workbook::CreateNew();
        WriteDrawRows(book->Sheet(1), 1, kManyRows);
        book->SaveAs(Path());
    }
    int last = kManyRows;
    std::map<int, CellValue> changed;
    for (int session = 0; session < 3; ++session) {
        auto book = Workbook::Open(Path());
        Worksheet& sheet = book->Sheet(1);
        EXPECT_TRUE(sheet.HasValueOrFormula());
        ASSERT_EQ(sheet.CellText(last, 1), std::to_string(last));
        for (int save = 0; save < 2; ++save) {
            WriteDrawRows(sheet, last + 1, last + 50);
            last += 50;
            book->Save();
        }
        const int middle = kManyRows / 2 + session;
        sheet.SetValue(middle, 1, "изменено " + std::to_string(session));
        changed[middle] = CellValue{"изменено " + std::to_string(session)};
        book->Save();
    }
    {
        auto book = Workbook::Open(Path());
        ExpectDraws(book->Sheet(1), last, changed);
        ExpectDrawsByOpenpyxl(last, changed);
    }
    // The index those saves wrote describes the chunks they copied: the next open reads none
    // of them, so a chunk damaged in the middle of the part shows only when its rows are read.
    uint64_t compressed = 0;
    {
        PackageReader reader(Path());
        compressed = reader.Find("xl/worksheets/sheet1.xml")->compressedSize;
    }
    std::string bytes = ReadBytes(Path());
    const size_t header = bytes.find("xl/worksheets/sheet1.xml");
    ASSERT_NE(header, std::string::npos);
    bytes[header + compressed / 2] = static_cast<char>(bytes[header + compressed / 2] ^ 0x55);
    WriteBytes(dir_ / "damaged.xlsx", bytes);
    auto book = Workbook::Open(dir_ / "damaged.xlsx");
    Worksheet& sheet = book->Sheet(1);
    EXPECT_EQ(sheet.CellText(last, 1), std::to_string(last));
    EXPECT_THROW(
        {
            for (int r = 1; r <= last; ++r)
                sheet.CellText(r, 1);
        },
        Error);
}

} // namespace
} // namespace belvora::xlsx
