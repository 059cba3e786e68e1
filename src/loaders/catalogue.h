// The ten games of the operator: one loader class each, over a common parent.
#pragma once

#include "loaders/custom_loader.h"

namespace belvora {

// Common parent of the operator's games.
class TldrBelvora : public TCustomLoader {
protected:
    using TCustomLoader::TCustomLoader;
};

// The 5x36 archive is split at draw kPlusFirstDraw: the older part has no extra number.
class TldrBelvora5x36 : public TldrBelvora {
public:
    static constexpr std::int32_t kPlusFirstDraw = 7269;

    TldrBelvora5x36();
    static const TLoaderClass& Class();
    // Both parts list newest first, so a range across the split reads the newer part first and
    // the buffer stays newest first as a whole.
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
    void LoadClassicDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer);
    void LoadPlusDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer);
};

class TldrBelvora6x45 : public TldrBelvora {
public:
    TldrBelvora6x45();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora7x49 : public TldrBelvora {
public:
    TldrBelvora7x49();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora6x36 : public TldrBelvora {
public:
    TldrBelvora6x36();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora4x20 : public TldrBelvora {
public:
    TldrBelvora4x20();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora8x20 : public TldrBelvora {
public:
    TldrBelvora8x20();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora3x10 : public TldrBelvora {
public:
    TldrBelvora3x10();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora12x24 : public TldrBelvora {
public:
    TldrBelvora12x24();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora5x50 : public TldrBelvora {
public:
    TldrBelvora5x50();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

class TldrBelvora20x80 : public TldrBelvora {
public:
    TldrBelvora20x80();
    static const TLoaderClass& Class();
    void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) override;
};

} // namespace belvora
