// Tests of the archive replica over real loopback connections, read back with libcurl and zlib.
#include "archive_replica.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <curl/curl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <optional>
#include <regex>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <zlib.h>

// Each test starts one or more replicas in this process, or in one case as a separate executable,
// asks them for pages as a client would, and compares the answers with what the replica's own
// Draws reports. Requests go through Fetch, or through Exchange where raw bytes on one connection
// matter; ReadList and ReadOwnPage then cut the pages apart by their markers. Tables of games,
// archives, styles and quirks drive the parameterized tests. A replica must be started before its
// base address is used, and what it logged or was told to do is kept per replica, so most cases
// build their own.
extern char** environ;

namespace belvora::replica {
namespace {

// libcurl's global setup has to happen once, before the tests create handles on several threads at
// a time, so it is tied to the whole run and not to a fixture.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { curl_global_init(CURL_GLOBAL_DEFAULT); }
    void TearDown() override { curl_global_cleanup(); }
};
// Initializing this constant registers the environment before the tests run. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const kCurlEnvironment = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

// ---------------------------------------------------------------------------------------------
// A small client and page reader of the tests' own.

std::string Lower(std::string s) {
    // Changes the ASCII letters A to Z and nothing else, whatever the locale. Bytes of multi-byte
    // UTF-8 characters lie outside that range, so Cyrillic text passes through unharmed.
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Cuts every byte up to and including the space from both ends, which covers tabs, line ends and
// other control characters. The casts matter: with a signed char the bytes of UTF-8 text would be
// negative and count as blanks. HTML entities for spaces are plain text here and stay.
std::string Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') {
        s.remove_suffix(1);
    }
    return std::string(s);
}

// Fills one draw number into an address format; with 7, a precision of 4 gives 0007 and a bare d
// gives 7. The format must take exactly one int, and results longer than 255 characters are cut.
std::string Format(const char* format, int value) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The same for list addresses, which take the first and then the last draw of the range.
std::string Format(const char* format, int a, int b) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, a, b);
    return buffer;
}

// Callers set single members with designated initializers, which must follow the order of
// declaration here; reordering members can break those calls.
struct FetchOptions {
    // Left empty, libcurl keeps its default trust store, which does not know an authority made by
    // a replica.
    std::string caFile{};
    bool verify = true;
    bool follow = false;
    bool decode = false; // let curl undo gzip/deflate
    // Zero sets no limit, so a fetch from a server that hangs ends only when the server gives up
    // the connection.
    long timeoutMs = 0;
    std::vector<std::string> headers{};
};

// The code tells how the transfer went and the status what the server said. They are independent:
// a 404 page still arrives with CURLE_OK, and status stays 0 when no response came at all.
struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // of the last response, names in lower case
};

// libcurl may deliver a body in many pieces, none of them zero-terminated, so each is appended by
// length. Returning anything but the full size would make libcurl abort the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once per header line. A name that comes twice in one response keeps its last value.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& headers = *static_cast<std::map<std::string, std::string>*>(user);
    const std::string line(data, size * count);
    // A status line opens each response, so clearing here drops the headers of redirects that were
    // followed and leaves those of the final answer.
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
        // Splits at the first colon only, so values that contain colons themselves, such as a host
        // with its port, stay whole.
        headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
    }
    return size * count;
}

