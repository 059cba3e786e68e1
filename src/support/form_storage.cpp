// The window-state file: keys, decision rules and the file round trip, with no toolkit in sight.
#include "support/form_storage.h"

#include "support/file_locations.h"

#include <array>
#include <charconv>
#include <limits>

namespace belvora {

namespace {

constexpr const char* kMdiChildSuffix = ".MDIChildren";

constexpr const char* kKeyFlags = "Flags";
constexpr const char* kKeyShowCmd = "ShowCmd";
constexpr const char* kKeyPixelsPerInch = "PixelsPerInch";
constexpr const char* kKeyMinMaxPos = "MinMaxPos";
constexpr const char* kKeyNormPos = "NormPos";

std::string ScreenKey(std::string_view key, const FormScreen& screen) {
    return std::string(key) + "_" + std::to_string(screen.width) + "x" +
           std::to_string(screen.height);
}

std::string JoinFour(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
           std::to_string(d);
}

// The per-screen entry first; an empty one counts as missing.
std::string ReadPositionList(const IniFile& file, std::string_view section, std::string_view key,
                             const FormScreen& screen) {
    std::string value = file.ReadString(section, ScreenKey(key, screen), "");
    if (value.empty())
        value = file.ReadString(section, key, "");
    return value;
}

// Words 1..4 of the list, split at blanks and commas; runs of separators count as one.
std::array<std::optional<std::int32_t>, 4> SplitFourNumbers(std::string_view text) {
    std::array<std::optional<std::int32_t>, 4> numbers;
    std::size_t word = 0;
    std::size_t pos = 0;
    auto separator = [](char c) {
        return c == ' ' || c == ',';
    };
    while (word < numbers.size()) {
        while (pos < text.size() && separator(text[pos]))
            ++pos;
        if (pos == text.size())
            break;
        std::size_t end = pos;
        while (end < text.size() && !separator(text[end]))
            ++end;
        std::string_view token = text.substr(pos, end - pos);
        if (!token.empty() && token.front() == '+')
            token.remove_prefix(1);
        std::int32_t value = 0;
        const auto [ptr, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error == std::errc() && ptr == token.data() + token.size() && !token.empty())
            numbers[word] = value;
        ++word;
        pos = end;
    }
    return numbers;
}

bool FitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

std::string ListKey(std::string_view listName, std::string_view suffix) {
    return std::string(listName) + "." + std::string(suffix);
}

} // namespace

std::filesystem::path FormStorageFileName() {
    return WindowStateFile();
}

std::string FormStorageSection(std::string_view className, bool mdiChild) {
    std::string section(className);
    if (mdiChild)
        section += kMdiChildSuffix;
    return section;
}

FormPlacement PlacementForSaving(FormPlacement placement, bool mainFormIconic,
                                 bool mdiChildMinimized) {
    if (mainFormIconic)
        placement.showCmd = kShowCmdMinimized;
    if (mdiChildMinimized)
        placement.flags |= kPlacementSetMinPosition;
    return placement;
}

void WriteFormPlacement(IniFile& file, std::string_view section, const FormPlacement& placement,
                        const FormScreen& screen) {
    const std::string minMax = JoinFour(placement.minPosition.x, placement.minPosition.y,
                                        placement.maxPosition.x, placement.maxPosition.y);
    const FormRect& r = placement.normalPosition;
    const std::string normal = JoinFour(r.left, r.top, r.right, r.bottom);
    file.WriteInteger(section, kKeyFlags, placement.flags);
    file.WriteInteger(section, kKeyShowCmd, placement.showCmd);
    file.WriteInteger(section, kKeyPixelsPerInch, screen.pixelsPerInch);
    file.WriteString(section, kKeyMinMaxPos, minMax);
    file.WriteString(section, ScreenKey(kKeyMinMaxPos, screen), minMax);
    file.WriteString(section, kKeyNormPos, normal);
    file.WriteString(section, ScreenKey(kKeyNormPos, screen), normal);
}

std::optional<FormPlacement> ReadFormPlacement(const IniFile& file, std::string_view section,
                                               const FormPlacement& current,
                                               const FormScreen& screen, bool sizeable) {
    FormPlacement placement = current;
    placement.flags = file.ReadInteger(section, kKeyFlags, current.flags);
    bool found = false;

    const std::string minMax = ReadPositionList(file, section, kKeyMinMaxPos, screen);
    if (!minMax.empty()) {
        const auto n = SplitFourNumbers(minMax);
        placement.minPosition = {n[0].value_or(0), n[1].value_or(0)};
        placement.maxPosition = {n[2].value_or(0), n[3].value_or(0)};
        found = true;
    }

    const FormRect& now = current.normalPosition;
    const std::string normal = ReadPositionList(file, section, kKeyNormPos, screen);
    if (!normal.empty()) {
        const auto n = SplitFourNumbers(normal);
        placement.normalPosition = {n[0].value_or(now.left), n[1].value_or(now.top),
                                    n[2].value_or(now.right), n[3].value_or(now.bottom)};
        found = true;
    }

    // Positions taken at another density would put the window at the wrong scale.
    if (!found ||
        file.ReadInteger(section, kKeyPixelsPerInch, screen.pixelsPerInch) != screen.pixelsPerInch)
        return std::nullopt;

    FormRect& r = placement.normalPosition;
    const std::int64_t width = std::int64_t{now.right} - now.left;
    const std::int64_t height = std::int64_t{now.bottom} - now.top;
    if (!sizeable) {
        const std::int64_t right = std::int64_t{r.left} + width;
        const std::int64_t bottom = std::int64_t{r.top} + height;
        if (!FitsInt32(right) || !FitsInt32(bottom))
            return std::nullopt;
        r.right = static_cast<std::int32_t>(right);
        r.bottom = static_cast<std::int32_t>(bottom);
    }
    if (r.left >= r.right)
        return std::nullopt;
    // A corrupt file must not hand the toolkit a size that wraps around.
    if (!FitsInt32(std::int64_t{r.right} - r.left) || !FitsInt32(std::int64_t{r.bottom} - r.top))
        return std::nullopt;
    return placement;
}

void WriteListViewLayout(IniFile& file, std::string_view section, std::string_view listName,
                         const ListViewLayout& layout, bool withFlags) {
    if (withFlags) {
        file.WriteBool(section, ListKey(listName, "GridLines"), layout.gridLines);
        file.WriteBool(section, ListKey(listName, "MultiSelect"), layout.multiSelect);
    }
    for (std::size_t i = 0; i < layout.columnWidths.size(); ++i)
        file.WriteInteger(section, ListKey(listName, "Column" + std::to_string(i)),
                          layout.columnWidths[i]);
}

ListViewLayout ReadListViewLayout(const IniFile& file, std::string_view section,
                                  std::string_view listName, const ListViewLayout& current,
                                  bool withFlags) {
    ListViewLayout layout = current;
    if (withFlags) {
        layout.gridLines =
            file.ReadBool(section, ListKey(listName, "GridLines"), current.gridLines);
        layout.multiSelect =
            file.ReadBool(section, ListKey(listName, "MultiSelect"), current.multiSelect);
    }
    for (std::size_t i = 0; i < layout.columnWidths.size(); ++i)
        layout.columnWidths[i] = file.ReadInteger(
            section, ListKey(listName, "Column" + std::to_string(i)), current.columnWidths[i]);
    return layout;
}

void StoreFormPlacement(std::string_view section, const FormPlacement& placement,
                        const FormScreen& screen) {
    const std::filesystem::path path = FormStorageFileName();
    IniFile file = IniFile::Load(path);
    WriteFormPlacement(file, section, placement, screen);
    PrepareFolderFor(path);
    file.Save(path);
}

std::optional<FormPlacement> LoadFormPlacement(std::string_view section,
                                               const FormPlacement& current,
                                               const FormScreen& screen, bool sizeable) {
    return ReadFormPlacement(IniFile::Load(FormStorageFileName()), section, current, screen,
                             sizeable);
}

void StoreListViewLayout(std::string_view section, std::string_view listName,
                         const ListViewLayout& layout, bool withFlags) {
    const std::filesystem::path path = FormStorageFileName();
    IniFile file = IniFile::Load(path);
    WriteListViewLayout(file, section, listName, layout, withFlags);
    PrepareFolderFor(path);
    file.Save(path);
}

ListViewLayout LoadListViewLayout(std::string_view section, std::string_view listName,
                                  const ListViewLayout& current, bool withFlags) {
    return ReadListViewLayout(IniFile::Load(FormStorageFileName()), section, listName, current,
                              withFlags);
}

} // namespace belvora
