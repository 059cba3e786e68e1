// The row scanner against the XML parser: every sheet opens to the same workbook (or is refused
// with the same message) whether the scanner reads its rows or the parser alone does, also when
// the scanner hands over to the parser in the middle; and the scanner fed its data piece by
// piece reads the rows of one scan of the whole.
#include "open_outcome.h"
#include "temp_dir.h"
#include "workbook/xlsx/row_scanner.h"
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "xlsx_test_support.h"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <zlib.h>

namespace belvora::xlsx {
namespace {

using belvora::testing::TempDir;
using namespace belvora::xlsx::testing;

// Opens `path` with the row scanner and without; both must come to the same. Returns the
// outcome for checks of its own.
Outcome ExpectSameOutcome(const std::filesystem::path& path) {
    // Both copies are saved beside the input, so the workbook under test must not itself be named
    // scanned.xlsx or parsed.xlsx. A caller that loops over cases with one path reuses these two
    // names for each case.
    const Outcome scanned = OpenOutcome(path, true, path.parent_path() / "scanned.xlsx");
    const Outcome parsed = OpenOutcome(path, false, path.parent_path() / "parsed.xlsx");
    EXPECT_EQ(scanned.error, parsed.error);
    EXPECT_EQ(scanned.used, parsed.used);
    EXPECT_EQ(scanned.texts, parsed.texts);
    EXPECT_EQ(scanned.values, parsed.values);
    // Compared inside EXPECT_TRUE so that a failure prints this short message; EXPECT_EQ would
    // print both saved files in full.
    EXPECT_TRUE(scanned.saved == parsed.saved) << "the saved files differ";
    // The expectations above do not end the function, so a value is returned even when the two
    // outcomes differ. The caller then checks its own expectation against what the parser alone
    // made of the file.
    return parsed;
}

// One fragment of sheet XML and the verdict expected for it. The rows go in as raw text between
// the start and end tags of sheetData, so a fragment can be malformed or even close sheetData
// itself. The prefix has to match the one written in the rows; the case with plain rows under "x:"
// is refused because they do not match.
struct RowsCase {
    const char* what;
    std::string rows;
    bool opens;              // false: refused
    std::string prefix = ""; // of the spreadsheet namespace
};

// The text goes in unescaped, so entities, CDATA sections and invalid bytes reach the readers
// exactly as a case spells them. A caller that wants a literal '&' or '<' has to write the
// reference itself.
std::string InlineCell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}
// The plain second row makes the reading go on past the text under test, so a reader that loses
// its place after an odd text shows up as a difference in A2.
std::string TextRow(const std::string& text) {
    return "<row r=\"1\">" + InlineCell("A1", text) +
           "</row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>";
}

// Builds the table afresh on each call, since many fragments are put together at run time. Text
// with a NUL byte needs std::string with an explicit length: from a plain literal "a\0b" only the
// "a" would arrive, and the case would test nothing.
std::vector<RowsCase> RowsCases() {
    // A number with a style, a shared string by index, and a formula whose value element is there
    // but empty: the cell has a formula and no cached result.
    const std::string openpyxl =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>46026.875</v></c>"
        "<c r=\"C1\"><f>A1+B1</f><v></v></c></row>";
    // Spells out attributes that only repeat defaults, writes the exponent with three digits, and
    // gives a formula with an escaped '&' beside a cached string result.
    const std::string libreoffice =
        "<row r=\"1\" customFormat=\"false\" ht=\"12.8\" hidden=\"false\" customHeight=\"false\" "
        "outlineLevel=\"0\" collapsed=\"false\"><c r=\"A1\" s=\"0\" t=\"n\"><v>1.5E-007</v></c>"
        "<c r=\"B1\" s=\"0\" t=\"str\"><f aca=\"false\">A1&amp;\"x\"</f><v>1x</v></c></row>";
    // Has an empty cell with a style only, and an inline string in two runs whose first text keeps
    // its outer blanks. The middle cell says B2 although it stands in row 1, and the sheet is
    // still expected to open.
    const std::string excel =
        "<row r=\"1\" spans=\"1:3\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
        "<c r=\"B2\" s=\"3\"/><c r=\"C1\" t=\"inlineStr\"><is><r><t xml:space=\"preserve\"> a "
        "</t></r><r><rPr><b/></rPr><t>b</t></r></is></c></row>";
    // Limits come in pairs, one case on each side: row 1048576 opens and 1048577 is refused,
    // column XFD opens and XFE is refused. A cell without a reference takes the column after the
    // one before it, so the bare cell after XFD1 falls off the sheet and is refused. Row and cell
    // positions must rise strictly: row 2 followed by row 1 is refused, and so is row 2 followed
    // by row 2.
    return {
        // What other programs write.
        {"openpyxl", openpyxl, true},
        {"LibreOffice", libreoffice, true},
        {"Excel (x14ac undeclared: prefixes are names here)", excel, true},
        {"rows and cells without r",
         "<row><c><v>1</v></c><c s=\"2\"/></row><row><c><v>3</v></c></row>", true},
        {"styled empty cells and s=\"0\"",
         "<row r=\"2\"><c r=\"B2\" s=\"3\"/><c r=\"C2\" s=\"0\"/><c r=\"D2\" s=\" 4\"/></row>",
         true},
        {"blanks and single quotes",
         "\n <row r=\"1\" >\n\t<c r='A1'\n s = '2' ><v >1</v ></c>\r\n</row >\n", true},
        {"the last row and column", "<row r=\"1048576\"><c r=\"XFD1048576\" s=\"1\"/></row>", true},
        {"absolute references",
         "<row r=\"1\"><c r=\"$A$1\"><v>1</v></c><c r=\"$C1\"><v>2</v></c></row>", true},
        {"references in lower case", "<row r=\"2\"><c r=\"b2\"><v>1</v></c></row>", true},
        {"a column reference alone", "<row r=\"2\"><c r=\"C\"><v>1</v></c></row>", true},
        {"entities and character references",
         TextRow("&lt;&gt;&amp;&quot;&apos; &#1058;&#x438; &#x10FFFF;"), true},
        {"references in attributes",
         "<row r=\"&#49;\"><c r=\"&#65;1\" s=\"&#50;\"><v>1</v></c></row>", true},
        {"a tab in a reference", "<row r=\"1\"><c r=\"A&#9;1\"><v>1</v></c></row>", false},
        {"UTF-8 of two to four bytes", TextRow("Ёж € 𝄞 日本 \xEF\xBF\xBD"), true},
        {"a comment between rows",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><!-- x --><row r=\"2\"><c "
         "r=\"A2\"><v>2</v></c></row>",
         true},
        {"a comment in a row", "<row r=\"1\"><c r=\"A1\"><v>1</v></c><!-- x --></row>", true},
        {"CDATA", TextRow("<![CDATA[<b> & ]]>"), true},
        {"a processing instruction", "<row r=\"1\"><?pi x?><c r=\"A1\"><v>1</v></c></row>", true},
        {"elements of another namespace",
         "<row r=\"1\" xmlns:e=\"urn:e\"><c r=\"A1\"><v>1</v><e:x a=\"1\"/></c></row>", true},
        {"nesting 40 deep in a cell",
         "<row r=\"1\"><c r=\"A1\"><v>1</v>" +
             [] {
                 // Grows from the inside out: each turn wraps what is there in one more pair of
                 // tags, so after 40 turns there are 40 start tags followed by 40 end tags, all
                 // balanced.
                 std::string deep;
                 for (int i = 0; i < 40; ++i)
                     deep = "<x>" + deep + "</x>";
                 return deep;
             }() +
             "</c></row>",
         true},
        {"many attributes",
         "<row r=\"1\"" +
             [] {
                 // The names run from a0 to a39, all different, because a repeated attribute name
                 // would make the row malformed and the case would be refused for that reason.
                 // With r the row has 41 attributes.
                 std::string attributes;
                 for (int i = 0; i < 40; ++i)
                     attributes += " a" + std::to_string(i) + "=\"1\"";
                 return attributes;
             }() +
             "><c r=\"A1\"><v>1</v></c></row>",
         true},
        {"a prefix for the namespace",
         "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>a</x:t></x:is></x:c><x:c "
         "r=\"B1\"><x:v>2</x:v></x:c></x:row>",
         true, "x:"},
        {"unprefixed rows under a prefix", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", false,
         "x:"},
        {"the rows' data closed early", "<row r=\"1\"/></sheetData><sheetData>", false},
        // Cells in the form nearly all are written in, which has a path of its own, and cells
        // just outside that form.
        {"cells of the common form",
         "<row r=\"1\"><c r=\"A1\" s=\"0\"/><c r=\"B1\" s=\"0\" t=\"n\"><v>1</v></c><c r=\"C1\" "
         "s=\"007\"/><c r=\"D1\" t=\"s\"><v></v></c><c r=\"E1\" s=\"00\"/><c r=\"F1\"/></row>"
         "<row r=\"2\"><c r=\"XFD2\" s=\"1\" t=\"n\"><v>-1.5E+300</v></c></row>",
         true},
        {"attributes in another order",
         "<row r=\"1\"><c r=\"A1\" t=\"n\" s=\"1\"><v>1</v></c></row>", true},
        {"two blanks between attributes", "<row r=\"1\"><c r=\"A1\"  s=\"1\"/></row>", true},
        {"a value with a blank and a reference",
         "<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a b&amp;c</v></c></row>", true},
        {"a blank in the cell's end tag", "<row r=\"1\"><c r=\"A1\"><v>1</v></c ></row>", true},
        {"a row number with a leading zero", "<row r=\"1\"><c r=\"A01\"><v>1</v></c></row>", true},
        {"a style of ten digits", "<row r=\"1\"><c r=\"A1\" s=\"1234567890\"/></row>", true},
        {"an empty style", "<row r=\"1\"><c r=\"A1\" s=\"\"/><c r=\"B1\" t=\"\"/></row>", true},
        {"a cell reference of seven digits",
         "<row r=\"1048576\"><c r=\"A1048576\" s=\"1\"/><c r=\"B1048577\"/></row>", false},
        {"a cell repeated", "<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>",
         false},
        {"a cell closed by the value's end tag", "<row r=\"1\"><c r=\"A1\"><v>1</v></v></row>",
         false},
        // Faults and oddities: refused (with the parser's message) or read as the parser reads
        // them.
        {"a duplicate attribute", "<row r=\"1\"><c r=\"A1\" r=\"A1\"><v>1</v></c></row>", false},
        {"an unquoted value", "<row r=\"1\"><c r=A1><v>1</v></c></row>", false},
        {"no blank between attributes", "<row r=\"1\"><c r=\"A1\"s=\"1\"><v>1</v></c></row>",
         false},
        {"'<' in a value", "<row r=\"1\"><c r=\"A1\" s=\"<\"><v>1</v></c></row>", false},
        {"an undefined entity", TextRow("&foo;"), false},
        {"an entity without its ';'", TextRow("&amp x"), false},
        {"&#0;", TextRow("&#0;"), false},
        {"a surrogate by reference", TextRow("&#xD800;"), false},
        {"a reference beyond Unicode", TextRow("&#x110000;"), false},
        {"an upper-case X in a character reference", TextRow("&#X41;"), false},
        {"a reference of many digits", TextRow("&#x0000000041;"), true},
        {"control character 0x01", TextRow("a\x01"), false},
        {"invalid UTF-8", TextRow("a\xC3(b"), false},
        {"overlong UTF-8", TextRow("\xC0\xAF"), false},
        {"overlong UTF-8 of three bytes", TextRow("\xE0\x80\xAF"), false},
        {"a surrogate in UTF-8", TextRow("\xED\xA0\x80"), false},
        {"U+FFFE", TextRow("\xEF\xBF\xBE"), false},
        {"U+FFFF", TextRow("\xEF\xBF\xBF"), false},
        {"]]> in text", TextRow("a]]>b"), false},
        {"]> and > in text", TextRow("a]>b>c"), true},
        {"mismatched end tags", "<row r=\"1\"><c r=\"A1\"><v>1</c></v></row>", false},
        {"a missing end tag", "<row r=\"1\"><c r=\"A1\"><v>1</v></row>", false},
        {"rows out of order", "<row r=\"2\"/><row r=\"1\"/>", false},
        {"a row repeated", "<row r=\"2\"/><row r=\"2\"/>", false},
        {"r=\"0\"", "<row r=\"0\"/>", false},
        {"a row beyond the sheet", "<row r=\"1048577\"/>", false},
        {"a row number with a sign", "<row r=\"+1\"/>", false},
        {"cell references out of order",
         "<row r=\"1\"><c r=\"B1\"><v>1</v></c><c r=\"A1\"><v>2</v></c></row>", false},
        {"A0", "<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>", false},
        {"XFE1", "<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>", false},
        {"AAAA1", "<row r=\"1\"><c r=\"AAAA1\"><v>1</v></c></row>", false},
        {"$", "<row r=\"1\"><c r=\"$\"><v>1</v></c></row>", false},
        {"a cell beyond the last column", "<row r=\"1\"><c r=\"XFD1\"/><c/></row>", false},
        {"a non-row element in sheetData", "<row r=\"1\"/><col r=\"2\"/>", false},
        {"text between rows", "<row r=\"1\"/>x<row r=\"2\"/>", true},
        {"a character reference between rows", "<row r=\"1\"/>&#32;<row r=\"2\"/>", true},
        {"an end tag with attributes", "<row r=\"1\"></row a=\"1\">", false},
        {"a name starting with a digit", "<row r=\"1\"><1c/></row>", false},
        {"a name with non-ASCII letters", "<row r=\"1\"><c r=\"A1\"><vé/></c></row>", true},
        {"a name with a bad byte", "<row r=\"1\"><c r=\"A1\"><v\xFF/></c></row>", false},
        {"a NUL byte", TextRow(std::string("a\0b", 3)), false},
        {"the data cut off in a row", "<row r=\"1\"><c r=\"A1\"><v>1", false},
        // Faults after the parser took over: the line numbers count the rows the scanner read.
        {"a mismatch lines after a comment",
         "\n<row r=\"1\"/>\n<!-- x -->\n<row r=\"2\"/>\n\n<row r=\"3\"><c "
         "r=\"A3\"><v>1</c></v></row>",
         false},
        {"a mismatch lines after a row the scanner read",
         "\n<row r=\"1\"/>\n<row r=\"2\">\n<c r=\"A2\"><v>1</v></c></row>\n<row "
         "r=\"3\"><v></c></row>",
         false},
        {"CR LF in tags, text and between rows",
         "<row r=\"1\"\r\n><c r=\"A1\" t=\"str\"><v>a\r\nb</v></c></row>\r\n<row r=\"2\"/>\r\n",
         true},
        {"a mismatch after lines broken by CR alone",
         "<row r=\"1\"/>\r<row r=\"2\"/>\r\n<!-- x -->\r<row r=\"3\"><v></c></row>", false},
    };
}

// The parameter is handed to WriteZip and says how the package's entries are kept: true for
// stored, false for deflated. Every fragment is thereby read from both kinds of entry.
class RowScannerEquivalence : public ::testing::TestWithParam<bool> {};

TEST_P(RowScannerEquivalence, SheetsOpenAlikeWithAndWithoutTheScanner) {
    TempDir dir;
    const auto path = dir / "rows.xlsx";
    for (const RowsCase& c : RowsCases()) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same package, so a case depends on nothing left by the one
        // before, and SCOPED_TRACE names the case in the messages of both this test and the
        // helper.
        WriteZip(path, MinimalPackage(SheetXml(c.rows, c.prefix)), GetParam());
        const Outcome outcome = ExpectSameOutcome(path);
        // Checks the verdict itself, which the comparison of the two outcomes cannot do: both ways
        // of reading could agree and still be wrong. If a sheet that should open is refused, the
        // message of the refusal is printed.
        EXPECT_EQ(!outcome.error.has_value(), c.opens) << outcome.error.value_or("");
    }
}

