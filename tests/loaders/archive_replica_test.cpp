// Reading every game's archive from the replica of the operator's site, over HTTPS.
#include "archive_replica.h"
#include "draw_printing.h"
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "loaders/registry.h"
#include "scraping/http_fetch.h"
#include "settings_override.h"
#include "support/errors.h"

#include <algorithm>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace belvora {
namespace {

using replica::ArchiveReplica;
using replica::DrawQuirk;
using namespace std::string_literals;

// Reads archives through the registered loaders from a replica site over HTTPS and compares the
// result with the draws the replica itself holds. SetUp starts the replica and points the HTTP and
// archive settings at it; Loader then makes a game's loader by its id. Expected turns the
// replica's draws into records through ToRecord, and Targets gives the requests it received.
// Quirks, encodings and failures are set on the replica before LoadDraws, and its request list
// grows until it is cleared, so a test that counts requests in a loop clears it each time.
TDrawData ToRecord(const replica::ReplicaDraw& draw, bool withExtras) {
    TDrawData record;
    record.DrawNum = draw.number;
    record.DrawDate = draw.date;
    std::copy(draw.numbers.begin(), draw.numbers.end(), record.Numbers.begin());
    if (withExtras)
        std::copy(draw.extras.begin(), draw.extras.end(), record.Extras.begin());
    return record;
}

// What LoadDraws should append for from..to: the archive's draws in range, newest first.
TDrawBuffer Expected(const ArchiveReplica& site, const std::string& code, int from, int to,
                     int extrasFrom = 0) {
    TDrawBuffer expected;
    // extrasFrom is the lowest draw number that carries extras. With 7269, draw 7268 is expected
    // without them and 7269 with them; the default 0 keeps them for each draw.
    for (const auto& draw : site.Draws(code))
        if (draw.number >= from && draw.number <= to)
            expected.push_back(ToRecord(draw, draw.number >= extrasFrom));
    // The replica lists its draws from oldest to newest, while the loaders append the newest
    // first.
    std::reverse(expected.begin(), expected.end());
    return expected;
}

// gtest makes a new fixture for each test, so each starts with its own replica and without the
// quirks of the one before.
class ReplicaArchive : public ::testing::Test {
protected:
    void SetUp() override {
        site.Start();
        // Starts from the settings in force and changes just the CA file, so the other HTTP values
        // stay as they are. The replica's certificate is then checked against its own CA.
        HttpSettings settings = GetHttpSettings();
        settings.caFile = site.CaFile();
        settings_.Http(settings);
        settings_.ArchiveSite(site.BaseUrl());
        settings_.Games();
    }

    // The code is the part after the prefix: "6x45" finds BELVORA_6x45. Each call makes a new
    // loader.
    std::unique_ptr<TCustomLoader> Loader(const std::string& code) const {
        const GameDefinition* loaderClass = FindLoaderById("BELVORA_" + code);
        EXPECT_NE(loaderClass, nullptr) << code;
        return loaderClass->Create();
    }
    // Path and query without the site's address, in the order of arrival since the last clearing.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& request : site.Requests())
            targets.push_back(request.target);
        return targets;
    }

    // Declared before the replica, so it is made first and destroyed after it.
    testing::SettingsOverride settings_;
    ArchiveReplica site{{.https = true}};
};

struct GameArchive {
    const char* code;
    int from;
    int to;
    const char* listTarget; // the request for from..to
};

