// The game catalogue, the registry and the loader's shared conversions.
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "loaders/registry.h"
#include "loaders/utf8_repair.h"

#include <gtest/gtest.h>
#include <typeinfo>

namespace belvora {
namespace {

// Checks a table of ten lottery games against the registry and against the tasks created from it,
// then checks the text conversions that loading relies on. The registry is global state, so a
// fixture fills it before a test and empties it afterwards, and row i of the table has to match
// entry i of the registry. The other tests are tables of inputs and expected outputs for number
// parsing, archive addresses and UTF-8 repair. They need no registration, because a game
// definition can be reached through its accessor function at any time.
struct GameRow {
    // A pointer to the accessor rather than to its result, so building the table calls nothing.
    // The definition is fetched when a test asks for it, and tests compare its address as well as
    // its contents.
    const GameDefinition& (*loaderClass)();
    // A reference, because std::type_info cannot be copied. The object it names lives until the
    // program ends.
    const std::type_info& type;
    const char* title;
    const char* id;
    const char* code;
    // Members that a row leaves out take their defaults from TLotoParams. The 6x45 row names no
    // extra numbers, for example, so its comparison also fails if the definition sets MinExtra,
    // MaxExtra or ExtraCount to anything but the default.
    TLotoParams params;
};

// The catalogue in registration order.
const GameRow kGames[] = {
    {.loaderClass = TldrBelvora5x36::Class,
     .type = typeid(TldrBelvora5x36),
     .title = "Гослото «5 из 36»",
     .id = "BELVORA_5x36",
     .code = "5x36",
     .params = {.MinNumber = 1,
                .MaxNumber = 36,
                .MinExtra = 1,
                .MaxExtra = 4,
                .NumberCount = 5,
                .ExtraCount = 1,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora6x45::Class,
     .type = typeid(TldrBelvora6x45),
     .title = "Гослото «6 из 45»",
     .id = "BELVORA_6x45",
     .code = "6x45",
     .params = {.MinNumber = 1,
                .MaxNumber = 45,
                .NumberCount = 6,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora7x49::Class,
     .type = typeid(TldrBelvora7x49),
     .title = "Гослото «7 из 49»",
     .id = "BELVORA_7x49",
     .code = "7x49",
     .params = {.MinNumber = 1,
                .MaxNumber = 49,
                .NumberCount = 7,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora6x36::Class,
     .type = typeid(TldrBelvora6x36),
     .title = "Белвора «6 из 36»",
     .id = "BELVORA_6x36",
     .code = "6x36",
     .params = {.MinNumber = 1,
                .MaxNumber = 36,
                .NumberCount = 6,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora4x20::Class,
     .type = typeid(TldrBelvora4x20),
     .title = "Гослото «4 из 20»",
     .id = "BELVORA_4x20",
     .code = "4x20",
     .params = {.MinNumber = 1,
                .MaxNumber = 20,
                .MinExtra = 1,
                .MaxExtra = 20,
                .NumberCount = 4,
                .ExtraCount = 4,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora8x20::Class,
     .type = typeid(TldrBelvora8x20),
     .title = "Рапидо",
     .id = "BELVORA_8x20",
     .code = "8x20",
     .params = {.MinNumber = 1,
                .MaxNumber = 20,
                .MinExtra = 1,
                .MaxExtra = 4,
                .NumberCount = 8,
                .ExtraCount = 1,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora3x10::Class,
     .type = typeid(TldrBelvora3x10),
     .title = "Топ-3",
     .id = "BELVORA_3x10",
     .code = "3x10",
     .params = {.ListOnly = true,
                .MinNumber = 1,
                .MaxNumber = 10,
                .NumberCount = 3,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora12x24::Class,
     .type = typeid(TldrBelvora12x24),
     .title = "Белвора «12/24»",
     .id = "BELVORA_12x24",
     .code = "12x24",
     .params = {.MinNumber = 1,
                .MaxNumber = 24,
                .NumberCount = 12,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora5x50::Class,
     .type = typeid(TldrBelvora5x50),
     .title = "Спортлото «Матчбол»",
     .id = "BELVORA_5x50",
     .code = "5x50",
     .params = {.MinNumber = 1,
                .MaxNumber = 50,
                .MinExtra = 1,
                .MaxExtra = 11,
                .NumberCount = 5,
                .ExtraCount = 1,
                .FirstDraw = 1,
                .ChunkSize = 50,
                .NewestFirst = true}},
    {.loaderClass = TldrBelvora20x80::Class,
     .type = typeid(TldrBelvora20x80),
     .title = "КЕНО-Спортлото",
     .id = "BELVORA_20x80",
     .code = "20x80",
     .params = {.MinNumber = 1,
                .MaxNumber = 80,
                .NumberCount = 20,
                .FirstDraw = 22224,
                .FirstRangeEnd = 23011,
                .ChunkSize = 50,
                .NewestFirst = true}},
};

// Tests that share the global registry use this fixture so that none of them depends on what an
// earlier one left behind. Code that needs an empty or partly filled registry belongs in a plain
// TEST, as further down.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterBelvoraLoaders(); }
    void TearDown() override { ClearLoaders(); }
};

// Compares position, identity and contents, so reordering the registrations fails here even when
// all the constants are right. A new game has to be added to the table at the same position as in
// the registration.
TEST_F(RegistryTest, HoldsTheTenGamesInCatalogueOrderWithTheirConstants) {
    RegisterBelvoraLoaders(); // a second call must not register anything twice
    // Fatal on purpose: the loop below indexes Loaders() by table row, and a shorter registry
    // would be read past its end. A repeated registration would give 20 entries instead of 10 and
    // stop here too.
    ASSERT_EQ(Loaders().size(), std::size(kGames));
    for (std::size_t i = 0; i < std::size(kGames); ++i) {
        const GameRow& row = kGames[i];
        SCOPED_TRACE(row.id);
        const GameDefinition& loaderClass = row.loaderClass();
        // Compares addresses: the registry has to hold the very object that the accessor returns,
        // not an equal copy.
        EXPECT_EQ(Loaders()[i], &loaderClass);
        EXPECT_EQ(loaderClass.LotoName(), row.title);
        EXPECT_EQ(loaderClass.LotoId(), row.id);
        EXPECT_EQ(loaderClass.LotoCode(), row.code);
        EXPECT_EQ(loaderClass.LotoParams(), row.params);
    }
}

// Creates a task straight from each definition and checks both what it passes on from its game and
// the settings it has before any file is loaded.
TEST_F(RegistryTest, CreatedTaskHasItsGameAndTheInitialSettings) {
    for (const GameRow& row : kGames) {
        SCOPED_TRACE(row.id);
        const auto loader = row.loaderClass().Create();
        const TCustomLoader& task = *loader;
        // Because task is a reference to a polymorphic object, typeid gives the class that was
        // really created, such as TldrBelvora5x36, and not TCustomLoader.
        EXPECT_EQ(typeid(task), row.type);
        EXPECT_EQ(&task.LoaderClass(), &row.loaderClass());
        EXPECT_EQ(task.LotoName(), row.title);
        EXPECT_EQ(task.LotoId(), row.id);
        EXPECT_EQ(task.LotoCode(), row.code);
        EXPECT_EQ(task.LotoParams(), row.params);
        EXPECT_FALSE(task.Active);
        EXPECT_EQ(task.FileName, "");
        // A new task's sheet is named after the game code, so a 5x36 task starts with the sheet
        // "5x36".
        EXPECT_EQ(task.Sheet, row.code);
        EXPECT_EQ(task.FirstColumn, 0);
        EXPECT_EQ(task.DrawType, TDrawType::dtList);
        EXPECT_FALSE(task.Sorted);
        EXPECT_FALSE(task.Summa);
    }
}

// A match needs the whole text: a trailing blank, the bare prefix "BELVORA_" and the empty string
// all find nothing. Case folding covers Latin letters alone, so "belvora_5X36" is found while
// "рапидо" is not.
TEST_F(RegistryTest, FindsByIdAndTitleIgnoringLatinCaseOnly) {
    const struct {
        const char* text;
        const GameDefinition* byId;
        const GameDefinition* byName;
    } cases[] = {
        {"BELVORA_5x36", &TldrBelvora5x36::Class(), nullptr},
        {"belvora_5X36", &TldrBelvora5x36::Class(), nullptr},
        {"Belvora_20X80", &TldrBelvora20x80::Class(), nullptr},
        {"BELVORA_5x36 ", nullptr, nullptr},
        {"BELVORA_", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"Рапидо", nullptr, &TldrBelvora8x20::Class()},
        {"рапидо", nullptr, nullptr}, // Cyrillic letters are compared exactly
        {"КЕНО-Спортлото", nullptr, &TldrBelvora20x80::Class()},
        {"КЕНО-СПОРТЛОТО", nullptr, nullptr},
        {"Белвора «12/24»", nullptr, &TldrBelvora12x24::Class()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both lookups run on each text, which also proves that an id is not accepted as a title,
        // nor a title as an id.
        EXPECT_EQ(FindLoaderById(c.text), c.byId);
        EXPECT_EQ(FindLoaderByName(c.text), c.byName);
    }
}

// Works without the fixture because it needs the registry empty at the start. RegisterLoader
// returns the index of the new entry, so registering 6x45, 7x49 and 6x45 again gives 0, 1 and 2
// and leaves three entries.
TEST(Registry, RegisterLoaderAppendsWithoutDuplicateCheckAndTheFirstMatchWins) {
    ClearLoaders();
    EXPECT_EQ(FindLoaderById("BELVORA_6x45"), nullptr);
    EXPECT_EQ(RegisterLoader(TldrBelvora6x45::Class()), 0);
    EXPECT_EQ(RegisterLoader(TldrBelvora7x49::Class()), 1);
    EXPECT_EQ(RegisterLoader(TldrBelvora6x45::Class()), 2);
    EXPECT_EQ(Loaders().size(), 3u);
    EXPECT_EQ(FindLoaderById("belvora_7x49"), &TldrBelvora7x49::Class());
    // Leaves the registry empty for whichever test runs next, since no TearDown does it here.
    ClearLoaders();
    EXPECT_TRUE(Loaders().empty());
}

// The whole text must be an optional sign followed by decimal digits. Blanks, hexadecimal prefixes
// and fractions give 0, and so do values outside 32 bits: 2147483647 is kept, 2147483648 becomes
// 0. A result of 0 therefore does not tell a real zero from unreadable text.
TEST(LoaderConversions, TextToIntegerIsStrictDecimalAndZeroOtherwise) {
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"12", 12},
        {"007", 7},
        {"+5", 5},
        {"-1", -1},
        {"256", 256},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {" 5", 0},
        {"5 ", 0},
        {"1a", 0},
        {"0x10", 0},
        {"$10", 0},
        {"1.5", 0},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
    };
    // One loader serves all cases. The three parsing methods are expected to agree on every text
    // in the table.
    const auto loader = TldrBelvora6x45::Class().Create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(loader->StrToNumber(c.text), c.value);
        EXPECT_EQ(loader->StrToExtra(c.text), c.value);
        EXPECT_EQ(loader->StrToDraw(c.text), c.value);
    }
    EXPECT_EQ(loader->NumberToStr(-42), "-42");
    EXPECT_EQ(loader->ExtraToStr(7), "7");
    EXPECT_EQ(loader->DrawToStr(23011), "23011");
}

// The two numbers fill the placeholders from left to right. The digit count is a minimum: with
// %.4d, 7 becomes 0007 while 22224 keeps its five digits. A minus sign is not counted, so -7
// becomes -0007. A percent sign that does not begin such a placeholder is copied as it stands, as
// in "/100%/a?%.x=".
TEST(ArchiveAddresses, DrawNumbersArePaddedToAtLeastTheGivenDigits) {
    const struct {
        const char* pattern;
        std::int32_t first;
        std::int32_t second;
        const char* address;
    } cases[] = {
        {"/a?f=%.4d&l=%.4d", 7, 123, "/a?f=0007&l=0123"},
        {"/a?f=%.5d&l=%.5d&mode=draw", 7, 23011, "/a?f=00007&l=23011&mode=draw"},
        {"/a?f=%.4d&l=%.4d", 22224, 123456, "/a?f=22224&l=123456"},
        {"/a?f=%.4d&l=%.4d", 0, -7, "/a?f=0000&l=-0007"},
        {"/a/%.4d", 5, 0, "/a/0005"}, // the second number has no placeholder
        {"/100%/a?%.x=%.4d", 9, 0, "/100%/a?%.x=0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(FormatDrawAddress(c.pattern, c.first, c.second), c.address);
    }
}

// Well-formed text must come back unchanged, including an embedded zero byte, which is why that
// case passes an explicit length. Bytes that could still begin a valid sequence share one
// replacement, so E2 82 before "A" gives one. In E0 80 80 the second byte can never follow E0, so
// each byte is replaced separately and the result has three. Some literals are split because a
// hexadecimal escape would otherwise absorb a following letter such as "b".
TEST(Utf8Repair, ReplacesEachMaximalIllFormedSubpart) {
    // U+FFFD, the replacement character, in its UTF-8 form.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string text;
        std::string repaired;
    } cases[] = {
        {"Тираж № 7 — 5 из 36 €", "Тираж № 7 — 5 из 36 €"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\xF0\x9F\x8E\xB2", "\xF0\x9F\x8E\xB2"}, // four-byte sequence
        {"a\xFF"
         "b",
         "a" + r + "b"},                     // never a UTF-8 byte
        {"\xC0\xAF", r + r},                 // overlong lead byte
        {"\xE0\x80\x80", r + r + r},         // overlong three-byte form
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xE2\x82"
         "A",
         r + "A"},                                           // truncated sequence, one replacement
        {"x\xE2\x82", "x" + r},                              // truncated at the end
        {"\xD0", r},                                         // a lone lead byte
        {"\x80\x80", r + r},                                 // lone continuation bytes
        {"\xCF\xF0\xE8\xE2\xE5\xF2", r + r + r + r + r + r}, // Windows-1251 "Привет"
    };
    for (const auto& c : cases) {
        // The input can be ill-formed UTF-8, so it is escaped before it goes into the failure
        // message.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(RepairUtf8(c.text), c.repaired);
    }
}

} // namespace
} // namespace belvora
