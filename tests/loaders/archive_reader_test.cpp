// Reading archive pages: the markup's edge cases, on small handwritten pages and on the
// longer ones kept under tests/data/pages.
#include "draw_printing.h"
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "scraping/extraction.h"
#include "settings_override.h"
#include "support/atomic_file.h"
#include "support/errors.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace belvora {
namespace {

// Runs each game's reader on page texts held in memory and checks the records it appends, the
// addresses it asks for and the errors it lets through. FakeSiteLoader derives from a real game
// class and replaces GetPage, so LoadDraws itself runs unchanged while its requests land in a
// FakeSite. The page builders put together the markup, and Draw builds the record expected from
// it. ReadCases and FailCases feed the parameterised tests, while EveryGame loops over a table of
// addresses. ReaderFixture must set the archive's address to kSite first, because the pages are
// stored under addresses that begin with it.
constexpr const char* kSite = "https://archive.test";

// Pages by full address; a request for any other address fails as a missing page would.
struct FakeSite {
    std::map<std::string, std::string> pages;
    // In the order asked, with repeats kept. A request that ends in an error is listed too.
    std::vector<std::string> requests;
    // Can only go from true to false: one request made with utf8 false is remembered whatever
    // follows it. It stays true when nothing was requested.
    bool allUtf8 = true;
};

template <class Game> class FakeSiteLoader final : public Game {
public:
    // Keeps a reference, so the site must outlive the loader. The tests make the site first and
    // the loader as a temporary.
    explicit FakeSiteLoader(FakeSite& site) : site_(site) {}
    std::string GetPage(const std::string& url, bool utf8) override {
        // Noted before the lookup, so that an address without a page still counts as asked for.
        site_.requests.push_back(url);
        site_.allUtf8 = site_.allUtf8 && utf8;
        const auto page = site_.pages.find(url);
        // The message carries the full address, which the OwnPageMissing case compares word for
        // word.
        if (page == site_.pages.end())
            throw Error("HTTP 404: " + url);
        return page->second;
    }

private:
    FakeSite& site_;
};

using LoaderMaker = std::function<std::unique_ptr<TCustomLoader>(FakeSite&)>;

// Hides the game's type behind one function type, so that a single table can hold different games.
// Each call of the result makes a new loader, and no state passes from one case to the next.
template <class Game> LoaderMaker On() {
    return [](FakeSite& site) {
        return std::make_unique<FakeSiteLoader<Game>>(site);
    };
}

// --- Page pieces, as the archive writes them ---

std::string ListPage(const std::string& segments) {
    // The reader takes the draws between the drawings_data and content_decor openers, so the menu
    // and the footer are there to be ignored. The block's own closing div falls inside that
    // stretch and ends up in the last segment's text, which is why LinkWithoutItsEnd expects it in
    // the error.
    return "<html><head><title>Архив тиражей</title></head><body><div class=\"menu\">Меню</div>"
           "<div class=\"data drawings_data\">\n" +
           segments + "</div>\n<div class=\"content_decor\"><p>Подвал</p></div></body></html>";
}

// Main numbers come first in plain elements, then the extras marked by their class: Balls({1, 2},
// {3}) gives <b>1</b><b>2</b><b class="extra">3</b>.
std::string Balls(std::initializer_list<int> numbers, std::initializer_list<int> extras = {}) {
    std::string html;
    for (int n : numbers)
        html += "<b>" + std::to_string(n) + "</b>";
    for (int n : extras)
        html += "<b class=\"extra\">" + std::to_string(n) + "</b>";
    return html;
}

// The cases fill this by position, so a new member belongs at the end; anywhere else it would
// shift the values of the existing cases.
struct SegmentParts {
    std::string link; // e.g. "/6x45/archive/"; empty: no link
    int draw = 0;
    std::string date = "01.02.2026 21:00";
    std::string balls;
    bool singlePair = false; // the number container of the 20x80 archive
};

// Writes one draw as the list shows it. The number goes into the link without padding, so draw 100
// of 6x45 links to /6x45/archive/100, although the reader asks for a draw's own page with four
// digits, as in /6x45/archive/0102.
std::string Segment(const SegmentParts& p) {
    std::string html = "<div class=\"elem\">\n";
    if (!p.link.empty())
        html += "<a href=\"" + p.link + std::to_string(p.draw) + "\">Тираж №" +
                std::to_string(p.draw) + "</a>";
    html += "<div class=\"draw_date\" title=\"" + p.date + "\">" + p.date + "</div>";
    // The two containers differ in their opening tag: the usual one has a further attribute and a
    // block of controls after it, the 20x80 one has neither. A reader looking for the wrong opener
    // would find no numbers.
    if (p.singlePair)
        html += "<div class=\"container cleared\">" + p.balls + "</div>";
    else
        html += "<div class=\"container cleared\" data-x=\"1\">" + p.balls +
                "</div><div class=\"controls\"><a href=\"#\">Проверить</a></div>";
    return html + "</div>\n";
}

// An own page does not mark extras, so only the position tells them from the main numbers.
// OwnPage({5, 4, 3, 2, 1, 4}) means five numbers and the extra 4 in the newer 5x36 archive, and
// just the five numbers in the older one.
std::string OwnPage(std::initializer_list<int> numbers) {
    std::string html = "<html><body><div class=\"winning_numbers cleared\">";
    for (int n : numbers)
        html += "<p class=\"number\">" + std::to_string(n) + "</p>";
    return html + "</div><div class=\"other\"></div></body></html>";
}

// Builds an expected record. Slots that get no value keep what a new TDrawData holds. Values must
// lie in 0 to 255, as the cast would turn 256 into 0, and there must be no more of them than the
// record has slots, because the indexing does not check.
TDrawData Draw(int number, std::string date, std::initializer_list<int> numbers,
               std::initializer_list<int> extras = {}) {
    TDrawData draw;
    draw.DrawNum = number;
    draw.DrawDate = std::move(date);
    std::size_t i = 0;
    for (int n : numbers)
        draw.Numbers[i++] = static_cast<std::uint8_t>(n);
    i = 0;
    for (int n : extras)
        draw.Extras[i++] = static_cast<std::uint8_t>(n);
    return draw;
}

// Not derived from a gtest class, so that it can be combined with both plain and parameterised
// tests. It is the first base of those fixtures, and the address is therefore set before the test
// object is complete.
class ReaderFixture {
protected:
    ReaderFixture() { settings_.ArchiveSite(kSite); }
    testing::SettingsOverride settings_;
};

// --- Pages that read into records ---

struct ReadCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    LoaderMaker loader;
    std::int32_t from;
    // Goes into the requested address but does not limit the result: a draw above it that the page
    // shows is kept.
    std::int32_t to;
    std::map<std::string, std::string> pages; // addresses relative to the site
    // Only the appended records, in the order of appending; the record already in the buffer is
    // not listed.
    std::vector<TDrawData> expected;
    // Relative to the site as well, in the order of asking. The whole list is compared, so one
    // request too many fails the case.
    std::vector<std::string> requests;
};

