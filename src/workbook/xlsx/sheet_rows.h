// Reading the cells of one worksheet row by row, for readers that never write: the sheet part
// is inflated piece by piece and each row is handed over once complete, so neither the part nor
// the sheet is ever held whole.
#pragma once

#include "workbook/xlsx/xlsx_workbook.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace belvora::xlsx {

struct StreamedCell {
    int column = 0;
    CellValue value;
};

enum class StreamOutcome {
    kDone,        // every row was handed over
    kNoSheet,     // no worksheet of those names
    kUnsupported, // the part holds what only the full engine reads (shared strings in the columns
                  // asked for, entities, comments, prefixed names...): open the workbook instead
};

// Hands over each row of the first worksheet whose name equals one of `names` (ASCII case
// ignored), in file order, with its cells that hold a value in the columns asked for: column
// firstColumn + k where wanted[k]; rows without such cells are passed over. `progress` gets the
// part's bytes inflated so far and its size. Stops early with kUnsupported, after handing over some
// rows, when the part holds markup this reader leaves to the engine. Exceptions of `sink` and
// `progress` pass through; a package the engine refuses raises as Workbook::Open would.
StreamOutcome
StreamSheetRows(const std::filesystem::path& path, const std::vector<std::string>& names,
                int firstColumn, const std::vector<bool>& wanted,
                const std::function<void(int row, const std::vector<StreamedCell>&)>& sink,
                const std::function<void(std::uint64_t done, std::uint64_t total)>& progress);

} // namespace belvora::xlsx
