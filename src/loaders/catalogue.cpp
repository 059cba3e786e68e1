// The ten games of the operator: their constants and where their archives are.
#include "loaders/catalogue.h"

#include "loaders/archive_reader.h"
#include "loaders/texts.h"

#include <memory>

namespace belvora {

namespace {

template <class Game> std::unique_ptr<TCustomLoader> Make() {
    return std::make_unique<Game>();
}

// TLotoParams fields in order: ListOnly, MinNumber, MaxNumber, MinExtra, MaxExtra, NumberCount,
// ExtraCount, FirstDraw, FirstRangeEnd, ChunkSize, NewestFirst.
// TArchiveLayout fields in order: list address, link marker, nested number block, list extras,
// own page address, own page extras.

constexpr TArchiveLayout kLayout5x36Classic{"/5x36/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                            "<a href=\"/5x36/archive/",
                                            true,
                                            TListExtras::None,
                                            "/5x36/archive/%.4d",
                                            false};
constexpr TArchiveLayout kLayout5x36Plus{"/5x36plus/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                         "<a href=\"/5x36plus/archive/",
                                         true,
                                         TListExtras::Marked,
                                         "/5x36plus/archive/%.4d",
                                         true};
constexpr TArchiveLayout kLayout6x45{"/6x45/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                     "<a href=\"/6x45/archive/",
                                     true,
                                     TListExtras::None,
                                     "/6x45/archive/%.4d",
                                     false};
constexpr TArchiveLayout kLayout7x49{"/7x49/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                     "<a href=\"/7x49/archive/",
                                     true,
                                     TListExtras::None,
                                     "/7x49/archive/%.4d",
                                     false};
constexpr TArchiveLayout kLayout6x36{"/6x36/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                     "<a href=\"/6x36/archive/",
                                     true,
                                     TListExtras::None,
                                     "/6x36/archive/%.4d",
                                     false};
constexpr TArchiveLayout kLayout4x20{"/4x20/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                     "<a href=\"/4x20/archive/",
                                     true,
                                     TListExtras::Marked,
                                     "",
                                     false};
constexpr TArchiveLayout kLayout8x20{"/rapido/archive?firstDraw=%.5d&lastDraw=%.5d&mode=draw",
                                     "<a href=\"/rapido/archive/",
                                     true,
                                     TListExtras::Rapido,
                                     "",
                                     false};
constexpr TArchiveLayout kLayout3x10{"/top3/archive?firstDraw=%.5d&lastDraw=%.5d&mode=draw",
                                     "<a href=\"/top3/archive/",
                                     true,
                                     TListExtras::None,
                                     "",
                                     false};
constexpr TArchiveLayout kLayout12x24{"/12x24/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                      "<a href=\"/12x24/archive/",
                                      true,
                                      TListExtras::None,
                                      "/12x24/archive/%.4d",
                                      false};
constexpr TArchiveLayout kLayout5x50{"/5x50/archive?mode=draw&firstDraw=%.4d&lastDraw=%.4d",
                                     "<a href=\"/5x50/archive/",
                                     true,
                                     TListExtras::Marked,
                                     "",
                                     false};
constexpr TArchiveLayout kLayout20x80{"/keno/archive?mode=draw&firstDraw=%.5d&lastDraw=%.5d",
                                      "<a href=\"/keno/archive/",
                                      false,
                                      TListExtras::None,
                                      "/keno/archive/%.4d",
                                      false};

} // namespace

const TLoaderClass& TldrBelvora5x36::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName5x36, "BELVORA_5x36", "5x36",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 36,
                                           .MinExtra = 1,
                                           .MaxExtra = 4,
                                           .NumberCount = 5,
                                           .ExtraCount = 1,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora5x36>);
    return loaderClass;
}

TldrBelvora5x36::TldrBelvora5x36() : TldrBelvora(Class()) {}

void TldrBelvora5x36::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    if (fromDraw >= kPlusFirstDraw) {
        LoadPlusDraws(fromDraw, toDraw, buffer);
    } else if (toDraw < kPlusFirstDraw) {
        LoadClassicDraws(fromDraw, toDraw, buffer);
    } else {
        LoadPlusDraws(kPlusFirstDraw, toDraw, buffer);
        LoadClassicDraws(fromDraw, kPlusFirstDraw - 1, buffer);
    }
}

void TldrBelvora5x36::LoadClassicDraws(std::int32_t fromDraw, std::int32_t toDraw,
                                       TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout5x36Classic, fromDraw, toDraw, buffer);
}