// Performs one request on a handle of its own. No connection is shared between calls, and several
// threads may fetch at once. Failures are returned in the result and not asserted here, because
// many tests expect them.
Fetched Fetch(const std::string& url, const FetchOptions& options = {}) {
    Fetched result;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const std::string& header : options.headers) {
        headers = curl_slist_append(headers, header.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with fetches
    // running on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Without this option libcurl hands over the body as it was sent, which the compression tests
    // need in order to look at the raw bytes.
    if (options.decode) {
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    }
    if (!options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    }
    // Two separate checks: the first is for the chain up to a trusted authority, the second for
    // the host name in the certificate. The value 2 asks for the full name match.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.verify ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options.verify ? 2L : 0L);
    if (options.timeoutMs > 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    }
    result.code = curl_easy_perform(curl);
    // Read even after a failed transfer; it yields 0 if no status line was received.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    // libcurl uses the header list without copying it, so the list may be freed only after the
    // transfer has run.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

// The name must be given in lower case, as the map stores it. A missing header and an empty one
// look the same to the caller.
std::string HeaderOf(const Fetched& fetched, const std::string& name) {
    const auto it = fetched.headers.find(name);
    return it == fetched.headers.end() ? std::string() : it->second;
}

// Text between the first start and the first end after it, as the site's readers cut it.
std::optional<std::string> Between(std::string_view text, std::string_view start,
                                   std::string_view end) {
    const std::size_t from = text.find(start);
    if (from == std::string_view::npos) {
        return std::nullopt;
    }
    // The search for the end begins behind the start marker, so the two can't overlap. Adjacent
    // markers give an empty string, which differs from the nothing returned when a marker is
    // absent.
    const std::size_t to = text.find(end, from + start.size());
    if (to == std::string_view::npos) {
        return std::nullopt;
    }
    // For the text a[7] with brackets as markers, from is 1, the start has length 1 and to is 3,
    // so one character at offset 2 is taken: 7.
    return std::string(text.substr(from + start.size(), to - from - start.size()));
}

// One draw as a list page shows it. An unset member means its marker was not found, while an empty
// string means the marker was there with nothing in it; the quirk tests rely on that difference.
struct Segment {
    // Read from the address of the draw's link as a number, so leading zeros are gone.
    std::optional<int> link;
    std::optional<std::string> date;
    std::optional<std::string> container; // inner text of the number container, trimmed
    // Everything from behind this draw's opening marker to the next one, or to the end of the
    // block. The other members are cut from it.
    std::string text;
};

// The segments of a list page, or nothing when the page has no draws block. Tag case is
// ignored, as the markers are matched without regard to ASCII case.
std::optional<std::vector<Segment>> ReadList(const std::string& page, std::string_view archive,
                                             bool nested) {
    // The whole page is lowered first, so all that is read from it is in lower case too. Expected
    // values have to be lowered before comparison if they may contain ASCII capitals.
    const std::optional<std::string> block =
        Between(Lower(page), "<div class=\"data drawings_data\">", "<div class=\"content_decor\">");
    // A page without the block gives nothing; a block without any draw would give an empty list.
    if (!block) {
        return std::nullopt;
    }
    constexpr std::string_view kElem = "<div class=\"elem\">";
    std::vector<Segment> segments;
    std::size_t pos = block->find(kElem);
    while (pos != std::string::npos) {
        // Finding the next draw first gives the end of the current one. The last draw has no
        // successor and takes the rest of the block.
        const std::size_t next = block->find(kElem, pos + kElem.size());
        Segment segment;
        segment.text = block->substr(pos + kElem.size(), next == std::string::npos
                                                             ? std::string::npos
                                                             : next - pos - kElem.size());
        // The archive's path is part of the marker, so a link into a different archive is not
        // taken for this draw's. An address ending in 0007 gives 7.
        if (const auto link =
                Between(segment.text, "<a href=\"" + Lower(std::string(archive)) + "/", "\">")) {
            segment.link = std::stoi(*link);
        }
        segment.date = Between(segment.text, "<div class=\"draw_date\" title=\"", "\">");
        // The two layouts need different cuts. In the nested one the container's tag is matched
        // without its closing bracket, and the first cut ends at the controls that follow; a page
        // without those controls yields no container.
        if (nested) {
            if (const auto outer = Between(segment.text, "<div class=\"container cleared\"",
                                           "<div class=\"controls\">")) {
                // The first closing bracket in the outer cut ends the container's own tag, so the
                // inner text starts right behind it, even if the tag carries further attributes.
                if (const auto inner = Between(*outer, ">", "</div>")) {
                    segment.container = Trim(*inner);
                }
            }
        } else if (const auto single =
                       Between(segment.text, "<div class=\"container cleared\">", "</div>")) {
            segment.container = Trim(*single);
        }
        segments.push_back(std::move(segment));
        // After the last draw this becomes npos, which ends the loop.
        pos = next;
    }
    return segments;
}

// The numbers of a draw's own page, or nothing when it has no number block.
std::optional<std::vector<int>> ReadOwnPage(const std::string& page) {
    // Lowering the page lets one set of markers fit both tag styles. A block without numbers gives
    // an empty list, not nothing.
    const auto block = Between(Lower(page), "<div class=\"winning_numbers cleared\">", "</div>");
    if (!block) {
        return std::nullopt;
    }
    std::vector<int> numbers;
    // Compiled once and then only read, so clients on several threads can share it. The optional
    // minus sign is needed for the quirk that shows a negative number; without it that number
    // would silently drop out of the list.
    static const std::regex number(R"(<p class="number">(-?\d+)</p>)");
    // The iterators point into the block, which therefore has to outlive the loop.
    for (std::sregex_iterator it(block->begin(), block->end(), number), end; it != end; ++it) {
        numbers.push_back(std::stoi((*it)[1]));
    }
    return numbers;
}

// Main numbers first, then the extras, each in the order given. Draw pages that show extras list
// them in this same order.
std::vector<int> Joined(const ReplicaDraw& draw) {
    std::vector<int> all = draw.numbers;
    all.insert(all.end(), draw.extras.begin(), draw.extras.end());
    return all;
}

// ---------------------------------------------------------------------------------------------
// Game data.

struct GameFacts {
    // The key under which the replica knows the game. It also names the test instance.
    const char* code;
    // Both bounds are inclusive.
    int minNumber, maxNumber, numberCount;
    // A game without extra numbers has 0 in all three.
    int minExtra, maxExtra, extraCount;
    // Both ends are inclusive: 22224 to 23100 means 877 draws.
    int firstDraw, defaultLastDraw;
};

// Among these, 20x80 does not begin at draw 1, which exposes code that takes a draw number for an
// index, and 5x36 runs far enough to pass the draw where its extra number appears.
const GameFacts kGameFacts[] = {
    {"5x36", 1, 36, 5, 1, 4, 1, 1, 7350}, {"6x45", 1, 45, 6, 0, 0, 0, 1, 120},
    {"7x49", 1, 49, 7, 0, 0, 0, 1, 120},  {"6x36", 1, 36, 6, 0, 0, 0, 1, 120},
    {"4x20", 1, 20, 4, 1, 20, 4, 1, 120}, {"8x20", 1, 20, 8, 1, 4, 1, 1, 120},
    {"3x10", 1, 10, 3, 0, 0, 0, 1, 120},  {"12x24", 1, 24, 12, 0, 0, 0, 1, 120},
    {"5x50", 1, 50, 5, 1, 11, 1, 1, 120}, {"20x80", 1, 80, 20, 0, 0, 0, 22224, 23100},
};

// Runs each of its tests once per row of kGameFacts.
class GameData : public ::testing::TestWithParam<GameFacts> {};

// The set drops repeated values, so equal sizes mean there were none. An empty list passes, which
// is what games without extras need, whatever their bounds.
bool DistinctWithin(const std::vector<int>& values, int low, int high) {
    const std::set<int> unique(values.begin(), values.end());
    return unique.size() == values.size() &&
           std::all_of(values.begin(), values.end(), [&](int v) { return v >= low && v <= high; });
}

// Checks a replica with default options that was never started: the draw data needs no running
// server.
TEST_P(GameData, DrawsFollowTheGameRules) {
    const GameFacts& facts = GetParam();
    ArchiveReplica replica;
    EXPECT_EQ(replica.FirstDraw(facts.code), facts.firstDraw);
    EXPECT_EQ(replica.LastDraw(facts.code), facts.defaultLastDraw);

    const std::vector<ReplicaDraw> draws = replica.Draws(facts.code);
    // Asserted, not just expected, because the code below takes the last element.
    ASSERT_EQ(draws.size(), static_cast<std::size_t>(facts.defaultLastDraw - facts.firstDraw + 1));
    static const std::regex dateForm(R"((\d\d)\.(\d\d)\.(\d{4}) (\d\d):(\d\d))");
    // Starts as all zeros, which is earlier than any real date, so the first draw passes the
    // comparison too.
    std::tuple<int, int, int, int, int> previous{};
    bool someUnsorted = false;
    for (std::size_t i = 0; i < draws.size(); ++i) {
        const ReplicaDraw& draw = draws[i];
        SCOPED_TRACE(draw.number);
        EXPECT_EQ(draw.number, facts.firstDraw + static_cast<int>(i));
        ASSERT_EQ(draw.numbers.size(), static_cast<std::size_t>(facts.numberCount));
        EXPECT_TRUE(DistinctWithin(draw.numbers, facts.minNumber, facts.maxNumber));
        // Collected over the whole archive, since a single draw may come out sorted by chance.
        someUnsorted = someUnsorted || !std::is_sorted(draw.numbers.begin(), draw.numbers.end());

        // 5x36 was played without its extra number before draw 7269.
        const bool hasExtras =
            facts.extraCount > 0 && (std::string_view(facts.code) != "5x36" || draw.number >= 7269);
        // Draw 7268 of 5x36 must have no extra and draw 7269 exactly one. Games with a count of 0
        // must have none in any draw.
        ASSERT_EQ(draw.extras.size(), hasExtras ? static_cast<std::size_t>(facts.extraCount) : 0u);
        EXPECT_TRUE(DistinctWithin(draw.extras, facts.minExtra, facts.maxExtra));

        std::smatch match;
        ASSERT_TRUE(std::regex_match(draw.date, match, dateForm)) << draw.date;
        // The parts are put in the order year, month, day, hour, minute, so comparing tuples
        // compares moments. Compared as text, 31.01 would wrongly come after 01.02.
        const std::tuple<int, int, int, int, int> moment{std::stoi(match[3]), std::stoi(match[2]),
                                                         std::stoi(match[1]), std::stoi(match[4]),
                                                         std::stoi(match[5])};
        EXPECT_LT(previous, moment) << "dates must grow with the draw number";
        previous = moment;
    }
    EXPECT_TRUE(someUnsorted) << "numbers are shown in drawn order, not sorted";
    // The first ten characters are the day without the time. The last draw of each game falls on
    // this day under the default settings.
    EXPECT_EQ(draws.back().date.substr(0, 10), "15.12.2026");
}

// Two replicas share a seed and a third differs, which separates what depends on the seed from
// what does not.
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
        // Dates must be equal even between different seeds; only the numbers may vary.
        EXPECT_EQ(a[i].date, c[i].date);
        // Counted, not demanded of each draw, because two seeds may give the same numbers for a
        // draw by chance.
        differing += Joined(a[i]) != Joined(c[i]) ? 1 : 0;
    }
    EXPECT_GT(differing, 0);

    // Only the upper end moves, so exactly 40 draws are added behind the old ones.
    first.SetLastDraw(facts.code, facts.defaultLastDraw + 40);
    const auto longer = first.Draws(facts.code);
    ASSERT_EQ(longer.size(), a.size() + 40);
    // The old last draw sits at the same index in the longer archive. Only its numbers are
    // compared here, not its date.
    EXPECT_EQ(Joined(longer[a.size() - 1]), Joined(a.back())) << "older draws stay as they were";
    // A last draw just below the first is the accepted way to have an empty archive: with
    // inclusive ends the count comes to 0.
    first.SetLastDraw(facts.code, facts.firstDraw - 1);
    EXPECT_TRUE(first.Draws(facts.code).empty());
}