// Each range must lie wholly inside its archive, because the test expects as many draws as the
// range has numbers: 50 for 7301..7350 and 788 for 22224..23011. 5x36 has a row on each side of
// its split.
const GameArchive kArchives[] = {
    {"5x36", 7301, 7350, "/5x36plus/archive?mode=draw&firstDraw=7301&lastDraw=7350"},
    {"5x36", 101, 150, "/5x36/archive?mode=draw&firstDraw=0101&lastDraw=0150"},
    {"6x45", 71, 120, "/6x45/archive?mode=draw&firstDraw=0071&lastDraw=0120"},
    {"7x49", 71, 120, "/7x49/archive?mode=draw&firstDraw=0071&lastDraw=0120"},
    {"6x36", 1, 50, "/6x36/archive?mode=draw&firstDraw=0001&lastDraw=0050"},
    {"4x20", 71, 120, "/4x20/archive?mode=draw&firstDraw=0071&lastDraw=0120"},
    {"8x20", 71, 120, "/rapido/archive?firstDraw=00071&lastDraw=00120&mode=draw"},
    {"3x10", 71, 120, "/top3/archive?firstDraw=00071&lastDraw=00120&mode=draw"},
    {"12x24", 71, 120, "/12x24/archive?mode=draw&firstDraw=0071&lastDraw=0120"},
    {"5x50", 71, 120, "/5x50/archive?mode=draw&firstDraw=0071&lastDraw=0120"},
    {"20x80", 22224, 23011, "/keno/archive?mode=draw&firstDraw=22224&lastDraw=23011"},
};

struct Markup {
    const char* name;
    bool upperCaseTags;
    bool nbsp;
    replica::BodyEncoding encoding;
};

// The forms of markup and transfer are combined in a few rows. None of them may change the
// records, so the same draws are expected in each round.
const Markup kMarkups[] = {
    {"plain", false, false, replica::BodyEncoding::Identity},
    {"upper-case tags, nbsp, gzip", true, true, replica::BodyEncoding::Gzip},
    {"nbsp, deflate", false, true, replica::BodyEncoding::Deflate},
};

TEST_F(ReplicaArchive, EveryGameReadsWhatTheArchiveHoldsNewestFirstInOneRequest) {
    for (const Markup& markup : kMarkups) {
        // The settings of the previous round stay in force, so all three are set again each time.
        site.SetUpperCaseTags(markup.upperCaseTags);
        site.SetNbspInNumbers(markup.nbsp);
        site.SetEncoding(markup.encoding);
        for (const GameArchive& archive : kArchives) {
            SCOPED_TRACE(std::string(markup.name) + ": " + archive.listTarget);
            site.ClearRequests();
            TDrawBuffer buffer;
            Loader(archive.code)->LoadDraws(archive.from, archive.to, buffer);
            // Only the 5x36 archive changes at a draw number: its row for 101..150 expects no
            // extras, its row for 7301..7350 has them throughout.
            const int extrasFrom = std::string(archive.code) == "5x36" ? 7269 : 0;
            EXPECT_EQ(buffer, Expected(site, archive.code, archive.from, archive.to, extrasFrom));
            // Guards against the comparison above passing with both sides short or empty.
            EXPECT_EQ(buffer.size(), static_cast<std::size_t>(archive.to - archive.from + 1));
            EXPECT_EQ(Targets(), std::vector<std::string>{archive.listTarget});
        }
    }
}

TEST_F(ReplicaArchive, FiveOfThirtySixAcrossTheSplitReadsTheNewerArchiveFirst) {
    TDrawBuffer buffer;
    Loader("5x36")->LoadDraws(7251, 7300, buffer);
    EXPECT_EQ(Targets(),
              (std::vector<std::string>{"/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7300",
                                        "/5x36/archive?mode=draw&firstDraw=7251&lastDraw=7268"}));
    // Must stop the test, since fixed positions are read below.
    ASSERT_EQ(buffer.size(), 50u);
    EXPECT_EQ(buffer.front().DrawNum, 7300);
    // The newer archive gives 7300 down to 7269, which is 32 draws at positions 0 to 31, so the
    // older one begins at position 32.
    EXPECT_EQ(buffer[31].DrawNum, 7269);
    EXPECT_EQ(buffer[32].DrawNum, 7268);
    EXPECT_EQ(buffer.back().DrawNum, 7251);
    EXPECT_EQ(buffer, Expected(site, "5x36", 7251, 7300, 7269));
    // Shows that the replica does have an extra at the split; otherwise a reader that skips extras
    // could match an expected record of zeros.
    EXPECT_NE(buffer[31].Extras[0], 0);
    EXPECT_EQ(buffer[32].Extras[0], 0);
}