// gtest finds this by argument lookup, so it must stay in the namespace of ReadCase. Without it a
// failure would print the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadPages : public ReaderFixture, public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadPages, AppendsWhatThePagesShow) {
    const ReadCase& c = GetParam();
    FakeSite site;
    for (const auto& [address, page] : c.pages)
        site.pages[kSite + address] = page;
    // The buffer starts with a record in it, so a loader that clears the buffer or inserts at its
    // front is caught.
    const TDrawData earlier = Draw(1, "kept", {9});
    TDrawBuffer buffer{earlier};
    c.loader(site)->LoadDraws(c.from, c.to, buffer);

    // Must stop the test, since front() and begin() + 1 below need at least one record.
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer.front(), earlier); // appends only
    EXPECT_EQ(TDrawBuffer(buffer.begin() + 1, buffer.end()), c.expected);
    std::vector<std::string> requests;
    for (const auto& r : c.requests)
        requests.push_back(kSite + r);
    EXPECT_EQ(site.requests, requests);
    // Every page must have been asked for with UTF-8 repair on.
    EXPECT_TRUE(site.allUtf8);
}

// Reads numbers separated by white space and stops at the first thing that is not one. Empty text
// gives an empty list, which is how a draw without extras comes out.
std::vector<int> Numbers(const std::string& text) {
    std::vector<int> numbers;
    std::istringstream in(text);
    for (int n; in >> n;)
        numbers.push_back(n);
    return numbers;
}

