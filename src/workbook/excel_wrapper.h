// The thin layer through which the program reaches its workbooks: one spreadsheet application
// per process, workbooks and sheets found or created by name, formatted cells and blocks.
#pragma once

#include "workbook/automation.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace belvora {

// The one process-wide reference to the running application; empty when not connected.
// Only ConnectExcel, ReleaseExcel and QuitExcel change it.
extern AutoRef<IApplication> ExcelApp;

// Font style set, bit for bit as the caller's style flags.
using FontStyles = std::uint8_t;
inline constexpr FontStyles fsBold = 1 << 0;
inline constexpr FontStyles fsItalic = 1 << 1;
inline constexpr FontStyles fsUnderline = 1 << 2;
inline constexpr FontStyles fsStrikeOut = 1 << 3;

// Where the connection, workbook and sheet operations hand the failures they swallow. None is
// installed by default, so a report is dropped.
class ExceptionReportHook {
public:
    using Receiver = std::function<void(std::exception_ptr error, const std::string& text)>;

    // Installs the one receiver; an empty receiver removes it.
    static void Install(Receiver receiver);
    static void Report(std::exception_ptr error, const std::string& text);
};

// The message of a reported exception, for receivers that show or log it.
std::string ExceptionMessage(std::exception_ptr error);

// The installation setting ExcelProgId: nullopt when the key is absent. Set at program start.
void SetExcelProgIdSetting(std::optional<std::string> value);

// "Excel.Application" unless the setting is present; then its value, even an empty one.
std::string GetExcelProgId();

// Starts a new, hidden instance with events off. An existing connection is released first
// (left running and visible). False, after a report, when no instance could be created.
bool ConnectExcel();

// Turns events on and makes the connected instance visible.
void ShowExcel();

// Shows the instance and forgets it without quitting it.
void ReleaseExcel();

// Ends the connected instance and forgets it.
void QuitExcel();

// Connect on demand when ExcelApp is empty; book is cleared first and stays empty on failure.
void CreateWorkbook(AutoRef<IWorkbook>& book);
void OpenWorkbook(const std::string& path, AutoRef<IWorkbook>& book);

// A sheet without data: no cell holds a value (an empty text is one) or a formula. Formats and
// objects do not count. Raises on failures.
bool IsSheetEmpty(const AutoRef<IWorksheet>& sheet);

// A sheet that may be taken for a task's new sheet because it holds nothing of the user's: a
// visible worksheet without values, formulas and objects of its own (a new workbook's untouched
// first sheet, say). Chart, dialog, macro and hidden sheets are never free. Raises on failures.
bool IsSheetFree(const AutoRef<IWorksheet>& sheet);

// A cell the user filled: it holds a value (an empty text is one) or a formula, cached value or
// not. Raises on failures.
bool IsCellOccupied(const AutoRef<IRange>& cell);

// The most characters (UTF-16 units) a cell can hold; Excel refuses longer texts.
inline constexpr std::size_t kMaxCellTextLength = 32767;

// The length of a text as a cell counts it, in UTF-16 units.
std::size_t CellTextLength(std::string_view text);

// Keeps the first failure reported while it lives and passes every report on to the receiver
// installed before it, so that a caller of the swallowing operations can name the reason.
class ReportCapture {
public:
    ReportCapture();
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    // The message of the first reported exception, or else the text it was reported with;
    // empty when nothing was reported.
    std::string FirstMessage() const;

private:
    ExceptionReportHook::Receiver previous_;
    std::exception_ptr error_;
    std::string text_;
    bool captured_ = false;
};

// A legal sheet name: forbidden characters dropped or replaced, at most 31 UTF-16 units, trimmed.
std::string MakeSheetName(std::string_view text);

// Reuses the first free sheet or adds one after the last, then names it. Sheet stays empty on
// failure; a sheet added before the failure stays in the book.
void AddSheet(const AutoRef<IWorkbook>& book, const std::string& name, AutoRef<IWorksheet>& sheet);

// Finds a sheet by name, ignoring the case of Latin letters only; adds it when missing and
// createIfMissing is set.
void OpenSheet(const AutoRef<IWorkbook>& book, const std::string& name, bool createIfMissing,
               AutoRef<IWorksheet>& sheet);

// The formatting and writing operations raise on every failure.
void FormatColumn(const AutoRef<IRange>& column, std::int32_t horizontalAlignment,
                  std::int32_t verticalAlignment, double width, std::int32_t fontSize,
                  const std::string& numberFormat);

void SetRangeBorders(const AutoRef<IRange>& range, std::int32_t weight);

void WriteCell(const AutoRef<IRange>& cell, const std::string& value, std::int32_t fontSize,
               FontStyles fontStyle, std::int32_t borderWeight, std::int32_t horizontalAlignment,
               std::int32_t verticalAlignment, bool wrapText, const std::string& numberFormat);

// Rows and columns are 1-based; values has the shape of the rectangle.
void WriteRange(const AutoRef<IWorksheet>& sheet, std::int32_t row1, std::int32_t row2,
                std::int32_t column1, std::int32_t column2, const VariantArray& values,
                std::int32_t borderWeight);

} // namespace belvora
