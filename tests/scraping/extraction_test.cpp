// Marker extraction: trimming and unquoting, pair and segment cutting, nested blocks, errors.
#include "scraping/extraction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {
namespace {

using namespace std::string_literals;
using enum TMissingPairMode;

// The exact message of a missing end marker, written out here rather than built from the
// template, so that a fault in the filling shows.
std::string MissingPairMessage(std::string_view text, std::string_view start,
                               std::string_view end) {
    // The arguments go in as they are, with no shortening and no escaping. A test whose text is
    // longer than the quoting limit must therefore pass the expected excerpt, not the text itself.
    return "Не удалось найти пару идентификаторов \""s + std::string(start) + "\" - \"" +
           std::string(end) + "\" в тексте\r\r[" + std::string(text) + "]!";
}

// ---------------------------------------------------------------------------------------------
// TrimUnquote

struct TrimCase {
    // Becomes the last part of the generated test name, so it must be unique in its table and made
    // of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // A std::string and not a char pointer, because one row carries zero bytes, which a pointer
    // would cut short.
    std::string input;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failure would dump the raw bytes of the parameter.
void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.name;
}

class TrimUnquoteTest : public ::testing::TestWithParam<TrimCase> {};

// The comparison of two std::string values covers their length too, so a zero byte left at either
// end fails the row.
TEST_P(TrimUnquoteTest, Yields) {
    EXPECT_EQ(TrimUnquote(GetParam().input), GetParam().expected);
}

// Trimming comes first and takes bytes up to 0x20; 0x7f stays and shields the 0x0b before it from
// the trim at the end. Quotes are handled only when one stands at both ends: the outer two go, and
// each run of quotes inside loses one. So a run of one vanishes, two become one and three become
// two. A text that is a single quote has no pair and stays, and blanks found inside the quotes are
// kept, since nothing is trimmed afterwards.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimUnquoteTest,
    ::testing::Values(TrimCase{"DoubledQuoteBecomesOne", "  \"a\"\"b\"  ", "a\"b"},
                      TrimCase{"OpeningQuoteOnlyIsTrimmedOnly", " \t\"abc \r\n", "\"abc"},
                      TrimCase{"ClosingQuoteOnlyIsTrimmedOnly", "  abc\"  ", "abc\""},
                      TrimCase{"SingleQuoteUnchanged", " \" ", "\""},
                      TrimCase{"TwoQuotesBecomeEmpty", "\"\"", ""},
                      TrimCase{"LoneInnerQuoteDropped", "\"a\"b\"", "ab"},
                      TrimCase{"ThreeQuotesBecomeTwo", "\"a\"\"\"b\"", "a\"\"b"},
                      TrimCase{"QuoteRunAtInnerStartLosesFirst", "\"\"\"x\"", "\"x"},
                      TrimCase{"NoSecondTrimAfterUnquoting", "\" a \"", " a "},
                      TrimCase{"EveryControlByteTrimmed", "\x01\x1f\r\n\t x \x0b\x7f\x20",
                               "x \x0b\x7f"},
                      TrimCase{"ZeroBytesTrimmed", "\0\0a\0b\0"s, "a\0b"s},
                      // Bytes above 127 are letters of the page (Cyrillic, no-break space in
                      // Windows-1251), not blanks, whatever the signedness of char.
                      TrimCase{"HighBytesKept", " \xa0\xd0\xb0\xa0 ", "\xa0\xd0\xb0\xa0"},
                      TrimCase{"Empty", "", ""}, TrimCase{"OnlyBlanks", " \r\n\t ", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// ExtractBetween and CutBetween share the search; every case is run through both.

struct PairCase {
    const char* name;
    // The test takes views and raw pointers into this string, so it must stay unchanged while the
    // row runs.
    std::string text;
    std::string start;
    std::string end;
    // Decides what happens when the start marker is found and the end marker is not. With the
    // start missing, the rows expect an empty value and an untouched source under mpRaise as well
    // as mpToEnd.
    TMissingPairMode mode;
    // When set, the test does not read value and remaining, and the rows leave them empty.
    bool raises;
    std::string value;     // result of both operations (when no error)
    std::string remaining; // the source after CutBetween (when no error)
};
void PrintTo(const PairCase& c, std::ostream* os) {
    *os << c.name;
}

class PairTest : public ::testing::TestWithParam<PairCase> {};

// ExtractBetween reads the text and CutBetween also moves the front of the view it is given. For
// Basic, "x<b>1</b>y" gives "1" from both, and the cut leaves "y".
TEST_P(PairTest, ExtractAndCut) {
    const PairCase& c = GetParam();
    // CutBetween changes this view, not the string under it, so c.text stays available as the
    // reference for every check below.
    std::string_view source = c.text;
    if (c.raises) {
        const std::string message = MissingPairMessage(c.text, c.start, c.end);
        // ThrowsMessage compares the whole message and needs a callable, hence the lambda.
        EXPECT_THAT([&] { ExtractBetween(c.text, c.start, c.end, c.mode); },
                    ::testing::ThrowsMessage<ExtractionError>(message));
        // EXPECT_THROW with Error also accepts types derived from it; the exact text was already
        // compared above.
        EXPECT_THROW(CutBetween(source, c.start, c.end, c.mode), Error);
        // The address is checked apart from the contents, because a view of an equal string
        // elsewhere would pass the second check alone.
        EXPECT_EQ(source.data(), c.text.data());
        EXPECT_EQ(source, c.text) << "the source must stay as it was when raising";
        return;
    }
    // This call gets c.text and not the view, so the cut that follows still begins at the start of
    // the text.
    EXPECT_EQ(ExtractBetween(c.text, c.start, c.end, c.mode), c.value);
    EXPECT_EQ(CutBetween(source, c.start, c.end, c.mode), c.value);
    EXPECT_EQ(source, c.remaining);
    // The cut source is the tail of the same buffer, never a copy.
    EXPECT_EQ(source.data() + source.size(), c.text.data() + c.text.size());
}

// The end marker is searched from the byte after the start marker. In "ab" with the pair "ab" and
// "b" that is offset 2, the end of the text, so the row raises; in "abXb!" the search skips the b
// at offset 1 and finds the one at 3, giving "X" and leaving "!". When the end is missing after a
// found start, mpRaise throws, mpEmpty gives an empty value and leaves the source alone, and
// mpToEnd takes the rest and empties the source. An empty start marker is never found, while an
// empty end marker takes everything to the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairTest,
    ::testing::Values(
        PairCase{"Basic", "x<b>1</b>y", "<b>", "</b>", mpRaise, false, "1", "y"},
        PairCase{"FirstPairCounts", "<b>1</b><b>2</b>", "<b>", "</b>", mpRaise, false, "1",
                 "<b>2</b>"},
        PairCase{"ValueTrimmedAndUnquoted", "t= \"a\"\"b\" ;rest", "t=", ";", mpRaise, false,
                 "a\"b", "rest"},
        PairCase{"StartAbsentRaiseMode", "abc</b>", "<b>", "</b>", mpRaise, false, "", "abc</b>"},
        PairCase{"StartAbsentToEndMode", "abc", "<b>", "</b>", mpToEnd, false, "", "abc"},
        PairCase{"EmptyText", "", "<b>", "</b>", mpRaise, false, "", ""},
        PairCase{"EmptyStartMarkerNeverFound", "a</b>", "", "</b>", mpRaise, false, "", "a</b>"},
        PairCase{"EmptyEndMarkerTakesRest", "a<b> x ", "<b>", "", mpRaise, false, "x", ""},
        PairCase{"MarkerLongerThanText", "<b", "<b>", "</b>", mpRaise, false, "", "<b"},
        PairCase{"EndOnlyBeforeStartRaises", "</b> <b>1", "<b>", "</b>", mpRaise, true, "", ""},
        PairCase{"EndOnlyBeforeStartEmptyMode", "</b> <b>1", "<b>", "</b>", mpEmpty, false, "",
                 "</b> <b>1"},
        PairCase{"EndOnlyBeforeStartToEndMode", "</b> <b> 1 ", "<b>", "</b>", mpToEnd, false, "1",
                 ""},
        PairCase{"EndOverlappingStartNotSeen", "ab", "ab", "b", mpRaise, true, "", ""},
        PairCase{"EndSearchBeginsAfterStart", "abXb!", "ab", "b", mpRaise, false, "X", "!"},
        PairCase{"UpperCaseTagMatchesLowerMarker", "<B>7</B>.", "<b>", "</b>", mpRaise, false, "7",
                 "."},
        PairCase{"MixedCaseMarkerMatchesLowerText", "<div CLASS=\"elem\">x<p>",
                 "<DIV class=\"ELEM\">", "<P>", mpRaise, false, "x", ""},
        PairCase{"PrefixOfLongerTag", "<b class=\"x\">5</b>", "<b", "</b>", mpRaise, false,
                 "class=\"x\">5", ""},
        // Only a..z fold: '[' and '{', '@' and '`' differ by the case bit but are not letters.
        PairCase{"NonLettersDoNotFold", "{x}`y`", "[", "]", mpRaise, false, "", "{x}`y`"},
        PairCase{"NonLettersDoNotFoldAt", "`y`", "@", "@", mpRaise, false, "", "`y`"},
        PairCase{"CyrillicUtf8CaseIsExact", "тираж 5 конец", "ТИРАЖ", "конец", mpRaise, false, "",
                 "тираж 5 конец"},
        PairCase{"CyrillicUtf8SameCaseFound", "ТИРАЖ 5 конец", "ТИРАЖ", "конец", mpRaise, false,
                 "5", ""},
        // Windows-1251 lower and upper Cyrillic letters differ by 0x20, as ASCII ones do.
        PairCase{"Cyrillic1251CaseIsExact", "\xf2\xe8\xf0\xe0\xe6 5;", "\xd2\xc8\xd0\xc0\xc6", ";",
                 mpRaise, false, "", "\xf2\xe8\xf0\xe0\xe6 5;"},
        PairCase{"ZeroAndHighBytesInText", "a\0<b>\x01\xff\0z</b>!"s, "<b>", "</b>", mpRaise, false,
                 "\xff\0z"s, "!"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Walking a text with repeated cuts

struct Step {
    // The result of one cut and the source it leaves, which is also the input of the next step.
    std::string value;
    std::string remaining;
};

struct WalkCase {
    const char* name;
    std::string text;
    std::string marker;    // CutSegment when endMarker is unset
    std::string endMarker; // CutBetween with marker as the start marker
    // Picks the operation: true calls CutSegment with marker alone, false calls CutBetween with
    // both markers. The test reads this flag and does not look at whether endMarker is empty.
    bool segments;
    // One cut is made per entry. Many rows end with an additional step on a used-up source, which
    // must give an empty value and no error.
    std::vector<Step> steps;
};
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class WalkTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTest, HandsOutValuesInOrder) {
    const WalkCase& c = GetParam();
    // Lives across all steps, so that each cut starts where the one before it stopped.
    std::string_view source = c.text;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const std::string value =
            c.segments ? CutSegment(source, c.marker) : CutBetween(source, c.marker, c.endMarker);
        // A mismatch does not stop the walk, and later steps then start from a wrong rest, so the
        // first failing step is the one to read.
        EXPECT_EQ(value, c.steps[i].value);
        EXPECT_EQ(source, c.steps[i].remaining);
        // A cut may move only the front of the view. Its end must still be the end of the original
        // buffer after every step.
        EXPECT_EQ(source.data() + source.size(), c.text.data() + c.text.size());
    }
}

// A segment runs from behind one marker up to the next, and that next marker stays at the front of
// the rest: "M-a-M-b" gives "-a-" and leaves "M-b". The last segment takes all that remains. A
// marker directly behind another is no boundary, so "MMx" gives "Mx", but one byte between them is
// enough: "abXab" gives "X" and leaves "ab". An absent marker gives an empty value and leaves the
// source as it was, however often the cut is repeated. A blank segment is empty too, yet the
// source moves on.
INSTANTIATE_TEST_SUITE_P(
    Cases, WalkTest,
    ::testing::Values(
        WalkCase{"BoldElements",
                 "<b>1</b><b>2</b>",
                 "<b",
                 "</b>",
                 false,
                 {{">1", "<b>2</b>"}, {">2", ""}, {"", ""}}},
        WalkCase{"SegmentsBetweenMarkers",
                 "M-a-M-b",
                 "M",
                 "",
                 true,
                 {{"-a-", "M-b"}, {"-b", ""}, {"", ""}}},
        WalkCase{"ImmediateRepetitionIsNoBoundary", "MMx", "M", "", true, {{"Mx", ""}, {"", ""}}},
        WalkCase{"RepetitionOfLongMarker", "ababX", "ab", "", true, {{"abX", ""}}},
        WalkCase{"BoundaryOneByteAfterMarker", "abXab", "ab", "", true, {{"X", "ab"}, {"", ""}}},
        WalkCase{"TextBeforeFirstMarkerDropped",
                 "head|a|b",
                 "|",
                 "",
                 true,
                 {{"a", "|b"}, {"b", ""}, {"", ""}}},
        WalkCase{"SegmentMarkerIgnoresCase",
                 "xxEL 1 el \"2\" El",
                 "el",
                 "",
                 true,
                 {{"1", "el \"2\" El"}, {"2", "El"}, {"", ""}}},
        WalkCase{"SegmentMarkerAbsent", "abc", "|", "", true, {{"", "abc"}, {"", "abc"}}},
        WalkCase{"EmptySegmentMarker", "abc", "", "", true, {{"", "abc"}}},
        WalkCase{"BlankSegmentIsEmpty",
                 "|a|  \r\n|b",
                 "|",
                 "",
                 true,
                 {{"a", "|  \r\n|b"}, {"", "|b"}, {"b", ""}}}),
    [](const auto& test) { return std::string(test.param.name); });

// A page of many draws is walked to the end, each value cut from where the last one stopped.
TEST(CutWalk, ReadsEveryValueOfALargePage) {
    // The head holds no elem marker, so the first CutSegment drops it together with the text
    // before the first draw.
    std::string page = "<html><DIV class=\"data drawings_data\">";
    for (int i = 0; i < 2000; ++i)
        page += "<div class=\"elem\"><b>" + std::to_string(i) + "</b>\r\n";
    // Points into page, which must not grow from here on, since a reallocation would leave the
    // view dangling.
    std::string_view rest = page;
    int expected = 0;
    // An empty segment ends the loop. That works here because every draw holds a number; a blank
    // segment would also read as empty and stop the walk early.
    for (std::string seg = CutSegment(rest, "<div class=\"elem\">"); !seg.empty();
         seg = CutSegment(rest, "<div class=\"elem\">")) {
        // A separate view of this segment's own string. Cutting the number out of it leaves rest
        // standing at the next draw.
        std::string_view segment = seg;
        // Stops at the first wrong number, where EXPECT would go on to report every draw after it.
        ASSERT_EQ(CutBetween(segment, "<B>", "</B>"), std::to_string(expected));
        ++expected;
    }
    // Without the count, a loop that ended early or never ran would go unnoticed.
    EXPECT_EQ(expected, 2000);
    EXPECT_TRUE(rest.empty());
}

// ---------------------------------------------------------------------------------------------
// ExtractNested

struct NestedCase {
    const char* name;
    std::string text;
    TMissingPairMode mode;
    bool raises;
    // Shows which step failed: the outer step quotes the whole text, the inner one quotes what the
    // outer step returned. Rows that do not raise leave this and the pair empty.
    std::string searched; // the text quoted by the error
    std::string start;    // the pair quoted by the error
    std::string end;
    std::string value;
};
void PrintTo(const NestedCase& c, std::ostream* os) {
    *os << c.name;
}

class NestedTest : public ::testing::TestWithParam<NestedCase> {};

// The markers are fixed and only the text and mode vary. In NumberBlock the outer pair yields
// id="n" with its closing bracket and the block up to the controls, and the inner pair then takes
// what lies between the first ">" and "</div>".
TEST_P(NestedTest, AppliesInnerPairToOuterResult) {
    const NestedCase& c = GetParam();
    const auto extract = [&] {
        // The outer start marker leaves out the closing bracket of its tag, so further attributes
        // land in the outer result, where the inner ">" skips them.
        return ExtractNested(c.text, "<div class=\"container cleared\"", "<div class=\"controls\">",
                             ">", "</div>", c.mode);
    };
    if (!c.raises) {
        EXPECT_EQ(extract(), c.value);
        return;
    }
    EXPECT_THAT(extract, ::testing::ThrowsMessage<ExtractionError>(
                             MissingPairMessage(c.searched, c.start, c.end)));
}

// OuterMissingNeverRaises has a ">" and no "</div>" behind it, so an inner search of the whole
// text would raise; the empty outer result is searched instead and gives an empty value. In
// BothEndsMissingToEndMode the mode acts twice: the outer step takes the rest, "> 7" once trimmed,
// and the inner one takes what follows the bracket, "7".
INSTANTIATE_TEST_SUITE_P(
    Cases, NestedTest,
    ::testing::Values(
        NestedCase{"NumberBlock",
                   "<div class=\"container cleared\" id=\"n\"><b>1</b> <b>2</b></div>"
                   "<div class=\"controls\">",
                   mpRaise, false, "", "", "", "<b>1</b> <b>2</b>"},
        NestedCase{"OuterMissingNeverRaises", "<p>no block</p> > ", mpRaise, false, "", "", "", ""},
        NestedCase{"OuterEndMissingRaisesWithWholeText", "<div class=\"container cleared\">x</div>",
                   mpRaise, true, "<div class=\"container cleared\">x</div>",
                   "<div class=\"container cleared\"", "<div class=\"controls\">", ""},
        // The inner step searches the outer result, trimmed and unquoted, and quotes it.
        NestedCase{"InnerEndMissingQuotesOuterResult",
                   "<div class=\"container cleared\" > 7 \r\n<div class=\"controls\">", mpRaise,
                   true, "> 7", ">", "</div>", ""},
        NestedCase{"InnerEndMissingEmptyMode",
                   "<div class=\"container cleared\" > 7 <div class=\"controls\">", mpEmpty, false,
                   "", "", "", ""},
        NestedCase{"BothEndsMissingToEndMode", "<div class=\"container cleared\" > 7 ", mpToEnd,
                   false, "", "", "", "7"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// The error message

TEST(ExtractionError, QuotesTheCurrentTextOfACut) {
    const std::string page = "<b>1</b><b>2";
    std::string_view rest = page;
    // ASSERT, because the checks below make sense only if this cut has moved rest on to "<b>2".
    ASSERT_EQ(CutBetween(rest, "<b>", "</b>"), "1");
    EXPECT_THAT([&] { CutBetween(rest, "<b>", "</b>"); },
                ::testing::ThrowsMessage<Error>(MissingPairMessage("<b>2", "<b>", "</b>")));
    // The failed cut leaves the view in place, so a caller that catches the error can still use
    // it.
    EXPECT_EQ(rest, "<b>2");
}

TEST(ExtractionError, InsertsArgumentsVerbatimAndQuotesALongTextByAnExcerpt) {
    // Placeholders inside the arguments stay as they are; a page cut off before its end marker
    // is quoted by its first thousand characters, not by its megabytes.
    const std::string head = "<x>%2:s %0:s ";
    // The last letter takes two bytes, so the text has one character fewer than bytes: 13 +
    // 5,000,000 + 2 = 5,000,015 bytes and 5,000,014 characters.
    const std::string text = head + std::string(5'000'000, 'z') + "\xd0\xb9";
    // The head has 13 characters, so 987 of the z letters fill the excerpt up to 1000. The count
    // in brackets covers the whole text.
    const std::string excerpt = head + std::string(1000 - head.size(), 'z') +
                                "… (всего символов: " + std::to_string(text.size() - 1) + ")";
    // The end marker looks like a placeholder as well. Filling the template by repeated
    // replacement would swap one argument into another and change the message.
    EXPECT_THAT(
        [&] { ExtractBetween(text, "<x>", "%1:s"); },
        ::testing::ThrowsMessage<ExtractionError>(MissingPairMessage(excerpt, "<x>", "%1:s")));
}

TEST(QuoteExcerpt, CutsAfterTheLimitInCharactersNeverInsideOne) {
    const std::string cyrillic = "\xd0\xb9"; // one character, two bytes
    // The limit and the total both count characters: a UTF-8 continuation byte adds nothing, any
    // other byte adds one. So "ab", two stray 0x80 bytes and "cd" make 4 characters, and a limit
    // of 2 cuts before the c. The note with the total appears only when something was cut off.
    // That row's literal is split because a hex escape would otherwise swallow the c and d as
    // further digits.
    const struct {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string excerpt;
    } cases[] = {
        {"empty", "", 3, ""},
        {"exactly the limit", "abc", 3, "abc"},
        {"one over", "abcd", 3, "abc… (всего символов: 4)"},
        {"two-byte characters count once", cyrillic + cyrillic + cyrillic, 3,
         cyrillic + cyrillic + cyrillic},
        {"the cut falls before a whole character", "ab" + cyrillic + "d", 3,
         "ab" + cyrillic + "… (всего символов: 4)"},
        {"a stray continuation byte stays with the character before it",
         "ab\x80\x80"
         "cd",
         2, "ab\x80\x80… (всего символов: 4)"},
        {"a stray lead byte counts as a character", "\xff\xff\xff", 2,
         "\xff\xff… (всего символов: 3)"},
        {"no limit at all", "abc", 0, "… (всего символов: 3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuoteExcerpt(c.text, c.limit), c.excerpt) << c.name;
}

// ---------------------------------------------------------------------------------------------
// FindMarker against a plain reference search on many small random texts

std::size_t ReferenceFind(std::string_view text, std::string_view marker, std::size_t from) {
    // Folds the 26 ASCII letters and nothing else, so "{" does not turn into "[", although the two
    // also differ by 32.
    const auto fold = [](char c) {
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    };
    // std::string_view::find would report an empty marker at the starting position; here it counts
    // as not found.
    if (marker.empty())
        return std::string_view::npos;
    // The sum on the left avoids subtracting unsigned sizes, which would wrap round for a marker
    // longer than the text. A start beyond the end simply runs no round.
    for (std::size_t i = from; i + marker.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < marker.size() && fold(text[i + k]) == fold(marker[k]))
            ++k;
        if (k == marker.size())
            return i;
    }
    return std::string_view::npos;
}

TEST(FindMarker, AgreesWithReferenceSearch) {
    // A small alphabet of both cases, near-letters and Cyrillic bytes makes near-misses common.
    const std::string alphabet = "aAbB[{@`\xd2\xf2\0"s;
    // A fixed seed makes every run try the same texts, so a failure can be repeated.
    std::mt19937 random(20261215);
    // Lengths run from 0 to maxLength inclusive, so empty texts and empty markers occur too. Plain
    // remainders are used because the results of the standard distributions differ between
    // libraries.
    const auto randomText = [&](std::size_t maxLength) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char& c : s)
            c = alphabet[random() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::string text = randomText(24);
        const std::string marker = randomText(3);
        // Ranges from 0 to one past the end of the text, so a start outside the text is tried as
        // well.
        const std::size_t from = random() % (text.size() + 2);
        ASSERT_EQ(FindMarker(text, marker, from), ReferenceFind(text, marker, from))
            << "text [" << text << "] marker [" << marker << "] from " << from;
    }
}

} // namespace
} // namespace belvora
