// The wrapper over the native engine's automation server: real workbooks in a temporary folder,
// read back with the engine itself.
#include "settings_override.h"
#include "support/atomic_file.h"
#include "temp_dir.h"
#include "workbook/excel_wrapper.h"
#include "workbook/native_server.h"
#include "workbook/prog_id_registry.h"
#include "workbook/texts.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/zip_package.h"

#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace belvora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NativeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        processSettings.ExcelProgId(std::nullopt);
        processSettings.ReportReceiver([this](std::exception_ptr error, const std::string& text) {
            reports.push_back(text + " | " + ExceptionMessage(error));
        });
    }
    void TearDown() override { ExcelApp.Clear(); }

    static std::shared_ptr<NativeApplication> Native() {
        return std::dynamic_pointer_cast<NativeApplication>(ExcelApp.Shared());
    }

    std::string PathOf(const std::string& name) const { return (dir / name).string(); }

    // A new workbook saved with one sheet holding the given texts.
    void MakeFile(const std::string& name,
                  const std::vector<std::pair<xlsx::CellRect, std::string>>& cells) {
        auto book = xlsx::Workbook::CreateNew();
        for (const auto& [at, text] : cells)
            book->Sheet(1).SetValue(at.firstRow, at.firstColumn, text);
        book->SaveAs(dir / name);
    }

    testing::TempDir dir;
    std::vector<std::string> reports;
    testing::SettingsOverride processSettings; // after reports: its receiver writes there
};

TEST_F(NativeServerTest, AbsentSettingConnectsToNativeEngine) {
    ASSERT_TRUE(ConnectExcel());
    auto first = Native();
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->Visible());
    EXPECT_FALSE(first->EnableEvents());

    ASSERT_TRUE(ConnectExcel());
    auto second = Native();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->Visible());
    EXPECT_TRUE(first->EnableEvents());
    EXPECT_FALSE(first->HasQuit());
    EXPECT_FALSE(second->Visible());
    EXPECT_FALSE(second->EnableEvents());

    QuitExcel();
    EXPECT_TRUE(second->HasQuit());
    EXPECT_FALSE(first->HasQuit());
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(NativeServerTest, WorkbookWrittenLikeTheDownloadIsReadBack) {
    const std::string file = PathOf("Тиражи.xlsx");
    AutoRef<IWorkbook> book;
    CreateWorkbook(book);
    AutoRef<IWorksheet> sheet;
    OpenSheet(book, "5x36", true, sheet);
    ASSERT_FALSE(sheet.Empty());
    ASSERT_TRUE(IsSheetEmpty(sheet));

    const char* headers[] = {"№ тиража", "Дата тиража", "1", "2"};
    const double widths[] = {7, 20, 2.14, 300};
    for (int i = 0; i < 4; ++i)
        FormatColumn(sheet->Columns(2 + i), kXlCenter, kXlCenter, widths[i], 10, "@");
    for (int i = 0; i < 4; ++i)
        WriteCell(sheet->Cells(1, 2 + i), headers[i], 8, 0, kBorderWeightHeader, kXlCenter,
                  kXlCenter, true, "@");
    WriteRange(sheet, 2, 2, 2, 5, VariantArray::Row({1, "01.02.2024", 5, ""}), kBorderWeightData);
    WriteRange(sheet, 3, 3, 2, 5, VariantArray::Row({2, "08.02.2024", 36, 12}), kBorderWeightData);
    book->SaveAs(file);
    book.Clear();
    sheet.Clear();
    QuitExcel();
    EXPECT_THAT(reports, IsEmpty());

    // The same file through the wrapper again, as the next download finds it.
    OpenWorkbook(file, book);
    ASSERT_FALSE(book.Empty());
    OpenSheet(book, "5X36", false, sheet);
    ASSERT_FALSE(sheet.Empty());
    EXPECT_FALSE(IsSheetEmpty(sheet));
    EXPECT_EQ(sheet->UsedRange()->Rows()->Count(), 3);
    EXPECT_EQ(sheet->UsedRange()->Columns()->Count(), 4);
    EXPECT_EQ(sheet->Cells(3, 2)->Text(), "2");
    EXPECT_EQ(sheet->Cells(3, 3)->Text(), "08.02.2024");
    EXPECT_EQ(sheet->Cells(2, 5)->Text(), "");
    WriteRange(sheet, 4, 4, 2, 5, VariantArray::Row({3, "15.02.2024", 7, 8}), kBorderWeightData);
    book->Save();
    QuitExcel();

    auto stored = xlsx::Workbook::Open(file);
    ASSERT_EQ(stored->SheetCount(), 1);
    const auto& s = stored->Sheet(1);
    EXPECT_EQ(s.Name(), "5x36");
    EXPECT_EQ(s.UsedRange(), (xlsx::CellRect{1, 2, 4, 5}));
    EXPECT_EQ(s.CellText(1, 2), "№ тиража");
    EXPECT_EQ(s.CellValue(2, 2), xlsx::CellValue(1.0));
    EXPECT_EQ(s.CellValue(2, 3), xlsx::CellValue(std::string("01.02.2024")));
    EXPECT_EQ(s.CellValue(2, 5), xlsx::CellValue());
    EXPECT_EQ(s.CellValue(4, 5), xlsx::CellValue(8.0));

    EXPECT_DOUBLE_EQ(s.ColumnWidth(4), 2.14);
    EXPECT_DOUBLE_EQ(s.ColumnWidth(5), 255);
    const auto column = s.ColumnFormat(3);
    EXPECT_EQ(column.numberFormat, "@");
    EXPECT_EQ(column.fontSize, 10);
    EXPECT_EQ(column.horizontalAlignment, xlsx::excel::kAlignCenter);

    const auto header = s.Format(1, 3);
    EXPECT_EQ(header.fontSize, 8);
    EXPECT_TRUE(header.wrapText);
    EXPECT_EQ(header.numberFormat, "@");
    EXPECT_EQ(header.verticalAlignment, xlsx::excel::kAlignCenter);
    EXPECT_EQ(header.top.weight, xlsx::excel::kMedium);
    EXPECT_NE(header.top.lineStyle, xlsx::excel::kLineStyleNone);

    // Data rows start from their column's style and get thin borders.
    const auto data = s.Format(4, 4);
    EXPECT_EQ(data.fontSize, 10);
    EXPECT_EQ(data.numberFormat, "@");
    EXPECT_EQ(data.bottom.weight, xlsx::excel::kThin);
    EXPECT_NE(data.bottom.lineStyle, xlsx::excel::kLineStyleNone);
}

