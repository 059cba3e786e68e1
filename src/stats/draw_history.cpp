// Reading a task's draws from its sheet.
#include "stats/draw_history.h"

#include "loaders/custom_loader.h"
#include "loaders/sheet_layout.h"
#include "stats/texts.h"
#include "support/ascii_case.h"
#include "support/format_text.h"
#include "workbook/excel_wrapper.h"
#include "workbook/xlsx/xlsx_workbook.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace belvora::stats {

namespace {

constexpr std::int64_t kRowsPerReport = 2048;

// A cell's whole number: a number without a fraction, or a text of digits as the download
// reads the draw column. Nothing for anything else.
std::optional<std::int32_t> WholeNumber(const xlsx::CellValue& value) {
    if (const double* number = std::get_if<double>(&value)) {
        if (!std::isfinite(*number) || *number != std::floor(*number) || *number < -2147483648.0 ||
            *number > 2147483647.0)
            return std::nullopt;
        return static_cast<std::int32_t>(*number);
    }
    if (const std::string* text = std::get_if<std::string>(&value)) {
        const std::int32_t parsed = StrToIntOrZero(*text);
        if (parsed != 0)
            return parsed;
    }
    return std::nullopt;
}

bool HoldsValue(const xlsx::CellValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return false;
    if (const std::string* text = std::get_if<std::string>(&value))
        return !text->empty();
    return true;
}

// The task's sheet as the download finds it: by its name ignoring case, else by the name a new
// sheet would be given.
const xlsx::Worksheet* FindSheet(const xlsx::Workbook& book, const std::string& name) {
    for (const std::string& wanted : {name, MakeSheetName(name)})
        for (int i = 1; i <= book.SheetCount(); ++i)
            if (EqualsIgnoringAsciiCase(book.Sheet(i).Name(), wanted))
                return &book.Sheet(i);
    return nullptr;
}

} // namespace

ReadCancelled::ReadCancelled() : Error(texts::kStatsCancelled) {}

DrawHistory ReadDrawHistory(const TCustomLoader& task, const ReadProgress& progress) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(task.FileName, error))
        throw Error(FormatText(texts::kStatsNoWorkbook, {task.FileName}));
    const std::vector<TLayoutColumn> layout = SheetLayout(task);
    const std::int64_t first = task.FirstColumn;
    const std::int64_t last = first + static_cast<std::int64_t>(layout.size()) - 1;
    if (first < 1 || last > xlsx::kMaxColumns)
        throw Error(FormatText(texts::kStatsBadColumn, {std::to_string(task.FirstColumn)}));

    const std::unique_ptr<xlsx::Workbook> book = xlsx::Workbook::Open(task.FileName);
    const xlsx::Worksheet* sheet = FindSheet(*book, task.Sheet);
    if (sheet == nullptr)
        throw Error(FormatText(texts::kStatsNoSheet, {task.FileName, task.Sheet}));
    if (sheet->Kind() != xlsx::SheetKind::kWorksheet)
        throw Error(FormatText(texts::kStatsNotWorksheet, {task.Sheet, task.FileName}));

    const TLotoParams& params = task.LotoParams();
    const bool map = task.DrawType == TDrawType::dtMap;
    const int minMain = std::max(params.MinNumber, 0);
    const int maxMain = std::min(params.MaxNumber, kMaxMainNumber);
    const int minExtra = std::max(params.MinExtra, 0);
    const int maxExtra = std::min(params.MaxExtra, kMaxExtraNumber);

    const xlsx::CellRect used = sheet->UsedRange();
    const std::int64_t rows = used.RowCount();
    DrawHistory history;
    for (int row = used.firstRow; row <= used.lastRow; ++row) {
        const std::int64_t done = row - used.firstRow;
        if (progress && done % kRowsPerReport == 0 && !progress(done, rows))
            throw ReadCancelled();
        const std::optional<std::int32_t> drawNumber =
            WholeNumber(sheet->CellValue(row, static_cast<int>(first)));
        if (!drawNumber || *drawNumber < 1)
            continue;
        DrawRecord draw;
        draw.drawNumber = *drawNumber;
        for (std::size_t k = 0; k < layout.size(); ++k) {
            const TLayoutColumn& column = layout[k];
            const bool isMain = column.Role == TColumnRole::Number;
            if (!isMain && column.Role != TColumnRole::Extra)
                continue;
            const xlsx::CellValue value =
                sheet->CellValue(row, static_cast<int>(first + static_cast<std::int64_t>(k)));
            std::optional<std::int32_t> number;
            if (map) {
                if (HoldsValue(value))
                    number = column.Index;
            } else {
                number = WholeNumber(value);
            }
            if (!number)
                continue;
            if (isMain && *number >= minMain && *number <= maxMain)
                draw.AddMain(*number);
            else if (!isMain && *number >= minExtra && *number <= maxExtra)
                draw.AddExtra(*number);
        }
        history.push_back(draw);
    }
    if (progress && !progress(rows, rows))
        throw ReadCancelled();
    std::stable_sort(history.begin(), history.end(), [](const DrawRecord& a, const DrawRecord& b) {
        return a.drawNumber < b.drawNumber;
    });
    return history;
}

} // namespace belvora::stats