// A CR alone before the first row (in the head, or in text before the row) is a line to the
// parser, so the line count the parser is taken up with after the scanner counts it too.
TEST(RowScannerEquivalenceHead, ACrAloneBeforeTheFirstRowCountsAsALine) {
    // The mismatched end tag stands on the third line of this text, after a comment that the
    // scanner does not read itself. The CR that each case puts in front makes that one line more,
    // and the refusal's line number agrees between the two ways of reading only if the CR was
    // counted.
    const std::string rest = "<row r=\"2\"/>\n<!-- x -->\n<row r=\"3\"><v></c></row>";
    const struct {
        const char* what;
        std::string rows, head;
    } cases[] = {
        {"in the head", rest, "<dimension ref=\"A1\"/>\r"},
        {"in text before the first row", "x\r" + rest, ""},
    };
    TempDir dir;
    const auto path = dir / "rows.xlsx";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteZip(path, MinimalPackage(SheetXml(c.rows, "", c.head)));
        // Only the presence of an error is asserted here. That both messages are the same, line
        // number included, is checked inside ExpectSameOutcome.
        EXPECT_TRUE(ExpectSameOutcome(path).error.has_value());
    }
}

// The suite prefix covers both values; the lambda names the single tests, "deflated" for false and
// "stored" for true.
INSTANTIATE_TEST_SUITE_P(Stored, RowScannerEquivalence, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "stored" : "deflated"; });