// Cases whose pages are too long to read inline, kept as folders pages/<game>/<case>/ under
// tests/data: range.txt ("from to"), pages.tsv ("address<TAB>file", in the order the reader
// asks for them) beside the pages, and draws.tsv ("number<TAB>date<TAB>numbers<TAB>extras").
std::vector<ReadCase> GoldenCases() {
    namespace fs = std::filesystem;
    // Keyed by the name of the folder under the pages directory, not by the game's code: the 8x20
    // game is kept under "rapido". A folder for another game needs an entry here.
    const std::map<std::string, LoaderMaker> games = {{"6x45", On<TldrBelvora6x45>()},
                                                      {"rapido", On<TldrBelvora8x20>()}};
    // Directory iteration has no defined order; the set sorts the paths, so the cases come in the
    // same order on each run.
    std::set<fs::path> folders;
    for (const auto& game : fs::directory_iterator(BELVORA_PAGES_DIR))
        if (game.is_directory())
            for (const auto& folder : fs::directory_iterator(game.path()))
                folders.insert(folder.path());
    std::vector<ReadCase> cases;
    for (const fs::path& folder : folders) {
        const std::string game = folder.parent_path().filename().string();
        const auto loader = games.find(game);
        // Cases are built while gtest registers the tests, so a folder with no loader stops the
        // run at once instead of being passed over unnoticed.
        if (loader == games.end())
            throw std::runtime_error("no loader for the pages of " + game);
        // The case's folder name ends up in the test's name, as in 6x45_<case>, so it must keep to
        // letters, digits and underscores.
        ReadCase c{game + "_" + folder.filename().string(), loader->second, 0, 0, {}, {}, {}};
        std::istringstream(ReadWholeFile(folder / "range.txt")) >> c.from >> c.to;
        std::istringstream pages(ReadWholeFile(folder / "pages.tsv"));
        for (std::string line; std::getline(pages, line);) {
            // Each line needs its tab: the address is what stands before it and the page's file
            // name, relative to the case folder, what stands after it.
            const auto tab = line.find('\t');
            const std::string address = line.substr(0, tab);
            c.pages[address] = ReadWholeFile(folder / line.substr(tab + 1));
            // Kept apart from the map, which sorts by address and would lose the order of the
            // requests.
            c.requests.push_back(address);
        }
        std::istringstream draws(ReadWholeFile(folder / "draws.tsv"));
        for (std::string line; std::getline(draws, line);) {
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');)
                fields.push_back(field);
            // getline yields no field after a final tab, so "7<TAB>d<TAB>1 2<TAB>" splits into
            // three. Growing to four gives such a draw an empty extras field instead of a read
            // past the end.
            fields.resize(4);
            TDrawData draw;
            // Throws on an empty field, so draws.tsv must not contain a blank line.
            draw.DrawNum = std::stoi(fields[0]);
            draw.DrawDate = fields[1];
            std::size_t i = 0;
            // Unlike Draw, this uses at(), so a line with more numbers than the record has slots
            // throws instead of writing past them.
            for (int n : Numbers(fields[2]))
                draw.Numbers.at(i++) = static_cast<std::uint8_t>(n);
            i = 0;
            for (int n : Numbers(fields[3]))
                draw.Extras.at(i++) = static_cast<std::uint8_t>(n);
            // The file's order is the expected order, so draws.tsv must list the draws as the
            // reader appends them.
            c.expected.push_back(draw);
        }
        cases.push_back(std::move(c));
    }
    return cases;
}