TEST_F(NativeServerTest, EmptyNumberFormatLeavesTheCellFormatAlone) {
    AutoRef<IWorkbook> book;
    CreateWorkbook(book);
    AutoRef<IWorksheet> sheet = book->Sheets(1);
    WriteCell(sheet->Cells(2, 2), "1", 11, fsBold, 0, 1, -4107, false, "0.00");
    WriteCell(sheet->Cells(2, 2), "2", 11, fsItalic, 0, 1, -4107, false, "");
    book->SaveAs(PathOf("f.xlsx"));
    QuitExcel();

    auto stored = xlsx::Workbook::Open(dir / "f.xlsx");
    const auto format = stored->Sheet(1).Format(2, 2);
    EXPECT_EQ(format.numberFormat, "0.00");
    EXPECT_FALSE(format.bold);
    EXPECT_TRUE(format.italic);
    EXPECT_EQ(stored->Sheet(1).CellValue(2, 2), xlsx::CellValue(std::string("2")));
}

// One value anywhere is the user's data, wherever the used range begins.
TEST_F(NativeServerTest, SheetIsEmptyOnlyWithoutValues) {
    struct Case {
        const char* file;
        std::vector<std::pair<xlsx::CellRect, std::string>> cells;
        bool empty;
    } cases[] = {
        {"untouched.xlsx", {}, true},
        {"b5.xlsx", {{xlsx::CellRect::Cell(5, 2), "17"}}, false},
        {"a1.xlsx", {{xlsx::CellRect::Cell(1, 1), "17"}}, false},
        {"two.xlsx", {{xlsx::CellRect::Cell(5, 2), "1"}, {xlsx::CellRect::Cell(5, 3), "2"}}, false},
    };
    for (const auto& c : cases) {
        MakeFile(c.file, c.cells);
        AutoRef<IWorkbook> book;
        OpenWorkbook(PathOf(c.file), book);
        ASSERT_FALSE(book.Empty()) << c.file;
        EXPECT_EQ(IsSheetEmpty(book->Sheets(1)), c.empty) << c.file;
    }
    EXPECT_THAT(reports, IsEmpty());
}

TEST_F(NativeServerTest, SheetsAreFoundReusedOrAddedAfterTheLast) {
    MakeFile("full.xlsx", {{xlsx::CellRect::Cell(1, 1), "x"}});
    AutoRef<IWorkbook> book;
    OpenWorkbook(PathOf("full.xlsx"), book);
    AutoRef<IWorksheet> sheet;
    OpenSheet(book, "Итоги/2024", true, sheet);
    ASSERT_FALSE(sheet.Empty());
    WriteCell(sheet->Cells(1, 1), "y", 10, 0, 0, 1, -4107, false, "");
    OpenSheet(book, "Data", true, sheet);
    ASSERT_FALSE(sheet.Empty());
    OpenSheet(book, "ИТОГИ-2024", false, sheet); // Cyrillic case differs
    EXPECT_TRUE(sheet.Empty());
    OpenSheet(book, "DATA", false, sheet);
    EXPECT_FALSE(sheet.Empty());

    std::vector<std::string> names;
    for (int i = 1; i <= book->Sheets()->Count(); ++i)
        names.push_back(book->Sheets(i)->Name());
    EXPECT_THAT(names, ElementsAre("Лист1", "Итоги-2024", "Data"));
    EXPECT_THAT(reports, ElementsAre("Ошибка открытия листа \"ИТОГИ-2024\"! | Лист "
                                     "\"ИТОГИ-2024\" не найден!"));
}

