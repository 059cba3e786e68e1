// The replica's table of games and the seeded generator of their draws.
#include "game_catalogue.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

namespace belvora::replica {
namespace {

constexpr int kOpenEnd = std::numeric_limits<int>::max();

// The 5x36 game gained its extra number at draw 7269 and moved to a new archive with it.
constexpr int k5x36PlusFrom = 7269;
constexpr std::array k5x36Archives{
    ArchiveSpec{"/5x36/archive", 1, k5x36PlusFrom - 1, false},
    ArchiveSpec{"/5x36plus/archive", k5x36PlusFrom, kOpenEnd, true},
};
constexpr std::array k6x45Archives{ArchiveSpec{"/6x45/archive", 1, kOpenEnd, false}};
constexpr std::array k7x49Archives{ArchiveSpec{"/7x49/archive", 1, kOpenEnd, false}};
constexpr std::array k6x36Archives{ArchiveSpec{"/6x36/archive", 1, kOpenEnd, false}};
constexpr std::array k4x20Archives{ArchiveSpec{"/4x20/archive", 1, kOpenEnd, true}};
constexpr std::array kRapidoArchives{ArchiveSpec{"/rapido/archive", 1, kOpenEnd, true}};
constexpr std::array kTop3Archives{ArchiveSpec{"/top3/archive", 1, kOpenEnd, false}};
constexpr std::array k12x24Archives{ArchiveSpec{"/12x24/archive", 1, kOpenEnd, false}};
constexpr std::array k5x50Archives{ArchiveSpec{"/5x50/archive", 1, kOpenEnd, true}};
constexpr std::array kKenoArchives{ArchiveSpec{"/keno/archive", 22224, kOpenEnd, false}};

const std::array kGames{
    GameSpec{.code = "5x36",
             .title = "Гослото «5 из 36»",
             .minNumber = 1,
             .maxNumber = 36,
             .numberCount = 5,
             .minExtra = 1,
             .maxExtra = 4,
             .extraCount = 1,
             .extrasFrom = k5x36PlusFrom,
             .firstDraw = 1,
             .defaultLastDraw = 7350,
             .intervalMinutes = 1440,
             .lastDrawMinuteOfDay = 21 * 60,
             .archives = k5x36Archives},
    GameSpec{.code = "6x45",
             .title = "Гослото «6 из 45»",
             .minNumber = 1,
             .maxNumber = 45,
             .numberCount = 6,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .intervalMinutes = 720,
             .lastDrawMinuteOfDay = 22 * 60,
             .archives = k6x45Archives},
    GameSpec{.code = "7x49",
             .title = "Гослото «7 из 49»",
             .minNumber = 1,
             .maxNumber = 49,
             .numberCount = 7,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .intervalMinutes = 1440,
             .lastDrawMinuteOfDay = 19 * 60 + 30,
             .archives = k7x49Archives},
    GameSpec{.code = "6x36",
             .title = "Белвора «6 из 36»",
             .minNumber = 1,
             .maxNumber = 36,
             .numberCount = 6,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .intervalMinutes = 1440,
             .lastDrawMinuteOfDay = 20 * 60,
             .archives = k6x36Archives},
    GameSpec{.code = "4x20",
             .title = "Гослото «4 из 20»",
             .minNumber = 1,
             .maxNumber = 20,
             .numberCount = 4,
             .minExtra = 1,
             .maxExtra = 20,
             .extraCount = 4,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .intervalMinutes = 720,
             .lastDrawMinuteOfDay = 23 * 60,
             .archives = k4x20Archives},
    GameSpec{.code = "8x20",
             .title = "Рапидо",
             .minNumber = 1,
             .maxNumber = 20,
             .numberCount = 8,
             .minExtra = 1,
             .maxExtra = 4,
             .extraCount = 1,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .extraWithTrailingNbsp = true,
             .intervalMinutes = 15,
             .lastDrawMinuteOfDay = 23 * 60 + 45,
             .archives = kRapidoArchives},
    GameSpec{.code = "3x10",
             .title = "Топ-3",
             .minNumber = 1,
             .maxNumber = 10,
             .numberCount = 3,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .intervalMinutes = 60,
             .lastDrawMinuteOfDay = 23 * 60 + 30,
             .archives = kTop3Archives},
    GameSpec{.code = "12x24",
             .title = "Белвора «12/24»",
             .minNumber = 1,
             .maxNumber = 24,
             .numberCount = 12,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .intervalMinutes = 1440,
             .lastDrawMinuteOfDay = 18 * 60,
             .archives = k12x24Archives},
    GameSpec{.code = "5x50",
             .title = "Спортлото «Матчбол»",
             .minNumber = 1,
             .maxNumber = 50,
             .numberCount = 5,
             .minExtra = 1,
             .maxExtra = 11,
             .extraCount = 1,
             .firstDraw = 1,
             .defaultLastDraw = 120,
             .intervalMinutes = 1440,
             .lastDrawMinuteOfDay = 22 * 60 + 30,
             .archives = k5x50Archives},
    GameSpec{.code = "20x80",
             .title = "КЕНО-Спортлото",
             .minNumber = 1,
             .maxNumber = 80,
             .numberCount = 20,
             .firstDraw = 22224,
             .defaultLastDraw = 23100,
             .markup = NumberMarkup::SinglePair,
             .intervalMinutes = 15,
             .lastDrawMinuteOfDay = 23 * 60 + 45,
             .archives = kKenoArchives},
};

std::uint64_t SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// count distinct values of from..to in the order they were drawn.
std::vector<int> DrawDistinct(std::uint64_t& state, int from, int to, int count) {
    std::vector<int> pool(static_cast<std::size_t>(to - from + 1));
    std::iota(pool.begin(), pool.end(), from);
    std::vector<int> drawn;
    drawn.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::size_t left = pool.size() - static_cast<std::size_t>(i);
        const std::size_t pick = static_cast<std::size_t>(i) + SplitMix(state) % left;
        std::swap(pool[static_cast<std::size_t>(i)], pool[pick]);
        drawn.push_back(pool[static_cast<std::size_t>(i)]);
    }
    return drawn;
}

void AppendTwoDigits(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

} // namespace

std::span<const GameSpec> AllGames() {
    return kGames;
}

const GameSpec* FindGame(std::string_view code) {
    for (const GameSpec& game : kGames) {
        if (game.code == code) {
            return &game;
        }
    }
    return nullptr;
}

ReplicaDraw GenerateDraw(const GameSpec& game, std::uint32_t seed, int number) {
    const auto gameIndex = static_cast<std::uint64_t>(&game - kGames.data());
    std::uint64_t state = seed;
    state = SplitMix(state) ^ (gameIndex << 32);
    state = SplitMix(state) ^ static_cast<std::uint32_t>(number);

    ReplicaDraw draw;
    draw.number = number;
    draw.date = DrawDateText(game, number);
    draw.numbers = DrawDistinct(state, game.minNumber, game.maxNumber, game.numberCount);
    if (game.extraCount > 0 && number >= game.extrasFrom) {
        draw.extras = DrawDistinct(state, game.minExtra, game.maxExtra, game.extraCount);
    }
    return draw;
}

std::string DrawDateText(const GameSpec& game, int number) {
    using namespace std::chrono;
    constexpr std::int64_t kMinutesPerDay = 24 * 60;
    const std::int64_t anchorDay = sys_days{year{2026} / December / 15}.time_since_epoch().count();
    const std::int64_t minutes =
        anchorDay * kMinutesPerDay + game.lastDrawMinuteOfDay -
        (static_cast<std::int64_t>(game.defaultLastDraw) - number) * game.intervalMinutes;
    std::int64_t day = minutes / kMinutesPerDay;
    std::int64_t minuteOfDay = minutes % kMinutesPerDay;
    if (minuteOfDay < 0) {
        minuteOfDay += kMinutesPerDay;
        --day;
    }
    const year_month_day date{sys_days{days{day}}};

    std::string text;
    text.reserve(16);
    AppendTwoDigits(text, static_cast<unsigned>(date.day()));
    text.push_back('.');
    AppendTwoDigits(text, static_cast<unsigned>(date.month()));
    text.push_back('.');
    text += std::to_string(static_cast<int>(date.year()));
    text.push_back(' ');
    AppendTwoDigits(text, static_cast<unsigned>(minuteOfDay / 60));
    text.push_back(':');
    AppendTwoDigits(text, static_cast<unsigned>(minuteOfDay % 60));
    return text;
}

} // namespace belvora::replica
