// Bringing one task's sheet up to date, and the download command over the checked tasks.
#include "loaders/download_pipeline.h"

#include "loaders/sheet_layout.h"
#include "loaders/texts.h"
#include "scraping/http_fetch.h"
#include "support/errors.h"
#include "support/format_text.h"
#include "support/ui_helpers.h"
#include "support/ui_port.h"
#include "workbook/excel_wrapper.h"
#include "workbook/lock_files.h"
#include "workbook/texts.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace belvora {

namespace {

constexpr std::int32_t kFontSizeData = 10;
constexpr std::int32_t kFontSizeHeader = 8;
constexpr const char* kTextFormat = "@";
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

std::string ReasonOrDefault(const ReportCapture& reports, std::string fallback) {
    std::string reason = reports.FirstMessage();
    return reason.empty() ? fallback : reason;
}

bool FileExists(const std::string& fileName) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(fileName), ignored);
}

// Raised when a draw row would cover cells that already hold something. It ends the task as a
// failure of its own: a retry could only meet the same cells again.
class OccupiedRowError : public Error {
public:
    using Error::Error;
};

// Which cells may hold something that is not ours: the bounding box of the content the sheet
// had when the download began. Rows below it and rows this call already checked need no look.
struct Occupied {
    std::int32_t firstRow = 1;
    std::int32_t lastRow = 0;
    std::int32_t firstColumn = 1;
    std::int32_t lastColumn = 0;
    std::int32_t checkedThrough = 0; // rows up to here were found empty before we wrote them
};

// The working state of one DownloadDraws call.
class Download {
public:
    Download(TCustomLoader& loader, TDownloadResult& result)
        : loader_(loader), result_(result), params_(loader.LotoParams()),
          column_(loader.FirstColumn), layout_(SheetLayout(loader)) {}

    ~Download() {
        // Whatever way the call leaves, the handles go first, then the application.
        sheet_.Clear();
        book_.Clear();
        try {
            QuitExcel();
        } catch (...) {
            // Nothing to report: the application is gone either way.
        }
    }

    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;

    // Opens the book and the sheet and finds where the new rows go.
    void Open() {
        FindInsertionPoint();
        saved_ = result_;
    }

private:
    void FindInsertionPoint() {
        // The opening operations swallow their failures into reports; the first one is the
        // reason the user needs (an unreadable file, say), not what an empty reference says.
        ReportCapture reports;
        if (FileExists(loader_.FileName)) {
            // Each save would overwrite what the other program saves, and its next save ours.
            CheckNotOpenElsewhere(loader_.FileName);
            OpenWorkbook(loader_.FileName, book_);
        } else
            CreateWorkbook(book_);
        if (!book_)
            throw Error(ReasonOrDefault(
                reports, FormatText(texts::kExcelOpenBookError, {loader_.FileName})));
        // A sheet is created under its cleaned name, so a name that the cleaning changes is
        // looked for as it stands first and then cleaned: otherwise the sheet made by the first
        // download would never be found again and every later download would fail.
        const std::string cleanName = MakeSheetName(loader_.Sheet);
        if (cleanName == loader_.Sheet) {
            OpenSheet(book_, loader_.Sheet, true, sheet_);
        } else {
            OpenSheet(book_, loader_.Sheet, false, sheet_);
            if (!sheet_)
                OpenSheet(book_, cleanName, true, sheet_);
        }
        if (!sheet_)
            throw Error(
                ReasonOrDefault(reports, FormatText(texts::kExcelOpenSheetError, {loader_.Sheet})));

        from_ = params_.FirstDraw;
        if (IsSheetEmpty(sheet_)) {
            ReadUsedRange();
            row_ = 1;
            FormatColumns();
            WriteHeader();
            return;
        }
        ReadUsedRange();
        // The used range need not begin in row 1, so the walk uses sheet rows.
        for (std::int32_t r = occupied_.lastRow; r >= occupied_.firstRow; --r) {
            const std::int32_t value = StrToIntOrZero(sheet_->Cells(r, column_)->Text());
            if (value > 0) {
                from_ = std::int64_t{value} + 1;
                row_ = r;
                // Where the sheet stands, until a chunk brings newer draws.
                result_.LastDraw = value;
                if (column_ < kInt32Max)
                    result_.LastDate = sheet_->Cells(r, column_ + 1)->Text();
                return;
            }
        }
        // Content but no draw number: the rows go below all of it.
        row_ = occupied_.lastRow;
    }

public:
    // Fetches and writes chunk after chunk. An error that must not be retried is handed back.
    std::exception_ptr Run() {
        TDrawBuffer buffer;
        UiHost* host = CurrentUiHost();
        host->ShowProgressAmount(0, -1);
        for (;;) {
            // Every chunk before this one is saved: stopping here leaves whole chunks only.
            if (host->StopRequested()) {
                result_.Stopped = true;
                return nullptr;
            }
            buffer.clear();
            ShowWaitWindow(FormatText(texts::kLoadingDrawsOf, {loader_.LotoName()}));
            bool leave = false;
            std::exception_ptr stop;
            try {
                leave = Pass(buffer);
            } catch (const OccupiedRowError&) {
                stop = std::current_exception();
                leave = true;
            } catch (...) {
                const std::string message = ExceptionMessage(std::current_exception());
                if (host->StopRequested()) {
                    // The user already chose to stop; a retry question would only ask again.
                    result_.Stopped = true;
                    leave = true;
                } else {
                    leave = AskWarningYesNo(FormatText(texts::kRetryDownload,
                                                       {loader_.LotoName(), message})) != kIdYes;
                    result_.Abandoned = leave;
                    if (leave)
                        result_.FailureReason = message;
                }
            }
            host->ShowProgressAmount(result_.Count, -1);
            CloseWaitWindow();
            buffer.clear();
            if (stop)
                return stop;
            if (leave)
                return nullptr;
        }
    }