// Rows as programs write them, each on a line of its own (one broken by CR LF).
const std::string kRows = "<row r=\"1\" spans=\"1:3\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                          "<c r=\"B1\" s=\"2\"/><c r=\"C1\" t=\"inlineStr\"><is><t "
                          "xml:space=\"preserve\"> &amp; Ёж </t></is></c></row>\n"
                          "<row r=\"3\"><c r=\"B3\"><f>A1&amp;\"x\"</f><v>&#1058;</v></c></row>\n"
                          "<row><c s=\"0\"/><c t=\"str\"><v>5\r\n6</v></c></row>\r\n"
                          "<row r=\"7\" s=\"1\" customFormat=\"1\"/>\n</sheetData>";

// The result of one scan: why it ended, the offset in the buffer where it ended, and one entry for
// each complete row. A row's offset is that of the byte just after it, not of its start.
struct Scanned {
    RowScanner::Stop stop;
    size_t stopped = 0;
    std::vector<RowScanner::RowEnd> rows;
};

// Scans the whole buffer once with a new scanner. Start and base offset are both 0, so the row
// offsets are plain indexes into the buffer. The prefix also goes in front of sheetData, because
// the scan has to recognize the end tag by its full name.
Scanned ScanAll(const std::string& buffer, const std::string& prefix = "") {
    RowScanner scanner(prefix, prefix + "sheetData", 0);
    Scanned scanned;
    scanned.stop = scanner.Scan(buffer, 0, 0, scanned.rows, scanned.stopped);
    return scanned;
}

