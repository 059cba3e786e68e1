// The engine's workbook semantics: sheets and their names, used range, displayed text, values,
// formats and column widths, before and after a save.
#include "support/errors.h"
#include "temp_dir.h"
#include "workbook/xlsx/styles.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "xlsx_test_support.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace belvora::xlsx {
namespace {

using belvora::testing::TempDir;
using namespace belvora::xlsx::testing;

// Fixture for the tests that save. Each one builds a book in memory, checks what the live object
// reports, then sends it through Reopen and checks the copy read from disk. A failure in the first
// check points at the in-memory model, and one in the second alone points at writing or parsing.
// The book under test stays open throughout, so both can be compared.
class WorkbookTest : public ::testing::Test {
protected:
    // Saves and opens the book again, so that every check also holds for what was written.
    std::unique_ptr<Workbook> Reopen(Workbook& book) {
        // One fixed name per fixture, so a second Reopen in the same test overwrites the file of
        // the first. Path checks in the tests rely on this name.
        const auto path = dir_ / "book.xlsx";
        book.SaveAs(path);
        return Workbook::Open(path);
    }
    TempDir dir_;
};

TEST_F(WorkbookTest, NewWorkbookHasOneUntouchedSheet) {
    auto book = Workbook::CreateNew();
    ASSERT_EQ(book->SheetCount(), 1);
    EXPECT_EQ(book->Sheet(1).Name(), "Лист1");
    // An untouched sheet reports A1 as its used range, not an empty rectangle. Callers therefore
    // can't tell an empty sheet from one with only A1 filled by the range alone.
    EXPECT_EQ(book->Sheet(1).UsedRange(), CellRect::Cell(1, 1));
    EXPECT_EQ(book->Sheet(1).CellText(1, 1), "");
    EXPECT_TRUE(book->Path().empty());
    // Save has nowhere to write until the book has a path, so it must throw instead of choosing a
    // name itself.
    EXPECT_THROW(book->Save(), Error);
    // Sheets are numbered from 1. With one sheet, 0 and 2 are the nearest numbers on either side
    // of the valid range.
    EXPECT_THROW(book->Sheet(0), Error);
    EXPECT_THROW(book->Sheet(2), Error);

    auto reopened = Reopen(*book);
    ASSERT_EQ(reopened->SheetCount(), 1);
    EXPECT_EQ(reopened->Sheet(1).Name(), "Лист1");
    EXPECT_EQ(reopened->Sheet(1).UsedRange(), CellRect::Cell(1, 1));
    EXPECT_EQ(reopened->Path(), dir_ / "book.xlsx");
}

TEST_F(WorkbookTest, NewSheetsTakeTheSmallestFreeRussianName) {
    auto book = Workbook::CreateNew();
    EXPECT_EQ(book->AddSheetAfter(1).Name(), "Лист2");
    // Renaming the first sheet frees "Лист1" while "Лист2" is still taken. The next new sheet must
    // therefore fill the gap and become "Лист1", and the one after it "Лист3". A counter that only
    // grows would fail here.
    book->Sheet(1).Rename("Данные");
    EXPECT_EQ(book->AddSheetAfter(2).Name(), "Лист1");
    // Inserting before sheet 1 shifts every other sheet up by one, so "Данные" is number 2 from
    // here on.
    EXPECT_EQ(book->AddSheetBefore(1).Name(), "Лист3");
    std::vector<std::string> names;
    for (int i = 1; i <= book->SheetCount(); ++i)
        names.push_back(book->Sheet(i).Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Лист3", "Данные", "Лист2", "Лист1"}));

    // The value marks the "Данные" sheet. Names alone would still match after a reload that
    // attached the sheet contents in the wrong order; finding 42 on sheet 2 rules that out for
    // this sheet.
    book->Sheet(2).SetValue(1, 1, 42.0);
    auto reopened = Reopen(*book);
    ASSERT_EQ(reopened->SheetCount(), 4);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(reopened->Sheet(i).Name(), names[static_cast<size_t>(i - 1)]);
    EXPECT_EQ(reopened->Sheet(2).CellText(1, 1), "42");
}

TEST_F(WorkbookTest, SheetNamesFollowExcelsRules) {
    struct Case {
        std::string name;
        bool accepted;
    };
    // The length limit is 31 UTF-16 units, neither bytes nor code points: the emoji takes two
    // units, so with 30 letters it reaches 32 and is refused. An apostrophe is refused only at
    // either end of the name, and "History" is reserved in any case.
    const Case cases[] = {
        {"", false},
        {std::string(32, 'a'), false},
        {std::string(31, 'a'), true},
        {"Ж" + std::string(30, 'x'), true},  // 31 characters, more bytes
        {"😀" + std::string(30, 'x'), false}, // 32 UTF-16 units
        {"a[b", false},
        {"a]b", false},
        {"a:b", false},
        {"a*b", false},
        {"a?b", false},
        {"a/b", false},
        {"a\\b", false},
        {"'ab", false},
        {"ab'", false},
        {"a'b", true},
        {"History", false},
        {"HISTORY", false},
        {"ЛИСТ1", false}, // taken ignoring case, Cyrillic too
        {"лист1", false},
        {"ДАННЫЕ", true}, // this sheet itself, other case
        {"Гослото «5 из 36»", true},
    };
    for (const auto& c : cases) {
        auto book = Workbook::CreateNew();
        // The order matters. Renaming first frees "Лист1", so the sheet added next takes it. Sheet
        // 1 is then "Данные" and sheet 2 "Лист1", which makes "лист1" clash with another sheet and
        // "ДАННЫЕ" only with the sheet's own name.
        book->Sheet(1).Rename("Данные");
        book->AddSheetAfter(1);
        if (c.accepted) {
            EXPECT_NO_THROW(book->Sheet(1).Rename(c.name)) << c.name;
            // An accepted name is kept exactly as given, so renaming "Данные" to "ДАННЫЕ" must
            // change the stored case and not be skipped as the same name.
            EXPECT_EQ(book->Sheet(1).Name(), c.name);
        } else {
            EXPECT_THROW(book->Sheet(1).Rename(c.name), Error) << c.name;
            // A refused rename must leave the old name in place.
            EXPECT_EQ(book->Sheet(1).Name(), "Данные");
        }
    }
}

TEST_F(WorkbookTest, UsedRangeIsTheBoxOfValuesAndDirectFormats) {
    struct Case {
        const char* what;
        std::function<void(Worksheet&)> act;
        CellRect expected;
    };
    // Rectangles are written as first row, first column, last row, last column. The box starts at
    // the first used cell, not at A1, so a single value in the far corner gives a one-cell range.
    // Formatting whole columns sets a column style and must not stretch the range, which stays at
    // A1.
    const Case cases[] = {
        {"one value in B5", [](Worksheet& s) { s.SetValue(5, 2, 7.0); }, {5, 2, 5, 2}},
        {"two values",
         [](Worksheet& s) {
             // The box also covers the empty cells between the two values: A1 and C3 give rows 1
             // to 3 and columns 1 to 3.
             s.SetValue(1, 1, 1.0);
             s.SetValue(3, 3, std::string("x"));
         },
         {1, 1, 3, 3}},
        {"format only",
         [](Worksheet& s) { s.SetFontBold(CellRect::Cell(4, 4), true); },
         {4, 4, 4, 4}},
        {"value cleared again",
         [](Worksheet& s) {
             s.SetValue(2, 2, 5.0);
             // Writing empty text clears the cell. With no value and no format left, B2 must drop
             // out of the range, which falls back to A1.
             s.SetValue(2, 2, std::string());
         },
         {1, 1, 1, 1}},
        {"cleared but formatted",
         [](Worksheet& s) {
             s.SetValue(2, 2, 5.0);
             // The italic format keeps B2 in the range after its value is gone. The clearing here
             // uses an empty CellValue where the case above uses empty text, so both ways of
             // clearing are covered.
             s.SetFontItalic(CellRect::Cell(2, 2), true);
             s.SetValue(2, 2, CellValue{});
         },
         {2, 2, 2, 2}},
        {"whole column formatted",
         [](Worksheet& s) { s.SetFontSize(CellRect::Columns(3, 5), 10); },
         {1, 1, 1, 1}},
        {"far corner",
         [](Worksheet& s) { s.SetValue(kMaxRows, kMaxColumns, 1.0); },
         {kMaxRows, kMaxColumns, kMaxRows, kMaxColumns}},
    };
    for (const auto& c : cases) {
        auto book = Workbook::CreateNew();
        c.act(book->Sheet(1));
        EXPECT_EQ(book->Sheet(1).UsedRange(), c.expected) << c.what;
        // The saved book must give the same box, so a cell holding only a format has to be written
        // to the file as well.
        EXPECT_EQ(Reopen(*book)->Sheet(1).UsedRange(), c.expected) << c.what << " (saved)";
    }
}

TEST_F(WorkbookTest, CellTextShowsValuesAsDisplayed) {
    struct Case {
        CellValue value;
        const char* numberFormat; // nullptr: General
        const char* expected;
    };
    // Text is shown with a decimal comma. General shows up to 11 integer digits in full:
    // 99999999999 has 11, while 100000000000 has 12 and turns to "1E+11". The mantissa is rounded
    // to five decimals, so 123456789012 becomes "1,23457E+11". A date is a day count, and 43831
    // has no fraction, so its time reads "0:00".
    const Case cases[] = {
        {12.0, nullptr, "12"},
        {99999999999.0, nullptr, "99999999999"},
        {100000000000.0, nullptr, "1E+11"},
        {123456789012.0, nullptr, "1,23457E+11"},
        {2.5, nullptr, "2,5"},
        {43831.0, "dd.mm.yyyy", "01.01.2020"},
        {43831.0, "h:mm", "0:00"},
        {std::string("Дата тиража"), nullptr, "Дата тиража"},
        {std::string("007"), "@", "007"},
        {7300.0, "@", "7300"},
        {CellValue{}, nullptr, ""},
    };
    for (const auto& c : cases) {
        auto book = Workbook::CreateNew();
        Worksheet& sheet = book->Sheet(1);
        // Without a format the call is skipped entirely, so the cell is tested with no direct
        // format at all.
        if (c.numberFormat != nullptr)
            sheet.SetNumberFormat(CellRect::Cell(2, 3), c.numberFormat);
        sheet.SetValue(2, 3, c.value);
        EXPECT_EQ(sheet.CellText(2, 3), c.expected);
        auto reopened = Reopen(*book);
        EXPECT_EQ(reopened->Sheet(1).CellText(2, 3), c.expected) << "(saved)";
        // The format changes only the display. A formatted date is still the number 43831, "007"
        // is still text, and 7300 under "@" is still a number after reloading.
        EXPECT_EQ(reopened->Sheet(1).CellValue(2, 3), c.value);
    }
}

TEST_F(WorkbookTest, EmptyTextLeavesTheCellWithoutValueButKeepsItsFormat) {
    auto book = Workbook::CreateNew();
    Worksheet& sheet = book->Sheet(1);
    sheet.SetValue(2, 2, 5.0);
    sheet.SetFontBold(CellRect::Cell(2, 2), true);
    sheet.SetValue(2, 2, std::string());
    // Empty text is not stored as a string of length zero: reading the cell back gives the same
    // empty value as a cell never written.
    EXPECT_EQ(sheet.CellValue(2, 2), CellValue{});
    EXPECT_EQ(sheet.CellText(2, 2), "");
    auto reopened = Reopen(*book);
    EXPECT_EQ(reopened->Sheet(1).CellValue(2, 2), CellValue{});
    // Clearing the value must not drop the cell from the file, or its bold format would be lost on
    // reload.
    EXPECT_TRUE(reopened->Sheet(1).Format(2, 2).bold);
}

TEST_F(WorkbookTest, SetValuesWritesARowInOneCallAndChecksItsShape) {
    auto book = Workbook::CreateNew();
    Worksheet& sheet = book->Sheet(1);
    const auto row = DrawRow(17);
    // Columns 3 to 26 make 24 cells, which is the length of a draw row: the number, the date and
    // 22 values.
    sheet.SetValues({2, 3, 2, 26}, row);
    for (int c = 0; c < 24; ++c)
        EXPECT_EQ(sheet.CellValue(2, 3 + c), row[static_cast<size_t>(c)]);
    EXPECT_THROW(sheet.SetValues({3, 3, 3, 26}, std::vector<CellValue>(23)), Error);
    EXPECT_THROW(sheet.SetValues({3, 3, 4, 26}, row), Error);
    // Row 0, and the first column and row past the sheet's limits, are refused. NaN is refused
    // too, even in a valid cell.
    EXPECT_THROW(sheet.SetValue(0, 1, 1.0), Error);
    EXPECT_THROW(sheet.SetValue(1, kMaxColumns + 1, 1.0), Error);
    EXPECT_THROW(sheet.SetValue(kMaxRows + 1, 1, 1.0), Error);
    EXPECT_THROW(sheet.SetValue(1, 1, std::nan("")), Error);
    // The range is still only the row written first. Had a refused call stored part of its values,
    // row 3 or cell A1 would have widened it.
    EXPECT_EQ(sheet.UsedRange(), (CellRect{2, 3, 2, 26}));
}

// One formatting scenario: act changes a rectangle and holds decides whether the format of one
// cell came out right. The same predicate runs on every cell of the rectangle, on the live sheet
// and on the reloaded one.
struct FormatCase {
    const char* what;
    std::function<void(Worksheet&, const CellRect&)> act;
    std::function<bool(const CellFormat&)> holds;
};

TEST_F(WorkbookTest, FormatsApplyToEveryCellAndSurviveSaving) {
    using namespace excel;
    const FormatCase cases[] = {
        {"number format", [](Worksheet& s, const CellRect& r) { s.SetNumberFormat(r, "0.00"); },
         [](const CellFormat& f) {
             return f.numberFormat == "0.00";
         }},
        {"text format", [](Worksheet& s, const CellRect& r) { s.SetNumberFormat(r, "@"); },
         [](const CellFormat& f) {
             return f.numberFormat == "@";
         }},
        {"font size", [](Worksheet& s, const CellRect& r) { s.SetFontSize(r, 8); },
         [](const CellFormat& f) {
             return f.fontSize == 8;
         }},
        {"bold", [](Worksheet& s, const CellRect& r) { s.SetFontBold(r, true); },
         [](const CellFormat& f) {
             // Bold and italic each check that the other flag stayed off, which catches two flags
             // being swapped or set together.
             return f.bold && !f.italic;
         }},
        {"italic", [](Worksheet& s, const CellRect& r) { s.SetFontItalic(r, true); },
         [](const CellFormat& f) {
             return f.italic && !f.bold;
         }},
        {"underline", [](Worksheet& s, const CellRect& r) { s.SetFontUnderline(r, true); },
         [](const CellFormat& f) {
             return f.underline;
         }},
        {"strike", [](Worksheet& s, const CellRect& r) { s.SetFontStrikethrough(r, true); },
         [](const CellFormat& f) {
             return f.strikethrough;
         }},
        {"bold off again",
         [](Worksheet& s, const CellRect& r) {
             s.SetFontBold(r, true);
             // Switching off must undo a flag set earlier, not merely leave an unset flag alone.
             s.SetFontBold(r, false);
         },
         [](const CellFormat& f) {
             return !f.bold;
         }},
        {"centre",
         [](Worksheet& s, const CellRect& r) {
             s.SetHorizontalAlignment(r, kAlignCenter);
             s.SetVerticalAlignment(r, kAlignCenter);
         },
         [](const CellFormat& f) {
             return f.horizontalAlignment == kAlignCenter && f.verticalAlignment == kAlignCenter;
         }},
        {"right and top",
         [](Worksheet& s, const CellRect& r) {
             s.SetHorizontalAlignment(r, kAlignRight);
             s.SetVerticalAlignment(r, kAlignTop);
         },
         [](const CellFormat& f) {
             return f.horizontalAlignment == kAlignRight && f.verticalAlignment == kAlignTop;
         }},
        {"left then general",
         [](Worksheet& s, const CellRect& r) {
             s.SetHorizontalAlignment(r, kAlignLeft);
             s.SetHorizontalAlignment(r, kAlignGeneral);
         },
         [](const CellFormat& f) {
             return f.horizontalAlignment == kAlignGeneral;
         }},
        {"wrap", [](Worksheet& s, const CellRect& r) { s.SetWrapText(r, true); },
         [](const CellFormat& f) {
             return f.wrapText;
         }},
        // The pipeline's header borders: line style 9 and weight 3 are not Excel constants.
        {"header borders",
         [](Worksheet& s, const CellRect& r) {
             // The style value 9 must read back as a continuous line and the weight 3 as medium,
             // on all four edges of every cell, inner edges included.
             s.SetBorderLineStyle(r, 9);
             s.SetBorderWeight(r, 3);
             s.SetBorderColorIndex(r, kColorIndexAutomatic);
         },
         [](const CellFormat& f) {
             const BorderEdge medium{kContinuous, kMedium, kColorIndexAutomatic};
             return f.left == medium && f.right == medium && f.top == medium && f.bottom == medium;
         }},
        {"row borders",
         [](Worksheet& s, const CellRect& r) {
             s.SetBorderLineStyle(r, 9);
             // No colour is set in this case, so the edge must come back with the automatic colour
             // on its own. Weight 2 reads back as thin.
             s.SetBorderWeight(r, 2);
         },
         [](const CellFormat& f) {
             return f.left == BorderEdge{kContinuous, kThin, kColorIndexAutomatic} &&
                    f.bottom == f.left;
         }},
        {"dashed red",
         [](Worksheet& s, const CellRect& r) {
             s.SetBorderLineStyle(r, kDash);
             s.SetBorderWeight(r, kMedium);
             s.SetBorderColorIndex(r, 3);
         },
         [](const CellFormat& f) {
             return f.top == BorderEdge{kDash, kMedium, 3};
         }},
        {"borders removed",
         [](Worksheet& s, const CellRect& r) {
             s.SetBorderWeight(r, kThick);
             // The line style is set to none last and must win over the thick weight set before
             // it.
             s.SetBorderLineStyle(r, kLineStyleNone);
         },
         [](const CellFormat& f) {
             return f.left.lineStyle == kLineStyleNone;
         }},
    };
    // B2 to D3, six cells. Only B2 gets a value below, so the other five exist only through their
    // format and test that such cells are saved.
    const CellRect rect{2, 2, 3, 4};
    for (const auto& c : cases) {
        auto book = Workbook::CreateNew();
        Worksheet& sheet = book->Sheet(1);
        sheet.SetValue(2, 2, 1.0);
        c.act(sheet, rect);
        auto reopened = Reopen(*book);
        for (int r = rect.firstRow; r <= rect.lastRow; ++r)
            for (int col = rect.firstColumn; col <= rect.lastColumn; ++col) {
                EXPECT_TRUE(c.holds(sheet.Format(r, col))) << c.what << " " << r << "," << col;
                EXPECT_TRUE(c.holds(reopened->Sheet(1).Format(r, col)))
                    << c.what << " (saved) " << r << "," << col;
            }
        // Formatting must leave the value in B2 alone.
        EXPECT_EQ(reopened->Sheet(1).CellValue(2, 2), CellValue{1.0}) << c.what;
        // A1 touches the rectangle only at a corner. It must still have the defaults, including
        // size 11, which would break if a shared style record were edited in place instead of a
        // new one being used.
        const CellFormat outside = reopened->Sheet(1).Format(1, 1);
        EXPECT_TRUE(outside.numberFormat == "General" && outside.fontSize == 11 && !outside.bold &&
                    !outside.italic && !outside.underline && !outside.strikethrough &&
                    outside.horizontalAlignment == excel::kAlignGeneral && !outside.wrapText &&
                    outside.left.lineStyle == excel::kLineStyleNone)
            << c.what << " leaked outside the rectangle";
    }
}

TEST_F(WorkbookTest, RefusesValuesExcelRefuses) {
    auto book = Workbook::CreateNew();
    Worksheet& sheet = book->Sheet(1);
    const CellRect cell = CellRect::Cell(1, 1);
    EXPECT_THROW(sheet.SetHorizontalAlignment(cell, 12345), Error);
    // Left is a valid horizontal alignment but has no meaning vertically, so each axis needs its
    // own list of accepted values.
    EXPECT_THROW(sheet.SetVerticalAlignment(cell, excel::kAlignLeft), Error);
    // Excel accepts font sizes from 1 to 409, colour indexes up to 56 and column widths from 0 to
    // 255. The values here lie just outside those limits.
    EXPECT_THROW(sheet.SetFontSize(cell, 0), Error);
    EXPECT_THROW(sheet.SetFontSize(cell, 410), Error);
    EXPECT_THROW(sheet.SetBorderColorIndex(cell, 57), Error);
    EXPECT_THROW(sheet.SetColumnWidth(1, 1, 255.5), Error);
    EXPECT_THROW(sheet.SetColumnWidth(1, 1, -1), Error);
    EXPECT_THROW(sheet.SetColumnWidth(1, 1, std::nan("")), Error);
    // The first row, 3, is greater than the last row, 2. Such a rectangle is an error and is not
    // quietly swapped round.
    EXPECT_THROW(sheet.SetFontBold({3, 3, 2, 3}, true), Error);
    // A refused operation changes nothing.
    EXPECT_EQ(sheet.UsedRange(), CellRect::Cell(1, 1));
    EXPECT_EQ(sheet.ColumnWidth(1), 8.43);
}

TEST_F(WorkbookTest, ColumnWidthsUseExcelsCharacterMeasure) {
    const double widths[] = {2.14, 5, 7, 20, 8.43, 255, 0};
    auto book = Workbook::CreateNew();
    Worksheet& sheet = book->Sheet(1);
    // Width i goes to column i + 2, so the seven widths fill columns 2 to 8. Column 1 and column
    // 100 stay untouched and must report the default 8.43.
    for (size_t i = 0; i < std::size(widths); ++i)
        sheet.SetColumnWidth(static_cast<int>(i) + 2, static_cast<int>(i) + 2, widths[i]);
    auto reopened = Reopen(*book);
    for (size_t i = 0; i < std::size(widths); ++i) {
        EXPECT_DOUBLE_EQ(sheet.ColumnWidth(static_cast<int>(i) + 2), widths[i]);
        // The comparison allows only a few units in the last place, so 2.14 must survive the file
        // without visible rounding. The limits 0 and 255 are included.
        EXPECT_DOUBLE_EQ(reopened->Sheet(1).ColumnWidth(static_cast<int>(i) + 2), widths[i]);
    }
    EXPECT_DOUBLE_EQ(reopened->Sheet(1).ColumnWidth(1), 8.43);
    EXPECT_DOUBLE_EQ(reopened->Sheet(1).ColumnWidth(100), 8.43);
}

TEST_F(WorkbookTest, ColumnStyleReachesExistingAndLaterCells) {
    auto book = Workbook::CreateNew();
    Worksheet& sheet = book->Sheet(1);
    sheet.SetValue(3, 2, 1.0); // exists before the column is formatted
    sheet.SetValue(3, 4, 1.0); // another column
    // The three format calls below act on the same column one after another, and each must keep
    // what the earlier ones set. The checks at the end need size, number format and alignment
    // together.
    const CellRect column = CellRect::Columns(2, 2);
    sheet.SetFontSize(column, 10);
    sheet.SetNumberFormat(column, "@");
    sheet.SetHorizontalAlignment(column, excel::kAlignCenter);
    sheet.SetColumnWidth(2, 2, 7);
    sheet.SetValue(9, 2, 5.0); // written after
    auto reopened = Reopen(*book);
    for (Worksheet* s : {&sheet, &reopened->Sheet(1)}) {
        // Row 3 had a cell before the column was formatted, row 9 got one afterwards, and row 100
        // never had one. All three must report the column's format.
        for (int row : {3, 9, 100}) {
            const CellFormat f = s->Format(row, 2);
            EXPECT_EQ(f.fontSize, 10) << row;
            EXPECT_EQ(f.numberFormat, "@") << row;
            EXPECT_EQ(f.horizontalAlignment, excel::kAlignCenter) << row;
        }
        EXPECT_EQ(s->ColumnFormat(2).fontSize, 10);
        // D3 lies in the same row but outside the column, so it keeps the default size.
        EXPECT_EQ(s->Format(3, 4).fontSize, 11);
        EXPECT_DOUBLE_EQ(s->ColumnWidth(2), 7);
        EXPECT_EQ(s->CellText(9, 2), "5");
    }
}

TEST(StyleSheetTest, IdenticalFormatsReuseOneRecordAlsoAfterReloading) {
    StyleSheet styles(StyleSheet::DefaultXml(), "xl/styles.xml");
    StyleOp bold;
    // The kind selects which field of the operation carries the setting: value for bold, size for
    // the font size.
    bold.kind = StyleOp::kBold;
    bold.value = 1;
    StyleOp size;
    size.kind = StyleOp::kFontSize;
    size.size = 8;
    // Apply takes a format's index and returns the index of the format with the change added. The
    // chain goes from 0 to bold, then to bold at size 8. Repeating it must find the same records
    // and end at the same index.
    const int a = styles.Apply(styles.Apply(0, bold), size);
    const int b = styles.Apply(styles.Apply(0, bold), size);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, 0);

    StyleSheet reloaded(styles.Serialize(), "xl/styles.xml");
    EXPECT_EQ(reloaded.Apply(reloaded.Apply(0, bold), size), a);
    // Checked after the two Apply calls on purpose. Both the bold step and the final format must
    // be found among the loaded records; if either were added again, the sheet would count as
    // changed.
    EXPECT_FALSE(reloaded.Changed());
    EXPECT_TRUE(reloaded.Describe(a).bold);
    EXPECT_EQ(reloaded.Describe(a).fontSize, 8);
}

} // namespace
} // namespace belvora::xlsx
