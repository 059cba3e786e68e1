// A workbook written through the wrapper and the native engine, as read by openpyxl.
#include "external_tools.h"
#include "settings_override.h"
#include "temp_dir.h"
#include "workbook/excel_wrapper.h"

#include <cmath>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace belvora {
namespace {

// Builds one workbook through the wrapper with the native engine behind it, then compares an
// openpyxl script's description of the saved file with a fixed set of lines. Formatting goes on in
// two layers, whole columns first and cells afterwards, so the expected lines also show which
// column settings survive a cell write. The workbook has to be saved before the script runs,
// because the script reads it from disk. Lines are held in a set, so the order of the script's
// output does not matter.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.insert(line);
    return lines;
}

// The width attribute a column of that many characters gets in a workbook whose default font
// has 7-pixel digits.
std::string WidthLine(const std::string& column, double characters) {
    // The width is cut, not rounded, to 1/256 of a character after 5 pixels of padding are added:
    // 7 characters give 54 / 7 = 7.714..., cut to 1974 / 256 = 7.7109375 and printed as 7.7109.
    double stored = std::trunc((characters * 7 + 5) / 7 * 256) / 256;
    char text[64];
    std::snprintf(text, sizeof text, "Тиражи!%s width=%.4f", column.c_str(), stored);
    return text;
}

TEST(OpenpyxlCompat, ValuesFormatsFontsBordersAndWidthsReadBack) {
    if (!testing::HaveOpenpyxl())
        GTEST_SKIP() << "openpyxl (/usr/bin/python3) is not installed";
    testing::TempDir dir;
    const std::string file = (dir / "книга.xlsx").string();
    testing::SettingsOverride settings;
    settings.ExcelProgId(std::nullopt);

    AutoRef<IWorkbook> book;
    CreateWorkbook(book);
    AutoRef<IWorksheet> sheet;
    OpenSheet(book, "Тиражи", true, sheet);
    ASSERT_FALSE(sheet.Empty());
    FormatColumn(sheet->Columns(1), kXlCenter, kXlCenter, 7, 10, "@");
    FormatColumn(sheet->Columns(2), kXlCenter, kXlCenter, 20, 10, "@");
    FormatColumn(sheet->Columns(3), kXlCenter, kXlCenter, 2.14, 10, "@");
    // 300 is above the widest column expected in the file: the line for D below is computed from
    // 255.
    FormatColumn(sheet->Columns(4), kXlCenter, kXlCenter, 300, 10, "@");
    WriteCell(sheet->Cells(1, 1), "№ тиража", 8, 0, kBorderWeightHeader, kXlCenter, kXlCenter, true,
              "@");
    // The empty format leaves the column's "@" in place, which the expected line for B1 checks.
    // -4131 and -4160 must come back as left and top.
    WriteCell(sheet->Cells(1, 2), "Дата", 12, fsBold | fsItalic, 0, -4131, -4160, false, "");
    WriteCell(sheet->Cells(1, 3), "1", 9, fsUnderline | fsStrikeOut, 0, kXlCenter, kXlCenter, false,
              "@");
    // Rows 2 to 2, columns 1 to 4. The empty text in D2 must read back as no value, yet the cell
    // still carries its border and format.
    WriteRange(sheet, 2, 2, 1, 4, VariantArray::Row({7300, "01.02.2024", 5, ""}),
               kBorderWeightData);
    // F3 has no column format behind it. The format is written with an empty text first, and the
    // number that follows must keep 0.00.
    WriteCell(sheet->Cells(3, 6), "", 10, 0, 0, 1, -4107, false, "0.00");
    WriteRange(sheet, 3, 3, 6, 6, VariantArray::Row({2.5}), 0);
    book->SaveAs(file);
    QuitExcel();

    std::string out;
    std::string errors;
    ASSERT_EQ(testing::RunProgram({testing::kPython, BELVORA_OPENPYXL_READER, "describe", file},
                                  &out, &errors),
              0)
        << errors;
    const auto lines = Lines(out);
    const std::string text = " size=10 b=0 i=0 u=none s=0 h=center v=center wrap=0 ";
    const std::set<std::string> expected = {
        "sheets Тиражи",
        "Тиражи!A1 value='№ тиража' format=@ size=8 b=0 i=0 u=none s=0 h=center v=center "
        "wrap=1 border=medium,medium,medium,medium",
        "Тиражи!B1 value='Дата' format=@ size=12 b=1 i=1 u=none s=0 h=left v=top wrap=0 "
        "border=none,none,none,none",
        "Тиражи!C1 value='1' format=@ size=9 b=0 i=0 u=single s=1 h=center v=center wrap=0 "
        "border=none,none,none,none",
        "Тиражи!A2 value=7300 format=@" + text + "border=thin,thin,thin,thin",
        "Тиражи!B2 value='01.02.2024' format=@" + text + "border=thin,thin,thin,thin",
        "Тиражи!C2 value=5 format=@" + text + "border=thin,thin,thin,thin",
        "Тиражи!D2 value=None format=@" + text + "border=thin,thin,thin,thin",
        "Тиражи!F3 value=2.5 format=0.00 size=10 b=0 i=0 u=none s=0 h=general v=bottom wrap=0 "
        "border=none,none,none,none",
        WidthLine("A", 7),
        WidthLine("B", 20),
        WidthLine("C", 2.14),
        WidthLine("D", 255),
    };
    for (const auto& line : expected)
        EXPECT_EQ(lines.count(line), 1u) << "missing: " << line;
    // Together with the loop above this rules out extra lines, such as a cell that should not have
    // been stored.
    EXPECT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
}

} // namespace
} // namespace belvora
