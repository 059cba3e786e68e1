// The ten games of the operator: one row of the catalogue each, and the loader class made from it.
#pragma once

#include "loaders/custom_loader.h"

#include <cstdint>
#include <span>

namespace belvora {

struct ArchiveLayout;

// The games in the order the program lists and registers them; a game's row in the catalogue
// stands at its value.
enum class BelvoraGame : std::uint8_t {
    Game5x36,
    Game6x45,
    Game7x49,
    Game6x36,
    Game4x20,
    Game8x20,
    Game3x10,
    Game12x24,
    Game5x50,
    Game20x80,
};

// The class of a game, made once from its row.
const GameDefinition& GameDefinitionOf(BelvoraGame game);

// Every game's class, in catalogue order.
std::span<const GameDefinition* const> GameDefinitions();

// Reads fromDraw..toDraw of the game's archive into buffer, newest first. An archive kept in two
// parts (the newer one with extra numbers) is read newer part first, so the buffer stays newest
// first across the split.
void LoadGameDraws(TCustomLoader& loader, BelvoraGame game, std::int32_t fromDraw,
                   std::int32_t toDraw, TDrawBuffer& buffer);

// Common parent of the operator's games.
class TldrBelvora : public TCustomLoader {
protected:
    using TCustomLoader::TCustomLoader;
};

template <BelvoraGame Game> class TldrBelvoraGame : public TldrBelvora {
public:
    TldrBelvoraGame() : TldrBelvora(Class()) {}
    static const GameDefinition& Class() { return GameDefinitionOf(Game); }
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override {
        LoadGameDraws(*this, Game, fromDraw, toDraw, buffer);
    }
};

using TldrBelvora5x36 = TldrBelvoraGame<BelvoraGame::Game5x36>;
using TldrBelvora6x45 = TldrBelvoraGame<BelvoraGame::Game6x45>;
using TldrBelvora7x49 = TldrBelvoraGame<BelvoraGame::Game7x49>;
using TldrBelvora6x36 = TldrBelvoraGame<BelvoraGame::Game6x36>;
using TldrBelvora4x20 = TldrBelvoraGame<BelvoraGame::Game4x20>;
using TldrBelvora8x20 = TldrBelvoraGame<BelvoraGame::Game8x20>;
using TldrBelvora3x10 = TldrBelvoraGame<BelvoraGame::Game3x10>;
using TldrBelvora12x24 = TldrBelvoraGame<BelvoraGame::Game12x24>;
using TldrBelvora5x50 = TldrBelvoraGame<BelvoraGame::Game5x50>;
using TldrBelvora20x80 = TldrBelvoraGame<BelvoraGame::Game20x80>;

} // namespace belvora
