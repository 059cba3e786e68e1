// The loader base class: the operations every game shares.
#include "loaders/custom_loader.h"

#include "loaders/utf8_repair.h"
#include "scraping/http_fetch.h"

#include <utility>

namespace belvora {

// Builds a task from its game's shared definition and supplies the default conversions and page
// fetch, which a game may override. The task keeps a reference to its definition, so the
// definition must outlive it. The text-to-number conversions share one parser, whose 0 can mean
// either zero or unreadable text.
GameDefinition::GameDefinition(std::string lotoName, std::string lotoId, std::string lotoCode,
                               const TLotoParams& params, Factory factory)
    : lotoName_(std::move(lotoName)), lotoId_(std::move(lotoId)), lotoCode_(std::move(lotoCode)),
      params_(params), factory_(factory) {}

std::unique_ptr<TCustomLoader> GameDefinition::Create() const {
    return factory_();
}

TCustomLoader::TCustomLoader(const GameDefinition& loaderClass)
    : Sheet(loaderClass.LotoCode()), class_(loaderClass) {}

std::int32_t StrToIntOrZero(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A lone sign ends here too, so "-" gives 0.
    if (text.empty())
        return 0;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        // Checked after each digit, so a long run of digits cannot overflow the 64-bit value.
        // 2147483648 still passes, because negated it is the smallest 32-bit integer.
        if (value > 0x80000000LL)
            return 0;
    }
    if (negative)
        value = -value;
    // "2147483648" gets this far and becomes 0, while "-2147483648" converts exactly.
    return value > 0x7FFFFFFFLL ? 0 : static_cast<std::int32_t>(value);
}

std::string TCustomLoader::NumberToStr(std::int32_t value) const {
    return std::to_string(value);
}

std::string TCustomLoader::ExtraToStr(std::int32_t value) const {
    return std::to_string(value);
}

std::string TCustomLoader::DrawToStr(std::int32_t value) const {
    return std::to_string(value);
}

std::int32_t TCustomLoader::StrToNumber(std::string_view text) const {
    return StrToIntOrZero(text);
}

std::int32_t TCustomLoader::StrToExtra(std::string_view text) const {
    return StrToIntOrZero(text);
}

std::int32_t TCustomLoader::StrToDraw(std::string_view text) const {
    return StrToIntOrZero(text);
}

std::string TCustomLoader::GetPage(const std::string& url, bool utf8) {
    std::string body = HttpGetString(url, IsHttpsUrl(url), true);
    // Only the chosen branch runs, so body is still intact when utf8 is false.
    return utf8 ? RepairUtf8(std::move(body)) : body;
}

} // namespace belvora