// Rows as offset, number, used columns: comparable and printable.
using RowList = std::vector<std::array<uint64_t, 4>>;
// For example {142, 2, 2, 4} is row 2, ending at byte 142, with columns B to D in use; a row with
// no used cell has 0, 0 for its columns. The casts are there because a brace list does not accept
// narrowing conversions.
RowList List(const std::vector<RowScanner::RowEnd>& rows) {
    RowList list;
    for (const auto& row : rows)
        list.push_back({row.offset, static_cast<uint64_t>(row.row),
                        static_cast<uint64_t>(row.usedLeft), static_cast<uint64_t>(row.usedRight)});
    return list;
}

TEST(RowScannerStreaming, EveryPrefixStopsAtARowStartAndTheRestReadsOn) {
    const Scanned whole = ScanAll(kRows);
    ASSERT_EQ(whole.stop, RowScanner::Stop::kDataEnd);
    // The rows are 1, 3, 4 and 7: the third has no number and follows row 3. The loop below
    // compares against these entries by index, so a wrong count ends the test here.
    ASSERT_EQ(whole.rows.size(), 4u);
    // Cuts at every byte short of the full length. Even the longest piece lacks the final '>' of
    // the sheetData end tag, so each first scan has to ask for more data and can never report the
    // end.
    for (size_t cut = 0; cut < kRows.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // A new scanner for each cut, but the same one for both scans of that cut: it remembers
        // the last row number, which the second scan needs to number the row without r and to
        // check the order.
        RowScanner scanner("", "sheetData", 0);
        std::vector<RowScanner::RowEnd> rows;
        size_t stopped = 0;
        // The base of 100 stands for data already consumed before this buffer. It is added to the
        // row offsets only; the stop remains an index into the buffer, as the checks against the
        // cut below rely on.
        ASSERT_EQ(scanner.Scan(kRows.substr(0, cut), 0, 100, rows, stopped),
                  RowScanner::Stop::kNeedMore);
        // Only whole rows, and the scan stops where the next one starts (or at the end of
        // the blanks after the last).
        ASSERT_LE(rows.size(), whole.rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].offset, whole.rows[i].offset + 100);
            EXPECT_EQ(rows[i].row, whole.rows[i].row);
        }
        // Takes the base off again to get the end of the last complete row as an index into kRows,
        // or 0 if the cut came before the first row's end.
        const size_t rowsEnd = rows.empty() ? 0 : static_cast<size_t>(rows.back().offset - 100);
        // Blanks between the last row read and the stop, which is at the cut, at the start of
        // the next row, or at a CR that may start a CR LF.
        EXPECT_LE(stopped, cut);
        // The first byte that is not a blank after the last complete row is where the next tag
        // starts, and the stop may not lie beyond it. With a cut inside row 3, say, the scan has
        // to stay at that row's '<', or its beginning would be lost to the second scan.
        EXPECT_GE(kRows.find_first_not_of(" \r\n", rowsEnd), stopped);
        // A CR as the last byte of the piece cannot be judged yet: followed by LF it is an
        // ordinary line end, alone it makes the scanner give up. The scan therefore stops in front
        // of it and sees it again with the next byte.
        EXPECT_TRUE(stopped == cut || kRows[stopped] == '<' ||
                    (kRows[stopped] == '\r' && stopped + 1 == cut))
            << stopped;
        rows.clear();
        // Reads on from the first stop, now with all the data, so a row that was cut is read again
        // from its '<'. The base is 0 because the offsets are compared with those of the whole
        // scan; the same variable then receives the new stop.
        ASSERT_EQ(scanner.Scan(kRows, stopped, 0, rows, stopped), RowScanner::Stop::kDataEnd);
        EXPECT_EQ(stopped, whole.stopped);
        // The second scan must yield the tail of the whole scan. With a cut inside row 3, the
        // first scan gives row 1 and the second gives rows 3, 4 and 7, the used columns included.
        const std::vector<RowScanner::RowEnd> rest(
            whole.rows.end() - static_cast<std::ptrdiff_t>(rows.size()), whole.rows.end());
        EXPECT_EQ(List(rows), List(rest));
        // Holds also when the cut lies after row 7 and the second scan finds no row: the number
        // then comes from the first scan.
        EXPECT_EQ(scanner.LastRow(), 7);
        EXPECT_TRUE(scanner.NeedsRefs());
    }
}

