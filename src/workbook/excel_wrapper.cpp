// The thin layer through which the program reaches its workbooks.
#include "workbook/excel_wrapper.h"

#include "support/ascii_case.h"
#include "support/format_text.h"
#include "workbook/prog_id_registry.h"
#include "workbook/texts.h"
#include "workbook/xlsx/text_util.h"

#include <utility>

namespace belvora {

AutoRef<IApplication> ExcelApp;

namespace {

ExceptionReportHook::Receiver& InstalledReceiver() {
    static ExceptionReportHook::Receiver receiver;
    return receiver;
}

std::optional<std::string>& ExcelProgIdSetting() {
    static std::optional<std::string> setting;
    return setting;
}

void ReportCurrentException(const std::string& text) {
    ExceptionReportHook::Report(std::current_exception(), text);
}

// Byte length of the UTF-8 sequence starting at text[at] and the UTF-16 units it takes. A byte
// that starts no valid sequence counts as one unit on its own.
std::pair<std::size_t, std::size_t> Utf8Step(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 1 || at + length > text.size())
        return {1, 1};
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            return {1, 1};
    }
    return {length, length == 4 ? 2 : 1};
}

constexpr std::size_t kMaxSheetNameUnits = 31;

// The corner cells are asked for in a fixed order, top-left first.
AutoRef<IRange> SheetRange(const AutoRef<IWorksheet>& sheet, std::int32_t row1, std::int32_t row2,
                           std::int32_t column1, std::int32_t column2) {
    AutoRef<IRange> first = sheet->Cells(row1, column1);
    AutoRef<IRange> second = sheet->Cells(row2, column2);
    return sheet->Range(first, second);
}

} // namespace

void ExceptionReportHook::Install(Receiver receiver) {
    InstalledReceiver() = std::move(receiver);
}

void ExceptionReportHook::Report(std::exception_ptr error, const std::string& text) {
    if (const auto& receiver = InstalledReceiver())
        receiver(std::move(error), text);
}

std::size_t CellTextLength(std::string_view text) {
    return xlsx::Utf16Length(text);
}

ReportCapture::ReportCapture() : previous_(InstalledReceiver()) {
    InstalledReceiver() = [this](std::exception_ptr error, const std::string& text) {
        if (!captured_) {
            captured_ = true;
            error_ = error;
            text_ = text;
        }
        if (previous_)
            previous_(std::move(error), text);
    };
}

ReportCapture::~ReportCapture() {
    InstalledReceiver() = std::move(previous_);
}

std::string ReportCapture::FirstMessage() const {
    std::string message = ExceptionMessage(error_);
    return message.empty() ? text_ : message;
}

