// Reading a task's draws from its sheet.
#include "stats/draw_history.h"

#include "loaders/custom_loader.h"
#include "loaders/sheet_layout.h"
#include "stats/texts.h"
#include "support/ascii_case.h"
#include "support/format_text.h"
#include "workbook/excel_wrapper.h"
#include "workbook/xlsx/sheet_rows.h"
#include "workbook/xlsx/xlsx_workbook.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace belvora::stats {

namespace {

constexpr std::int64_t kRowsPerReport = 2048;

std::optional<std::int32_t> WholeNumberOfText(const xlsx::CellValue& value) {
    if (const std::string* text = std::get_if<std::string>(&value)) {
        const std::int32_t parsed = StrToIntOrZero(*text);
        if (parsed != 0)
            return parsed;
    }
    return std::nullopt;
}

// A cell's whole number: a number without a fraction, or a text of digits as the download
// reads the draw column. Nothing for anything else. Every number cell of a sheet passes here,
// so the number's path is kept short enough to be inlined.
inline std::optional<std::int32_t> WholeNumber(const xlsx::CellValue& value) {
    if (const double* number = std::get_if<double>(&value)) {
        // The range test first, so that the cast is defined; it fails for NaN too.
        if (!(*number >= -2147483648.0 && *number <= 2147483647.0))
            return std::nullopt;
        const auto whole = static_cast<std::int32_t>(*number);
        if (static_cast<double>(whole) != *number)
            return std::nullopt;
        return whole;
    }
    return WholeNumberOfText(value);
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

// Turns the cells of a sheet row into a draw, by the task's layout.
class DrawRowReader {
public:
    explicit DrawRowReader(const TCustomLoader& task)
        : layout_(SheetLayout(task)), map_(task.DrawType == TDrawType::dtMap),
          minMain_(std::max(task.LotoParams().MinNumber, 0)),
          maxMain_(std::min(task.LotoParams().MaxNumber, kMaxMainNumber)),
          minExtra_(std::max(task.LotoParams().MinExtra, 0)),
          maxExtra_(std::min(task.LotoParams().MaxExtra, kMaxExtraNumber)) {
        for (std::size_t k = 0; k < layout_.size(); ++k) {
            const LayoutColumn& column = layout_[k];
            if (column.Role == ColumnRole::Number || column.Role == ColumnRole::Extra)
                numberColumns_.push_back({k, column.Role == ColumnRole::Number, column.Index});
        }
    }

    std::size_t Width() const { return layout_.size(); }
    // Which columns of the layout a draw is read from.
    std::vector<bool> Wanted() const {
        std::vector<bool> wanted(layout_.size(), false);
        for (std::size_t k = 0; k < layout_.size(); ++k)
            wanted[k] = layout_[k].Role == ColumnRole::DrawNumber ||
                        layout_[k].Role == ColumnRole::Number ||
                        layout_[k].Role == ColumnRole::Extra;
        return wanted;
    }

    // `cell(k)` is the value in the k-th column of the layout.
    template <class CellAt> std::optional<DrawRecord> Read(const CellAt& cell) const {
        const std::optional<std::int32_t> drawNumber = WholeNumber(cell(0));
        if (!drawNumber || *drawNumber < 1)
            return std::nullopt;
        DrawRecord draw;
        draw.drawNumber = *drawNumber;
        for (const NumberColumn& column : numberColumns_) {
            const xlsx::CellValue& value = cell(column.k);
            std::optional<std::int32_t> number;
            if (map_) {
                if (HoldsValue(value))
                    number = column.index;
            } else {
                number = WholeNumber(value);
            }
            if (!number)
                continue;
            if (column.isMain && *number >= minMain_ && *number <= maxMain_)
                draw.AddMain(*number);
            else if (!column.isMain && *number >= minExtra_ && *number <= maxExtra_)
                draw.AddExtra(*number);
        }
        return draw;
    }

private:
    // A column of the layout that holds a main or an extra number, and in the map layout the
    // number it stands for.
    struct NumberColumn {
        std::size_t k = 0;
        bool isMain = false;
        std::int32_t index = 0;
    };

    const std::vector<LayoutColumn> layout_;
    std::vector<NumberColumn> numberColumns_;
    const bool map_;
    const int minMain_, maxMain_, minExtra_, maxExtra_;
};

// The draws through the engine's row stream, which never holds the sheet; nothing when the
// sheet is missing or holds what only the opened workbook reads.
std::optional<DrawHistory> StreamDraws(const TCustomLoader& task, const DrawRowReader& rows,
                                       int first, const ReadProgress& progress, PairTally* pairs) {
    DrawHistory history;
    // A sheet of draws is rarely small: fewer early doublings of the list.
    history.reserve(1u << 14);
    // Once the first piece is read, the list is made as long as its rows promise for the whole
    // part, with an eighth to spare, so that a long history is neither copied as it grows nor
    // held twice while it is. A sheet holds at most kMaxRows rows, however dense its start.
    bool sized = false;
    const auto sizeByTheStart = [&](std::uint64_t done, std::uint64_t total) {
        sized = true;
        if (done == 0 || history.empty())
            return;
        const double expected = static_cast<double>(history.size()) * static_cast<double>(total) /
                                static_cast<double>(done);
        const double room = std::min(expected * 1.125, static_cast<double>(xlsx::kMaxRows));
        history.reserve(static_cast<std::size_t>(room));
    };
    const xlsx::CellValue none;
    std::vector<const xlsx::CellValue*> cells(rows.Width(), &none);
    const std::vector<bool> wanted = rows.Wanted();
    std::uint64_t reported = 0;
    xlsx::StreamOutcome outcome;
    try {
        outcome = xlsx::StreamSheetRows(
            task.FileName, {task.Sheet, MakeSheetName(task.Sheet)}, first, wanted,
            [&](int, const std::vector<xlsx::StreamedCell>& row) {
                std::fill(cells.begin(), cells.end(), &none);
                for (const xlsx::StreamedCell& cell : row)
                    cells[static_cast<std::size_t>(cell.column - first)] = &cell.value;
                if (auto draw = rows.Read(
                        [&](std::size_t k) -> const xlsx::CellValue& { return *cells[k]; })) {
                    history.push_back(*draw);
                    if (pairs != nullptr)
                        pairs->Add(*draw);
                }
            },
            [&](std::uint64_t done, std::uint64_t total) {
                if (!sized)
                    sizeByTheStart(done, total);
                if (!progress || done - reported < (1u << 20))
                    return;
                reported = done;
                if (!progress(static_cast<std::int64_t>(done), static_cast<std::int64_t>(total)))
                    throw ReadCancelled();
            });
    } catch (const ReadCancelled&) {
        throw;
    } catch (const std::exception&) {
        // The opened workbook gives the reason in the engine's words.
        return std::nullopt;
    }
    if (outcome != xlsx::StreamOutcome::kDone)
        return std::nullopt;
    return history;
}

} // namespace

ReadCancelled::ReadCancelled() : Error(texts::kStatsCancelled) {}

DrawHistory ReadDrawHistory(const TCustomLoader& task, const ReadProgress& progress,
                            PairTally* allPairs) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(task.FileName, error))
        throw Error(FormatText(texts::kStatsNoWorkbook, {task.FileName}));
    const DrawRowReader rows(task);
    const std::int64_t first = task.FirstColumn;
    const std::int64_t last = first + static_cast<std::int64_t>(rows.Width()) - 1;
    if (first < 1 || last > xlsx::kMaxColumns)
        throw Error(FormatText(texts::kStatsBadColumn, {std::to_string(task.FirstColumn)}));

    auto ascending = [](DrawHistory history) {
        const auto earlier = [](const DrawRecord& a, const DrawRecord& b) {
            return a.drawNumber < b.drawNumber;
        };
        // A sheet the download keeps is in order already: then neither the sort's time nor its
        // buffer of a second history.
        if (!std::is_sorted(history.begin(), history.end(), earlier))
            std::stable_sort(history.begin(), history.end(), earlier);
        return history;
    };
    // Counted apart, so that a stream given up half-way leaves nothing in `allPairs`.
    PairTally streamedPairs;
    if (std::optional<DrawHistory> streamed =
            StreamDraws(task, rows, static_cast<int>(first), progress,
                        allPairs != nullptr ? &streamedPairs : nullptr)) {
        if (progress && !progress(1, 1))
            throw ReadCancelled();
        if (allPairs != nullptr)
            *allPairs = std::move(streamedPairs);
        return ascending(std::move(*streamed));
    }

    const std::unique_ptr<xlsx::Workbook> book = xlsx::Workbook::Open(task.FileName);
    const xlsx::Worksheet* sheet = FindSheet(*book, task.Sheet);
    if (sheet == nullptr)
        throw Error(FormatText(texts::kStatsNoSheet, {task.FileName, task.Sheet}));
    if (sheet->Kind() != xlsx::SheetKind::kWorksheet)
        throw Error(FormatText(texts::kStatsNotWorksheet, {task.Sheet, task.FileName}));

    const xlsx::CellRect used = sheet->UsedRange();
    const std::int64_t total = used.RowCount();
    DrawHistory history;
    std::vector<xlsx::CellValue> cells(rows.Width());
    for (int row = used.firstRow; row <= used.lastRow; ++row) {
        const std::int64_t done = row - used.firstRow;
        if (progress && done % kRowsPerReport == 0 && !progress(done, total))
            throw ReadCancelled();
        for (std::size_t k = 0; k < cells.size(); ++k)
            cells[k] =
                sheet->CellValue(row, static_cast<int>(first + static_cast<std::int64_t>(k)));
        if (auto draw =
                rows.Read([&](std::size_t k) -> const xlsx::CellValue& { return cells[k]; }))
            history.push_back(*draw);
    }
    if (progress && !progress(total, total))
        throw ReadCancelled();
    if (allPairs != nullptr) {
        *allPairs = PairTally();
        for (const DrawRecord& draw : history)
            allPairs->Add(draw);
    }
    return ascending(std::move(history));
}

} // namespace belvora::stats
