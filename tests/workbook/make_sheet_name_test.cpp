// Cleaning a requested sheet name into one the workbook accepts.
#include "workbook/excel_wrapper.h"

#include <gtest/gtest.h>
#include <string>

namespace belvora {
namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i)
        result += piece;
    return result;
}

struct NameCase {
    const char* what;
    std::string requested;
    std::string cleaned;
};

class MakeSheetNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MakeSheetNameTest, GivesLegalName) {
    EXPECT_EQ(MakeSheetName(GetParam().requested), GetParam().cleaned);
}

const std::string kSmile = "\xF0\x9F\x98\x80"; // outside the BMP: two UTF-16 units

INSTANTIATE_TEST_SUITE_P(
    ExcelWrapper, MakeSheetNameTest,
    ::testing::Values(
        NameCase{"kept as it is", "Лист 1 (5x36)", "Лист 1 (5x36)"},
        NameCase{"quotes and stars deleted", "\"x'y*z\"", "xyz"},
        NameCase{"slashes and brackets replaced", "a/b\\c[d]e", "a-b-c(d)e"},
        NameCase{"question marks and colons deleted", "what? time: now", "what time now"},
        NameCase{"only forbidden characters", "?:*'\"", ""},
        NameCase{"cut to 31 Latin letters", Repeat("a", 40), Repeat("a", 31)},
        NameCase{"cut to 31 Cyrillic letters", Repeat("я", 40), Repeat("я", 31)},
        NameCase{"deleted characters do not count", Repeat("*", 10) + Repeat("a", 31) + "b",
                 Repeat("a", 31)},
        NameCase{"pair that would pass the limit is dropped whole", Repeat("a", 30) + kSmile,
                 Repeat("a", 30)},
        NameCase{"pair that fits the limit is kept", Repeat("a", 29) + kSmile + "b",
                 Repeat("a", 29) + kSmile},
        NameCase{"blank left by the cut is trimmed", Repeat("a", 30) + " b", Repeat("a", 30)},
        NameCase{"blanks and control characters trimmed", " \t\r\nИмя\x01 ", "Имя"},
        NameCase{"trimmed after cleaning", " [ ] ", "( )"},
        NameCase{"stray bytes count one each", Repeat("\xFF", 40), Repeat("\xFF", 31)}),
    [](const auto& test) {
        std::string name;
        for (char c : std::string(test.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

} // namespace
} // namespace belvora
