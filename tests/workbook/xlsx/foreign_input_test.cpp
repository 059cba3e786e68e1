// Hostile values and workbooks from other programs: what the engine writes stays well-formed
// XML whatever the values hold, memory stays within its cap, and packages that other readers
// open (an empty sheet list, sheets without a relationship, prefixed parts) open here too.
#include "support/errors.h"
#include "temp_dir.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"
#include "xlsx_test_support.h"

#include <expat.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace belvora::xlsx {
namespace {

using belvora::testing::TempDir;
using namespace belvora::xlsx::testing;

// Parses with expat directly (not through the engine's parser); "" when well-formed, else the
// error and its line.
std::string XmlError(const std::string& xml) {
    // A null encoding leaves expat to take it from the byte-order mark or the declaration, so
    // UTF-8 and UTF-16 parts go through the same check. Namespaces are not resolved here: a prefix
    // bound to nothing passes and shows up only when the workbook is opened again.
    XML_Parser parser = XML_ParserCreate(nullptr);
    // XML_TRUE says that this one buffer is the whole document. Without it an element left open,
    // or an empty part, would count as input still to come and not as an error.
    const auto status = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    std::string error;
    if (status != XML_STATUS_OK)
        error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                std::to_string(XML_GetCurrentLineNumber(parser));
    // The parser is freed after the message is built, as the error code and the line number are
    // read out of it.
    XML_ParserFree(parser);
    return error;
}

// Parts with other endings, such as a VBA project, are not XML and are passed over. A failed
// expectation does not stop the loop, so one run can name several broken parts.
void ExpectEveryPartWellFormed(const std::filesystem::path& path) {
    for (const auto& [name, content] : ReadZip(path))
        if (name.ends_with(".xml") || name.ends_with(".rels")) {
            EXPECT_EQ(XmlError(content), "") << name;
        }
}

// Turns a refusal into text: what the Error says, or "" when the body ran through. Callers search
// the result for a phrase, so a missing exception fails them too. An exception of another type is
// not caught and fails the test by itself.
std::string Message(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

// Values a page could put into a cell, and what reads back from the saved workbook.
struct HostileValue {
    std::string written;
    // An empty string stands for "the same as written", so a value expected to read back as empty
    // cannot be described here.
    std::string read; // as written unless given
};

// The order matters to the caller: item i goes into row i + 1, and items 0 and 1 are used again
// for the second sheet and for row 100.
std::vector<HostileValue> HostileValues() {
    std::string controls;
    // Starting at 1 gives the 31 controls from 0x01 to 0x1F, with tab and both line break
    // characters among them.
    for (char c = 1; c < 0x20; ++c)
        controls += c;
    // The literal after U+FFFF is split, as the escape \xBF would otherwise swallow the digits
    // that follow, and the one with NUL gives its length, 3 + 1 + 6 = 10, to reach past the NUL.
    // In the broken values each byte that fits no character becomes one U+FFFD: \xC3 before a
    // space gives one, \xFF\xFE two, and the surrogate \xED\xA0\x80 three.
    return {
        {"date\xEF\xBF\xBE", ""}, // U+FFFE
        {"\xEF\xBF\xBF"
         "01.01.2020",
         ""},                                 // U+FFFF
        {controls, ""},                       // every C0 control but NUL
        {std::string("nul\0inside", 10), ""}, // NUL
        {"cr\rlf\r\n", ""},                   // kept as Excel keeps them
        {"_x0041_ is no escape", ""},         // a literal escape reads back as itself
        {"_x005F_x0041_ twice", ""},          //
        {"_xFFFF_ _xD800_ _x00_", ""},        //
        {"broken \xC3 utf-8 \xFF\xFE", "broken \xEF\xBF\xBD utf-8 \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lone surrogate \xED\xA0\x80", "lone surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"beyond the plane \xF0\x9F\x8E\xB2 & <tag> \"q\"", ""},
        {"]]> <![CDATA[", ""},
    };
}

TEST(HostileValues, WrittenPartsAreWellFormedAndValuesReadBack) {
    TempDir dir;
    const auto path = dir / "hostile.xlsx";
    const auto values = HostileValues();
    {
        // The book lives in its own block, so it is gone before the file is opened again and what
        // is compared comes from the disk.
        auto book = Workbook::CreateNew();
        Worksheet& sheet = book->Sheet(1);
        for (size_t i = 0; i < values.size(); ++i)
            sheet.SetValue(static_cast<int>(i) + 1, 1, values[i].written);
        // Attribute values: a number format and a column style from hostile text.
        sheet.SetNumberFormat(CellRect::Cell(1, 1), "0\xEF\xBF\xBF\x01\"x\"");
        // The two formats are not read back; the well-formedness check after the saves is what
        // covers them. This one ends in \xC3, the first byte of a character that never comes.
        sheet.SetNumberFormat(CellRect::Columns(2, 2), "@\x02\xC3");
        book->AddSheetAfter(1).SetValue(1, 1, values[0].written);
        book->SaveAs(path);
        // Saving again from the stored rows copies them; the result must hold too.
        sheet.SetValue(100, 1, values[1].written);
        book->Save();
    }
    // expat sees the parts before the engine does, so an engine that reads its own malformed
    // output leniently cannot hide it.
    ExpectEveryPartWellFormed(path);
    auto book = Workbook::Open(path);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string expected = values[i].read.empty() ? values[i].written : values[i].read;
        // The value itself is compared and not just its text, so a string that came back as
        // another kind of value would fail.
        EXPECT_EQ(book->Sheet(1).CellValue(static_cast<int>(i) + 1, 1),
                  CellValue(std::string(expected)))
            << i;
    }
    // Row 100 lies past the 12 rows of the table and was set between the two saves, so it can come
    // from the second save alone.
    EXPECT_EQ(book->Sheet(1).CellText(100, 1), values[1].written);
    EXPECT_EQ(book->Sheet(2).CellText(1, 1), values[0].written);
}

TEST(HostileValues, ExcelEscapesInAnotherProgramsSheetDecodeAsExcelDoes) {
    TempDir dir;
    const auto path = dir / "escapes.xlsx";
    // An escape is _xHHHH_ with exactly four hex digits and both underscores. _x41_ has two
    // digits, _x00G1_ a letter that is not hex and _x0041 no closing underscore, so these stay
    // text.
    const std::string cells[] = {
        "_x0001_a_x000D__x000a_", // controls, hex in either case
        "_x005F_x0041_",          // an escaped underscore
        "_xD83C__xDFB2_",         // a surrogate pair: one character
        "_xD83C_ alone",          // a lone surrogate
        "_x41_ _x00G1_ _x0041",   // not escapes
        "_xFFFF_",                // a character XML cannot hold
    };
    // Decoding goes on behind the escape just read: in _x005F_x0041_ the first seven characters
    // give "_", and the rest, x0041_, does not start with an underscore, so the result is _x0041_
    // and not _A. The pair D83C, DFB2 gives 0x10000 + (0x3C << 10) + 0x3B2 = U+1F3B2, four bytes
    // in UTF-8.
    const std::string expected[] = {
        "\x01"
        "a\r\n",
        "_x0041_",
        "\xF0\x9F\x8E\xB2",
        "\xEF\xBF\xBD alone",
        "_x41_ _x00G1_ _x0041",
        "\xEF\xBF\xBF",
    };
    std::string rows;
    // Inline strings keep the escapes in the sheet part itself, so no shared string table is
    // needed. The texts hold no &, < or > and can go into the XML as they are.
    for (int i = 0; i < 6; ++i)
        rows += "<row r=\"" + std::to_string(i + 1) + "\"><c r=\"A" + std::to_string(i + 1) +
                "\" t=\"inlineStr\"><is><t>" + cells[i] + "</t></is></c></row>";
    WriteZip(path, MinimalPackage(SheetXml(rows)));
    auto book = Workbook::Open(path);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(book->Sheet(1).CellText(i + 1, 1), expected[i]) << i;
    // Written back after a change, each reads back the same.
    book->Sheet(1).SetValue(7, 1, 1.0);
    // Column 2 gets the decoded texts, so here the engine has to do the escaping. The plain text
    // _x0041_ must go out with its first underscore escaped; written as it is, it would read back
    // as "A".
    for (int i = 0; i < 6; ++i)
        book->Sheet(1).SetValue(i + 1, 2, expected[i]);
    book->Save();
    ExpectEveryPartWellFormed(path);
    auto again = Workbook::Open(path);
    for (int i = 0; i < 6; ++i) {
        // Column 1 started as the other program's escapes, column 2 as text the engine had to
        // escape; the same result is expected of both.
        EXPECT_EQ(again->Sheet(1).CellText(i + 1, 1), expected[i]) << i;
        EXPECT_EQ(again->Sheet(1).CellText(i + 1, 2), expected[i]) << i;
    }
}

TEST(HostileValues, SheetNamesXmlCannotHoldAreRefused) {
    auto book = Workbook::CreateNew();
    Worksheet& sheet = book->Sheet(1);
    // Tab and line break are legal in XML text but are refused in a name all the same. The length
    // given for the NUL name keeps its last character, which a plain literal would lose.
    for (const std::string& name :
         {std::string("tab\there"), std::string("a\x01"), std::string("\xEF\xBF\xBE"),
          std::string("x\xEF\xBF\xBF"), std::string("nul\0", 4), std::string("line\nbreak")}) {
        const std::string message = Message([&] { sheet.Rename(name); });
        EXPECT_NE(message.find("имя не может содержать управляющие символы"), std::string::npos)
            << message;
        // A refused rename must leave the old name in place, so the sheet still has the default
        // name of a new book.
        EXPECT_EQ(sheet.Name(), "Лист1");
    }
    // Broken UTF-8 is replaced, as in cell values.
    sheet.Rename("Тираж \xC3");
    // \xC3 opens a two-byte character and nothing follows it, so it becomes one U+FFFD and the
    // rename goes through.
    EXPECT_EQ(sheet.Name(), "Тираж \xEF\xBF\xBD");
}

// Lowers the in-memory cap for one test.
class SmallMemoryCap {
public:
    explicit SmallMemoryCap(uint64_t bytes) { SetMaxXmlInMemoryForTesting(bytes); }
    // A destructor also runs when an assertion returns early or an exception leaves the test, so
    // later tests in the process get the normal cap back. It sets the standard limit and not the
    // earlier value: an outer object of this kind would lose its effect when an inner one ends.
    ~SmallMemoryCap() { SetMaxXmlInMemoryForTesting(kMaxXmlInMemory); }
};

TEST(SharedStrings, ATableBeyondTheMemoryCapIsRefused) {
    const SmallMemoryCap cap(64 << 10);
    std::string varied;
    // Stops past 200 << 10 = 204,800 bytes, about three times the cap of 65,536. At about 34 bytes
    // an item that takes some 6,000 rounds, so i * 7919 stays far within an int. The
    // multiplication scatters the numbers (0, 7919, 15838, ...), so neighbouring strings differ.
    for (int i = 0; varied.size() < (200 << 10); ++i)
        varied += "<si><t>строка " + std::to_string(i * 7919 % 100003) + "</t></si>";
    const struct {
        const char* what;
        std::string table;
    } cases[] = {
        {"part larger than the cap", "<si><t>A1</t></si>" + varied},
        // Under the cap as XML, but every empty item costs an offset in memory.
        {"many empty items", "<si><t>A1</t></si>" +
                                 [] {
                                     std::string items;
                                     // 12,000 items of 5 bytes and the 18 bytes of the first one
                                     // make 60,018 bytes of XML, under the cap of 65,536. It is
                                     // the bookkeeping for 12,001 strings that has to bring the
                                     // refusal.
                                     for (int i = 0; i < 12000; ++i)
                                         items += "<si/>";
                                     return items;
                                 }()},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "strings.xlsx";
        WriteZip(path, WithSharedStrings(c.table));
        const std::string before = ReadBytes(path);
        // Opening and the first look at a cell that uses the table are in one body, so the refusal
        // may come from either.
        const std::string message = Message([&] {
            auto book = Workbook::Open(path);
            book->Sheet(1).CellText(1, 1);
        });
        EXPECT_NE(message.find(path.string()), std::string::npos) << c.what << ": " << message;
        EXPECT_NE(message.find("часть \"xl/sharedStrings.xml\" слишком велика"), std::string::npos)
            << c.what << ": " << message;
        EXPECT_EQ(ReadBytes(path), before) << c.what;
    }
    // A table within the cap still reads.
    TempDir dir;
    // The small cap still holds here, so this shows that a table is refused for its size and not
    // because a cap is set.
    WriteZip(dir / "ok.xlsx", WithSharedStrings("<si><t>A1</t></si><si><t>B</t></si>"));
    EXPECT_EQ(Workbook::Open(dir / "ok.xlsx")->Sheet(1).CellText(1, 1), "A1");
}

TEST(NewFileNames, XlsmGetsTheMacroEnabledTypeAndXlsIsRefused) {
    TempDir dir;
    auto book = Workbook::CreateNew();
    book->Sheet(1).SetValue(1, 1, "макрос");
    // The content type follows from the ending of the name given here; the book was created in the
    // same way as the one saved as .xlsx below.
    book->SaveAs(dir / "m.xlsm");
    const std::string types = ReadZip(dir / "m.xlsm").at("[Content_Types].xml");
    EXPECT_NE(types.find("application/vnd.ms-excel.sheet.macroEnabled.main+xml"), std::string::npos)
        << types;
    // Finding the macro type is not enough: the plain type must be gone too, as the workbook part
    // can have one type only.
    EXPECT_EQ(types.find("spreadsheetml.sheet.main+xml"), std::string::npos) << types;
    EXPECT_EQ(XmlError(types), "");
    EXPECT_EQ(Workbook::Open(dir / "m.xlsm")->Sheet(1).CellText(1, 1), "макрос");

    auto other = Workbook::CreateNew();
    // The ending is in capitals, so it has to be recognised whatever its letter case.
    const std::string message = Message([&] { other->SaveAs(dir / "old.XLS"); });
    EXPECT_NE(message.find("old.XLS"), std::string::npos) << message;
    EXPECT_NE(message.find("Excel 97-2003 (.xls)"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "old.XLS"));
    // An .xlsx name keeps the plain type.
    other->SaveAs(dir / "plain.xlsx");
    // This is the book whose save was just refused, so a refused name leaves it usable.
    EXPECT_NE(
        ReadZip(dir / "plain.xlsx").at("[Content_Types].xml").find("spreadsheetml.sheet.main+xml"),
        std::string::npos);
}

TEST(ForeignWorkbooks, AnEmptySheetListOpensAndGetsASheet) {
    // Both spellings mean the same to an XML reader, but code that inserts a sheet into the stored
    // text meets a self-closed element in one and a closing tag in the other.
    for (const char* sheets : {"<sheets/>", "<sheets></sheets>"}) {
        TempDir dir;
        const auto path = dir / "empty.xlsx";
        auto parts = MinimalPackage(SheetXml(""));
        // Only the list is emptied; the sheet part that MinimalPackage was given stays in the
        // package without being listed.
        SetPart(parts, "xl/workbook.xml", WorkbookXml(sheets));
        WriteZip(path, parts);
        const std::string before = ReadBytes(path);
        auto book = Workbook::Open(path);
        ASSERT_EQ(book->SheetCount(), 0) << sheets;
        EXPECT_EQ(ReadBytes(path), before);
        // With no sheets there is no position to add after, so the new one goes in at the end and
        // gets the first default name.
        Worksheet& sheet = book->AddSheetAtEnd();
        EXPECT_EQ(sheet.Name(), "Лист1");
        sheet.SetValue(1, 1, "первый");
        book->Save();
        ExpectEveryPartWellFormed(path);
        auto again = Workbook::Open(path);
        ASSERT_EQ(again->SheetCount(), 1) << sheets;
        EXPECT_EQ(again->Sheet(1).Name(), "Лист1");
        EXPECT_EQ(again->Sheet(1).CellText(1, 1), "первый");
    }
}

TEST(ForeignWorkbooks, SheetsWithoutARelationshipAndUnresolvedNamesAreKept) {
    TempDir dir;
    const auto path = dir / "odd.xlsx";
    // localSheetId counts the listed sheets from 0 in file order, including those the engine does
    // not offer: 2 is "S", although callers know it as sheet 1, and 7 points at nothing. The names
    // have to come through as they are, the unresolved ones too.
    const std::string names =
        "<definedNames><definedName name=\"_xlnm.Print_Titles\" localSheetId=\"7\">"
        "'Нет такого'!$1:$1</definedName><definedName name=\"x\">#REF!$A$1</definedName>"
        "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"2\">S!$1:$2</definedName>"
        "</definedNames>";
    // The entry at index 2 of this list is the workbook part; the comparison after the first save
    // relies on that order.
    auto parts = MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"));
    SetPart(parts, "xl/workbook.xml",
            WorkbookXml("<sheets><sheet name=\"Призрак\" sheetId=\"3\"/>"
                        "<sheet name=\"Без связи\" sheetId=\"4\" r:id=\"\"/>"
                        "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>",
                        names));
    WriteZip(path, parts);
    {
        auto book = Workbook::Open(path);
        // One listed sheet has no r:id and the other an empty one. Neither leads to a part, so the
        // numbering for callers starts with "S".
        ASSERT_EQ(book->SheetCount(), 1);
        EXPECT_EQ(book->Sheet(1).Name(), "S");
        EXPECT_EQ(book->Sheet(1).CellText(1, 1), "5");
        book->Sheet(1).SetValue(2, 1, 6.0);
        book->Save();
    }
    // Unchanged structure: the workbook part is copied as it was.
    EXPECT_EQ(ReadZip(path).at("xl/workbook.xml"), parts[2].second);
    {
        // Adding a sheet changes the structure, so this time the workbook part has to be rewritten
        // and not copied.
        auto book = Workbook::Open(path);
        book->AddSheetAtEnd().SetValue(1, 1, "новый");
        book->Save();
    }
    const std::string workbook = ReadZip(path).at("xl/workbook.xml");
    EXPECT_EQ(XmlError(workbook), "");
    // The sheets that are not offered still count for the numbering: sheetId 3 and 4 are taken, so
    // the new sheet gets 5. It also goes behind them in the list.
    EXPECT_NE(workbook.find("<sheets><sheet name=\"Призрак\" sheetId=\"3\"/>"
                            "<sheet name=\"Без связи\" sheetId=\"4\" r:id=\"\"/>"
                            "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                            "<sheet name=\"Лист1\" sheetId=\"5\""),
              std::string::npos)
        << workbook;
    // As the new sheet went in at the end, position 2 still means "S" and no localSheetId had to
    // change.
    EXPECT_NE(workbook.find(names), std::string::npos) << workbook;
    auto book = Workbook::Open(path);
    ASSERT_EQ(book->SheetCount(), 2);
    EXPECT_EQ(book->Sheet(2).CellText(1, 1), "новый");
    EXPECT_EQ(book->Sheet(1).CellText(2, 1), "6");
}

// The sheet list is read by namespace: writers pick their own prefixes, also on the very
// element that uses them.
TEST(ForeignWorkbooks, TheSheetListIsReadByNamespaceWhateverThePrefixes) {
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // In the first case the prefix is declared on the tag that uses it, so a tag's declarations
    // must be known before its attributes are resolved. In the second the list has a default
    // namespace of its own inside a prefixed root. The third uses another pair of namespace names,
    // so both pairs must be understood.
    const std::pair<const char*, std::string> cases[] = {
        {"relationship id under a prefix declared on the sheet",
         WorkbookXml("<sheets><sheet xmlns:relationships=\"" + rels +
                     "\" name=\"S\" sheetId=\"1\" relationships:id=\"rId1\"/></sheets>")},
        {"sheet list in the default namespace under a prefixed root",
         "<x:workbook xmlns:x=\"" + main + "\"><sheets xmlns=\"" + main + "\" xmlns:q=\"" + rels +
             "\"><sheet name=\"S\" sheetId=\"1\" q:id=\"rId1\"/></sheets></x:workbook>"},
        {"the strict namespaces",
         "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
         "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"><sheets>"
         "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
    };
    for (const auto& [what, workbookXml] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        const auto path = dir / "book.xlsx";
        auto parts = MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"));
        SetPart(parts, "xl/workbook.xml", workbookXml);
        WriteZip(path, parts);
        {
            auto book = Workbook::Open(path);
            ASSERT_EQ(book->SheetCount(), 1);
            EXPECT_EQ(book->Sheet(1).Name(), "S");
            EXPECT_EQ(book->Sheet(1).CellText(1, 1), "5");
            // The new entry goes into a list with foreign prefixes, so it has to be written with
            // names that are bound at that place; the opening below would not find the sheet
            // otherwise.
            book->AddSheetAtEnd().SetValue(1, 1, "новый");
            book->Save();
        }
        ExpectEveryPartWellFormed(path);
        auto book = Workbook::Open(path);
        ASSERT_EQ(book->SheetCount(), 2);
        EXPECT_EQ(book->Sheet(1).Name(), "S");
        EXPECT_EQ(book->Sheet(2).Name(), "Лист1");
        EXPECT_EQ(book->Sheet(2).CellText(1, 1), "новый");
    }
}

// A name held by a listed sheet that is not offered (no relationship) is taken all the same,
// under any letter case: the list written back still holds it.
TEST(ForeignWorkbooks, NamesOfSheetsNotOfferedAreNotGivenAgain) {
    TempDir dir;
    const auto path = dir / "book.xlsx";
    auto parts = MinimalPackage(SheetXml(""));
    // "ЛИСТ1" is in capitals, so letter case has to be ignored for Cyrillic too before the default
    // name "Лист1" is seen to be taken.
    SetPart(parts, "xl/workbook.xml",
            WorkbookXml("<sheets><sheet name=\"ЛИСТ1\" sheetId=\"3\"/>"
                        "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                        "<sheet name=\"Данные\" sheetId=\"4\"/></sheets>"));
    WriteZip(path, parts);
    auto book = Workbook::Open(path);
    ASSERT_EQ(book->SheetCount(), 1);
    EXPECT_EQ(book->AddSheetAtEnd().Name(), "Лист2");
    // The first three names are held by sheets that are not offered, the last by the sheet just
    // added.
    for (const char* taken : {"данные", "ДАННЫЕ", "лист1", "Лист2"})
        EXPECT_THROW(book->Sheet(1).Rename(taken), Error) << taken;
    // A name that merely starts with a taken one is free.
    book->Sheet(1).Rename("Данные 2");
    EXPECT_EQ(book->Sheet(1).Name(), "Данные 2");
}

// A sheet that cannot be read (its part is gone, or its rows stand out of order) does not make
// the workbook unreadable: the other sheets are read, written and saved, and the sheet itself
// counts as the user's and fails with its reason wherever it is used.
TEST(ForeignWorkbooks, ASheetThatCannotBeReadFailsOnlyWhereItIsUsed) {
    const std::string second = "xl/worksheets/sheet2.xml";
    // The second sheet is broken in a different place each time: its part, the rows in it, or the
    // id in the sheet list.
    const std::pair<const char*, std::function<void(PartList&)>> cases[] = {
        {"part missing",
         [&](PartList& parts) {
             std::erase_if(parts, [&](const auto& part) { return part.first == second; });
         }},
        {"rows out of order",
         [&](PartList& parts) {
             SetPart(parts, second, SheetXml("<row r=\"5\"/><row r=\"3\"/>"));
         }},
        {"no such relationship",
         [&](PartList& parts) {
             for (auto& [name, content] : parts)
                 if (name == "xl/workbook.xml") {
                     // The id in the sheet list changes to one that leads nowhere. The
                     // relationship rId2 itself stays and still points at sheet2.xml.
                     const size_t at = content.find("rId2");
                     content.replace(at, 4, "rId9");
                 }
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        TempDir dir;
        const auto path = dir / "book.xlsx";
        auto parts = MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"));
        SetPart(parts, "xl/workbook.xml",
                WorkbookXml("<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                            "<sheet name=\"Чужой\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"));
        for (auto& [name, content] : parts)
            if (name == "xl/_rels/workbook.xml.rels")
                content.insert(content.find("</Relationships>"),
                               "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/"
                               "officeDocument/2006/relationships/worksheet\" "
                               "Target=\"worksheets/sheet2.xml\"/>");
        // The break comes last, as changing the id needs the sheet list set above.
        change(parts);
        WriteZip(path, parts);
        {
            auto book = Workbook::Open(path);
            ASSERT_EQ(book->SheetCount(), 2);
            Worksheet& other = book->Sheet(2);
            EXPECT_EQ(other.Name(), "Чужой");
            // The content is unknown, so both questions are answered with yes. A caller looking
            // for an empty sheet to use or delete then leaves this one alone.
            EXPECT_TRUE(other.HasValueOrFormula());
            EXPECT_TRUE(other.HasObjects());
            EXPECT_THROW(other.UsedRange(), Error);
            EXPECT_THROW(other.SetValue(1, 1, "x"), Error);
            // The name is known from the sheet list and stays taken, in another letter case as
            // well.
            EXPECT_THROW(book->Sheet(1).Rename("чужой"), Error);
            book->Sheet(1).SetValue(2, 1, 6.0);
            book->AddSheetAtEnd().SetValue(1, 1, "новый");
            book->Save();
        }
        ExpectEveryPartWellFormed(path);
        // The new sheet's part takes no name the broken sheet's relationship points at.
        const auto saved = ReadZip(path);
        // Just the out-of-order case has this part in the package, and there it must survive the
        // save. In the other two a count of 0 shows that the new sheet did not take the name,
        // though no part holds it.
        EXPECT_EQ(saved.count(second), std::string(what) == "rows out of order" ? 1u : 0u);
        auto book = Workbook::Open(path);
        ASSERT_EQ(book->SheetCount(), 3);
        EXPECT_EQ(book->Sheet(1).CellText(2, 1), "6");
        EXPECT_EQ(book->Sheet(2).Name(), "Чужой");
        // The save has neither repaired nor dropped the sheet: it keeps its place, its name and
        // its failure.
        EXPECT_THROW(book->Sheet(2).UsedRange(), Error);
        EXPECT_EQ(book->Sheet(3).CellText(1, 1), "новый");
    }
}

// UTF-8 text as UTF-16 with a byte-order mark (characters of the basic plane).
std::string Utf16(const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (size_t i = 0; i < text.size();) {
        // Without the cast a byte above 0x7F could be negative and would fail the comparisons
        // below.
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = c;
        size_t length = 1;
        // The larger bound is tested first, as the first byte of a three-byte character is above
        // 0xC0 too.
        if (c >= 0xE0) {
            code = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                   (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if (c >= 0xC0) {
            // For "Т", bytes D0 A2, the first part gives 0x10 << 6 = 0x400 and the second 0x22,
            // together U+0422. It goes out as 04 22 big-endian and as 22 04 little-endian.
            code = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        }
        const char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
        // The braces build a string of two characters, which keeps a zero byte: "<" is 00 3C in
        // big-endian order.
        out += bigEndian ? std::string{high, low} : std::string{low, high};
        i += length;
    }
    return out;
}

// Parts in UTF-16 are read; those the engine does not change keep their bytes, one it
// rewrites is written in UTF-8. A DTD is found in them as in any other part.
TEST(ForeignWorkbooks, PartsInUtf16AreReadAndKeptUnlessRewritten) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        TempDir dir;
        const auto path = dir / "utf16.xlsx";
        auto parts = MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\"><v>5</v></c></row>"));
        SetPart(parts, "xl/workbook.xml",
                WorkbookXml("<sheets><sheet name=\"Тиражи\" sheetId=\"1\" r:id=\"rId1\"/>"
                            "</sheets>"));
        for (auto& [name, content] : parts)
            if (name == "[Content_Types].xml" || name == "xl/workbook.xml" ||
                name == "xl/_rels/workbook.xml.rels") {
                // The old declaration is cut off behind its ?> and one that names UTF-16 takes its
                // place, so that bytes and declaration agree.
                const size_t declarationEnd = content.find("?>") + 2;
                content = Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"yes\"?>" +
                                    content.substr(declarationEnd),
                                bigEndian);
            }
        WriteZip(path, parts);
        {
            auto book = Workbook::Open(path);
            ASSERT_EQ(book->SheetCount(), 1);
            EXPECT_EQ(book->Sheet(1).Name(), "Тиражи");
            book->Sheet(1).SetValue(2, 1, 6.0);
            book->Save();
        }
        auto saved = ReadZip(path);
        for (const auto& [name, content] : parts) {
            // The sheet is the one part that was changed; the others are compared byte for byte,
            // byte-order marks included.
            if (name != "xl/worksheets/sheet1.xml") {
                EXPECT_EQ(saved.at(name), content) << name;
            }
        }
        {
            auto book = Workbook::Open(path);
            EXPECT_EQ(book->Sheet(1).CellText(2, 1), "6");
            // A new sheet needs an entry in the list, a relationship and a content type, so the
            // three UTF-16 parts have to be rewritten now.
            book->AddSheetAtEnd().SetValue(1, 1, "новый");
            book->Save();
        }
        ExpectEveryPartWellFormed(path);
        saved = ReadZip(path);
        // A backward search from position 0 can match at the start alone, so 0 means that the part
        // begins with this declaration.
        EXPECT_EQ(
            saved.at("[Content_Types].xml").rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0),
            0u)
            << saved.at("[Content_Types].xml");
        auto book = Workbook::Open(path);
        ASSERT_EQ(book->SheetCount(), 2);
        EXPECT_EQ(book->Sheet(1).Name(), "Тиражи");
        EXPECT_EQ(book->Sheet(2).CellText(1, 1), "новый");

        // The list still holds the package as it was first built. In UTF-16 a zero byte stands
        // beside each ASCII letter, so a plain byte search for <!DOCTYPE would miss this one.
        SetPart(parts, "xl/styles.xml",
                Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE x [<!ENTITY a \"b\">]>"
                      "<styleSheet/>",
                      bigEndian));
        WriteZip(path, parts);
        EXPECT_THAT([&] { Workbook::Open(path); },
                    ::testing::ThrowsMessage<Error>(::testing::HasSubstr("DTD")));
    }
}

