// The catalogue of the operator's games: one row per game, and the loader classes made from it.
// A new game is a row here, its value in BelvoraGame, its pages under tests/data/pages and its
// row in the archive replica's catalogue.
#include "loaders/catalogue.h"

#include "loaders/archive_reader.h"
#include "loaders/texts.h"
#include "scraping/extraction.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace belvora {

namespace {

// Rapido marks its extra number with a class of its own, or on older pages writes it as the
// next bare "<b >" element.
std::string RapidoListExtra(std::string_view rest) {
    // The end marker includes the entity, so "<b class="extra">3&nbsp;</b>" yields a plain "3"
    // that needs no CleanListNumber.
    constexpr std::string_view kMarkedStart = "<b class=\"extra\">";
    constexpr std::string_view kPlainStart = "<b >";
    constexpr std::string_view kEnd = "&nbsp;</b>";
    std::string extra = ExtractBetween(rest, kMarkedStart, kEnd);
    // rest is this function's own copy of the view, so moving it on does not affect ReadArchive.
    // If this form is missing too, the empty result is what the caller reads as an unset number.
    if (extra.empty())
        extra = CutBetween(rest, kPlainStart, kEnd);
    return extra;
}

// One game as plain constant data, which lets the table be checked at compile time. newerPartFrom
// is the first draw read through newerPart; 0 means that the archive is not split and newerPart is
// ignored.
struct CatalogueRow {
    BelvoraGame game;
    const char* title;
    const char* id;
    const char* code; // also the default sheet name
    TLotoParams params;
    ArchiveLayout archive; // the whole archive, or its older part when newerPartFrom is set
    std::int32_t newerPartFrom = 0;
    ArchiveLayout newerPart{};
};

// Every game lists its draws newest first, fifty to a page.
constexpr TLotoParams GameParams(TLotoParams params) {
    // These two values override whatever a row gives, while FirstDraw is replaced only when it was
    // left at 0: KENO keeps its 22224, the other games get 1.
    params.ChunkSize = 50;
    params.NewestFirst = true;
    if (params.FirstDraw == 0)
        params.FirstDraw = 1;
    return params;
}

// Rows are looked up by the numeric value of BelvoraGame, so their order must follow the enum. A
// layout without ownPageAddress drops draws that the list shows without numbers, and one without
// listExtras leaves the extras at 0, as in the 5x36 draws before 7269 that the list shows with
// numbers.
constexpr CatalogueRow kCatalogue[] = {
    {.game = BelvoraGame::Game5x36,
     .title = texts::kLotoName5x36,
     .id = "BELVORA_5x36",
     .code = "5x36",
     .params = GameParams({.MinNumber = 1,
                           .MaxNumber = 36,
                           .MinExtra = 1,
                           .MaxExtra = 4,
                           .NumberCount = 5,
                           .ExtraCount = 1}),
     .archive = {.listAddress = "/5x36/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                 .linkMarker = "<a href=\"/5x36/archive/",
                 .nestedNumberBlock = true,
                 .ownPageAddress = "/5x36/archive/%.4d"},
     .newerPartFrom = 7269,
     .newerPart = {.listAddress = "/5x36plus/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                   .linkMarker = "<a href=\"/5x36plus/archive/",
                   .nestedNumberBlock = true,
                   .listExtras = ListExtras::AfterNumbers,
                   .ownPageAddress = "/5x36plus/archive/%.4d",
                   .ownPageExtras = true}},
    {.game = BelvoraGame::Game6x45,
     .title = texts::kLotoName6x45,
     .id = "BELVORA_6x45",
     .code = "6x45",
     .params = GameParams({.MinNumber = 1, .MaxNumber = 45, .NumberCount = 6}),
     .archive = {.listAddress = "/6x45/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                 .linkMarker = "<a href=\"/6x45/archive/",
                 .nestedNumberBlock = true,
                 .ownPageAddress = "/6x45/archive/%.4d"}},
    {.game = BelvoraGame::Game7x49,
     .title = texts::kLotoName7x49,
     .id = "BELVORA_7x49",
     .code = "7x49",
     .params = GameParams({.MinNumber = 1, .MaxNumber = 49, .NumberCount = 7}),
     .archive = {.listAddress = "/7x49/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                 .linkMarker = "<a href=\"/7x49/archive/",
                 .nestedNumberBlock = true,
                 .ownPageAddress = "/7x49/archive/%.4d"}},
    {.game = BelvoraGame::Game6x36,
     .title = texts::kLotoName6x36,
     .id = "BELVORA_6x36",
     .code = "6x36",
     .params = GameParams({.MinNumber = 1, .MaxNumber = 36, .NumberCount = 6}),
     .archive = {.listAddress = "/6x36/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                 .linkMarker = "<a href=\"/6x36/archive/",
                 .nestedNumberBlock = true,
                 .ownPageAddress = "/6x36/archive/%.4d"}},
    {.game = BelvoraGame::Game4x20,
     .title = texts::kLotoName4x20,
     .id = "BELVORA_4x20",
     .code = "4x20",
     .params = GameParams({.MinNumber = 1,
                           .MaxNumber = 20,
                           .MinExtra = 1,
                           .MaxExtra = 20,
                           .NumberCount = 4,
                           .ExtraCount = 4}),
     .archive = {.listAddress = "/4x20/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                 .linkMarker = "<a href=\"/4x20/archive/",
                 .nestedNumberBlock = true,
                 .listExtras = ListExtras::AfterNumbers}},
    {.game = BelvoraGame::Game8x20,
     .title = texts::kLotoName8x20,
     .id = "BELVORA_8x20",
     .code = "8x20",
     .params = GameParams({.MinNumber = 1,
                           .MaxNumber = 20,
                           .MinExtra = 1,
                           .MaxExtra = 4,
                           .NumberCount = 8,
                           .ExtraCount = 1}),
     .archive = {.listAddress = "/rapido/archive?firstDraw=%.5d&lastDraw=%.5d&mode=draw",
                 .linkMarker = "<a href=\"/rapido/archive/",
                 .nestedNumberBlock = true,
                 .listExtras = ListExtras::GameRule,
                 .listExtraRule = RapidoListExtra}},
    {.game = BelvoraGame::Game3x10,
     .title = texts::kLotoName3x10,
     .id = "BELVORA_3x10",
     .code = "3x10",
     .params = GameParams({.ListOnly = true, .MinNumber = 1, .MaxNumber = 10, .NumberCount = 3}),
     .archive = {.listAddress = "/top3/archive?firstDraw=%.5d&lastDraw=%.5d&mode=draw",
                 .linkMarker = "<a href=\"/top3/archive/",
                 .nestedNumberBlock = true}},
    {.game = BelvoraGame::Game12x24,
     .title = texts::kLotoName12x24,
     .id = "BELVORA_12x24",
     .code = "12x24",
     .params = GameParams({.MinNumber = 1, .MaxNumber = 24, .NumberCount = 12}),
     .archive = {.listAddress = "/12x24/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                 .linkMarker = "<a href=\"/12x24/archive/",
                 .nestedNumberBlock = true,
                 .ownPageAddress = "/12x24/archive/%.4d"}},
    {.game = BelvoraGame::Game5x50,
     .title = texts::kLotoName5x50,
     .id = "BELVORA_5x50",
     .code = "5x50",
     .params = GameParams({.MinNumber = 1,
                           .MaxNumber = 50,
                           .MinExtra = 1,
                           .MaxExtra = 11,
                           .NumberCount = 5,
                           .ExtraCount = 1}),
     .archive = {.listAddress = "/5x50/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                 .linkMarker = "<a href=\"/5x50/archive/",
                 .nestedNumberBlock = true,
                 .listExtras = ListExtras::AfterNumbers}},
    // KENO's archive starts at draw 22224, and its first page runs to draw 23011.
    {.game = BelvoraGame::Game20x80,
     .title = texts::kLotoName20x80,
     .id = "BELVORA_20x80",
     .code = "20x80",
     .params = GameParams({.MinNumber = 1,
                           .MaxNumber = 80,
                           .NumberCount = 20,
                           .FirstDraw = 22224,
                           .FirstRangeEnd = 23011}),
     .archive = {.listAddress = "/keno/archive?mode=draw&firstDraw=%.5d&lastDraw=%.5d",
                 .linkMarker = "<a href=\"/keno/archive/",
                 .ownPageAddress = "/keno/archive/%.4d"}},
};

// Compares each row's game with its index. The lookups below index the table without searching, so
// a row inserted out of order would otherwise give one game the title, parameters and pages of
// another.
constexpr bool RowsStandAtTheirGame() {
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i)
        if (static_cast<std::size_t>(kCatalogue[i].game) != i)
            return false;
    return true;
}
// Evaluated while compiling, so a misplaced row stops the build instead of showing up at run time.
static_assert(RowsStandAtTheirGame(), "a catalogue row must stand at its game's value");