// The expected rows are in the order of List: end offset, row number, first and last used column.
struct UnitCase {
    const char* what;
    std::string buffer;
    RowScanner::Stop stop;
    size_t stopped;
    RowList rows;
    std::string prefix = "";
};

// Pins down the three ways a scan ends. kDataEnd stops at the '<' of the sheetData end tag,
// kNeedMore after the last complete row and its blanks, and kUnsure before whatever is left to the
// parser. An oddity inside a row puts the stop at the start of that row, so the parser gets it
// whole, while the rows before it stay reported.
TEST(RowScannerRules, StopsAndUsedColumns) {
    using Stop = RowScanner::Stop;
    // This row is 39 bytes long. A comment inside the next row therefore stops the scan at 39, and
    // a comment after one blank stops it at 40, since the blank is passed over. A lone CR between
    // rows is not passed over and stops it at 39.
    const std::string row1 = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    // In the first case A2 and F2 do not count as used, because the styles "0" and "00" are both
    // style zero, and E2 has nothing at all. B2 counts by its style, C2 by its formula and D2 by
    // its inline string, which gives columns 2 to 4.
    const UnitCase cases[] = {
        {"a value, a formula, an inline string and a style make a cell used",
         "<row r=\"2\"><c r=\"A2\" s=\"0\"/><c r=\"B2\" s=\"3\"/><c r=\"C2\"><f>1</f></c>"
         "<c r=\"D2\" t=\"inlineStr\"><is/></c><c r=\"E2\"/><c r=\"F2\" s=\"00\"><x/></c></row>"
         "</sheetData>",
         Stop::kDataEnd,
         142,
         {{142, 2, 2, 4}}},
        {"a value nested deeper does not",
         "<row r=\"1\"><c r=\"B1\"><x><v>1</v></x></c></row>",
         Stop::kNeedMore,
         46,
         {{46, 1, 0, 0}}},
        {"an empty row",
         "<row r=\"5\"/> <row r=\"6\"></row>",
         Stop::kNeedMore,
         30,
         {{12, 5, 0, 0}, {30, 6, 0, 0}}},
        {"a comment stops before its row",
         row1 + "<row r=\"2\"><!--x--></row>",
         Stop::kUnsure,
         row1.size(),
         {{row1.size(), 1, 1, 1}}},
        {"so does a comment between rows",
         row1 + " <!--x-->",
         Stop::kUnsure,
         row1.size() + 1,
         {{row1.size(), 1, 1, 1}}},
        {"CDATA", "<row r=\"1\"><c r=\"A1\"><v><![CDATA[1]]></v></c></row>", Stop::kUnsure, 0, {}},
        {"an entity of its own",
         "<row r=\"1\"><c r=\"A1\"><v>&e;</v></c></row>",
         Stop::kUnsure,
         0,
         {}},
        {"text between rows", row1 + "x", Stop::kUnsure, row1.size(), {{row1.size(), 1, 1, 1}}},
        {"another end tag", row1 + "</x>", Stop::kUnsure, row1.size(), {{row1.size(), 1, 1, 1}}},
        {"the end of sheetData",
         row1 + "\n</sheetData >",
         Stop::kDataEnd,
         row1.size() + 1,
         {{row1.size(), 1, 1, 1}}},
        {"the end of a prefixed sheetData",
         "<x:row r=\"1\"/></x:sheetData>",
         Stop::kDataEnd,
         14,
         {{14, 1, 0, 0}},
         "x:"},
        {"a row out of order", "<row r=\"3\"/><row r=\"3\"/>", Stop::kUnsure, 12, {{12, 3, 0, 0}}},
        {"CR LF between rows and in text",
         row1 + "\r\n<row r=\"2\"><c r=\"A2\"><v>1\r\n</v></c></row>",
         Stop::kNeedMore,
         row1.size() + 43,
         {{row1.size(), 1, 1, 1}, {row1.size() + 43, 2, 1, 1}}},
        {"a CR alone, which the parser counts as a line",
         row1 + "<row r=\"2\"><c r=\"A2\"><v>1\r</v></c></row>",
         Stop::kUnsure,
         row1.size(),
         {{row1.size(), 1, 1, 1}}},
        {"a CR alone between rows",
         row1 + "\r<row r=\"2\"/>",
         Stop::kUnsure,
         row1.size(),
         {{row1.size(), 1, 1, 1}}},
        {"a reference with a tab", "<row r=\"1&#9;\"/>", Stop::kUnsure, 0, {}},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Scanned scanned = ScanAll(c.buffer, c.prefix);
        EXPECT_EQ(scanned.stop, c.stop);
        EXPECT_EQ(scanned.stopped, c.stopped);
        EXPECT_EQ(List(scanned.rows), c.rows);
    }
}

