// Reading and preparing workbooks with openpyxl, a reader and writer no one here wrote, and the
// rows the download is expected to leave in them.
#pragma once

#include "archive_replica.h"
#include "loaders/records.h"

#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace belvora::testing {

// A cell as the dump shows it: empty, a whole number, another number or a text.
using SheetCell = std::variant<std::monostate, long long, double, std::string>;

// The lines of a script's output.
std::vector<std::string> SplitLines(const std::string& text);

// A row as the dump prints it: a JSON array from column A, trailing empty cells left off.
std::string JsonRow(std::vector<SheetCell> cells);

// Sheet row number -> JSON row, for the rows that hold a value.
std::map<int, std::string> ReadSheetRows(const std::filesystem::path& file,
                                         const std::string& sheet);

// Column -> JSON object of the column's width and the cell's number format, font size, bold,
// alignment, wrapping and left/top border styles, for one row's cells.
std::map<int, std::string> ReadRowFormat(const std::filesystem::path& file,
                                         const std::string& sheet, int row, int firstColumn,
                                         int lastColumn);

// The last row that holds a value; 0 for an empty sheet.
inline int LastRow(const std::map<int, std::string>& rows) {
    return rows.empty() ? 0 : rows.rbegin()->first;
}

std::vector<std::string> ReadSheetNames(const std::filesystem::path& file);

// One "name<TAB>state<TAB>kind" line per sheet in order: state visible, hidden or veryHidden;
// kind worksheet or chartsheet.
std::vector<std::string> ReadSheetStates(const std::filesystem::path& file);

// Cells to write with openpyxl, columns filled downward with consecutive numbers, and empty
// cells that only carry a border.
struct SheetSeed {
    struct Cell {
        int row;
        int column;
        SheetCell value;
    };
    struct Series {
        int row;
        int column;
        int first;
        int count;
    };
    struct Framed {
        int row;
        int column;
    };
    std::vector<Cell> cells;
    std::vector<Series> series;
    std::vector<Framed> framed; // a thin border and no value
};

void WriteSheetWithOpenpyxl(const std::filesystem::path& file, const std::string& sheet,
                            const SheetSeed& seed);

// How a task lays out its rows.
struct RowShape {
    TDrawType type = TDrawType::dtList;
    bool sorted = false;
    bool summa = false;
    int firstColumn = 1;
};

// The header row a new sheet gets, as the dump shows it.
std::string ExpectedHeader(const TLotoParams& params, const RowShape& shape);

// The row a draw of the replica becomes. Extras the archive does not show are 0.
std::string ExpectedRow(const replica::ReplicaDraw& draw, const TLotoParams& params,
                        const RowShape& shape);

} // namespace belvora::testing