std::string ExceptionMessage(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

void SetExcelProgIdSetting(std::optional<std::string> value) {
    ExcelProgIdSetting() = std::move(value);
}

std::string GetExcelProgId() {
    return ExcelProgIdSetting().value_or(kExcelProgId);
}

bool ConnectExcel() {
    if (ExcelApp)
        ReleaseExcel();
    try {
        ExcelApp = CreateAutomationObject(GetExcelProgId());
        if (ExcelApp)
            ExcelApp->Application()->SetEnableEvents(false);
    } catch (...) {
        ReportCurrentException(texts::kExcelConnectError);
    }
    return static_cast<bool>(ExcelApp);
}

void ShowExcel() {
    if (!ExcelApp)
        return;
    ExcelApp->Application()->SetEnableEvents(true);
    ExcelApp->SetVisible(true);
}

void ReleaseExcel() {
    // The reference is dropped even when the instance no longer answers; otherwise one dead
    // instance would make every later connection fail.
    struct ClearOnExit {
        ~ClearOnExit() { ExcelApp.Clear(); }
    } clear;
    ShowExcel();
}

void QuitExcel() {
    if (!ExcelApp)
        return;
    struct ClearOnExit {
        ~ClearOnExit() { ExcelApp.Clear(); }
    } clear;
    ExcelApp->Quit();
}

void CreateWorkbook(AutoRef<IWorkbook>& book) {
    book.Clear();
    if (!ExcelApp && !ConnectExcel())
        return;
    try {
        book = ExcelApp->Workbooks()->Add();
    } catch (...) {
        book.Clear();
        ReportCurrentException(texts::kExcelCreateBookError);
    }
}

void OpenWorkbook(const std::string& path, AutoRef<IWorkbook>& book) {
    book.Clear();
    if (!ExcelApp && !ConnectExcel())
        return;
    try {
        book = ExcelApp->Workbooks()->Open(path);
    } catch (...) {
        book.Clear();
        ReportCurrentException(FormatText(texts::kExcelOpenBookError, {path}));
    }
}

bool IsSheetEmpty(const AutoRef<IWorksheet>& sheet) {
    if (!sheet)
        return true;
    return !sheet->HasValues();
}

bool IsSheetFree(const AutoRef<IWorksheet>& sheet) {
    return sheet->Type() == kXlWorksheet && sheet->Visible() == kXlSheetVisible &&
           !sheet->HasValues() && !sheet->HasObjects();
}

bool IsCellOccupied(const AutoRef<IRange>& cell) {
    return cell->HasFormula() || !cell->Value().IsEmpty();
}

std::string MakeSheetName(std::string_view text) {
    std::string name;
    name.reserve(text.size());
    for (char c : text) {
        if (c != '"' && c != '\'' && c != '*')
            name.push_back(c);
    }
    for (auto [from, to] : {std::pair{'/', '-'}, {'\\', '-'}, {'[', '('}, {']', ')'}}) {
        for (char& c : name) {
            if (c == from)
                c = to;
        }
    }
    std::erase_if(name, [](char c) { return c == '?' || c == ':'; });

    std::size_t bytes = 0;
    for (std::size_t units = 0; bytes < name.size();) {
        auto [length, width] = Utf8Step(name, bytes);
        if (units + width > kMaxSheetNameUnits)
            break;
        units += width;
        bytes += length;
    }
    name.resize(bytes);

    auto blank = [](char c) {
        return static_cast<unsigned char>(c) <= ' ';
    };
    std::size_t first = 0;
    while (first < name.size() && blank(name[first]))
        ++first;
    std::size_t last = name.size();
    while (last > first && blank(name[last - 1]))
        --last;
    return name.substr(first, last - first);
}

void AddSheet(const AutoRef<IWorkbook>& book, const std::string& name, AutoRef<IWorksheet>& sheet) {
    sheet.Clear();
    try {
        if (!book)
            throw Error(texts::kExcelBookNotActive);
        if (book->Sheets()->Count() == 0) {
            sheet = book->Sheets()->Add();
        } else {
            const std::int32_t count = book->Sheets()->Count();
            for (std::int32_t i = 1; i <= count; ++i) {
                AutoRef<IWorksheet> candidate = book->Sheets(i);
                if (IsSheetFree(candidate)) {
                    sheet = candidate;
                    break;
                }
            }
            if (!sheet) {
                AutoRef<IWorksheet> last = book->Sheets(book->Sheets()->Count());
                sheet = book->Sheets()->Add(last);
            }
        }
        if (sheet && !name.empty())
            sheet->SetName(MakeSheetName(name));
    } catch (...) {
        sheet.Clear();
        ReportCurrentException(texts::kExcelAddSheetError);
    }
}

void OpenSheet(const AutoRef<IWorkbook>& book, const std::string& name, bool createIfMissing,
               AutoRef<IWorksheet>& sheet) {
    sheet.Clear();
    try {
        if (!book)
            throw Error(texts::kExcelBookNotActive);
        const std::int32_t count = book->Sheets()->Count();
        for (std::int32_t i = 1; i <= count; ++i) {
            AutoRef<IWorksheet> candidate = book->Sheets(i);
            if (EqualsIgnoringAsciiCase(candidate->Name(), name)) {
                sheet = candidate;
                break;
            }
        }
        if (!sheet) {
            if (!createIfMissing)
                throw Error(FormatText(texts::kExcelSheetNotFound, {name}));
            AddSheet(book, name, sheet);
        }
    } catch (...) {
        sheet.Clear();
        ReportCurrentException(FormatText(texts::kExcelOpenSheetError, {name}));
    }
}

void FormatColumn(const AutoRef<IRange>& column, std::int32_t horizontalAlignment,
                  std::int32_t verticalAlignment, double width, std::int32_t fontSize,
                  const std::string& numberFormat) {
    if (width >= 255.0)
        column->SetColumnWidth(Variant(std::int32_t{255}));
    else
        column->SetColumnWidth(Variant(width));
    column->Font()->SetSize(fontSize);
    column->SetHorizontalAlignment(horizontalAlignment);
    column->SetVerticalAlignment(verticalAlignment);
    column->SetNumberFormat(numberFormat);
}

void SetRangeBorders(const AutoRef<IRange>& range, std::int32_t weight) {
    range->Borders()->SetLineStyle(kBorderLineStyle);
    range->Borders()->SetWeight(weight);
    range->Borders()->SetColorIndex(kXlColorIndexAutomatic);
}

void WriteCell(const AutoRef<IRange>& cell, const std::string& value, std::int32_t fontSize,
               FontStyles fontStyle, std::int32_t borderWeight, std::int32_t horizontalAlignment,
               std::int32_t verticalAlignment, bool wrapText, const std::string& numberFormat) {
    // The format goes first so that a text format keeps the value as text.
    if (!numberFormat.empty())
        cell->SetNumberFormat(numberFormat);
    cell->SetValue(Variant(value));
    cell->Font()->SetSize(fontSize);
    cell->Font()->SetBold((fontStyle & fsBold) != 0);
    cell->Font()->SetItalic((fontStyle & fsItalic) != 0);
    cell->Font()->SetUnderline((fontStyle & fsUnderline) != 0);
    cell->Font()->SetStrikethrough((fontStyle & fsStrikeOut) != 0);
    if (borderWeight > 0)
        SetRangeBorders(cell, borderWeight);
    cell->SetHorizontalAlignment(horizontalAlignment);
    cell->SetVerticalAlignment(verticalAlignment);
    cell->SetWrapText(wrapText);
}

void WriteRange(const AutoRef<IWorksheet>& sheet, std::int32_t row1, std::int32_t row2,
                std::int32_t column1, std::int32_t column2, const VariantArray& values,
                std::int32_t borderWeight) {
    SheetRange(sheet, row1, row2, column1, column2)->SetValue(values);
    if (borderWeight > 0)
        SetRangeBorders(SheetRange(sheet, row1, row2, column1, column2), borderWeight);
}

} // namespace belvora