TEST(ForeignWorkbooks, PrefixedPartsReadAndAppend) {
    TempDir dir;
    const auto path = dir / "prefixed.xlsx";
    WriteZip(path, PrefixedPackage());
    {
        auto book = Workbook::Open(path);
        Worksheet& sheet = book->Sheet(1);
        EXPECT_EQ(sheet.Name(), "Данные");
        EXPECT_EQ(sheet.CellText(1, 1), "№ тиража");
        EXPECT_EQ(sheet.CellText(1, 2), "Дата тиража");
        // The rectangle reads first row, first column, last row, last column, so the rows written
        // next start right below it.
        EXPECT_EQ(sheet.UsedRange(), (CellRect{1, 1, 2, 2}));
        WriteDrawRows(sheet, 3, 5);
        sheet.SetFontBold(CellRect::Cell(3, 1), true);
        book->AddSheetAtEnd().SetValue(1, 1, "второй");
        book->Save();
    }
    ExpectEveryPartWellFormed(path);
    const auto parts = ReadZip(path);
    // New elements have to carry the prefix that the part uses. A bare row would still be
    // well-formed, so the check above would not notice it.
    EXPECT_NE(parts.at("xl/worksheets/sheet1.xml").find("<x:row r=\"5\""), std::string::npos);
    EXPECT_NE(parts.at("xl/workbook.xml").find("<x:sheet name=\"Лист1\""), std::string::npos);
    EXPECT_NE(parts.at("[Content_Types].xml").find("<t:Override PartName=\"/xl/worksheets/sheet2"),
              std::string::npos);
    auto book = Workbook::Open(path);
    EXPECT_EQ(book->Sheet(1).CellText(2, 1), "1");
    // WriteDrawRows puts the row number into column 1, so row 5 holds 5.
    EXPECT_EQ(book->Sheet(1).CellValue(5, 1), CellValue(5.0));
    EXPECT_TRUE(book->Sheet(1).Format(3, 1).bold);
    EXPECT_EQ(book->Sheet(2).CellText(1, 1), "второй");
}

