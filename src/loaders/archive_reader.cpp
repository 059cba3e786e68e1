// The one reader of the operator's archive pages, driven by a per-game layout.
#include "loaders/archive_reader.h"

#include "loaders/custom_loader.h"
#include "scraping/extraction.h"
#include "support/ascii_case.h"
#include "support/errors.h"
#include "support/format_text.h"

#include <algorithm>

namespace belvora {

namespace {

// Fixed strings of the archive's markup; matched ignoring ASCII case.
constexpr std::string_view kDrawsBlockStart = "<div class=\"data drawings_data\">";
constexpr std::string_view kDrawsBlockEnd = "<div class=\"content_decor\">";
constexpr std::string_view kDrawSeparator = "<div class=\"elem\">";
constexpr std::string_view kLinkEnd = "\">";
constexpr std::string_view kDateStart = "<div class=\"draw_date\" title=\"";
constexpr std::string_view kDateEnd = "\">";
constexpr std::string_view kNestedBlockStart = "<div class=\"container cleared\"";
constexpr std::string_view kNestedBlockEnd = "<div class=\"controls\">";
constexpr std::string_view kNestedInnerStart = ">";
constexpr std::string_view kNestedInnerEnd = "</div>";
// Unlike kNestedBlockStart, which stops before the tag's closing ">" and so also finds a container
// with further attributes, this marker needs the tag to end right after its class.
constexpr std::string_view kSingleBlockStart = "<div class=\"container cleared\">";
constexpr std::string_view kSingleBlockEnd = "</div>";
// Left open so that it finds both a bare "<b>" and one with attributes; CleanListNumber then
// removes what is left of the tag.
constexpr std::string_view kListNumberStart = "<b";
constexpr std::string_view kListNumberEnd = "</b>";
constexpr std::string_view kOwnBlockStart = "<div class=\"winning_numbers cleared\">";
constexpr std::string_view kOwnBlockEnd = "</div>";
constexpr std::string_view kOwnNumberStart = "<p class=\"number\">";
constexpr std::string_view kOwnNumberEnd = "</p>";
constexpr std::string_view kNbsp = "&nbsp;";
constexpr char kTagClose = '>';
constexpr std::string_view kExtraClass = "class=\"extra\"";

// One address shared by ArchiveSiteUrl and SetArchiveSiteUrl. It is built on first use, so it is
// ready even for a caller that runs during static initialisation.
std::string& SiteUrl() {
    static std::string url = kDefaultArchiveSiteUrl;
    return url;
}

// Copies the stretches between markers into a new string in one pass: taking "--" out of "1--2--3"
// keeps "1", "2" and the tail "3", giving "123". The marker must not be empty, because the search
// moves on by its length.
void RemoveAll(std::string& text, std::string_view marker) {
    std::size_t at = FindMarker(text, marker);
    if (at == std::string::npos)
        return;
    std::string kept;
    kept.reserve(text.size());
    std::size_t from = 0;
    for (; at != std::string::npos; at = FindMarker(text, marker, from)) {
        kept.append(text, from, at - from);
        from = at + marker.size();
    }
    kept.append(text, from);
    text = std::move(kept);
}

// Returns a view into its argument, which must outlive the result. The casts matter: where char is
// signed, bytes of 128 and above would compare as negative and be trimmed like blanks.
std::string_view TrimControls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// A number element of a list page is cut as the text after "<b", so it still holds the rest
// of the opening tag; the entities and the tag's end go first, the extra-number class after.
// One pass removes both the entities and every ">": an entity holds no ">", so this is the
// same as removing all entities and then all ">".
std::string CleanListNumber(std::string_view text, bool extra) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&' && StartsWithIgnoringAsciiCase(text.substr(i), kNbsp)) {
            i += kNbsp.size();
            continue;
        }
        if (text[i] != kTagClose)
            kept += text[i];
        ++i;
    }
    // For example, " class="extra">&nbsp;7&nbsp;" has become " class="extra"7" here; removing the
    // class leaves " 7", and the trim below gives "7".
    if (extra)
        RemoveAll(kept, kExtraClass);
    // The view points into kept, so the difference of the two data pointers is the start offset.
    // If nothing but blanks was left, the offset equals the size and substr returns an empty
    // string.
    const std::string_view trimmed = TrimControls(kept);
    return kept.substr(static_cast<std::size_t>(trimmed.data() - kept.data()), trimmed.size());
}

// Drawn numbers are stored in bytes; a value that does not fit is an error, never truncated.
std::uint8_t ToByte(std::int32_t value) {
    if (value < 0 || value > 255)
        throw NumberRangeError();
    return static_cast<std::uint8_t>(value);
}