void TldrBelvora5x36::LoadPlusDraws(std::int32_t fromDraw, std::int32_t toDraw,
                                    TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout5x36Plus, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora6x45::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName6x45, "BELVORA_6x45", "6x45",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 45,
                                           .MinExtra = 0,
                                           .MaxExtra = 0,
                                           .NumberCount = 6,
                                           .ExtraCount = 0,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora6x45>);
    return loaderClass;
}

TldrBelvora6x45::TldrBelvora6x45() : TldrBelvora(Class()) {}

void TldrBelvora6x45::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout6x45, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora7x49::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName7x49, "BELVORA_7x49", "7x49",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 49,
                                           .MinExtra = 0,
                                           .MaxExtra = 0,
                                           .NumberCount = 7,
                                           .ExtraCount = 0,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora7x49>);
    return loaderClass;
}

TldrBelvora7x49::TldrBelvora7x49() : TldrBelvora(Class()) {}

void TldrBelvora7x49::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout7x49, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora6x36::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName6x36, "BELVORA_6x36", "6x36",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 36,
                                           .MinExtra = 0,
                                           .MaxExtra = 0,
                                           .NumberCount = 6,
                                           .ExtraCount = 0,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora6x36>);
    return loaderClass;
}

TldrBelvora6x36::TldrBelvora6x36() : TldrBelvora(Class()) {}

void TldrBelvora6x36::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout6x36, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora4x20::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName4x20, "BELVORA_4x20", "4x20",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 20,
                                           .MinExtra = 1,
                                           .MaxExtra = 20,
                                           .NumberCount = 4,
                                           .ExtraCount = 4,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora4x20>);
    return loaderClass;
}

TldrBelvora4x20::TldrBelvora4x20() : TldrBelvora(Class()) {}

void TldrBelvora4x20::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout4x20, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora8x20::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName8x20, "BELVORA_8x20", "8x20",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 20,
                                           .MinExtra = 1,
                                           .MaxExtra = 4,
                                           .NumberCount = 8,
                                           .ExtraCount = 1,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora8x20>);
    return loaderClass;
}

TldrBelvora8x20::TldrBelvora8x20() : TldrBelvora(Class()) {}

void TldrBelvora8x20::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout8x20, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora3x10::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName3x10, "BELVORA_3x10", "3x10",
                                          {.ListOnly = true,
                                           .MinNumber = 1,
                                           .MaxNumber = 10,
                                           .MinExtra = 0,
                                           .MaxExtra = 0,
                                           .NumberCount = 3,
                                           .ExtraCount = 0,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora3x10>);
    return loaderClass;
}

TldrBelvora3x10::TldrBelvora3x10() : TldrBelvora(Class()) {}

void TldrBelvora3x10::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout3x10, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora12x24::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName12x24, "BELVORA_12x24", "12x24",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 24,
                                           .MinExtra = 0,
                                           .MaxExtra = 0,
                                           .NumberCount = 12,
                                           .ExtraCount = 0,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora12x24>);
    return loaderClass;
}

TldrBelvora12x24::TldrBelvora12x24() : TldrBelvora(Class()) {}

void TldrBelvora12x24::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout12x24, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora5x50::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName5x50, "BELVORA_5x50", "5x50",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 50,
                                           .MinExtra = 1,
                                           .MaxExtra = 11,
                                           .NumberCount = 5,
                                           .ExtraCount = 1,
                                           .FirstDraw = 1,
                                           .FirstRangeEnd = 0,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora5x50>);
    return loaderClass;
}

TldrBelvora5x50::TldrBelvora5x50() : TldrBelvora(Class()) {}

void TldrBelvora5x50::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout5x50, fromDraw, toDraw, buffer);
}

const TLoaderClass& TldrBelvora20x80::Class() {
    static const TLoaderClass loaderClass(texts::kLotoName20x80, "BELVORA_20x80", "20x80",
                                          {.ListOnly = false,
                                           .MinNumber = 1,
                                           .MaxNumber = 80,
                                           .MinExtra = 0,
                                           .MaxExtra = 0,
                                           .NumberCount = 20,
                                           .ExtraCount = 0,
                                           .FirstDraw = 22224,
                                           .FirstRangeEnd = 23011,
                                           .ChunkSize = 50,
                                           .NewestFirst = true},
                                          Make<TldrBelvora20x80>);
    return loaderClass;
}

TldrBelvora20x80::TldrBelvora20x80() : TldrBelvora(Class()) {}

void TldrBelvora20x80::LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) {
    ReadArchive(*this, kLayout20x80, fromDraw, toDraw, buffer);
}

} // namespace belvora
