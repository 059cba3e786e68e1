// Tests of the replica's list pages and draw pages, at the exact addresses the program asks for.
#include "replica_client.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace belvora::replica {
namespace {

// Starts an in-process replica, fetches its list pages and draw pages over HTTP, and compares what
// is read back with the draws the replica itself reports. The table of archives supplies addresses
// and page traits to two parameterized suites: one crosses it with markup styles, the other sets a
// single quirk on the middle one of three draws. ExpectedContainer rebuilds the number markup from
// a draw, while ReadList and ReadOwnPage cut the same parts out of the served page. The remaining
// tests use fixed addresses to pin down tag case, the 5x36 split, clipping of ranges and the
// status codes. A replica has to be started before its base address is used, whereas some settings
// are changed while it runs.
struct ArchiveCase {
    const char* name;
    // Game code for Draws and SetQuirk. It is not unique to an archive: both 5x36 archives draw on
    // one sequence of draws.
    const char* code;
    const char* archivePath;
    const char* listFormat; // first and last draw
    // Takes one draw number. The padding differs by archive: draw 7 becomes 0007 with %.4d and
    // stays 7 with %d.
    const char* ownFormat;
    // Tells ReadList how to cut the number container: up to the controls block when true, directly
    // up to the first closing div when false.
    bool nested;
    // True when the extras follow the main numbers in the list and on the draw page. It is false
    // for the classic 5x36 archive because its draws have none.
    bool listsExtras;
    // The extra number carries its space behind it in each markup style, even when the other
    // numbers have none.
    bool extraWithTrailingNbsp;
    // Both ends are inclusive and must exist in the archive, since each number between them is
    // looked up among the replica's draws.
    int from, to;
};

const ArchiveCase kArchives[] = {
    {"classic5x36", "5x36", "/5x36/archive", "/5x36/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
     "/5x36/archive/%.4d", true, false, false, 7, 12},
    {"plus5x36", "5x36", "/5x36plus/archive",
     "/5x36plus/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d", "/5x36plus/archive/%.4d", true,
     true, false, 7300, 7305},
    {"g6x45", "6x45", "/6x45/archive", "/6x45/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
     "/6x45/archive/%.4d", true, false, false, 7, 12},
    {"g7x49", "7x49", "/7x49/archive", "/7x49/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
     "/7x49/archive/%.4d", true, false, false, 7, 12},
    {"g6x36", "6x36", "/6x36/archive", "/6x36/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
     "/6x36/archive/%.4d", true, false, false, 7, 12},
    {"g4x20", "4x20", "/4x20/archive", "/4x20/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
     "/4x20/archive/%d", true, true, false, 7, 12},
    {"rapido", "8x20", "/rapido/archive", "/rapido/archive?firstDraw=%.5d&lastDraw=%.5d&mode=draw",
     "/rapido/archive/%d", true, true, true, 7, 12},
    {"top3", "3x10", "/top3/archive", "/top3/archive?firstDraw=%.5d&lastDraw=%.5d&mode=draw",
     "/top3/archive/%d", true, false, false, 7, 12},
    {"g12x24", "12x24", "/12x24/archive", "/12x24/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
     "/12x24/archive/%.4d", true, false, false, 7, 12},
    {"g5x50", "5x50", "/5x50/archive", "/5x50/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
     "/5x50/archive/%d", true, true, false, 7, 12},
    {"keno", "20x80", "/keno/archive", "/keno/archive?mode=draw&firstDraw=%.5d&lastDraw=%.5d",
     "/keno/archive/%.4d", false, false, false, 22224, 22230},
};

struct MarkupStyle {
    const char* name;
    bool upperCaseTags;
    bool nbsp;
};

// Crossed with the 11 archives, these four styles give 44 test runs, so tag case and spacing are
// also tried together.
const MarkupStyle kStyles[] = {
    {"plain", false, false},
    {"upperCase", true, false},
    {"nbsp", false, true},
    {"upperCaseNbsp", true, true},
};

// The number container of a list page as the site writes it (tag case aside).
std::string ExpectedContainer(const ArchiveCase& archive, const ReplicaDraw& draw, bool nbsp) {
    const std::string space = nbsp ? "&nbsp;" : "";
    std::string text;
    // Drawn order is kept. With nbsp set, the space entity stands before the number, inside the
    // bold tag.
    for (const int n : draw.numbers) {
        text += "<b>" + space + std::to_string(n) + "</b>";
    }
    if (archive.listsExtras) {
        for (const int n : draw.extras) {
            // The trailing form ignores the nbsp flag, so for such an archive the extra looks the
            // same in the plain and nbsp styles.
            text += archive.extraWithTrailingNbsp
                        ? "<b class=\"extra\">" + std::to_string(n) + "&nbsp;</b>"
                        : "<b class=\"extra\">" + space + std::to_string(n) + "</b>";
        }
    }
    return text;
}

class ArchivePages : public ::testing::TestWithParam<std::tuple<ArchiveCase, MarkupStyle>> {};

TEST_P(ArchivePages, ListAndOwnPagesCarryTheDraws) {
    const auto& [archive, style] = GetParam();
    ArchiveReplica replica(
        ReplicaOptions{.upperCaseTags = style.upperCaseTags, .nbspInNumbers = style.nbsp});
    replica.Start();
    // Keyed by draw number because a position in the vector is not one: keno starts at 22224, and
    // the 5x36 draws span two archives.
    std::map<int, ReplicaDraw> byNumber;
    for (ReplicaDraw& draw : replica.Draws(archive.code)) {
        byNumber.emplace(draw.number, std::move(draw));
    }

    const Fetched list =
        Fetch(replica.BaseUrl() + Format(archive.listFormat, archive.from, archive.to));
    ASSERT_EQ(list.code, CURLE_OK);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(HeaderOf(list, "content-type"), "text/html; charset=utf-8");
    EXPECT_NE(list.body.find("Архив тиражей"), std::string::npos) << "Cyrillic text in UTF-8";
    const auto segments = ReadList(list.body, archive.archivePath, archive.nested);
    ASSERT_TRUE(segments.has_value());
    // Both ends count: 7 to 12 gives 6 segments, 22224 to 22230 gives 7.
    ASSERT_EQ(segments->size(), static_cast<std::size_t>(archive.to - archive.from + 1));

    int expectedNumber = archive.to; // newest first
    for (const Segment& segment : *segments) {
        SCOPED_TRACE(expectedNumber);
        const ReplicaDraw& draw = byNumber.at(expectedNumber);
        // The link is optional, so a segment without one fails here instead of being skipped.
        EXPECT_EQ(segment.link, expectedNumber);
        EXPECT_EQ(segment.date, draw.date);
        // ReadList hands back lower-case text, so one expected string serves both tag cases.
        EXPECT_EQ(segment.container, Lower(ExpectedContainer(archive, draw, style.nbsp)));

        const Fetched own = Fetch(replica.BaseUrl() + Format(archive.ownFormat, expectedNumber));
        ASSERT_EQ(own.status, 200);
        // The draw page is expected to show the main numbers first and the extras after them, in
        // the order of the draw.
        std::vector<int> shown = draw.numbers;
        if (archive.listsExtras) {
            shown.insert(shown.end(), draw.extras.begin(), draw.extras.end());
        }
        EXPECT_EQ(ReadOwnPage(own.body), shown);
        --expectedNumber;
    }
}

INSTANTIATE_TEST_SUITE_P(AllArchives, ArchivePages,
                         ::testing::Combine(::testing::ValuesIn(kArchives),
                                            ::testing::ValuesIn(kStyles)),
                         [](const auto& test) {
                             // Joins both names, for example rapido_upperCaseNbsp. GoogleTest
                             // needs these names to be unique within the suite and free of spaces
                             // and punctuation.
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::get<1>(test.param).name;
                         });

// Markers are matched ignoring case, so the strongest variant shouts every tag in full.
TEST(MarkupVariants, UpperCaseModeChangesTagsOnly) {
    // Both replicas keep the default seed, so they serve the same draws and their pages can be
    // compared directly.
    ArchiveReplica plain;
    ArchiveReplica upper(ReplicaOptions{.upperCaseTags = true});
    plain.Start();
    upper.Start();
    for (const std::string target :
         {"/rapido/archive?firstDraw=00001&lastDraw=00003&mode=draw", "/6x45/archive/0005"}) {
        SCOPED_TRACE(target);
        const std::string lower = Fetch(plain.BaseUrl() + target).body;
        const std::string shouted = Fetch(upper.BaseUrl() + target).body;
        // Lower touches only ASCII letters, so Cyrillic text must match byte for byte.
        EXPECT_EQ(Lower(shouted), Lower(lower));
        // Text outside the tags keeps its mixed case.
        EXPECT_NE(shouted.find("Тираж №"), std::string::npos);
        bool inTag = false;
        for (const char c : shouted) {
            // An opening bracket sets the flag, a closing one clears it, and other characters
            // leave it as it was. Attribute names and values therefore count as inside the tag.
            inTag = c == '<' ? true : c == '>' ? false : inTag;
            ASSERT_FALSE(inTag && c >= 'a' && c <= 'z') << "lower-case letter inside a tag";
        }
    }
    // Changed on the running server, and expected to show in the very next answer without a
    // restart.
    upper.SetNbspInNumbers(true);
    const std::string list =
        Fetch(upper.BaseUrl() + "/rapido/archive?firstDraw=00001&lastDraw=00001&mode=draw").body;
    EXPECT_NE(list.find("<DIV CLASS=\"ELEM\">"), std::string::npos);
    // The space entity is shouted too, although it stands outside the tag brackets. The next check
    // finds the one that trails the extra number.
    EXPECT_NE(list.find("<B>&NBSP;"), std::string::npos);
    EXPECT_NE(list.find("&NBSP;</B>"), std::string::npos);
}

TEST(ListPages, FiveOfThirtySixArchiveSplitsAtDraw7269) {
    ArchiveReplica replica;
    replica.Start();
    const std::string base = replica.BaseUrl();
    // The same range of 50 draws is asked of both archives. Draws 7251 to 7268 make 18 in the
    // classic one, and 7269 to 7300 make 32 in the other.
    const auto classic =
        ReadList(Fetch(base + "/5x36/archive?mode=draw&firstDraw=7251&lastDraw=7300").body,
                 "/5x36/archive", true);
    const auto plus =
        ReadList(Fetch(base + "/5x36plus/archive?mode=draw&firstDraw=7251&lastDraw=7300").body,
                 "/5x36plus/archive", true);
    // Both lists must exist before they are dereferenced, and the size checks below guard front
    // and back in the same way.
    ASSERT_TRUE(classic && plus);
    ASSERT_EQ(classic->size(), 18u);
    EXPECT_EQ(classic->front().link, 7268);
    EXPECT_EQ(classic->back().link, 7251);
    ASSERT_EQ(plus->size(), 32u);
    EXPECT_EQ(plus->front().link, 7300);
    EXPECT_EQ(plus->back().link, 7269);
    // The newest classic draw and the oldest plus draw are neighbours, 7268 and 7269, so the extra
    // number is checked right at the border.
    EXPECT_EQ(classic->front().container->find("extra"), std::string::npos);
    EXPECT_NE(plus->back().container->find("<b class=\"extra\">"), std::string::npos);

    // Draw pages keep the same border: each of the two draws is found under one archive and
    // answers 404 under the other.
    EXPECT_EQ(Fetch(base + "/5x36/archive/7268").status, 200);
    EXPECT_EQ(Fetch(base + "/5x36/archive/7269").status, 404);
    EXPECT_EQ(Fetch(base + "/5x36plus/archive/7268").status, 404);
    EXPECT_EQ(Fetch(base + "/5x36plus/archive/7269").status, 200);
}

TEST(ListPages, RangesAreClippedToTheArchive) {
    ArchiveReplica replica;
    replica.Start();
    const std::string base = replica.BaseUrl();
    // By default 6x45 runs from 1 to 120 and keno from 22224 to 23100. Asking for 115 to 130 thus
    // lists 120 down to 115, while a range that is reversed or wholly outside still answers 200
    // but has no draws block.
    struct Case {
        const char* target;
        std::optional<std::pair<int, int>> shown; // newest and oldest listed, or no draws block
    } cases[] = {
        {"/6x45/archive?mode=draw&firstDraw=0115&lastDraw=0130", std::pair{120, 115}},
        {"/6x45/archive?mode=draw&firstDraw=0000&lastDraw=0002", std::pair{2, 1}},
        {"/6x45/archive?mode=draw&firstDraw=0121&lastDraw=0170", std::nullopt},
        {"/6x45/archive?mode=draw&firstDraw=0050&lastDraw=0049", std::nullopt},
        {"/keno/archive?mode=draw&firstDraw=00001&lastDraw=22225", std::pair{22225, 22224}},
        {"/keno/archive?mode=draw&firstDraw=23100&lastDraw=99999", std::pair{23100, 23100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Fetched page = Fetch(base + c.target);
        ASSERT_EQ(page.status, 200);
        // Decides both the link path and the container layout, as keno is the archive read without
        // nesting.
        const bool keno = std::string_view(c.target).starts_with("/keno");
        const auto segments = ReadList(page.body, keno ? "/keno/archive" : "/6x45/archive", !keno);
        // This closing marker is expected even on a page without draws, so the page is complete
        // when ReadList finds no block.
        EXPECT_NE(page.body.find("<div class=\"content_decor\">"), std::string::npos);
        ASSERT_EQ(segments.has_value(), c.shown.has_value());
        if (c.shown) {
            EXPECT_EQ(segments->front().link, c.shown->first);
            EXPECT_EQ(segments->back().link, c.shown->second);
        }
    }

    // Moving the last draw takes effect while the server runs: 23200 now has a page and 23201 lies
    // one past the end.
    replica.SetLastDraw("20x80", 23200);
    EXPECT_EQ(Fetch(base + "/keno/archive/23200").status, 200);
    EXPECT_EQ(Fetch(base + "/keno/archive/23201").status, 404);
}

TEST(ListPages, AddressesAreReadLikeTheSiteReadsThem) {
    ArchiveReplica replica;
    replica.Start();
    const std::string base = replica.BaseUrl();
    const std::string reference =
        Fetch(base + "/rapido/archive?firstDraw=00007&lastDraw=00012&mode=draw").body;
    // Neither the order of the parameters nor the number of leading zeros may change a single byte
    // of the answer.
    for (const char* same : {"/rapido/archive?mode=draw&firstDraw=7&lastDraw=12",
                             "/rapido/archive?lastDraw=012&mode=draw&firstDraw=0000007"}) {
        EXPECT_EQ(Fetch(base + same).body, reference) << same;
    }
    // A missing or malformed parameter gives 400, while an unknown path or a draw outside the
    // archive gives 404. A padded draw number is accepted, but a trailing slash or a path in
    // another case is not.
    struct Case {
        const char* target;
        long status;
    } cases[] = {
        {"/rapido/archive?firstDraw=7&lastDraw=12", 400},
        {"/rapido/archive?mode=list&firstDraw=7&lastDraw=12", 400},
        {"/rapido/archive?mode=draw&firstDraw=x7&lastDraw=12", 400},
        {"/rapido/archive?mode=draw&firstDraw=-7&lastDraw=12", 400},
        {"/rapido/archive?mode=draw&firstDraw=7", 400},
        {"/rapido/archive/0007", 200},
        {"/rapido/archive/7/", 404},
        {"/rapido/archive/121", 404},
        {"/rapido/archive/0", 404},
        {"/rapido/archives?mode=draw&firstDraw=7&lastDraw=12", 404},
        {"/RAPIDO/archive?mode=draw&firstDraw=7&lastDraw=12", 404},
        {"/", 404},
        {"/keno/archive/22223", 404},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fetch(base + c.target).status, c.status) << c.target;
    }
}

struct QuirkCase {
    const char* name;
    const char* code;
    DrawQuirk quirk;
};

// PlainExtraTag needs a game whose list shows extras, hence 8x20. The keno row repeats
// NoListNumbers on the layout without nesting.
const QuirkCase kQuirks[] = {
    {"noListNumbers", "6x45", DrawQuirk::NoListNumbers},
    {"noOwnPage", "6x45", DrawQuirk::NoOwnPage},
    {"noDate", "6x45", DrawQuirk::NoDate},
    {"noLink", "6x45", DrawQuirk::NoLink},
    {"numberTooLarge", "6x45", DrawQuirk::NumberTooLarge},
    {"negativeNumber", "6x45", DrawQuirk::NegativeNumber},
    {"plainExtraTag", "8x20", DrawQuirk::PlainExtraTag},
    {"kenoNoListNumbers", "20x80", DrawQuirk::NoListNumbers},
};

class Quirks : public ::testing::TestWithParam<QuirkCase> {};

// Each quirk spoils exactly its draw and exactly in its way; the neighbours stay intact.
TEST_P(Quirks, SpoilOnlyTheirDraw) {
    const QuirkCase& c = GetParam();
    const ArchiveCase& archive = *std::find_if(std::begin(kArchives), std::end(kArchives),
                                               [&](const auto& a) { return a.code == c.code; });
    ArchiveReplica replica;
    replica.Start();
    // One above the lower end, so the draw has a neighbour on both sides. With from at 7 the list
    // covers 7 to 9 and draw 8 is spoilt.
    const int middle = archive.from + 1;
    replica.SetQuirk(c.code, middle, c.quirk);

    const auto segments = ReadList(
        Fetch(replica.BaseUrl() + Format(archive.listFormat, archive.from, archive.from + 2)).body,
        archive.archivePath, archive.nested);
    ASSERT_TRUE(segments && segments->size() == 3u);
    const std::vector<ReplicaDraw> draws = replica.Draws(c.code);
    const auto drawOf = [&](int number) {
        // Draw numbers are consecutive, so the distance from the first is the index: keno draw
        // 22225 sits at 22225 - 22224 = 1.
        return draws[number - draws.front().number];
    };
    // Newest comes first, so index 0 is the draw after the spoilt one and index 2 the draw before
    // it.
    EXPECT_EQ((*segments)[0].container, ExpectedContainer(archive, drawOf(middle + 1), false));
    EXPECT_EQ((*segments)[2].container, ExpectedContainer(archive, drawOf(middle - 1), false));

    const ReplicaDraw draw = drawOf(middle);
    const Segment& spoilt = (*segments)[1];
    const auto ownPage =
        ReadOwnPage(Fetch(replica.BaseUrl() + Format(archive.ownFormat, middle)).body);
    std::vector<int> listed = Joined(draw);
    if (!archive.listsExtras) {
        listed = draw.numbers;
    }

    // The expectations start out as those of an intact draw, and the switch alters just what the
    // quirk should touch.
    std::string container = ExpectedContainer(archive, draw, false);
    std::optional<int> link = middle;
    std::string date = draw.date;
    std::optional<std::vector<int>> own = listed;
    switch (c.quirk) {
    case DrawQuirk::NoListNumbers:
        // The container is expected to be present but empty, which differs from a container that
        // was not found.
        container.clear();
        break;
    case DrawQuirk::NoOwnPage:
        // No value at all is expected here, since ReadOwnPage returns an empty vector for a number
        // block without numbers.
        own.reset();
        break;
    case DrawQuirk::NoDate:
        // As with the container, the date attribute is still there with nothing in it.
        date.clear();
        break;
    case DrawQuirk::NoLink:
        link.reset();
        break;
    case DrawQuirk::NumberTooLarge:
    case DrawQuirk::NegativeNumber: {
        const std::string shown = c.quirk == DrawQuirk::NumberTooLarge ? "256" : "-1";
        // Position 3 is just behind the opening bold tag. A first number of 12 has its two
        // characters replaced by 256 or -1, and the draw page is expected to show the same value.
        container.replace(3, std::to_string(draw.numbers[0]).size(), shown);
        (*own)[0] = std::stoi(shown);
        break;
    }
    case DrawQuirk::PlainExtraTag:
        // 17 is the length of the extra number's opening tag. Just the list markup changes, so the
        // draw page keeps its intact expectation.
        container.replace(container.find("<b class=\"extra\">"), 17, "<b >");
        break;
    }
    // All four parts are compared for each quirk, so one that also damages another part is caught.
    EXPECT_EQ(spoilt.link, link);
    EXPECT_EQ(spoilt.date, date);
    EXPECT_EQ(spoilt.container, container);
    EXPECT_EQ(ownPage, own);
}

INSTANTIATE_TEST_SUITE_P(AllQuirks, Quirks, ::testing::ValuesIn(kQuirks),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace belvora::replica