// Bounds the loops that index the fixed arrays of a draw, whatever the parameters say. Clamping is
// done while the count is still signed: -1 becomes 0, whereas converting it first would give a
// huge size.
std::size_t CountOf(std::int32_t count, std::size_t capacity) {
    return static_cast<std::size_t>(
        std::clamp<std::int32_t>(count, 0, static_cast<std::int32_t>(capacity)));
}

} // namespace

std::string ArchiveSiteUrl() {
    return SiteUrl();
}

// Takes effect from the next page request, since ReadArchive asks for the address anew for each
// page.
void SetArchiveSiteUrl(std::string url) {
    SiteUrl() = std::move(url);
}

std::string FormatDrawAddress(std::string_view pattern, std::int32_t first,
                              std::optional<std::int32_t> second) {
    const std::string firstText = std::to_string(first);
    // Without a second number just one argument is passed, which suits the own-page patterns with
    // their single placeholder; list patterns have two.
    if (!second)
        return FormatText(pattern, {firstText});
    return FormatText(pattern, {firstText, std::to_string(*second)});
}

void ReadArchive(TCustomLoader& loader, const ArchiveLayout& layout, std::int32_t fromDraw,
                 std::int32_t toDraw, TDrawBuffer& buffer) {
    const TLotoParams& params = loader.LotoParams();
    const std::size_t numberCount = CountOf(params.NumberCount, TDrawData{}.Numbers.size());
    const std::size_t extraCount = CountOf(params.ExtraCount, TDrawData{}.Extras.size());

    const std::string page = loader.GetPage(
        ArchiveSiteUrl() + FormatDrawAddress(layout.listAddress, fromDraw, toDraw), true);
    // The views cut below point into this string, so it has to live as long as the loop.
    const std::string block = ExtractBetween(page, kDrawsBlockStart, kDrawsBlockEnd);
    std::string_view rest = block;
    for (;;) {
        // CutSegment moves rest on past the piece it returns; an empty piece ends the loop.
        const std::string segment = CutSegment(rest, kDrawSeparator);
        if (segment.empty())
            break;

        TDrawData draw;
        draw.DrawNum = loader.StrToDraw(ExtractBetween(segment, layout.linkMarker, kLinkEnd));
        draw.DrawDate = ExtractBetween(segment, kDateStart, kDateEnd);
        // Tested before the numbers are looked at, so a dropped entry costs no request for its own
        // page.
        if (draw.DrawNum < fromDraw || draw.DrawDate.empty())
            continue;

        const std::string balls = layout.nestedNumberBlock
                                      ? ExtractNested(segment, kNestedBlockStart, kNestedBlockEnd,
                                                      kNestedInnerStart, kNestedInnerEnd)
                                      : ExtractBetween(segment, kSingleBlockStart, kSingleBlockEnd);
        if (!balls.empty()) {
            // Each cut moves this view past the element it took. The main numbers must therefore
            // be read first, and the extras continue from where they stopped.
            std::string_view numbers = balls;
            for (std::size_t i = 0; i < numberCount; ++i)
                draw.Numbers[i] = ToByte(loader.StrToNumber(
                    CleanListNumber(CutBetween(numbers, kListNumberStart, kListNumberEnd), false)));
            if (layout.listExtras == ListExtras::AfterNumbers) {
                for (std::size_t i = 0; i < extraCount; ++i)
                    draw.Extras[i] = ToByte(loader.StrToExtra(CleanListNumber(
                        CutBetween(numbers, kListNumberStart, kListNumberEnd), true)));
            } else if (layout.listExtras == ListExtras::GameRule) {
                // Fills the first extra whatever extraCount is. The rule pointer is called
                // unchecked; the catalogue's static_assert ensures that a GameRule layout has one.
                draw.Extras[0] = ToByte(loader.StrToExtra(layout.listExtraRule(numbers)));
            }
            buffer.push_back(std::move(draw));
            continue;
        }

        if (layout.ownPageAddress.empty())
            continue;
        // One further request for each draw that the list shows without numbers.
        const std::string ownPage = loader.GetPage(
            ArchiveSiteUrl() + FormatDrawAddress(layout.ownPageAddress, draw.DrawNum), true);
        const std::string ownBalls = ExtractBetween(ownPage, kOwnBlockStart, kOwnBlockEnd);
        if (ownBalls.empty())
            continue;
        std::string_view numbers = ownBalls;
        // No cleaning here: the start marker covers the whole opening tag, so the cut text holds
        // no rest of it.
        for (std::size_t i = 0; i < numberCount; ++i)
            draw.Numbers[i] =
                ToByte(loader.StrToNumber(CutBetween(numbers, kOwnNumberStart, kOwnNumberEnd)));
        if (layout.ownPageExtras)
            for (std::size_t i = 0; i < extraCount; ++i)
                draw.Extras[i] =
                    ToByte(loader.StrToExtra(CutBetween(numbers, kOwnNumberStart, kOwnNumberEnd)));
        buffer.push_back(std::move(draw));
    }
}

} // namespace belvora
