// Fuzzing the archive reader: every page a game asks for is the fuzz input, made valid UTF-8
// as fetched pages are.
#include "loaders/archive_reader.h"
#include "loaders/catalogue.h"
#include "loaders/utf8_repair.h"
#include "support/errors.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string page;

template <class Game> class FuzzedSite final : public Game {
public:
    std::string GetPage(const std::string&, bool) override { return belvora::RepairUtf8(page); }
};

template <class Game> std::unique_ptr<belvora::TCustomLoader> Make() {
    return std::make_unique<FuzzedSite<Game>>();
}

using Maker = std::unique_ptr<belvora::TCustomLoader> (*)();
const Maker kGames[] = {
    Make<belvora::TldrBelvora5x36>, Make<belvora::TldrBelvora6x45>,
    Make<belvora::TldrBelvora7x49>, Make<belvora::TldrBelvora6x36>,
    Make<belvora::TldrBelvora4x20>, Make<belvora::TldrBelvora8x20>,
    Make<belvora::TldrBelvora3x10>, Make<belvora::TldrBelvora12x24>,
    Make<belvora::TldrBelvora5x50>, Make<belvora::TldrBelvora20x80>,
};

struct Range {
    std::int32_t from, to;
};
const Range kRanges[] = {{1, 50}, {7251, 7300}, {7269, 7318}, {22224, 23011}, {-5, 5}, {0, 0}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto loader = kGames[data[0] % std::size(kGames)]();
    const Range range = kRanges[(data[0] / std::size(kGames)) % std::size(kRanges)];
    page.assign(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string repaired = belvora::RepairUtf8(page);
    if (belvora::RepairUtf8(repaired) != repaired)
        std::abort(); // a repaired text is valid and stays as it is

    belvora::TDrawBuffer buffer;
    try {
        loader->LoadDraws(range.from, range.to, buffer);
    } catch (const belvora::Error&) {
        // Extraction and range errors are how a malformed page ends a call.
    }
    for (const belvora::TDrawData& draw : buffer)
        if (draw.DrawNum < range.from || draw.DrawDate.empty())
            std::abort();
    return 0;
}