// The 6x45 archive ends at draw 120. 121..170 therefore adds nothing and raises no error, and
// 101..150 adds the twenty draws from 120 down to 101.
TEST_F(ReplicaArchive, RangesBeyondTheArchiveAndBelowItsStartAddNothingOrTheExistingDraws) {
    TDrawBuffer buffer;
    Loader("6x45")->LoadDraws(121, 170, buffer);
    EXPECT_TRUE(buffer.empty());
    Loader("6x45")->LoadDraws(101, 150, buffer);
    EXPECT_EQ(buffer, Expected(site, "6x45", 101, 150));
}

struct HiddenNumbers {
    const char* code;
    int draw;
    const char* ownPages; // folder of the draws' own pages; nullptr: the draw is dropped
};

// The 5x36 rows stand far enough from 7269 that a range of ten draws to either side, in both
// rounds, stays in one archive and needs one list.
const HiddenNumbers kHidden[] = {
    {"5x36", 7320, "/5x36plus/archive/"},
    {"5x36", 7250, "/5x36/archive/"},
    {"6x45", 100, "/6x45/archive/"},
    {"7x49", 100, "/7x49/archive/"},
    {"6x36", 100, "/6x36/archive/"},
    {"4x20", 100, nullptr},
    {"8x20", 100, nullptr},
    {"3x10", 100, nullptr},
    {"12x24", 100, "/12x24/archive/"},
    {"5x50", 100, nullptr},
    {"20x80", 22300, "/keno/archive/"},
};

// Four is the least width, not a limit: 100 becomes 0100 and 22300 stays as it is.
std::string FourDigits(int draw) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", draw);
    return text;
}

TEST_F(ReplicaArchive, DrawsWithoutListNumbersComeFromTheirOwnPageOrAreDropped) {
    for (bool ownPageShowsNumbers : {true, false}) {
        for (const HiddenNumbers& hidden : kHidden) {
            // The second round uses other draws, so that the quirks of the first stay apart.
            const int draw = ownPageShowsNumbers ? hidden.draw : hidden.draw - 40;
            SCOPED_TRACE(std::string(hidden.code) + " " + std::to_string(draw) +
                         (ownPageShowsNumbers ? "" : ", own page without numbers"));
            site.SetQuirk(hidden.code, draw, DrawQuirk::NoListNumbers);
            // Set on top of the first quirk. The list still shows no numbers, so the own page is
            // asked for and turns out to have none.
            if (!ownPageShowsNumbers)
                site.SetQuirk(hidden.code, draw, DrawQuirk::NoOwnPage);
            site.ClearRequests();

            const int from = draw - 10;
            const int to = draw + 10;
            TDrawBuffer buffer;
            Loader(hidden.code)->LoadDraws(from, to, buffer);

            const bool split = std::string(hidden.code) == "5x36";
            TDrawBuffer expected = Expected(site, hidden.code, from, to, split ? 7269 : 0);
            // The draw disappears when the game has no own pages or when the own page shows
            // nothing; its twenty neighbours must still be there.
            if (!hidden.ownPages || !ownPageShowsNumbers)
                std::erase_if(expected, [&](const TDrawData& d) { return d.DrawNum == draw; });
            EXPECT_EQ(buffer, expected);
            EXPECT_EQ(buffer.size(), expected.size());
            const auto targets = Targets();
            // An own page is requested even in the round where it cannot help. The check must stop
            // the test, because the second target is read below.
            ASSERT_EQ(targets.size(), hidden.ownPages ? 2u : 1u);
            if (hidden.ownPages) {
                EXPECT_EQ(targets[1], hidden.ownPages + FourDigits(draw));
            }
        }
    }
}