INSTANTIATE_TEST_SUITE_P(AllGames, GameData, ::testing::ValuesIn(kGameFacts),
                         [](const auto& test) { return "g" + std::string(test.param.code); });

// Codes must match exactly, both when reading and when changing settings. The game behind the keno
// pages is 20x80, so its page name is refused as well.
TEST(GameDataErrors, UnknownGameCodeIsRefused) {
    ArchiveReplica replica;
    EXPECT_THROW(replica.Draws("6x49"), std::invalid_argument);
    EXPECT_THROW(replica.SetLastDraw("", 5), std::invalid_argument);
    EXPECT_THROW(replica.SetQuirk("KENO", 5, DrawQuirk::NoDate), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// List pages and draw pages, at the exact addresses the program asks for.

struct ArchiveCase {
    const char* name;
    // Two archives may share one game: both 5x36 archives draw on the same code and show different
    // parts of it.
    const char* code;
    const char* archivePath;
    // The zero padding differs between archives, four digits for some and five for others, and the
    // order of the parameters differs too.
    const char* listFormat; // first and last draw
    // Takes one draw number; its padding need not match that of the list address.
    const char* ownFormat;
    // Tells ReadList which of the two container layouts to expect.
    bool nested;
    // Applies to the list and to the draw's own page alike.
    bool listsExtras;
    // Set for the archive whose extra numbers carry a trailing space entity in every style, not
    // only when the style asks for such entities.
    bool extraWithTrailingNbsp;
    // Inclusive range for the tests to request. It must lie wholly inside the archive, since the
    // number of listed draws is computed from it.
    int from, to;
};

// The two 5x36 rows use ranges on either side of draw 7269, because each archive lists only its
// own side of it.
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

// The two switches are independent, so the table below holds all four combinations.
struct MarkupStyle {
    const char* name;
    bool upperCaseTags;
    bool nbsp;
};

const MarkupStyle kStyles[] = {
    {"plain", false, false},
    {"upperCase", true, false},
    {"nbsp", false, true},
    {"upperCaseNbsp", true, true},
};

// The number container of a list page as the site writes it (tag case aside).
std::string ExpectedContainer(const ArchiveCase& archive, const ReplicaDraw& draw, bool nbsp) {
    // Empty in the plain style, so one expression covers both styles.
    const std::string space = nbsp ? "&nbsp;" : "";
    std::string text;
    for (const int n : draw.numbers) {
        // With the entity on and number 7, the bold element holds the space entity followed by 7.
        text += "<b>" + space + std::to_string(n) + "</b>";
    }
    if (archive.listsExtras) {
        for (const int n : draw.extras) {
            // In the first form the entity follows the number and ignores the style; in the second
            // it comes before the number and obeys the style.
            text += archive.extraWithTrailingNbsp
                        ? "<b class=\"extra\">" + std::to_string(n) + "&nbsp;</b>"
                        : "<b class=\"extra\">" + space + std::to_string(n) + "</b>";
        }
    }
    return text;
}

// Pairs each archive with each style: 11 archives and 4 styles make 44 runs.
class ArchivePages : public ::testing::TestWithParam<std::tuple<ArchiveCase, MarkupStyle>> {};

TEST_P(ArchivePages, ListAndOwnPagesCarryTheDraws) {
    const auto& [archive, style] = GetParam();
    ArchiveReplica replica(
        ReplicaOptions{.upperCaseTags = style.upperCaseTags, .nbspInNumbers = style.nbsp});
    replica.Start();
    // Keyed by number because the page counts downwards and the range seldom starts at the
    // archive's first draw.
    std::map<int, ReplicaDraw> byNumber;
    for (ReplicaDraw& draw : replica.Draws(archive.code)) {
        byNumber.emplace(draw.number, std::move(draw));
    }

    const Fetched list =
        Fetch(replica.BaseUrl() + Format(archive.listFormat, archive.from, archive.to));
    ASSERT_EQ(list.code, CURLE_OK);
    ASSERT_EQ(list.status, 200);
    // The page must declare its encoding, as it carries Cyrillic text, whose presence is checked
    // on the next line.
    EXPECT_EQ(HeaderOf(list, "content-type"), "text/html; charset=utf-8");
    EXPECT_NE(list.body.find("Архив тиражей"), std::string::npos) << "Cyrillic text in UTF-8";
    const auto segments = ReadList(list.body, archive.archivePath, archive.nested);
    ASSERT_TRUE(segments.has_value());
    // For 7 to 12 this expects 12 - 7 + 1 = 6 draws.
    ASSERT_EQ(segments->size(), static_cast<std::size_t>(archive.to - archive.from + 1));

    int expectedNumber = archive.to; // newest first
    for (const Segment& segment : *segments) {
        SCOPED_TRACE(expectedNumber);
        const ReplicaDraw& draw = byNumber.at(expectedNumber);
        EXPECT_EQ(segment.link, expectedNumber);
        EXPECT_EQ(segment.date, draw.date);
        // The expected text is lowered because ReadList lowers the page; this lets the same
        // comparison serve the upper-case styles.
        EXPECT_EQ(segment.container, Lower(ExpectedContainer(archive, draw, style.nbsp)));

        const Fetched own = Fetch(replica.BaseUrl() + Format(archive.ownFormat, expectedNumber));
        ASSERT_EQ(own.status, 200);
        std::vector<int> shown = draw.numbers;
        // For the classic 5x36 archive and others without listed extras, the draw's own page must
        // show the main numbers alone.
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
                             // Gives names such as g6x45_nbsp; the part before the underscore
                             // comes from the archive and the rest from the style.
                             return std::string(std::get<0>(test.param).name) + "_" +
                                    std::get<1>(test.param).name;
                         });

// Markers are matched ignoring case, so the strongest variant shouts every tag in full.
TEST(MarkupVariants, UpperCaseModeChangesTagsOnly) {
    // Both replicas keep the default seed, so their pages hold the same draws and can differ only
    // by the markup option.
    ArchiveReplica plain;
    ArchiveReplica upper(ReplicaOptions{.upperCaseTags = true});
    plain.Start();
    upper.Start();
    for (const std::string target :
         {"/rapido/archive?firstDraw=00001&lastDraw=00003&mode=draw", "/6x45/archive/0005"}) {
        SCOPED_TRACE(target);
        const std::string lower = Fetch(plain.BaseUrl() + target).body;
        const std::string shouted = Fetch(upper.BaseUrl() + target).body;
        // Equal after lowering means that nothing but letter case was changed.
        EXPECT_EQ(Lower(shouted), Lower(lower));
        EXPECT_NE(shouted.find("Тираж №"), std::string::npos);
        // Tracks whether the current character lies between an opening and a closing bracket.
        // Attribute values count as inside, so the addresses in links are in capitals as well.
        bool inTag = false;
        for (const char c : shouted) {
            inTag = c == '<' ? true : c == '>' ? false : inTag;
            ASSERT_FALSE(inTag && c >= 'a' && c <= 'z') << "lower-case letter inside a tag";
        }
    }
    // Switched on while the server runs; the next page must already show it.
    upper.SetNbspInNumbers(true);
    const std::string list =
        Fetch(upper.BaseUrl() + "/rapido/archive?firstDraw=00001&lastDraw=00001&mode=draw").body;
    EXPECT_NE(list.find("<DIV CLASS=\"ELEM\">"), std::string::npos);
    // The entity is upper-cased along with the tags. The check after it looks for the trailing
    // form, which belongs to this archive's extra number.
    EXPECT_NE(list.find("<B>&NBSP;"), std::string::npos);
    EXPECT_NE(list.find("&NBSP;</B>"), std::string::npos);
}

// Asks both archives for the same 50 draws across the boundary. The classic one must answer with
// 7251 to 7268, 18 draws, and the other with 7269 to 7300, 32 draws, so no draw is missing or
// shown twice.
TEST(ListPages, FiveOfThirtySixArchiveSplitsAtDraw7269) {
    ArchiveReplica replica;
    replica.Start();
    const std::string base = replica.BaseUrl();
    const auto classic =
        ReadList(Fetch(base + "/5x36/archive?mode=draw&firstDraw=7251&lastDraw=7300").body,
                 "/5x36/archive", true);
    const auto plus =
        ReadList(Fetch(base + "/5x36plus/archive?mode=draw&firstDraw=7251&lastDraw=7300").body,
                 "/5x36plus/archive", true);
    ASSERT_TRUE(classic && plus);
    ASSERT_EQ(classic->size(), 18u);
    EXPECT_EQ(classic->front().link, 7268);
    EXPECT_EQ(classic->back().link, 7251);
    ASSERT_EQ(plus->size(), 32u);
    EXPECT_EQ(plus->front().link, 7300);
    EXPECT_EQ(plus->back().link, 7269);
    EXPECT_EQ(classic->front().container->find("extra"), std::string::npos);
    EXPECT_NE(plus->back().container->find("<b class=\"extra\">"), std::string::npos);

    // Draw pages respect the same split: each number exists in just one of the two archives.
    EXPECT_EQ(Fetch(base + "/5x36/archive/7268").status, 200);
    EXPECT_EQ(Fetch(base + "/5x36/archive/7269").status, 404);
    EXPECT_EQ(Fetch(base + "/5x36plus/archive/7268").status, 404);
    EXPECT_EQ(Fetch(base + "/5x36plus/archive/7269").status, 200);
}

// A range that reaches beyond either end is cut to what exists, and one that holds no draw still
// gives a normal page, without the draws block. With 120 as the last draw, 115 to 130 shows 120
// down to 115.
TEST(ListPages, RangesAreClippedToTheArchive) {
    ArchiveReplica replica;
    replica.Start();
    const std::string base = replica.BaseUrl();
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
        // The address decides both the path in the links and the container layout that ReadList
        // has to use.
        const bool keno = std::string_view(c.target).starts_with("/keno");
        const auto segments = ReadList(page.body, keno ? "/keno/archive" : "/6x45/archive", !keno);
        // The end marker must be present even on a page without draws; otherwise a missing list
        // could be due to the wrong marker.
        EXPECT_NE(page.body.find("<div class=\"content_decor\">"), std::string::npos);
        ASSERT_EQ(segments.has_value(), c.shown.has_value());
        if (c.shown) {
            EXPECT_EQ(segments->front().link, c.shown->first);
            EXPECT_EQ(segments->back().link, c.shown->second);
        }
    }

    // Moving the last draw takes effect on a running server, and the draw right behind the new end
    // stays unknown.
    replica.SetLastDraw("20x80", 23200);
    EXPECT_EQ(Fetch(base + "/keno/archive/23200").status, 200);
    EXPECT_EQ(Fetch(base + "/keno/archive/23201").status, 404);
}

TEST(ListPages, AddressesAreReadLikeTheSiteReadsThem) {
    ArchiveReplica replica;
    replica.Start();
    const std::string base = replica.BaseUrl();
    // Compared byte for byte with the variants below, so neither parameter order nor zero padding
    // may leave a trace in the page.
    const std::string reference =
        Fetch(base + "/rapido/archive?firstDraw=00007&lastDraw=00012&mode=draw").body;
    for (const char* same : {"/rapido/archive?mode=draw&firstDraw=7&lastDraw=12",
                             "/rapido/archive?lastDraw=012&mode=draw&firstDraw=0000007"}) {
        EXPECT_EQ(Fetch(base + same).body, reference) << same;
    }
    // A known path with missing or malformed parameters gives 400, while an unknown path or a draw
    // outside the archive gives 404. Paths are case-sensitive, and a trailing slash makes a
    // different address, but leading zeros in a draw number are accepted.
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

// One way of spoiling a draw, with a game whose pages can show it.
struct QuirkCase {
    const char* name;
    const char* code;
    DrawQuirk quirk;
};

// The quirk of the extra number's tag needs an archive that lists extras, hence 8x20. The keno row
// repeats the missing numbers for the flat container layout.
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
    // One above the lower end, so the three draws requested put an intact neighbour on each side
    // of the spoilt one.
    const int middle = archive.from + 1;
    replica.SetQuirk(c.code, middle, c.quirk);

    // The list is newest first: index 0 is middle + 1, index 1 the spoilt draw and index 2 is
    // middle - 1.
    const auto segments = ReadList(
        Fetch(replica.BaseUrl() + Format(archive.listFormat, archive.from, archive.from + 2)).body,
        archive.archivePath, archive.nested);
    ASSERT_TRUE(segments && segments->size() == 3u);
    const std::vector<ReplicaDraw> draws = replica.Draws(c.code);
    // Turns a draw number into an index by its distance from the archive's first draw: for keno,
    // 22225 - 22224 gives index 1.
    const auto drawOf = [&](int number) {
        return draws[number - draws.front().number];
    };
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

    // These four start as the values of a healthy draw, and the switch changes just what the quirk
    // should affect. The comparisons at the end therefore also prove that everything else was left
    // alone.
    std::string container = ExpectedContainer(archive, draw, false);
    std::optional<int> link = middle;
    std::string date = draw.date;
    std::optional<std::vector<int>> own = listed;
    switch (c.quirk) {
    case DrawQuirk::NoListNumbers:
        // The container must still be present but empty; a missing one would not compare equal to
        // an empty string. The draw's own page keeps its numbers.
        container.clear();
        break;
    case DrawQuirk::NoOwnPage:
        // No number block can be read from the draw's page, while its entry in the list stays
        // complete.
        own.reset();
        break;
    case DrawQuirk::NoDate:
        // The title attribute remains, with nothing in it.
        date.clear();
        break;
    case DrawQuirk::NoLink:
        link.reset();
        break;
    case DrawQuirk::NumberTooLarge:
    case DrawQuirk::NegativeNumber: {
        const std::string shown = c.quirk == DrawQuirk::NumberTooLarge ? "256" : "-1";
        // Offset 3 skips the opening bold tag, so exactly the digits of the first number are
        // replaced: for 17, two characters give way to 256.
        container.replace(3, std::to_string(draw.numbers[0]).size(), shown);
        (*own)[0] = std::stoi(shown);
        break;
    }
    case DrawQuirk::PlainExtraTag:
        // The tag with the extra class is 17 characters long. It loses the class, so the extra
        // number looks almost like a main one, while the draw's own page is unchanged.
        container.replace(container.find("<b class=\"extra\">"), 17, "<b >");
        break;
    }
    EXPECT_EQ(spoilt.link, link);
    EXPECT_EQ(spoilt.date, date);
    EXPECT_EQ(spoilt.container, container);
    EXPECT_EQ(ownPage, own);
}

INSTANTIATE_TEST_SUITE_P(AllQuirks, Quirks, ::testing::ValuesIn(kQuirks),
                         [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Transport: TLS, encodings, redirects, failures, canned routes, the request log.

TEST(Https, CertificateVerifiesAgainstTheRunsAuthorityOnly) {
    struct Case {
        const char* name;
        // The name the certificate is issued for. It need not be the address the server listens
        // on.
        std::string certificateHost;
        // When false, the client trusts the authority of a different replica, not none at all.
        bool trustCa;
        const char* urlHost;
        CURLcode expected;
    } cases[] = {
        {"trusted", "127.0.0.1", true, "127.0.0.1", CURLE_OK},
        {"trustedByName", "127.0.0.1", true, "localhost", CURLE_OK},
        {"untrusted", "127.0.0.1", false, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
        {"otherName", "otherhost.test", true, "127.0.0.1", CURLE_PEER_FAILED_VERIFICATION},
    };
    // Another run's authority: trusting it must not make this run's certificate valid.
    ArchiveReplica stranger(ReplicaOptions{.https = true});
    stranger.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new replica for each case, so an empty request log later really means that this case's
        // client sent nothing.
        ArchiveReplica replica(ReplicaOptions{.https = true, .certificateHost = c.certificateHost});
        replica.Start();
        // The base address keeps the loopback number whatever the certificate says, so the test
        // builds its own address to be able to ask by another name.
        ASSERT_EQ(replica.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
        const std::string url = "https://" + std::string(c.urlHost) + ":" +
                                std::to_string(replica.Port()) + "/6x45/archive/0001";
        FetchOptions options;
        options.caFile = c.trustCa ? replica.CaFile() : stranger.CaFile();
        const Fetched page = Fetch(url, options);
        EXPECT_EQ(page.code, c.expected) << curl_easy_strerror(page.code);
        if (c.expected == CURLE_OK) {
            // Draw 0001 is the archive's first, hence index 0.
            EXPECT_EQ(ReadOwnPage(page.body), replica.Draws("6x45")[0].numbers);
        } else {
            // The client breaks off during the handshake, before it has sent a request.
            EXPECT_TRUE(replica.Requests().empty()) << "nothing reaches the server unverified";
        }
    }
}

// Covers the authority's file from its creation at Start, through a restart, to its removal
// together with the replica.
TEST(Https, CaFileExistsForTheReplicasLifetime) {
    std::string path;
    {
        ArchiveReplica replica(ReplicaOptions{.https = true});
        EXPECT_TRUE(replica.CaFile().empty()) << "made at Start";
        replica.Start();
        path = replica.CaFile();
        ASSERT_FALSE(path.empty());
        std::FILE* file = std::fopen(path.c_str(), "r");
        ASSERT_NE(file, nullptr);
        // Zero-filled and read one byte short, so the text stays terminated for the string made
        // from it below.
        char head[32] = {};
        EXPECT_GT(std::fread(head, 1, sizeof head - 1, file), 0u);
        std::fclose(file);
        EXPECT_EQ(std::string(head).rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

        // A restart keeps the same authority, so clients holding the file still trust it.
        replica.Stop();
        replica.Start();
        EXPECT_EQ(replica.CaFile(), path);
        // The base address is asked for again because it need not be the same after a restart; the
        // trusted file is the old one on purpose.
        EXPECT_EQ(Fetch(replica.BaseUrl() + "/top3/archive/1", {.caFile = path}).code, CURLE_OK);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Unpacks a whole body with zlib directly, as a check that does not depend on libcurl's own
// decoding.
std::string Inflate(const std::string& data) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 15 + 32), Z_OK); // zlib or gzip wrapper, detected
    std::string out;
    char buffer[16384];
    // zlib's input pointer is not const, but inflate does not write to its input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    int result = Z_OK;
    // Runs until the stream ends or zlib reports an error. Cut-off data does not loop forever:
    // without further input inflate makes no progress and returns an error, which the check below
    // catches.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // The unused rest of the buffer is subtracted, so only the bytes produced in this round
        // are added.
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}

TEST(Encodings, BodiesAreCompressedAsAnnounced) {
    struct Case {
        BodyEncoding encoding;
        const char* token;
    } cases[] = {{BodyEncoding::Gzip, "gzip"}, {BodyEncoding::Deflate, "deflate"}};
    // 177 draws make a long, repetitive page, which the size check below needs to show a clear
    // gain.
    const std::string page = "/keno/archive?mode=draw&firstDraw=22224&lastDraw=22400";
    // The length is given explicitly because the data begins with a zero byte, where a plain C
    // string would already end.
    const std::string binary("\x00\x01\xff\xfe body", 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        ArchiveReplica replica;
        replica.AddRoute("/raw",
                         RawResponse{200, {{"Content-Type", "application/octet-stream"}}, binary});
        // This answer names its own encoding, so the replica must not compress it again.
        replica.AddRoute("/precoded", RawResponse{200, {{"Content-Encoding", "br"}}, "as is"});
        replica.Start();
        // Taken before the encoding is switched on, as the uncompressed reference.
        const std::string identity = Fetch(replica.BaseUrl() + page).body;
        replica.SetEncoding(c.encoding);

        const Fetched raw = Fetch(replica.BaseUrl() + page);
        EXPECT_EQ(HeaderOf(raw, "content-encoding"), c.token);
        // The announced length has to count the compressed bytes, not those of the page.
        EXPECT_EQ(HeaderOf(raw, "content-length"), std::to_string(raw.body.size()));
        ASSERT_GE(raw.body.size(), 2u);
        const auto b0 = static_cast<unsigned char>(raw.body[0]);
        const auto b1 = static_cast<unsigned char>(raw.body[1]);
        if (c.encoding == BodyEncoding::Gzip) {
            // The two bytes with which each gzip file begins.
            EXPECT_TRUE(b0 == 0x1f && b1 == 0x8b);
        } else {
            // In a zlib header the low four bits of the first byte are 8 for deflate, and both
            // bytes read as one number divide by 31: 0x78 0x9c is 30876, or 31 * 996. Raw deflate
            // data without this wrapper would fail here.
            EXPECT_TRUE((b0 & 0x0f) == 8 && (b0 * 256 + b1) % 31 == 0) << "zlib wrapper";
        }
        EXPECT_LT(raw.body.size(), identity.size() / 2);
        EXPECT_EQ(Inflate(raw.body), identity);
        EXPECT_EQ(Fetch(replica.BaseUrl() + page, {.decode = true}).body, identity);
        // A canned answer without an encoding of its own must come out unchanged for a client that
        // decodes.
        EXPECT_EQ(Fetch(replica.BaseUrl() + "/raw", {.decode = true}).body, binary);

        const Fetched precoded = Fetch(replica.BaseUrl() + "/precoded");
        EXPECT_EQ(HeaderOf(precoded, "content-encoding"), "br");
        EXPECT_EQ(precoded.body, "as is");
    }
}

TEST(Redirects, ChainsEndAtTheRequestedPage) {
    ArchiveReplica replica;
    replica.Start();
    const std::string target = "/12x24/archive?mode=draw&firstDraw=0001&lastDraw=0003";
    const std::string expected = Fetch(replica.BaseUrl() + target).body;
    // Each fetch of a page now takes two redirects before the page itself.
    replica.SetRedirects(2);
    replica.ClearRequests();

    const Fetched first = Fetch(replica.BaseUrl() + target);
    EXPECT_EQ(first.status, 302);
    // The redirect points to the very same address, so the replica has to count the hops to know
    // when to serve the page.
    EXPECT_EQ(HeaderOf(first, "location"), replica.BaseUrl() + target);
    replica.ClearRequests();
    // The unfollowed fetch above left a chain half done; setting the number again starts afresh.
    replica.SetRedirects(2);

    // The second round shows that a finished chain does not use up the setting.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Fetched followed = Fetch(replica.BaseUrl() + target, {.follow = true});
        EXPECT_EQ(followed.status, 200);
        EXPECT_EQ(followed.body, expected);
        const auto requests = replica.Requests();
        ASSERT_EQ(requests.size(), 3u) << "two hops, then the page; each fetch a new chain";
        for (const RecordedRequest& request : requests) {
            EXPECT_EQ(request.target, target);
        }
        replica.ClearRequests();
    }
}

TEST(Redirects, ToAnotherServer) {
    ArchiveReplica front;
    ArchiveReplica back;
    back.AddRoute("/files/au_loaders/MirellLoaders_AU.cfg", RawResponse{200, {}, "[Update]\n"});
    front.Start();
    back.Start();
    // Needs the address of the second server, so both are started before this.
    front.SetRedirects(1, back.BaseUrl());
    const std::string path = "/files/au_loaders/MirellLoaders_AU.cfg";
    const Fetched hop = Fetch(front.BaseUrl() + path);
    EXPECT_EQ(hop.status, 302);
    EXPECT_EQ(HeaderOf(hop, "location"), back.BaseUrl() + path);
    // Only the second server has this route, so the right body proves that the hop really led
    // there, and that the first server still redirects after the unfollowed fetch.
    const Fetched followed = Fetch(front.BaseUrl() + path, {.follow = true});
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "[Update]\n");
    // One entry, because the first fetch stopped at the redirect.
    ASSERT_EQ(back.Requests().size(), 1u);
    EXPECT_EQ(back.Requests()[0].target, path);
}

TEST(Failures, ChosenRequestsGetTheirStatus) {
    struct Case {
        const char* name;
        // A plain function pointer; the lambdas below convert to it because they capture nothing.
        void (*arrange)(ArchiveReplica&);
        std::vector<long> statuses;
    } cases[] = {
        {"nextTwo", [](ArchiveReplica& r) { r.FailNextRequests(2, 503); }, {503, 503, 200, 200}},
        {"third", [](ArchiveReplica& r) { r.FailRequestNumber(3, 404); }, {200, 200, 404, 200}},
        {"both",
         [](ArchiveReplica& r) {
             // Given without a status, which must come out as 500.
             r.FailNextRequests(1);
             // Failed requests count as well: request 1 gives 500, request 2 succeeds and request
             // 3 gives 502.
             r.FailRequestNumber(3, 502);
         },
         {500, 200, 502, 200}},
        {"cancelled",
         [](ArchiveReplica& r) {
             r.FailNextRequests(3);
             // Zero withdraws the failures arranged just before.
             r.FailNextRequests(0);
         },
         {200, 200, 200, 200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveReplica replica;
        replica.Start();
        Fetch(replica.BaseUrl() + "/top3/archive/1"); // counts start from the arrangement
        c.arrange(replica);
        std::vector<long> statuses;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            statuses.push_back(Fetch(replica.BaseUrl() + "/top3/archive/1").status);
        }
        EXPECT_EQ(statuses, c.statuses);
    }
}

TEST(Routes, CannedAnswersComeBackByteForByte) {
    ArchiveReplica replica;
    // Holds zero bytes and bytes above 127, so any handling as text on the way would show. The
    // explicit length keeps the zeros.
    const std::string binary("\x00zero\x00\x80\xff\xd0\x9a", 11);
    replica.AddRoute("/bin?x=1", RawResponse{201, {{"X-Test", "yes"}}, binary});
    replica.AddRoute("/empty", RawResponse{200, {}, ""});
    // This address also belongs to a generated page; the canned answer must win.
    replica.AddRoute("/6x45/archive/0001", RawResponse{200, {}, "override"});
    // Announces 100 bytes and sends 10. The route's own length header has to go out as given, not
    // corrected.
    replica.AddRoute("/short", RawResponse{200, {{"Content-Length", "100"}}, "only ten.."});
    replica.AddRoute("/missing", RawResponse{404, {}, "gone"});
    replica.Start();
    const std::string base = replica.BaseUrl();

    const Fetched bin = Fetch(base + "/bin?x=1");
    EXPECT_EQ(bin.status, 201);
    EXPECT_EQ(bin.body, binary);
    EXPECT_EQ(HeaderOf(bin, "x-test"), "yes");
    EXPECT_EQ(Fetch(base + "/bin").status, 404) << "the query is part of the route";

    const Fetched empty = Fetch(base + "/empty");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(HeaderOf(empty, "content-length"), "0");
    EXPECT_TRUE(empty.body.empty());

    EXPECT_EQ(Fetch(base + "/6x45/archive/0001").body, "override");
    // The connection ends with 90 announced bytes outstanding, which libcurl reports as a partial
    // file although the status line was fine.
    EXPECT_EQ(Fetch(base + "/short").code, CURLE_PARTIAL_FILE) << "a broken transfer";
    const Fetched missing = Fetch(base + "/missing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "gone");
}

// Hostile answers for the client's limits: a body that inflates far beyond its size, and one
// that trickles without end.
TEST(Routes, InflatingGzipBodyDecodesToItsSizeInZeros) {
    // Covers no data at all, a few bytes, a large round size and one just past it, where an odd
    // remainder has to be produced.
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{3} << 20,
                                     (std::uint64_t{3} << 20) + 7}) {
        SCOPED_TRACE(size);
        const std::string body = InflatingGzipBody(size);
        // The limit is a fixed 2048 bytes plus 1/512 of the size: for 3 MiB that is 2048 + 6144 =
        // 8192 bytes.
        EXPECT_LT(body.size(), 2048 + size / 512) << "not compact";
        // zlib checks the trailer's CRC-32 and length itself.
        z_stream stream{};
        // Adding 16 accepts the gzip wrapper only, unlike Inflate, which detects either.
        ASSERT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
        stream.avail_in = static_cast<uInt>(body.size());
        // Sixteen bytes larger than needed, so surplus output would be counted and not just cut
        // off, and filled with ones, so that bytes never written can't pass for decoded zeros.
        std::string out(size + 16, '\x01');
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        // The output buffer holds the whole result, so a single finishing call must reach the end
        // of the stream.
        EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(stream.total_out, size);
        EXPECT_EQ(stream.avail_in, 0u) << "data after the gzip member";
        inflateEnd(&stream);
        out.resize(size);
        EXPECT_EQ(out, std::string(size, '\0'));
    }

    ArchiveReplica replica;
    replica.AddRoute("/bomb", RawResponse{200,
                                          {{"Content-Encoding", "gzip"}},
                                          InflatingGzipBody(std::uint64_t{2} << 20)});
    replica.Start();
    // The same kind of body over a real connection: libcurl, too, must unpack all 2 MiB.
    const Fetched decoded = Fetch(replica.BaseUrl() + "/bomb", {.decode = true});
    EXPECT_EQ(decoded.code, CURLE_OK);
    EXPECT_EQ(decoded.body, std::string(std::size_t{2} << 20, '\0'));
}

TEST(Routes, TricklingBodyArrivesWholeByteByByteUntilStopped) {
    ArchiveReplica replica;
    replica.AddRoute("/slow", RawResponse{200, {}, "abc", 20});
    replica.AddRoute("/endless", RawResponse{200, {}, std::string(100000, 'e'), 50});
    replica.Start();
    const Fetched slow = Fetch(replica.BaseUrl() + "/slow");
    EXPECT_EQ(slow.code, CURLE_OK);
    EXPECT_EQ(slow.body, "abc");
    // The full length is announced up front, although the bytes follow one at a time.
    EXPECT_EQ(HeaderOf(slow, "content-length"), "3");

    EXPECT_EQ(Fetch(replica.BaseUrl() + "/endless", {.timeoutMs = 300}).code,
              CURLE_OPERATION_TIMEDOUT);
    Fetched hung;
    std::thread client([&] { hung = Fetch(replica.BaseUrl() + "/endless"); });
    // Waits for the third logged request: the slow one, the one that timed out and now the
    // client's. Stopping earlier could come before the server has taken the request.
    while (replica.Requests().size() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    replica.Stop(); // ends the trickle instead of waiting for its hundred thousand bytes
    // The thread writes to hung, so its result may be read only after the join.
    client.join();
    // The body stops short of its announced length, so the client must see a failed transfer.
    EXPECT_NE(hung.code, CURLE_OK);
}

TEST(ListPages, ShownDatesReplaceTheDateOfTheirDrawOnly) {
    ArchiveReplica replica;
    replica.Start();
    // Control characters and bytes outside ASCII, to show that the text is passed on untouched. It
    // has no capital ASCII letters, so the lowering in ReadList does not alter it.
    const std::string odd = "\x1b[31m\xef\xbf\xbf\t";
    replica.SetShownDate("7x49", 2, odd);
    const std::vector<ReplicaDraw> draws = replica.Draws("7x49");
    const auto segments =
        ReadList(Fetch(replica.BaseUrl() + "/7x49/archive?mode=draw&firstDraw=1&lastDraw=3").body,
                 "/7x49/archive", false);
    ASSERT_TRUE(segments && segments->size() == 3u);
    // Draw 3 comes first in the list and has index 2 in Draws.
    EXPECT_EQ((*segments)[0].date, draws[2].date);
    EXPECT_EQ((*segments)[1].date, odd);
    EXPECT_EQ((*segments)[2].date, draws[0].date);
    EXPECT_NE(draws[1].date, odd) << "Draws keeps the generated date";
    // The draw's own page shows the replaced date as well. This looks at the page as received,
    // before any lowering.
    EXPECT_NE(Fetch(replica.BaseUrl() + "/7x49/archive/2").body.find("draw_date\">" + odd),
              std::string::npos);
}

TEST(RequestLog, RecordsTargetsMethodsAndHeaders) {
    ArchiveReplica replica;
    replica.Start();
    const std::string target = "/5x50/archive?mode=draw&firstDraw=0001&lastDraw=0002";
    // Sent as an ordinary header and not through the decode option, so exactly this text must
    // appear in the log.
    Fetch(replica.BaseUrl() + target,
          {.headers = {"Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
                       "Accept-Encoding: gzip, deflate, sdch", "X-Mixed-CASE: Value Kept"}});
    const auto requests = replica.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, target);
    const auto& headers = requests[0].headers;
    EXPECT_EQ(headers.at("accept"),
              "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(headers.at("accept-encoding"), "gzip, deflate, sdch");
    // Names are logged in lower case, while values keep their capitals.
    EXPECT_EQ(headers.at("x-mixed-case"), "Value Kept");
    EXPECT_EQ(headers.at("host"), "127.0.0.1:" + std::to_string(replica.Port()));
    replica.ClearRequests();
    EXPECT_TRUE(replica.Requests().empty());
}

// Sends raw bytes on one new connection and reads until the server closes it (or 5 s pass).
struct RawExchange {
    std::string received;
    // Stays false after a timeout or any other error, so it is a positive sign of an orderly
    // close.
    bool closedByServer = false;
};

// Bypasses libcurl so that several requests can be sent in one piece on a single connection, and
// so that the moment of closing can be seen.
RawExchange Exchange(std::uint16_t port, const std::string& bytes) {
    RawExchange result;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The limit applies to each single read, so a server that keeps sending may hold the exchange
    // for longer.
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // A short send counts as failure too. MSG_NOSIGNAL turns a write to a closed connection into
    // an error; otherwise SIGPIPE would end the test program.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return result;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // Zero bytes mean that the server closed the connection; a negative result means a
            // timeout or an error.
            result.closedByServer = n == 0;
            break;
        }
        result.received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return result;
}

// Collects the Connection value of each answer in the received bytes, in order, so the length of
// the result also tells how many answers came.
std::vector<std::string> ConnectionHeaders(const std::string& received) {
    std::vector<std::string> values;
    // The leading line break ties the match to the start of a header line.
    static const std::regex header("\r\nConnection: ([^\r]*)\r\n");
    for (auto it = std::sregex_iterator(received.begin(), received.end(), header);
         it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1]);
    }
    return values;
}