TEST_F(NativeServerTest, UnreadableFileGivesEmptyBookAndStaysUntouched) {
    const std::string legacy = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 legacy workbook";
    WriteFileAtomically(dir / "old.xls", legacy);
    for (const std::string name : {"old.xls", "missing.xlsx"}) {
        reports.clear();
        AutoRef<IWorkbook> book;
        OpenWorkbook(PathOf(name), book);
        EXPECT_TRUE(book.Empty()) << name;
        ASSERT_EQ(reports.size(), 1u) << name;
        EXPECT_EQ(reports[0].rfind("Ошибка чтения книги из файла \"" + PathOf(name) + "\"! | ", 0),
                  0u)
            << reports[0];
    }
    EXPECT_EQ(ReadWholeFile(dir / "old.xls"), legacy);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.xlsx"));
}

TEST_F(NativeServerTest, ReferencesOutlivingQuitFailCleanly) {
    AutoRef<IWorkbook> book;
    CreateWorkbook(book);
    AutoRef<IWorksheet> sheet = book->Sheets(1);
    AutoRef<IRange> cell = sheet->Cells(1, 1);
    QuitExcel();
    EXPECT_THROW(cell->SetValue(Variant("x")), Error);
    EXPECT_THROW(sheet->Name(), Error);
    EXPECT_THROW(book->Save(), Error);
    EXPECT_TRUE(IsSheetEmpty(nullptr));
}

TEST_F(NativeServerTest, ObjectsOfAnotherSheetOrServerAreRefused) {
    AutoRef<IWorkbook> book;
    CreateWorkbook(book);
    AutoRef<IWorksheet> first = book->Sheets(1);
    AutoRef<IWorksheet> second = book->Sheets()->Add(first);
    EXPECT_EQ(second->Name(), "Лист2");
    EXPECT_THROW(first->Range(first->Cells(1, 1), second->Cells(2, 2)), Error);

    AutoRef<IWorkbook> other;
    auto otherApp = CreateAutomationObject(kExcelProgId);
    other = otherApp->Workbooks()->Add();
    EXPECT_THROW(book->Sheets()->Add(other->Sheets(1)), Error);
    EXPECT_THROW(first->Cells(0, 1), Error);
    EXPECT_THROW(first->Columns(16385), Error);
    EXPECT_THROW(first->Range(first->Cells(1, 1), first->Cells(1, 2))
                     ->SetValue(VariantArray::Row({1, 2, 3})),
                 Error);
}

// A workbook as some programs write it when every sheet was removed: an empty sheet list.
void WriteWorkbookWithoutSheets(const std::filesystem::path& path) {
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::pair<std::string, std::string> parts[] = {
        {"[Content_Types].xml",
         decl + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" "
                "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
        {"_rels/.rels",
         decl + "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
                "</Relationships>"},
        {"xl/workbook.xml",
         decl + "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                "<sheets/></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         decl + "<Relationships "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"},
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    xlsx::ZipWriter writer(fd);
    for (const auto& [name, content] : parts) {
        writer.Begin({name, 0, xlsx::Crc32(content), content.size(), content.size(), 0, 33, {}});
        writer.Write(content);
        writer.End();
    }
    writer.Finish();
    ::close(fd);
}

TEST_F(NativeServerTest, AWorkbookWithoutSheetsGetsItsFirstSheet) {
    WriteWorkbookWithoutSheets(dir / "none.xlsx");
    AutoRef<IWorkbook> book;
    OpenWorkbook(PathOf("none.xlsx"), book);
    ASSERT_FALSE(book.Empty()) << (reports.empty() ? "" : reports[0]);
    EXPECT_EQ(book->Sheets()->Count(), 0);
    AutoRef<IWorksheet> sheet = book->Sheets()->Add();
    EXPECT_EQ(sheet->Name(), "Лист1");
    EXPECT_EQ(book->Sheets()->Count(), 1);
    sheet->Cells(1, 1)->SetValue(Variant("первый"));
    book->Save();
    auto reopened = xlsx::Workbook::Open(dir / "none.xlsx");
    ASSERT_EQ(reopened->SheetCount(), 1);
    EXPECT_EQ(reopened->Sheet(1).Name(), "Лист1");
    EXPECT_EQ(reopened->Sheet(1).CellText(1, 1), "первый");
    EXPECT_THAT(reports, IsEmpty());
}

} // namespace
} // namespace belvora