// zlib with the least memory it takes ends a block every few hundred bytes, as a stream
// writer short of memory would.
std::string DeflateInSmallBlocks(const std::string& data) {
    // Zeroing the struct selects zlib's default allocator and has to come before deflateInit2,
    // which reads those fields. A window of -15 means raw deflate with no zlib header or checksum,
    // the form a ZIP entry holds; the memory level of 1 is what keeps the blocks small.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialized stream, and its result is large enough for the single
    // Z_FINISH call below to write everything at once. The string is cut down to the bytes really
    // written afterwards.
    std::string out(deflateBound(&z, data.size()), '\0');
    // zlib declares its input pointer without const but does not write through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A sheet of several hundred kilobytes, over several pieces of the inflated stream, with an
// unusual row in the middle: the parser takes over there and reads the rest.
TEST(RowScannerLargeSheet, TheParserTakesOverMidwayAlike) {
    // The row put in place of row 3001. The first two are valid and must open; 2999 comes after
    // row 3000 and breaks the order, and the last has crossed end tags, so both of these are
    // refused.
    const struct {
        const char* what;
        std::string row;
        bool opens;
    } cases[] = {
        {"a comment", "<row r=\"3001\"><c r=\"A3001\"><v>1</v></c><!-- middle --></row>", true},
        {"CDATA",
         "<row r=\"3001\"><c r=\"A3001\" t=\"inlineStr\"><is><t><![CDATA[&]]></t></is></c></row>",
         true},
        {"a row out of order", "<row r=\"2999\"/>", false},
        {"a mismatched end tag", "<row r=\"3001\"><c r=\"A3001\"><v>1</c></v></row>", false},
    };
    TempDir dir;
    const auto path = dir / "large.xlsx";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rows;
        for (int row = 1; row <= 6000; ++row) {
            const std::string n = std::to_string(row);
            if (row == 3001) {
                rows += c.row + "\n";
                continue;
            }
            // Columns D to G are left out, so H has to be placed by its reference and not by
            // counting cells. It also sets the right edge of the used range at column 8.
            rows += "<row r=\"" + n + "\" spans=\"1:8\" x14ac:dyDescent=\"0.25\"><c r=\"A" + n +
                    "\"><v>" + n + "</v></c><c r=\"B" + n +
                    "\" t=\"inlineStr\"><is><t>01.01.2026 &amp; Ёж</t></is></c><c r=\"C" + n +
                    "\" s=\"2\"><v>" + std::to_string(row % 45) + "</v></c><c r=\"H" + n +
                    "\"><f>SUM(C" + n + ":G" + n + ")</f><v>" + std::to_string(row % 45) +
                    "</v></c></row>\n";
        }
        // The element after the rows makes the reader carry on behind sheetData, after the parser
        // has taken over in the middle of it.
        const std::string sheet =
            SheetXml(rows, "", "<dimension ref=\"A1:H6000\"/>", "<pageMargins left=\"0.7\"/>");
        // The rows need the x14ac prefix declared.
        std::string declared = sheet;
        // Goes in front of the first "xmlns:r=", so it relies on SheetXml writing that
        // declaration; without it find returns npos and insert throws. The blank at the end
        // separates the two attributes.
        declared.insert(
            declared.find("xmlns:r="),
            "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" ");
        WriteZipWith(path, MinimalPackage(declared), DeflateInSmallBlocks);
        const Outcome outcome = ExpectSameOutcome(path);
        EXPECT_EQ(!outcome.error.has_value(), c.opens) << outcome.error.value_or("");
        if (c.opens) {
            // Rows 1 to 6000 and columns A to H; the odd row fills only column A and changes
            // neither edge. The extra parentheses keep the preprocessor from splitting the braces
            // at their commas into several macro arguments.
            EXPECT_EQ(outcome.used, (CellRect{1, 1, 6000, 8}));
        }
    }
}

} // namespace
} // namespace belvora::xlsx