TEST(RequestLog, ConnectionsAreKeptBetweenAnswersAndNumbered) {
    ArchiveReplica replica;
    replica.Start();
    // Added while the server is already running, which must work as well.
    replica.AddRoute("/broken", RawResponse{200, {{"Content-Length", "100"}}, "short"});
    // The host is arbitrary; the replica has to answer without checking it.
    const std::string get = "GET /7x49/archive/0001 HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string last =
        "GET /7x49/archive/0002 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const std::string broken = "GET /broken HTTP/1.1\r\nHost: x\r\n\r\n";
    const struct {
        const char* name;
        // Zero sets no limit.
        int answersPerConnection;
        std::string requests; // sent at once, one after another
        // One entry for each answer expected. In the last two cases this is fewer than the
        // requests sent, because the server closes before reaching the rest.
        std::vector<std::string> connectionHeaders;
    } cases[] = {
        {"kept until the client asks to close",
         0,
         get + get + last,
         {"keep-alive", "keep-alive", "close"}},
        {"closed without notice after the allowed answers",
         2,
         get + get + get,
         {"keep-alive", "keep-alive"}},
        {"closed after a canned answer, whose length may be wrong", 0, broken + get, {"close"}},
    };
    // Each case opens exactly one connection, so this follows the replica's own numbering.
    long long connection = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replica.SetAnswersPerConnection(c.answersPerConnection);
        // Empties the log but must not restart the numbering, which goes on as 1, 2, 3 over the
        // cases.
        replica.ClearRequests();
        const RawExchange exchange = Exchange(replica.Port(), c.requests);
        EXPECT_TRUE(exchange.closedByServer);
        EXPECT_EQ(ConnectionHeaders(exchange.received), c.connectionHeaders);
        const auto requests = replica.Requests();
        // Requests left unanswered behind the close must not be logged either.
        ASSERT_EQ(requests.size(), c.connectionHeaders.size());
        ++connection;
        for (const auto& request : requests) {
            EXPECT_EQ(request.connection, connection);
        }
    }
    EXPECT_EQ(replica.ConnectionCount(), connection);
}

