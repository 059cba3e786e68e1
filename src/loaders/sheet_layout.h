// Which column of a task's sheet holds what: the one mapping the download writes by and every
// reader of the sheet reads by.
#pragma once

#include "loaders/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace belvora {

class TCustomLoader;

// What a column of a draw row holds.
enum class ColumnRole : std::uint8_t {
    DrawNumber,
    DrawDate,
    Number,  // a main number: the Index-th drawn (list) or the number Index itself (map)
    Extra,   // the same for the extra field
    Sum,     // the sum of the main numbers, when the game has no extra field
    MainSum, // the three sums of a game with an extra field
    ExtraSum,
    TotalSum,
};

// One column of the layout, in order from the task's first column.
struct LayoutColumn {
    ColumnRole Role = ColumnRole::DrawNumber;
    std::int32_t Index = 0;
    std::string Header;
    double Width = 0;
};

// The columns of a draw row of a sheet in the given layout; a layout value other than list or
// map has neither numbers nor extras.
std::vector<LayoutColumn> SheetLayout(TDrawType drawType, bool summa, const TLotoParams& params);
// The columns of the task's sheet.
std::vector<LayoutColumn> SheetLayout(const TCustomLoader& task);

} // namespace belvora
