// What opening a workbook comes to, with the row scanner or without it: the record the row
// scanner's tests and its differential fuzz target compare. Header-only, as the fuzz build
// has no test libraries.
#pragma once

#include "support/errors.h"
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/xlsx_workbook.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace belvora::xlsx::testing {

// The refusal's message, or the used range, the cells' texts and values in it, and the bytes
// of a copy saved from it.
struct Outcome {
    std::optional<std::string> error;
    CellRect used{};
    std::vector<std::string> texts;
    std::vector<CellValue> values;
    std::string saved;
};

// Opens `path` with the row scanner or without it and saves a copy as `saved`, which is
// removed again. Reads at most `maxRows` rows of the used range; of columns far apart, as a
// reference such as XFD1 makes, the first 32 and the last show what was read.
inline Outcome OpenOutcome(const std::filesystem::path& path, bool rowScanner,
                           const std::filesystem::path& saved, int maxRows = kMaxRows) {
    SetUseRowScanner(rowScanner);
    struct Restore {
        ~Restore() { SetUseRowScanner(true); }
    } restore;
    Outcome outcome;
    try {
        auto book = Workbook::Open(path);
        Worksheet& sheet = book->Sheet(1);
        outcome.used = sheet.UsedRange();
        const CellRect& used = outcome.used;
        for (int row = used.firstRow; row <= used.lastRow && row - used.firstRow < maxRows; ++row)
            for (int column = used.firstColumn; column <= used.lastColumn; ++column) {
                if (column - used.firstColumn >= 32 && column != used.lastColumn)
                    column = used.lastColumn;
                outcome.texts.push_back(sheet.CellText(row, column));
                outcome.values.push_back(sheet.CellValue(row, column));
            }
        std::filesystem::remove(saved);
        book->SaveAs(saved);
        std::ifstream in(saved, std::ios::binary);
        outcome.saved.assign(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(saved);
    } catch (const Error& e) {
        outcome.error = e.what();
    }
    return outcome;
}

} // namespace belvora::xlsx::testing