// Checks both directions for both layouts of a row: GameRule without a function would make
// ReadArchive call a null pointer, and a function without GameRule would go unused. An unset
// newerPart passes, having neither.
constexpr bool RuleGamesHaveTheirRule() {
    for (const CatalogueRow& row : kCatalogue)
        for (const ArchiveLayout* layout : {&row.archive, &row.newerPart})
            if ((layout->listExtras == ListExtras::GameRule) != (layout->listExtraRule != nullptr))
                return false;
    return true;
}
static_assert(RuleGamesHaveTheirRule(), "a game that reads its extras by its own rule needs one");

// A separate function for each game, with the game fixed as template argument. It therefore needs
// no captured state and can be handed to GameDefinition as a plain function.
template <BelvoraGame Game> std::unique_ptr<TCustomLoader> MakeGame() {
    return std::make_unique<TldrBelvoraGame<Game>>();
}

// Expands the indexes 0 to N-1 into one GameDefinition each, built directly in the array, so no
// default-constructed definition is needed first.
template <std::size_t... Index>
std::array<GameDefinition, sizeof...(Index)> MakeClasses(std::index_sequence<Index...>) {
    // The cast from index to game is right only because RowsStandAtTheirGame holds; it ties the
    // row's data to the loader class made for the same game.
    return {GameDefinition(kCatalogue[Index].title, kCatalogue[Index].id, kCatalogue[Index].code,
                           kCatalogue[Index].params, MakeGame<static_cast<BelvoraGame>(Index)>)...};
}