// The rows of another program's sheet are read by the row scanner while a second thread
// inflates them. A row far longer than any real one (a 3 MB inline string), rows around it and a
// few thousand after it, in a deflated part of many pieces: the long row is left to the parser,
// which goes on to the end, and everything reads back and saves as it was.
TEST(ForeignWorkbooks, ARowLongerThanTheScannerTakesIsReadByTheParser) {
    TempDir dir;
    const auto path = dir / "long-row.xlsx";
    const std::string longText(3u << 20, 'x');
    std::string rows;
    for (int row = 1; row <= 5000; ++row) {
        rows += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\"><v>" +
                std::to_string(row) + "</v></c>";
        // The long row stands third, so there are rows for the scanner before it and thousands
        // left for the parser after it.
        if (row == 3)
            rows += "<c r=\"B3\" t=\"inlineStr\"><is><t>" + longText + "</t></is></c>";
        rows += "</row>";
    }
    WriteZip(path, MinimalPackage(SheetXml(rows)));
    {
        auto book = Workbook::Open(path);
        Worksheet& sheet = book->Sheet(1);
        // Column 2 is in use through B3 alone, so this range shows both that the long row was
        // counted and that the reading went on to row 5000.
        EXPECT_EQ(sheet.UsedRange(), (CellRect{1, 1, 5000, 2}));
        EXPECT_EQ(sheet.CellText(3, 2), longText);
        EXPECT_EQ(sheet.CellText(4999, 1), "4999");
        sheet.SetValue(5001, 1, 5001.0);
        book->Save();
    }
    ExpectEveryPartWellFormed(path);
    auto book = Workbook::Open(path);
    EXPECT_EQ(book->Sheet(1).CellText(3, 2), longText);
    // Row 5000 is the last of the old rows and 5001 the one appended, so a loss where they meet
    // would show.
    EXPECT_EQ(book->Sheet(1).CellText(5000, 1), "5000");
    EXPECT_EQ(book->Sheet(1).CellText(5001, 1), "5001");
}