    void Finish() {
        sheet_.Clear();
        SaveBook();
    }

    // After a failure the result tells what the file holds: the draws of the last save that
    // succeeded, not those written since.
    void KeepOnlyWhatWasSaved() {
        result_.Count = saved_.Count;
        result_.LastDraw = saved_.LastDraw;
        result_.LastDate = saved_.LastDate;
    }

private:
    // One request and the rows it brings; true when the download is complete.
    bool Pass(TDrawBuffer& buffer) {
        const std::int64_t to = from_ < params_.FirstRangeEnd ? std::int64_t{params_.FirstRangeEnd}
                                                              : from_ + params_.ChunkSize - 1;
        UpdateWaitWindow(FormatText(
            texts::kLoadingRange, {loader_.LotoName(), std::to_string(from_), std::to_string(to)}));
        // Past the largest draw number nothing can exist, so there is nothing to ask for.
        if (from_ <= kInt32Max)
            loader_.LoadDraws(static_cast<std::int32_t>(from_),
                              static_cast<std::int32_t>(std::min(to, kInt32Max)), buffer);
        if (buffer.empty()) {
            result_.LastDraw = static_cast<std::int32_t>(from_ - 1);
            result_.LastDate = std::string(texts::kNoNewDrawDate);
            return true;
        }
        if (params_.NewestFirst) {
            for (auto draw = buffer.rbegin(); draw != buffer.rend(); ++draw)
                StoreDraw(*draw);
        } else {
            for (const TDrawData& draw : buffer)
                StoreDraw(draw);
        }
        if (buffer.size() < static_cast<std::size_t>(std::max(params_.ChunkSize, 0)) &&
            from_ >= params_.FirstRangeEnd)
            return true;
        from_ = std::int64_t{result_.LastDraw} + 1;
        SaveBook();
        return false;
    }

    void StoreDraw(const TDrawData& draw) {
        if (draw.DrawNum < from_)
            return;
        // A value no cell can hold means the page is broken; nothing of the draw is written.
        if (CellTextLength(draw.DrawDate) > kMaxCellTextLength)
            throw Error(FormatText(texts::kValueTooLong, {std::to_string(draw.DrawNum),
                                                          std::to_string(kMaxCellTextLength)}));
        // A retried pass brings again the draws its failed attempt already wrote.
        if (lastWritten_ && draw.DrawNum <= *lastWritten_)
            return;
        WriteDraw(draw);
        lastWritten_ = draw.DrawNum;
        ++result_.Count;
        if (draw.DrawNum > result_.LastDraw) {
            result_.LastDraw = draw.DrawNum;
            result_.LastDate = draw.DrawDate;
        }
    }

    void WriteDraw(const TDrawData& draw) {
        const std::int32_t row = row_ + 1;
        UpdateWaitWindow(FormatText(texts::kTransferringRow, {std::to_string(row)}));
        const std::int32_t lastColumn = ColumnAt(layout_.size() - 1);
        CheckRowIsFree(row, lastColumn);
        WriteRange(sheet_, row, row, column_, lastColumn, RowValues(draw), kBorderWeightData);
        // Advanced only once the row is there, so a retry fills the same row, leaving no gap.
        row_ = row;
    }

