// The window-state file: where windows stood and how wide their list columns were, as plain data.
#pragma once

#include "support/ini_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora {

struct FormPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const FormPoint&) const = default;
};

// Right and bottom lie one past the last pixel, so width = right - left.
struct FormRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const FormRect&) const = default;
};

// Values of the placement's show command and flags, as the file has always held them.
inline constexpr std::int32_t kShowCmdNormal = 1;
inline constexpr std::int32_t kShowCmdMinimized = 2;
inline constexpr std::int32_t kShowCmdMaximized = 3;
inline constexpr std::int32_t kPlacementSetMinPosition = 1;
inline constexpr std::int32_t kPlacementRestoreToMaximized = 2;

// A window's placement: its state and the rectangle it has when neither minimised nor maximised.
// -1,-1 for a minimised or maximised position means "not set".
struct FormPlacement {
    std::int32_t flags = 0;
    std::int32_t showCmd = kShowCmdNormal;
    FormPoint minPosition{-1, -1};
    FormPoint maxPosition{-1, -1};
    FormRect normalPosition;
    bool operator==(const FormPlacement&) const = default;
};

// The screen the positions are kept for.
struct FormScreen {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pixelsPerInch = 96;
};

// What a list view keeps: its two view flags and the width of every column in pixels.
struct ListViewLayout {
    bool gridLines = false;
    bool multiSelect = false;
    std::vector<std::int32_t> columnWidths;
    bool operator==(const ListViewLayout&) const = default;
};

// The window-state file: beside a portable program, else in the XDG state folder.
std::filesystem::path FormStorageFileName();

// A form's section: its class name, with ".MDIChildren" for an MDI child.
std::string FormStorageSection(std::string_view className, bool mdiChild);

// The placement as it is stored: a main window whose application is minimised is recorded
// as minimised, and a minimised MDI child gets the flag that keeps its minimised position.
FormPlacement PlacementForSaving(FormPlacement placement, bool mainFormIconic,
                                 bool mdiChildMinimized);

// Writes the seven placement keys, the position keys both plain and for the screen's size.
void WriteFormPlacement(IniFile& file, std::string_view section, const FormPlacement& placement,
                        const FormScreen& screen);

// The placement to apply, or nothing when the file has no position for the window or was written
// at another pixel density. The entry for the screen's size wins over the plain one; a missing or
// bad number in a position takes that number's default (0 for the minimised and maximised
// positions, the current edge for the normal rectangle). A window that cannot be resized keeps
// its size and takes only the stored left and top. A rectangle that is empty or inverted
// horizontally gives nothing, and so does one whose size does not fit a window's coordinates.
std::optional<FormPlacement> ReadFormPlacement(const IniFile& file, std::string_view section,
                                               const FormPlacement& current,
                                               const FormScreen& screen, bool sizeable);

// listName is the list view's component name, the prefix of its keys.
void WriteListViewLayout(IniFile& file, std::string_view section, std::string_view listName,
                         const ListViewLayout& layout, bool withFlags);
// The current layout with what the file holds for it; keys of columns the view no longer has are
// ignored, and a column without a key keeps its width.
ListViewLayout ReadListViewLayout(const IniFile& file, std::string_view section,
                                  std::string_view listName, const ListViewLayout& current,
                                  bool withFlags);

// The same on the window-state file itself: every call loads the file, and a save rewrites it
// atomically. A missing file reads as empty; failing to write raises belvora::Error.
void StoreFormPlacement(std::string_view section, const FormPlacement& placement,
                        const FormScreen& screen);
std::optional<FormPlacement> LoadFormPlacement(std::string_view section,
                                               const FormPlacement& current,
                                               const FormScreen& screen, bool sizeable);
void StoreListViewLayout(std::string_view section, std::string_view listName,
                         const ListViewLayout& layout, bool withFlags);
ListViewLayout LoadListViewLayout(std::string_view section, std::string_view listName,
                                  const ListViewLayout& current, bool withFlags);

} // namespace belvora
