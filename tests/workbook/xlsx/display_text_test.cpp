// Displayed texts of numbers, dates and cell texts as the engine renders and escapes them.
#include "workbook/xlsx/display_text.h"
#include "workbook/xlsx/text_util.h"

#include <gtest/gtest.h>

namespace belvora::xlsx {
namespace {

struct GeneralCase {
    double value;
    const char* expected;
};

TEST(GeneralText, ShowsNumbersAsExcelDoesInAStandardCell) {
    // Fractions are rounded to what fits in 11 characters: 1/3 keeps nine decimals after "0,", and
    // 12345678901.5 has no room for any and becomes 12345678902. Exponent forms keep up to six
    // significant digits, as in 1,23457E+11.
    const GeneralCase cases[] = {
        {0, "0"},
        {12, "12"},
        {-12, "-12"},
        {99999999999, "99999999999"}, // 11 digits still fit
        {100000000000, "1E+11"},      // 12 digits do not
        {123456789012, "1,23457E+11"},
        {1.5, "1,5"},
        {-1.5, "-1,5"},
        {0.1 + 0.2, "0,3"}, // binary noise is rounded away
        {1.0 / 3, "0,333333333"},
        {2.0 / 3, "0,666666667"},
        {1234567.891, "1234567,891"},
        {12345678901.5, "12345678902"},
        {0.0001, "0,0001"},
        {0.00001, "1E-05"},
        {0.0000123456, "1,23456E-05"},
        {1e100, "1E+100"},
        {7300, "7300"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralText(c.value), c.expected) << c.value;
}

struct FormatCase {
    double value;
    const char* code;
    // Selects the date system that counts from 1904, in which serial 0 is 01.01.1904.
    bool date1904;
    const char* expected;
};

TEST(FormatNumber, RendersDatesTimesAndNumericFormats) {
    // Times are rounded to the second before the date is split off: 43831.999999 lies about 0.09 s
    // before midnight and so shows the next day. In [h] whole days count as hours, so 1.25 gives
    // 24 + 6 = 30. A negative date has no text and fills with #.
    const FormatCase cases[] = {
        {43831, "dd.mm.yyyy", false, "01.01.2020"},
        {43831.5, "dd.mm.yyyy hh:mm", false, "01.01.2020 12:00"},
        {43831.999999, "dd.mm.yyyy hh:mm:ss", false, "02.01.2020 00:00:00"},
        {60, "dd.mm.yyyy", false, "29.02.1900"}, // the 1900 leap-year day Excel counts
        {61, "dd.mm.yyyy", false, "01.03.1900"},
        {1, "d/m/yy", false, "1/1/00"},
        {0.75, "h:mm:ss", false, "18:00:00"},
        {0.5, "h:mm AM/PM", false, "12:00 PM"},
        {1.25, "[h]:mm", false, "30:00"},
        {43831, "d mmm yyyy", false, "1 янв 2020"},
        {43831, "dddd", false, "среда"},
        {0, "dd.mm.yyyy", true, "01.01.1904"},
        {-1, "dd.mm.yyyy", false, "########"},
        {12, "0.00", false, "12,00"},
        {1234.5, "#,##0", false,
         "1\xC2\xA0"
         "235"},
        {1234.5678, "#,##0.00", false,
         "1\xC2\xA0"
         "234,57"},
        {0.5, "0%", false, "50%"},
        {-5, "0;(0)", false, "(5)"},
        {0, "0;-0;\"ноль\"", false, "ноль"},
        {12, "@", false, "12"},
        {12, "General", false, "12"},
        {3, "0\" шт.\"", false, "3 шт."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatNumber(c.value, c.code, c.date1904), c.expected)
            << c.value << " " << c.code;
}

TEST(FormatNumber, DateFormatsNeverShowAWholeNumber) {
    for (double serial : {1.0, 100.0, 43831.0, 2958465.0})
        for (const char* code : {"dd.mm.yyyy", "m/d/yyyy", "h:mm", "mmm-yy"})
            EXPECT_NE(FormatNumber(serial, code, false), GeneralText(serial)) << code;
}

TEST(CellTextEscapes, RoundTripEveryCharacterXmlCannotHold) {
    // The control-character sample passes its length of 8 and splits the literal, because the "c"
    // of "ctl" would otherwise be read as part of the hex escape.
    const std::string samples[] = {"plain",
                                   "tab\tand\nnewline",
                                   std::string("nul\x01"
                                               "ctl\x1f",
                                               8),
                                   "cr\rlf",
                                   "_x0041_ looks like an escape",
                                   "amp & < > \"",
                                   "кириллица"};
    for (const auto& text : samples) {
        std::string xml;
        AppendCellText(xml, text);
        // Carriage return is included because an XML parser turns a raw one into a line feed,
        // which would lose it on reading.
        EXPECT_EQ(xml.find_first_of(std::string("\x01\x1f\r", 3)), std::string::npos);
        // What an XML parser hands back for the escaped entities, then our own decoding.
        std::string parsed;
        // One pass with no second look: "&amp;lt;" becomes "&lt;" and stays so, as in a real
        // parser. Just these three entities are undone, so another one in the output would break
        // the comparison.
        for (size_t i = 0; i < xml.size();) {
            if (xml.compare(i, 5, "&amp;") == 0) {
                parsed += '&';
                i += 5;
            } else if (xml.compare(i, 4, "&lt;") == 0) {
                parsed += '<';
                i += 4;
            } else if (xml.compare(i, 4, "&gt;") == 0) {
                parsed += '>';
                i += 4;
            } else {
                parsed += xml[i++];
            }
        }
        EXPECT_EQ(DecodeCellText(parsed), text);
    }
}

TEST(CellAddresses, ParseAndFormatWithinTheSheet) {
    struct Case {
        const char* text;
        bool ok;
        int row, column;
    };
    // The limits are row 1048576 and column XFD, which is 24 * 676 + 6 * 26 + 4 = 16384. Dollar
    // signs are skipped, and a column without a row is accepted with row 0.
    const Case cases[] = {
        {"A1", true, 1, 1},    {"$B$12", true, 12, 2},    {"XFD1048576", true, 1048576, 16384},
        {"XFE1", false, 0, 0}, {"A1048577", false, 0, 0}, {"A0", false, 0, 0},
        {"1A", false, 0, 0},   {"", false, 0, 0},         {"AAAA1", false, 0, 0},
        {"C", true, 0, 3},
    };
    for (const auto& c : cases) {
        // Starts at a value no valid address yields, so an output left unset by a successful parse
        // is noticed.
        int row = -1, column = -1;
        EXPECT_EQ(ParseCellAddress(c.text, row, column), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(row, c.row) << c.text;
            EXPECT_EQ(column, c.column) << c.text;
        }
    }
    EXPECT_EQ(CellAddress(1048576, 16384), "XFD1048576");
    EXPECT_EQ(ColumnName(27), "AA");
}

TEST(SanitizeUtf8, ReplacesOnlyBrokenSequences) {
    EXPECT_EQ(SanitizeUtf8("Лист1"), "Лист1");
    // \xC3 opens a two-byte sequence that "b" cannot continue, so the lead byte alone is replaced
    // and "b" survives.
    EXPECT_EQ(SanitizeUtf8("a\xC3"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    // Each of the three bytes of the encoded surrogate gets its own replacement character.
    EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    // The emoji lies outside the basic plane and takes two UTF-16 units: 4 + 2 = 6.
    EXPECT_EQ(Utf16Length("Лист😀"), 6u);
    EXPECT_EQ(FoldCase("ЛИСТ Data Ёж"), "лист data ёж");
}

} // namespace
} // namespace belvora::xlsx