    void CheckRowIsFree(std::int32_t row, std::int32_t lastColumn) {
        if (row <= occupied_.checkedThrough || row < occupied_.firstRow || row > occupied_.lastRow)
            return;
        const std::int32_t first = std::max(column_, occupied_.firstColumn);
        const std::int32_t last = std::min(lastColumn, occupied_.lastColumn);
        // A formula counts whatever it shows, and so does a cell holding an empty text.
        for (std::int32_t c = first; c <= last; ++c) {
            if (IsCellOccupied(sheet_->Cells(row, c)))
                throw OccupiedRowError(
                    FormatText(texts::kRowOccupied, {sheet_->Name(), std::to_string(row)}));
        }
        occupied_.checkedThrough = row;
    }

    VariantArray RowValues(const TDrawData& source) const {
        TDrawData draw = source;
        const std::size_t numberCount = Clamp(params_.NumberCount, draw.Numbers.size());
        const std::size_t extraCount = Clamp(params_.ExtraCount, draw.Extras.size());
        const auto numbers = std::span(draw.Numbers).first(numberCount);
        const auto extras = std::span(draw.Extras).first(extraCount);
        if (loader_.Sorted && loader_.DrawType == TDrawType::dtList) {
            std::sort(numbers.begin(), numbers.end());
            std::sort(extras.begin(), extras.end());
        }

        std::vector<Variant> values;
        values.reserve(layout_.size());
        values.emplace_back(draw.DrawNum);
        values.emplace_back(draw.DrawDate);
        if (loader_.DrawType == TDrawType::dtList) {
            for (std::uint8_t n : numbers)
                values.emplace_back(std::int32_t{n});
            for (std::uint8_t e : extras)
                values.emplace_back(std::int32_t{e});
        } else if (loader_.DrawType == TDrawType::dtMap) {
            AppendMap(values, numbers, params_.MinNumber, params_.MaxNumber);
            if (params_.ExtraCount > 0)
                AppendMap(values, extras, params_.MinExtra, params_.MaxExtra);
        }
        if (loader_.Summa) {
            std::int32_t mainSum = 0;
            std::int32_t extraSum = 0;
            for (std::uint8_t n : numbers)
                mainSum += n;
            for (std::uint8_t e : extras)
                extraSum += e;
            values.emplace_back(mainSum);
            if (params_.ExtraCount > 0) {
                values.emplace_back(extraSum);
                values.emplace_back(mainSum + extraSum);
            }
        }
        return VariantArray::Row(std::move(values));
    }

    static void AppendMap(std::vector<Variant>& values, std::span<const std::uint8_t> drawn,
                          std::int32_t min, std::int32_t max) {
        for (std::int32_t n = min; n <= max; ++n) {
            const bool hit = std::find(drawn.begin(), drawn.end(), n) != drawn.end();
            values.emplace_back(hit ? Variant(n) : Variant(std::string()));
        }
    }

    // The sheet column offset places to the right of the first one. The first column comes
    // unchecked from the settings file, so the sum saturates; the sheet rejects such a column.
    std::int32_t ColumnAt(std::size_t offset) const {
        const std::int64_t column = std::int64_t{column_} + static_cast<std::int64_t>(offset);
        return static_cast<std::int32_t>(std::min<std::int64_t>(column, kInt32Max));
    }

    static std::size_t Clamp(std::int32_t count, std::size_t size) {
        return std::min(static_cast<std::size_t>(std::max(count, 0)), size);
    }

    void ReadUsedRange() {
        const AutoRef<IRange> used = sheet_->UsedRange();
        occupied_.firstRow = used->Row();
        occupied_.lastRow = occupied_.firstRow + used->Rows()->Count() - 1;
        occupied_.firstColumn = used->Column();
        occupied_.lastColumn = occupied_.firstColumn + used->Columns()->Count() - 1;
    }

    void FormatColumns() {
        for (std::size_t k = 0; k < layout_.size(); ++k)
            FormatColumn(sheet_->Columns(ColumnAt(k)), kXlCenter, kXlCenter, layout_[k].Width,
                         kFontSizeData, kTextFormat);
    }

    void WriteHeader() {
        for (std::size_t k = 0; k < layout_.size(); ++k)
            WriteCell(sheet_->Cells(row_, ColumnAt(k)), layout_[k].Header, kFontSizeHeader, 0,
                      kBorderWeightHeader, kXlCenter, kXlCenter, true, kTextFormat);
    }

    void SaveBook() {
        if (FileExists(loader_.FileName))
            book_->Save();
        else
            book_->SaveAs(loader_.FileName);
        saved_ = result_;
    }