// Built once, on the first call, and kept until the program ends, so references and pointers into
// the array stay valid after the callers below return them. The language makes this first
// initialisation safe between threads.
const std::array<GameDefinition, std::size(kCatalogue)>& Classes() {
    static const auto classes = MakeClasses(std::make_index_sequence<std::size(kCatalogue)>());
    return classes;
}

} // namespace

// The game must be a value that has a row, as the index is not checked.
const GameDefinition& GameDefinitionOf(BelvoraGame game) {
    return Classes()[static_cast<std::size_t>(game)];
}

// The returned span only refers to the pointer array, which is why that array is static too. The
// order is that of the catalogue, and the pointers lead to the same objects that GameDefinitionOf
// returns.
std::span<const GameDefinition* const> GameDefinitions() {
    static const auto pointers = [] {
        std::array<const GameDefinition*, std::size(kCatalogue)> all{};
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = &Classes()[i];
        return all;
    }();
    return pointers;
}

// Reads the inclusive range fromDraw to toDraw, through one layout or, where the range crosses
// newerPartFrom, through two. Errors from ReadArchive pass through, so the buffer may keep draws
// from a part that was already read.
void LoadGameDraws(TCustomLoader& loader, BelvoraGame game, std::int32_t fromDraw,
                   std::int32_t toDraw, TDrawBuffer& buffer) {
    const CatalogueRow& row = kCatalogue[static_cast<std::size_t>(game)];
    if (row.newerPartFrom == 0) {
        ReadArchive(loader, row.archive, fromDraw, toDraw, buffer);
        return;
    }
    // The newer part goes first so that the buffer stays newest first across the split. For 5x36
    // and draws 7200 to 7300, this call reads 7269 to 7300 and the next one 7200 to 7268.
    if (toDraw >= row.newerPartFrom)
        ReadArchive(loader, row.newerPart, std::max(fromDraw, row.newerPartFrom), toDraw, buffer);
    // The end is cut to the draw before the split, so the two requested ranges do not overlap. A
    // range that starts at 7269 or later skips this call, and one that ends at 7268 or earlier
    // skips the one above.
    if (fromDraw < row.newerPartFrom)
        ReadArchive(loader, row.archive, fromDraw, std::min(toDraw, row.newerPartFrom - 1), buffer);
}

} // namespace belvora