// ---------------------------------------------------------------------------------------------
// Life cycle.

TEST(LifeCycle, StopEndsHungAnswersAndTheServerRestarts) {
    ArchiveReplica replica;
    replica.Start();
    const std::string url = replica.BaseUrl() + "/7x49/archive/0001";
    // Ten minutes, far longer than the test may take, so an answer can't arrive by itself.
    replica.SetDelayMs(600000);

    // The client gives up here, but the server may still be holding the delayed answer when Stop
    // is called.
    EXPECT_EQ(Fetch(url, {.timeoutMs = 200}).code, CURLE_OPERATION_TIMEDOUT);

    Fetched hung;
    std::thread client([&] { hung = Fetch(url); });
    // The timed-out request is the first in the log, so the second is the one from the thread.
    // Stop must find it waiting.
    while (replica.Requests().size() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    replica.Stop(); // would never return if it waited for the delayed answers
    client.join();
    EXPECT_NE(hung.code, CURLE_OK);

    replica.SetDelayMs(0);
    replica.Start();
    // The address is built again and not taken from url, since the port may have changed with the
    // restart.
    const Fetched again = Fetch(replica.BaseUrl() + "/7x49/archive/0001");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(ReadOwnPage(again.body), replica.Draws("7x49")[0].numbers);
}

TEST(LifeCycle, ParallelClientsGetTheirOwnPages) {
    ArchiveReplica replica(ReplicaOptions{.https = true});
    replica.Start();
    const std::vector<ReplicaDraw> draws = replica.Draws("12x24");
    std::vector<std::thread> clients;
    // One counter for each thread. Separate int elements can be written in parallel without a
    // lock.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        clients.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Each client asks for its own ten draws: the last one, t = 7 and i = 9, gets 1 +
                // 79 = 80. A page delivered to the wrong client would therefore show other
                // numbers.
                const int number = 1 + (t * 10 + i) % 120;
                const Fetched page =
                    Fetch(replica.BaseUrl() + Format("/12x24/archive/%.4d", number),
                          {.caFile = replica.CaFile()});
                wrong[t] += ReadOwnPage(page.body) != draws[number - 1].numbers ? 1 : 0;
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
    // 8 clients with 10 requests each; none may be lost from the log under load.
    EXPECT_EQ(replica.Requests().size(), 80u);
}

// Runs the stand-alone program as a child process, reads its address from its output, fetches a
// page with the options given on the command line, and then asks it to end.
TEST(LifeCycle, ExecutablePrintsItsAddressAndStopsOnSigterm) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Makes the write end of the pipe the child's standard output. The child has no use for the
    // read end and closes it.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string ca = testing::TempDir() + "/replica_ca_out.pem";
    // The strings are kept in a vector because the argument array below only points into them;
    // they must not change or go away before the child is spawned.
    std::vector<std::string> args = {ARCHIVE_REPLICA_EXE, "--https",    "--ca-out", ca,
                                     "--last-draw",       "6x45=130",   "--seed",   "9",
                                     "--upper-case-tags", "--encoding", "gzip"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, ARCHIVE_REPLICA_EXE, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. Otherwise the read below would never see
    // the end of the pipe if the child died without printing a line.
    close(out[1]);

    std::string line;
    char c = 0;
    // Stops at the first line break, because the child goes on running and the pipe would not end
    // by itself. The program must be ready for requests once this line is out.
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    close(out[0]);
    EXPECT_EQ(line.rfind("https://127.0.0.1:", 0), 0u) << line;

    // Draw 130 exists only through the command line's last draw, as the default ends at 120, and
    // the page can be verified only with the authority file the child wrote.
    const Fetched page = Fetch(line + "/6x45/archive/0130", {.caFile = ca, .decode = true});
    EXPECT_EQ(page.code, CURLE_OK);
    EXPECT_EQ(HeaderOf(page, "content-encoding"), "gzip");
    // Looked for in the page as received, since ReadOwnPage lowers it and would hide the
    // difference.
    EXPECT_NE(page.body.find("<P CLASS=\"NUMBER\">"), std::string::npos);
    // A replica in this process with the same seed and extent supplies the expected numbers. It is
    // never started, because only its draws are needed.
    ArchiveReplica sameSeed(ReplicaOptions{.seed = 9});
    sameSeed.SetLastDraw("6x45", 130);
    EXPECT_EQ(ReadOwnPage(page.body), sameSeed.Draws("6x45").back().numbers);

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The program has to catch the signal and leave by itself with 0; being killed by it would not
    // count as an exit.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::filesystem::remove(ca);
}

} // namespace
} // namespace belvora::replica