// A macro workbook with a VBA project, an Excel 4 macro sheet and a dialog sheet next to its
// worksheet: every sheet is listed, only the worksheet has cells, and the macro parts are kept
// byte for byte.
TEST(ForeignWorkbooks, MacroWorkbookPartsAreKept) {
    TempDir dir;
    const auto path = dir / "macros.xlsm";
    const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    const std::string ms = "http://schemas.microsoft.com/office/2006/relationships/";
    auto parts = MinimalPackage(SheetXml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    for (auto& [name, content] : parts) {
        if (name == "[Content_Types].xml") {
            const std::string plain =
                "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
            // The text has to be there: with npos from find, replace would throw.
            content.replace(content.find(plain), plain.size(),
                            "vnd.ms-excel.sheet.macroEnabled.main+xml");
            content.insert(content.find("<Default "),
                           "<Default Extension=\"bin\" "
                           "ContentType=\"application/vnd.ms-office.vbaProject\"/>");
        } else if (name == "xl/_rels/workbook.xml.rels") {
            content.insert(content.find("</Relationships>"),
                           "<Relationship Id=\"rId2\" Type=\"" + ms +
                               "xlMacrosheet\" Target=\"macrosheets/sheet1.xml\"/>"
                               "<Relationship Id=\"rId3\" Type=\"" +
                               ns +
                               "dialogsheet\" Target=\"dialogsheets/sheet1.xml\"/>"
                               "<Relationship Id=\"rId4\" Type=\"" +
                               ms + "vbaProject\" Target=\"vbaProject.bin\"/>");
        }
    }
    // The worksheet is listed second, so it is Sheet(2) below and the macro sheet is Sheet(1).
    SetPart(parts, "xl/workbook.xml",
            WorkbookXml("<sheets><sheet name=\"Макрос1\" sheetId=\"2\" r:id=\"rId2\"/>"
                        "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                        "<sheet name=\"Диалог1\" sheetId=\"3\" r:id=\"rId3\"/></sheets>"));
    // The root is in a Microsoft namespace but the rows are in the common one, so judged by its
    // rows alone the part would look like a worksheet.
    const std::string macroSheet =
        "<xm:macrosheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"><sheetData><row "
        "r=\"1\"><c r=\"A1\" t=\"str\"><f>RETURN()</f><v></v></c></row></sheetData>"
        "</xm:macrosheet>";
    const std::string dialogSheet =
        "<dialogsheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>";
    std::string vba("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // 31 is odd, so i * 31 % 256 goes through all 256 byte values before it repeats, zero and line
    // breaks included. Any treatment of the part as text would show.
    for (int i = 0; i < 4096; ++i)
        vba += static_cast<char>(i * 31 % 256);
    SetPart(parts, "xl/macrosheets/sheet1.xml", macroSheet);
    SetPart(parts, "xl/dialogsheets/sheet1.xml", dialogSheet);
    SetPart(parts, "xl/vbaProject.bin", vba);
    WriteZip(path, parts);
    const auto before = ReadZip(path);
    {
        auto book = Workbook::Open(path);
        ASSERT_EQ(book->SheetCount(), 3);
        EXPECT_EQ(book->Sheet(1).Name(), "Макрос1");
        // A1 of the macro sheet has a formula in the file, yet its text is empty here.
        EXPECT_EQ(book->Sheet(1).CellText(1, 1), "");
        EXPECT_EQ(book->Sheet(3).Name(), "Диалог1");
        EXPECT_EQ(book->Sheet(2).CellText(1, 1), "1");
        WriteDrawRows(book->Sheet(2), 2, 4);
        // The new sheet forces the list, the relationships and the content types to be rewritten
        // with the macro entries in them.
        book->AddSheetAtEnd();
        book->Save();
    }
    ExpectEveryPartWellFormed(path);
    const auto after = ReadZip(path);
    for (const char* kept : {"xl/vbaProject.bin", "xl/macrosheets/sheet1.xml",
                             "xl/dialogsheets/sheet1.xml", "_rels/.rels"})
        EXPECT_EQ(after.at(kept), before.at(kept)) << kept;
    EXPECT_NE(after.at("[Content_Types].xml").find("macroEnabled.main+xml"), std::string::npos);
    auto book = Workbook::Open(path);
    ASSERT_EQ(book->SheetCount(), 4);
    EXPECT_EQ(book->Sheet(2).CellValue(4, 1), CellValue(4.0));
}

} // namespace
} // namespace belvora::xlsx
