// Byte-range replacements applied in one pass.
#include "support/text_edits.h"

#include <gtest/gtest.h>

namespace belvora {
namespace {

// Offsets and lengths count bytes of the original text, not of the text as earlier edits left it,
// so a list may come in any order. An edit is an offset, a length to remove and the replacement; a
// length of 0 inserts.
struct EditsCase {
    const char* name;
    std::vector<TextEdit> edits;
    const char* expected;
};

class ApplyTextEditsTest : public ::testing::TestWithParam<EditsCase> {};

// The shared input is 15 bytes long: the first tag fills bytes 0 to 2, the b element 3 to 6, the c
// element 7 to 10 and the closing tag 11 to 14. So {3, 4} replaces the whole b element, 11 is just
// before the closing tag, and 15 is a valid insertion point at the very end.
TEST_P(ApplyTextEditsTest, GivesTheEditedText) {
    EXPECT_EQ(ApplyTextEdits("<a><b/><c/></a>", GetParam().edits), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTextEditsTest,
    ::testing::Values(EditsCase{"None", {}, "<a><b/><c/></a>"},
                      EditsCase{"ReplacementAndInsertionGivenOutOfOrder",
                                {{11, 0, "<d/>"}, {3, 4, "<b x=\"1\"/>"}},
                                "<a><b x=\"1\"/><c/><d/></a>"},
                      // Many insertions at one place come out in the order given, whatever the sort
                      // algorithm would do with equal keys.
                      EditsCase{"InsertionsAtOnePlaceKeepTheirOrder",
                                {{3, 0, "1"}, {3, 0, "2"}, {0, 0, "<"}, {3, 0, "3"}, {3, 0, "4"},
                                 {3, 0, "5"}, {3, 0, "6"}, {3, 0, "7"}, {3, 0, "8"}, {3, 0, "9"},
                                 {3, 0, "A"}, {3, 0, "B"}, {3, 0, "C"}, {3, 0, "D"}, {3, 0, "E"},
                                 {3, 0, "F"}, {3, 0, "G"}, {3, 0, "H"}, {3, 0, "I"}, {3, 0, "J"}},
                                "<<a>123456789ABCDEFGHIJ<b/><c/></a>"},
                      EditsCase{"WholeTextReplaced", {{0, 15, "x"}}, "x"},
                      EditsCase{"AtTheEnd", {{15, 0, "!"}}, "<a><b/><c/></a>!"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace belvora