// A draw without a date or link is passed over and its neighbours are kept, while a number outside
// 0 to 255 ends the whole call.
TEST_F(ReplicaArchive, QuirksOfSingleDraws) {
    const struct {
        const char* name;
        DrawQuirk quirk;
        bool rangeError; // otherwise the draw is dropped
    } cases[] = {
        {"no date", DrawQuirk::NoDate, false},
        {"no link", DrawQuirk::NoLink, false},
        {"number 256", DrawQuirk::NumberTooLarge, true},
        {"number -1", DrawQuirk::NegativeNumber, true},
    };
    int draw = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Quirks stay set, so the draws are spaced out: 65 is read as 64..66 and 70 as 69..71, and
        // no range meets an earlier quirk.
        draw += 5;
        site.SetQuirk("7x49", draw, c.quirk);
        TDrawBuffer buffer;
        if (c.rangeError) {
            EXPECT_THROW(Loader("7x49")->LoadDraws(draw - 1, draw + 1, buffer), NumberRangeError);
        } else {
            Loader("7x49")->LoadDraws(draw - 1, draw + 1, buffer);
            EXPECT_EQ(buffer.size(), 2u);
            EXPECT_TRUE(std::none_of(buffer.begin(), buffer.end(),
                                     [&](const TDrawData& d) { return d.DrawNum == draw; }));
        }
    }
}

TEST_F(ReplicaArchive, RapidoExtraInAPlainElement) {
    site.SetQuirk("8x20", 50, DrawQuirk::PlainExtraTag);
    TDrawBuffer buffer;
    Loader("8x20")->LoadDraws(49, 51, buffer);
    EXPECT_EQ(buffer, Expected(site, "8x20", 49, 51));
    // Position 1 of 51, 50, 49 is the draw with the quirk. Its extra must be other than 0, so that
    // the comparison above cannot pass on an extra absent from both sides.
    EXPECT_NE(buffer[1].Extras[0], 0);
}

TEST_F(ReplicaArchive, NetworkErrorsAndRedirects) {
    TDrawBuffer buffer;
    site.FailNextRequests(1, 503);
    // The HTTP status must be readable in the error's message, not just cause some error.
    EXPECT_THAT([&] { Loader("6x45")->LoadDraws(1, 50, buffer); },
                ::testing::ThrowsMessage<Error>(::testing::HasSubstr("503")));
    EXPECT_TRUE(buffer.empty());

    // A failing own page ends the call too.
    site.SetQuirk("6x36", 20, DrawQuirk::NoListNumbers);
    site.FailRequestNumber(2, 500);
    EXPECT_THROW(Loader("6x36")->LoadDraws(11, 30, buffer), Error);

    // The failed call may have appended draws before its error, so the next comparison needs an
    // empty buffer.
    buffer.clear();
    site.SetRedirects(2);
    // Both redirects must be followed without the caller noticing: the records are those of a
    // direct answer.
    Loader("6x45")->LoadDraws(1, 50, buffer);
    EXPECT_EQ(buffer, Expected(site, "6x45", 1, 50));
}

TEST_F(ReplicaArchive, GetPageRepairsUtf8OnlyWhenAsked) {
    // The s suffix makes a string of the literal's full length. Without it the text would end at
    // the zero byte and the last invalid byte would be lost.
    const std::string body = "<p>Тираж \xFF\xFE №1</p>\x00\x80"s;
    site.AddRoute("/page", {200, {{"Content-Type", "text/html; charset=utf-8"}}, body});
    const auto loader = Loader("6x45");
    EXPECT_EQ(loader->GetPage(site.BaseUrl() + "/page", false), body);
    // Each of the invalid bytes FF, FE and 80 becomes its own replacement character, EF BF BD,
    // while the zero byte and the valid Cyrillic text stay. With false, as above, the body comes
    // back byte for byte.
    EXPECT_EQ(loader->GetPage(site.BaseUrl() + "/page", true),
              "<p>Тираж \xEF\xBF\xBD\xEF\xBF\xBD №1</p>\x00\xEF\xBF\xBD"s);
}

} // namespace
} // namespace belvora