// The list address for draws 100 to 150, padded to four digits. The 6x45 cases and FailingPages
// share it, so a case that uses it must ask for exactly that range.
const char* const k6x45List = "/6x45/archive?mode=draw&firstDraw=0100&lastDraw=0150";
const char* const k6x45Link = "/6x45/archive/";

std::vector<ReadCase> ReadCases() {
    std::vector<ReadCase> cases;
    // A page without the draws block is an empty result and no error.
    cases.push_back({"NoDrawsBlockAddsNothing",
                     On<TldrBelvora6x45>(),
                     100,
                     150,
                     {{k6x45List, "<html><body>Тиражей не найдено</body></html>"}},
                     {},
                     {k6x45List}});
    // Checks both ends of 100..150: 99 is dropped, 100 is kept because the start is inclusive, and
    // 152 is kept although it lies above the end.
    cases.push_back(
        {"BelowFromDroppedAboveToKept",
         On<TldrBelvora6x45>(),
         100,
         150,
         {{k6x45List, ListPage(Segment({k6x45Link, 152, "d152", Balls({1, 2, 3, 4, 5, 6})}) +
                               Segment({k6x45Link, 100, "d100", Balls({7, 8, 9, 10, 11, 12})}) +
                               Segment({k6x45Link, 99, "d99", Balls({1, 1, 1, 1, 1, 1})}))}},
         {Draw(152, "d152", {1, 2, 3, 4, 5, 6}), Draw(100, "d100", {7, 8, 9, 10, 11, 12})},
         {k6x45List}});
    // The second opener is followed by nothing but white space before the next one. That blank
    // segment stops the reading, so 119 is not appended although it is complete and in range.
    cases.push_back(
        {"EmptySegmentEndsTheWalk",
         On<TldrBelvora6x45>(),
         100,
         150,
         {{k6x45List, ListPage(Segment({k6x45Link, 120, "d120", Balls({1, 2, 3, 4, 5, 6})}) +
                               "<div class=\"elem\"> \r\n\t " +
                               Segment({k6x45Link, 119, "d119", Balls({1, 2, 3, 4, 5, 6})}))}},
         {Draw(120, "d120", {1, 2, 3, 4, 5, 6})},
         {k6x45List}});
    // "x5" is no number and leaves 0 in its slot, the next number still goes to the third slot,
    // and the slots without an element stay 0. The draw is kept in spite of the gaps.
    cases.push_back(
        {"MissingAndUnreadableNumbersAreZero",
         On<TldrBelvora6x45>(),
         100,
         150,
         {{k6x45List, ListPage(Segment({k6x45Link, 130, "d130", "<b>4</b><b>x5</b><b>44</b>"}))}},
         {Draw(130, "d130", {4, 0, 44})},
         {k6x45List}});
    const char* const plusList = "/5x36plus/archive?mode=draw&firstDraw=7300&lastDraw=7349";
    // The second draw writes its extra in upper case and with &nbsp; before the digit. The tag and
    // the class must match regardless of case and the entity must be skipped for the extra to come
    // out as 3.
    cases.push_back({"MarkedExtrasAfterTheMainNumbers",
                     On<TldrBelvora5x36>(),
                     7300,
                     7349,
                     {{plusList, ListPage(Segment({"/5x36plus/archive/", 7301, "d",
                                                   Balls({1, 2, 3, 4, 5}, {4})}) +
                                          Segment({"/5x36plus/archive/", 7300, "d",
                                                   "<b>1</b><b>2</b><b>3</b><b>4</b><b>5</b>"
                                                   "<B CLASS=\"EXTRA\">&nbsp;3</B>"}))}},
                     {Draw(7301, "d", {1, 2, 3, 4, 5}, {4}), Draw(7300, "d", {1, 2, 3, 4, 5}, {3})},
                     {plusList}});
    const char* const classicList = "/5x36/archive?mode=draw&firstDraw=0007&lastDraw=0056";
    // The page does mark an extra 4, but draws 7 to 56 belong to the older archive, whose records
    // take no extras, so the mark is ignored.
    cases.push_back({"OlderFiveOfThirtySixHasNoExtra",
                     On<TldrBelvora5x36>(),
                     7,
                     56,
                     {{classicList,
                       ListPage(Segment({"/5x36/archive/", 8, "d", Balls({1, 2, 3, 4, 5}, {4})}))}},
                     {Draw(8, "d", {1, 2, 3, 4, 5})},
                     {classicList}});
    const char* const list4x20 = "/4x20/archive?mode=draw&firstDraw=0001&lastDraw=0050";
    // Three extras for four slots: the last one stays 0 and the draw is still accepted.
    cases.push_back({"FourExtras",
                     On<TldrBelvora4x20>(),
                     1,
                     50,
                     {{list4x20, ListPage(Segment({"/4x20/archive/", 2, "d",
                                                   Balls({1, 2, 3, 4}, {20, 19, 18})}))}},
                     {Draw(2, "d", {1, 2, 3, 4}, {20, 19, 18, 0})},
                     {list4x20}});
    const char* const kenoList = "/keno/archive?mode=draw&firstDraw=22224&lastDraw=22273";
    SegmentParts keno{
        "/keno/archive/", 22224, "d",
        Balls({80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}), true};
    // The twenty numbers keep the page's order, with 80 first; the reader must not sort them.
    cases.push_back({"KenoSinglePairBlock",
                     On<TldrBelvora20x80>(),
                     22224,
                     22273,
                     {{kenoList, ListPage(Segment(keno))}},
                     {Draw(22224, "d", {80, 1,  2,  3,  4,  5,  6,  7,  8,  9,
                                        10, 11, 12, 13, 14, 15, 16, 17, 18, 19})},
                     {kenoList}});
    // Draws 102 and 101 have no numbers in the list, so their own pages are asked for with the
    // number padded to four digits. The page of 102 shows seven numbers and the first six are
    // taken. The page of 101 has no number block, so that draw is dropped without an error. Draw
    // 100 has its numbers and causes no request.
    cases.push_back(
        {"OwnPageWhenTheListShowsNoNumbers",
         On<TldrBelvora6x45>(),
         100,
         150,
         {{k6x45List,
           ListPage(Segment({k6x45Link, 102, "d102", ""}) + Segment({k6x45Link, 101, "d101", ""}) +
                    Segment({k6x45Link, 100, "d100", Balls({1, 2, 3, 4, 5, 6})}))},
          {"/6x45/archive/0102", OwnPage({11, 12, 13, 14, 15, 16, 17})},
          {"/6x45/archive/0101", "<html><body>Тираж не найден</body></html>"}},
         {Draw(102, "d102", {11, 12, 13, 14, 15, 16}), Draw(100, "d100", {1, 2, 3, 4, 5, 6})},
         {k6x45List, "/6x45/archive/0102", "/6x45/archive/0101"}});
    // 7260..7280 is split at 7269, and each list is followed by its draws' own pages before the
    // next list is asked for. Both own pages show six numbers: the sixth is the extra of 7270 and
    // is ignored for 7268.
    cases.push_back(
        {"OwnPageExtrasOnlyInTheNewerFiveOfThirtySix",
         On<TldrBelvora5x36>(),
         7260,
         7280,
         {{"/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7280",
           ListPage(Segment({"/5x36plus/archive/", 7270, "p", ""}))},
          {"/5x36plus/archive/7270", OwnPage({5, 4, 3, 2, 1, 4})},
          {"/5x36/archive?mode=draw&firstDraw=7260&lastDraw=7268",
           ListPage(Segment({"/5x36/archive/", 7268, "c", ""}))},
          {"/5x36/archive/7268", OwnPage({1, 2, 3, 4, 5, 4})}},
         {Draw(7270, "p", {5, 4, 3, 2, 1}, {4}), Draw(7268, "c", {1, 2, 3, 4, 5})},
         {"/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7280", "/5x36plus/archive/7270",
          "/5x36/archive?mode=draw&firstDraw=7260&lastDraw=7268", "/5x36/archive/7268"}});
    // 7251..7300 becomes 7269..7300 from the newer archive and then 7251..7268 from the older one.
    // Records are appended in page order, so the newer archive must be read first for the result
    // to run from newest to oldest.
    cases.push_back(
        {"FiveOfThirtySixAcrossTheSplitNewestFirst",
         On<TldrBelvora5x36>(),
         7251,
         7300,
         {{"/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7300",
           ListPage(Segment({"/5x36plus/archive/", 7270, "n", Balls({1, 2, 3, 4, 5}, {1})}) +
                    Segment({"/5x36plus/archive/", 7269, "n", Balls({1, 2, 3, 4, 5}, {2})}))},
          {"/5x36/archive?mode=draw&firstDraw=7251&lastDraw=7268",
           ListPage(Segment({"/5x36/archive/", 7268, "o", Balls({1, 2, 3, 4, 5})}) +
                    Segment({"/5x36/archive/", 7267, "o", Balls({1, 2, 3, 4, 6})}))}},
         {Draw(7270, "n", {1, 2, 3, 4, 5}, {1}), Draw(7269, "n", {1, 2, 3, 4, 5}, {2}),
          Draw(7268, "o", {1, 2, 3, 4, 5}), Draw(7267, "o", {1, 2, 3, 4, 6})},
         {"/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7300",
          "/5x36/archive?mode=draw&firstDraw=7251&lastDraw=7268"}});
    for (auto& golden : GoldenCases())
        cases.push_back(std::move(golden));
    return cases;
}

