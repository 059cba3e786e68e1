// Tests of the replica's draws: the game rules, the seed and the extent of each archive.
#include "replica_client.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace belvora::replica {
namespace {

// Checks the draws that a replica generates, without starting its server. The table states each
// game's ranges, counts and extent independently of the replica, and the parameterized tests hold
// the generated draws against it. They then compare replicas with equal and different seeds and
// move the last draw to lengthen or empty an archive. Unknown game codes are covered separately.
struct GameFacts {
    const char* code;
    // Bounds are inclusive, and numberCount is how many main numbers each draw has.
    int minNumber, maxNumber, numberCount;
    // All three are zero for a game without extras.
    int minExtra, maxExtra, extraCount;
    // The extent before SetLastDraw is called.
    int firstDraw, defaultLastDraw;
};

const GameFacts kGameFacts[] = {
    {"5x36", 1, 36, 5, 1, 4, 1, 1, 7350}, {"6x45", 1, 45, 6, 0, 0, 0, 1, 120},
    {"7x49", 1, 49, 7, 0, 0, 0, 1, 120},  {"6x36", 1, 36, 6, 0, 0, 0, 1, 120},
    {"4x20", 1, 20, 4, 1, 20, 4, 1, 120}, {"8x20", 1, 20, 8, 1, 4, 1, 1, 120},
    {"3x10", 1, 10, 3, 0, 0, 0, 1, 120},  {"12x24", 1, 24, 12, 0, 0, 0, 1, 120},
    {"5x50", 1, 50, 5, 1, 11, 1, 1, 120}, {"20x80", 1, 80, 20, 0, 0, 0, 22224, 23100},
};

class GameData : public ::testing::TestWithParam<GameFacts> {};

bool DistinctWithin(const std::vector<int>& values, int low, int high) {
    // The set drops duplicates, so a smaller set means a repeated number. An empty vector passes,
    // which suits draws without extras.
    const std::set<int> unique(values.begin(), values.end());
    return unique.size() == values.size() &&
           std::all_of(values.begin(), values.end(), [&](int v) { return v >= low && v <= high; });
}

TEST_P(GameData, DrawsFollowTheGameRules) {
    const GameFacts& facts = GetParam();
    ArchiveReplica replica;
    EXPECT_EQ(replica.FirstDraw(facts.code), facts.firstDraw);
    EXPECT_EQ(replica.LastDraw(facts.code), facts.defaultLastDraw);

    const std::vector<ReplicaDraw> draws = replica.Draws(facts.code);
    // Both ends count: keno has 23100 - 22224 + 1 = 877 draws.
    ASSERT_EQ(draws.size(), static_cast<std::size_t>(facts.defaultLastDraw - facts.firstDraw + 1));
    static const std::regex dateForm(R"((\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d))");
    // Starts at all zeros, so the first draw's date compares as later.
    std::tuple<int, int, int, int, int> previous{};
    bool someUnsorted = false;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const ReplicaDraw& draw = draws[i];
        SCOPED_TRACE(draw.number);
        EXPECT_EQ(draw.number, facts.firstDraw + static_cast<int>(i));
        ASSERT_EQ(draw.numbers.size(), static_cast<std::size_t>(facts.numberCount));
        EXPECT_TRUE(DistinctWithin(draw.numbers, facts.minNumber, facts.maxNumber));
        // One unsorted draw is enough, because a single draw may come out in ascending order by
        // chance.
        someUnsorted = someUnsorted || !std::is_sorted(draw.numbers.begin(), draw.numbers.end());

        // 5x36 was played without its extra number before draw 7269.
        const bool hasExtras =
            facts.extraCount > 0 && (std::string_view(facts.code) != "5x36" || draw.number >= 7269);
        ASSERT_EQ(draw.extras.size(), hasExtras ? static_cast<std::size_t>(facts.extraCount) : 0u);
        EXPECT_TRUE(DistinctWithin(draw.extras, facts.minExtra, facts.maxExtra));

        std::smatch match;
        ASSERT_TRUE(std::regex_match(draw.date, match, dateForm)) << draw.date;
        // Reordered to year, month, day, hour, minute so that tuples compare chronologically. The
        // text itself begins with the day and would sort wrongly across months.
        const std::tuple<int, int, int, int, int> moment{std::stoi(match[3]), std::stoi(match[2]),
                                                         std::stoi(match[1]), std::stoi(match[4]),
                                                         std::stoi(match[5])};
        EXPECT_LT(previous, moment) << "dates must grow with the draw number";
        previous = moment;
    }
    EXPECT_TRUE(someUnsorted) << "numbers are shown in drawn order, not sorted";
    // Only the day of the last default draw is fixed here; its time is left open.
    EXPECT_EQ(draws.back().date.substr(0, 10), "15.12.2026");
}

TEST_P(GameData, SeedDecidesTheNumbersAndLastDrawTheExtent) {
    const GameFacts& facts = GetParam();
    ArchiveReplica first(ReplicaOptions{.seed = 7});
    ArchiveReplica same(ReplicaOptions{.seed = 7});
    ArchiveReplica other(ReplicaOptions{.seed = 8});
    const auto a = first.Draws(facts.code);
    const auto b = same.Draws(facts.code);
    const auto c = other.Draws(facts.code);
    ASSERT_EQ(a.size(), c.size());
    int differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(Joined(a[i]), Joined(b[i]));
        // Dates must not depend on the seed, so they are compared across different seeds.
        EXPECT_EQ(a[i].date, c[i].date);
        // Counts the draws that differ. Two seeds may agree on a single draw, so the test asks for
        // at least one difference in the whole archive.
        differing += Joined(a[i]) != Joined(c[i]) ? 1 : 0;
    }
    EXPECT_GT(differing, 0);

    // Extending by 40 must append draws. The last old one is compared at its former index to show
    // that it was not generated anew.
    first.SetLastDraw(facts.code, facts.defaultLastDraw + 40);
    const auto longer = first.Draws(facts.code);
    ASSERT_EQ(longer.size(), a.size() + 40);
    EXPECT_EQ(Joined(longer[a.size() - 1]), Joined(a.back())) << "older draws stay as they were";
    // A last draw just before the first is accepted and means an empty archive.
    first.SetLastDraw(facts.code, facts.firstDraw - 1);
    EXPECT_TRUE(first.Draws(facts.code).empty());
}

// The prefix gives names such as g5x36.
INSTANTIATE_TEST_SUITE_P(AllGames, GameData, ::testing::ValuesIn(kGameFacts),
                         [](const auto& test) { return "g" + std::string(test.param.code); });

TEST(GameDataErrors, UnknownGameCodeIsRefused) {
    ArchiveReplica replica;
    // A well-formed code of no known game, an empty one and a name in place of a code are each
    // refused by a different method.
    EXPECT_THROW(replica.Draws("6x49"), std::invalid_argument);
    EXPECT_THROW(replica.SetLastDraw("", 5), std::invalid_argument);
    EXPECT_THROW(replica.SetQuirk("KENO", 5, DrawQuirk::NoDate), std::invalid_argument);
}

} // namespace
} // namespace belvora::replica