    TCustomLoader& loader_;
    TDownloadResult& result_;
    const TLotoParams& params_;
    const std::int32_t column_;
    const std::vector<LayoutColumn> layout_;
    AutoRef<IWorkbook> book_;
    AutoRef<IWorksheet> sheet_;
    std::int64_t from_ = 0; // wider than a draw number: the sheet may hold the largest one
    std::int32_t row_ = 0;
    Occupied occupied_;
    std::optional<std::int32_t> lastWritten_;
    TDownloadResult saved_; // the result as of the sheet when opened or last saved
};

} // namespace

// A draw row that would cover cells already holding something stops the task: the rows written
// before it are saved, the application is quit, and then the stop is raised as the task's
// failure. It never leads to the retry question.
void DownloadDraws(TCustomLoader& loader, TDownloadResult& result) {
    result = TDownloadResult{};
    // Without the application nothing can be stored; that is the task's failure, not an
    // empty success.
    if (!ConnectExcel())
        throw Error(FormatText(texts::kWorkbookAppNotStarted, {GetExcelProgId()}));
    // The task's pages come over one kept connection, closed when the task ends.
    const HttpSession connection;
    Download download(loader, result);
    std::exception_ptr stop;
    try {
        download.Open();
        stop = download.Run();
        download.Finish();
    } catch (...) {
        download.KeepOnlyWhatWasSaved();
        throw;
    }
    if (stop)
        std::rethrow_exception(stop);
}

namespace {

std::string Lotteries(int count) {
    return CountedNoun(count, texts::kLotteryGenitiveOne, texts::kLotteryGenitiveMany,
                       texts::kLotteryGenitiveMany);
}

} // namespace

std::string DownloadSummary(const DownloadTally& tally) {
    if (tally.failed == 0 && tally.upToDate == 0 && tally.notRun == 0 && !tally.stopped)
        return FormatText(texts::kDownloadSummary,
                          {std::to_string(tally.loaded), std::to_string(tally.rows)});
    std::string summary = tally.stopped ? texts::kSummaryStopped : "";
    summary +=
        FormatText(texts::kSummaryLoaded, {Lotteries(tally.loaded), std::to_string(tally.rows)});
    const std::pair<int, const char*> parts[] = {{tally.upToDate, texts::kSummaryUpToDate},
                                                 {tally.failed, texts::kSummaryFailed},
                                                 {tally.notRun, texts::kSummaryNotRun}};
    for (const auto& [count, pattern] : parts) {
        if (count == 0)
            continue;
        summary += texts::kSummaryPartSeparator;
        summary += FormatText(pattern, {Lotteries(count)});
    }
    summary += texts::kSummaryEnd;
    return summary;
}

void DownloadRows::ShowSummary(const std::string& summary, bool anyFailed) {
    if (anyFailed)
        ShowAttentionMsg(summary);
    else
        ShowInfoMsg(summary);
}

int ExecuteDownloadCommand(DownloadRows& rows) {
    WaitScope wait;
    struct ClearStatus {
        ~ClearStatus() { SetStatusText(std::string()); }
    } clearStatus;

    UiHost* host = CurrentUiHost();
    const int total = rows.RowCount();
    int checked = 0;
    for (int row = 0; row < total; ++row)
        checked += rows.IsChecked(row) ? 1 : 0;

    DownloadTally tally;
    tally.rows = total;
    int failures = 0;
    int step = 0;
    for (int row = 0; row < total; ++row) {
        if (!rows.IsChecked(row))
            continue;
        ++step;
        // The tasks not begun keep what their rows showed.
        if (tally.stopped || host->StopRequested()) {
            tally.stopped = true;
            ++tally.notRun;
            continue;
        }
        TCustomLoader& loader = rows.Loader(row);
        TDownloadResult result;
        try {
            SetStatusText(FormatText(texts::kLoadingDrawsOf, {loader.LotoName()}));
            host->ShowProgressStep(step, checked, loader.LotoName());
            DownloadDraws(loader, result);
        } catch (...) {
            ++failures;
            result.Failed = true;
            result.FailureReason = ExceptionMessage(std::current_exception());
            ShowErrorMsg(
                FormatText(texts::kDownloadFailed, {loader.LotoName(), result.FailureReason}));
        }
        if (result.Failed || result.Abandoned)
            ++tally.failed;
        else if (result.Count > 0)
            ++tally.loaded;
        else if (result.Stopped)
            ++tally.notRun;
        else
            ++tally.upToDate;
        tally.stopped = tally.stopped || result.Stopped;
        rows.ShowOutcome(row, result);
    }
    const std::string summary = DownloadSummary(tally);
    SetStatusText(summary);
    rows.ShowSummary(summary, tally.failed > 0);
    return failures;
}

} // namespace belvora