// The lambda uses the case's own name, so a failure shows as, for example,
// Cases/ReadPages.AppendsWhatThePagesShow/FourExtras instead of an index.
INSTANTIATE_TEST_SUITE_P(Cases, ReadPages, ::testing::ValuesIn(ReadCases()),
                         [](const auto& test) { return test.param.name; });

// --- Every game's addresses, and whether it looks for a draw's own page ---

struct GameAddresses {
    const char* game;
    LoaderMaker loader;
    std::int32_t from;
    std::int32_t to;
    const char* list;
    // Must match the game's archive, since the reader finds a draw's number by this link.
    const char* link;
    bool singlePair;
    const char* ownPage; // nullptr: a draw without numbers is dropped with no more requests
};

// 5x36 has two rows whose ranges meet at 7268 and 7269, so each stays within one archive and needs
// one list. In 8x20 and 3x10 the mode comes last and the draws have five digits; 20x80 pads to
// five in the list but to four for an own page.
const GameAddresses kGameAddresses[] = {
    {"5x36 older", On<TldrBelvora5x36>(), 7, 7268,
     "/5x36/archive?mode=draw&firstDraw=0007&lastDraw=7268", "/5x36/archive/", false,
     "/5x36/archive/0009"},
    {"5x36 newer", On<TldrBelvora5x36>(), 7269, 7318,
     "/5x36plus/archive?mode=draw&firstDraw=7269&lastDraw=7318", "/5x36plus/archive/", false,
     "/5x36plus/archive/0009"},
    {"6x45", On<TldrBelvora6x45>(), 7, 56, "/6x45/archive?mode=draw&firstDraw=0007&lastDraw=0056",
     "/6x45/archive/", false, "/6x45/archive/0009"},
    {"7x49", On<TldrBelvora7x49>(), 7, 56, "/7x49/archive?mode=draw&firstDraw=0007&lastDraw=0056",
     "/7x49/archive/", false, "/7x49/archive/0009"},
    {"6x36", On<TldrBelvora6x36>(), 7, 56, "/6x36/archive?mode=draw&firstDraw=0007&lastDraw=0056",
     "/6x36/archive/", false, "/6x36/archive/0009"},
    {"4x20", On<TldrBelvora4x20>(), 7, 56, "/4x20/archive?mode=draw&firstDraw=0007&lastDraw=0056",
     "/4x20/archive/", false, nullptr},
    {"8x20", On<TldrBelvora8x20>(), 7, 56,
     "/rapido/archive?firstDraw=00007&lastDraw=00056&mode=draw", "/rapido/archive/", false,
     nullptr},
    {"3x10", On<TldrBelvora3x10>(), 7, 56, "/top3/archive?firstDraw=00007&lastDraw=00056&mode=draw",
     "/top3/archive/", false, nullptr},
    {"12x24", On<TldrBelvora12x24>(), 7, 56,
     "/12x24/archive?mode=draw&firstDraw=0007&lastDraw=0056", "/12x24/archive/", false,
     "/12x24/archive/0009"},
    {"5x50", On<TldrBelvora5x50>(), 7, 56, "/5x50/archive?mode=draw&firstDraw=0007&lastDraw=0056",
     "/5x50/archive/", false, nullptr},
    {"20x80", On<TldrBelvora20x80>(), 7, 56,
     "/keno/archive?mode=draw&firstDraw=00007&lastDraw=00056", "/keno/archive/", true,
     "/keno/archive/0009"},
};

class EveryGame : public ReaderFixture, public ::testing::Test {};

// Each list shows one draw, 9, without numbers. A game with own pages must ask for /.../0009 and
// append one record; a game without them must stop after the list and append nothing.
TEST_F(EveryGame, AsksItsListAddressAndItsOwnPageOnlyWhereItHasOne) {
    for (const GameAddresses& g : kGameAddresses) {
        SCOPED_TRACE(g.game);
        FakeSite site;
        // Both parts are character pointers, so one has to become a string before they can be
        // joined.
        site.pages[kSite + std::string(g.list)] =
            ListPage(Segment({g.link, 9, "d9", "", g.singlePair}));
        // Twenty numbers are enough for 20x80, the longest draw in the table.
        if (g.ownPage)
            site.pages[kSite + std::string(g.ownPage)] =
                OwnPage({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
        TDrawBuffer buffer;
        g.loader(site)->LoadDraws(g.from, g.to, buffer);
        // A draw at 9 is only wanted when the range starts at or below it.
        const bool wanted = g.from <= 9;
        std::vector<std::string> expected{kSite + std::string(g.list)};
        if (g.ownPage && wanted)
            expected.push_back(kSite + std::string(g.ownPage));
        EXPECT_EQ(site.requests, expected);
        EXPECT_EQ(buffer.size(), g.ownPage && wanted ? 1u : 0u);
    }
}

// --- Failures end the call ---

struct FailCase {
    const char* name;
    LoaderMaker loader;
    std::string listPage; // served for 6x45's list of 100..150 unless the loader is another game
    // Receives the caught exception and makes its own expectations about type and text.
    std::function<void(const std::exception&)> check;
};

// The cast is made on a pointer, so an error of another type gives null and a readable failure
// instead of a second exception.
void IsRangeError(const std::exception& e) {
    EXPECT_NE(dynamic_cast<const NumberRangeError*>(&e), nullptr) << e.what();
    EXPECT_STREQ(e.what(), "Ошибка выхода за границы (Range check)");
}

// Returns a check that holds copies of the three strings, because it is called long after the
// arguments are gone. The message must name both markers and quote the exact text that was
// searched, which pins down how far the reader had got.
std::function<void(const std::exception&)> IsExtractionError(std::string start, std::string end,
                                                             std::string searched) {
    return [=](const std::exception& e) {
        EXPECT_NE(dynamic_cast<const ExtractionError*>(&e), nullptr) << e.what();
        const std::string expected = "Не удалось найти пару идентификаторов \"" + start +
                                     "\" - \"" + end + "\" в тексте\r\r[" + searched + "]!";
        EXPECT_EQ(e.what(), expected);
    };
}

std::vector<FailCase> FailCases() {
    // Lacks the content_decor opener that ends the block. The search runs over the whole page, so
    // the error quotes it from <html> on.
    const std::string unclosedBlock =
        "<html><div class=\"data drawings_data\">" + Segment({k6x45Link, 100, "d", Balls({1})});
    // The first number is complete and already consumed, so the error quotes just the rest,
    // "<b>2". The markup after the container is not part of it, as numbers are searched for inside
    // the container alone.
    const std::string unclosedNumber = "<b>1</b><b>2";
    // The link ends at "> and no such pair follows here: the title is left open at d. Adding a
    // finished attribute and tag after it would close the link and spoil the case.
    const std::string segmentWithUnclosedLink =
        "<a href=\"/6x45/archive/100<div class=\"draw_date\" title=\"d";
    // 256 and -1 lie just outside what a number's byte can hold and must raise an error, in
    // contrast to unreadable text, which reads as 0.
    return {
        {"NumberAbove255", On<TldrBelvora6x45>(),
         ListPage(Segment({k6x45Link, 100, "d", Balls({1, 256})})), IsRangeError},
        {"NegativeNumber", On<TldrBelvora6x45>(),
         ListPage(Segment({k6x45Link, 100, "d", Balls({-1})})), IsRangeError},
        {"NumberOnTheOwnPageAbove255", On<TldrBelvora6x45>(),
         ListPage(Segment({k6x45Link, 101, "d", ""})), IsRangeError},
        {"DrawsBlockWithoutItsEnd", On<TldrBelvora6x45>(), unclosedBlock,
         IsExtractionError("<div class=\"data drawings_data\">", "<div class=\"content_decor\">",
                           unclosedBlock)},
        {"NumberElementWithoutItsEnd", On<TldrBelvora6x45>(),
         ListPage(Segment({k6x45Link, 100, "d", unclosedNumber})),
         IsExtractionError("<b", "</b>", "<b>2")},
        {"LinkWithoutItsEnd", On<TldrBelvora6x45>(),
         ListPage("<div class=\"elem\">" + segmentWithUnclosedLink),
         IsExtractionError("<a href=\"/6x45/archive/", "\">", segmentWithUnclosedLink + "</div>")},
        {"OwnPageMissing", On<TldrBelvora6x45>(), ListPage(Segment({k6x45Link, 102, "d", ""})),
         [](const std::exception& e) {
             // FailingPages serves an own page for 101 but none for 102, so the error raised by
             // GetPage must pass through LoadDraws unchanged.
             EXPECT_STREQ(e.what(), "HTTP 404: https://archive.test/6x45/archive/0102");
         }},
    };
}

void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

class FailingPages : public ReaderFixture, public ::testing::TestWithParam<FailCase> {};

TEST_P(FailingPages, EndTheCallWithTheError) {
    FakeSite site;
    site.pages[kSite + std::string(k6x45List)] = GetParam().listPage;
    // Present in every case but reached only when the list shows draw 101 without numbers; its 300
    // then causes the range error.
    site.pages[kSite + std::string("/6x45/archive/0101")] = OwnPage({1, 2, 300});
    TDrawBuffer buffer;
    try {
        GetParam().loader(site)->LoadDraws(100, 150, buffer);
        // Reached when LoadDraws returns normally. It records the failure without throwing, so the
        // handler below does not see it.
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        GetParam().check(e);
    }
}

// The name is a character pointer here and gtest wants a string from the naming function, hence
// the conversion.
INSTANTIATE_TEST_SUITE_P(Cases, FailingPages, ::testing::ValuesIn(FailCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// The main numbers are valid and the marked extra is 300, so the error can come only from reading
// the extras. The first call on On makes the maker, the second the loader.
TEST_F(EveryGame, ExtraAbove255IsARangeErrorWhereExtrasAreRead) {
    FakeSite site;
    const std::string list = "/5x50/archive?mode=draw&firstDraw=0001&lastDraw=0050";
    site.pages[kSite + list] =
        ListPage(Segment({"/5x50/archive/", 2, "d", Balls({1, 2, 3, 4, 5}, {300})}));
    TDrawBuffer buffer;
    EXPECT_THROW(On<TldrBelvora5x50>()(site)->LoadDraws(1, 50, buffer), NumberRangeError);
}

} // namespace
} // namespace belvora
