// Native engine for Office Open XML workbooks (.xlsx, .xlsm): open, read, write, format, save.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace belvora::xlsx {

// Size of an Excel sheet.
inline constexpr int kMaxRows = 1048576;
inline constexpr int kMaxColumns = 16384;

// Value of a cell: none, a number or a text (UTF-8). Booleans read as 1 or 0, error cells as
// their error text ("#N/A").
using CellValue = std::variant<std::monostate, double, std::string>;

// A block of cells, 1-based and inclusive on both ends.
struct CellRect {
    int firstRow = 1;
    int firstColumn = 1;
    int lastRow = 1;
    int lastColumn = 1;

    static CellRect Cell(int row, int column) { return {row, column, row, column}; }
    // Whole columns (rows 1 to kMaxRows), as Excel's Columns(n).
    static CellRect Columns(int firstColumn, int lastColumn) {
        return {1, firstColumn, kMaxRows, lastColumn};
    }

    int RowCount() const { return lastRow - firstRow + 1; }
    int ColumnCount() const { return lastColumn - firstColumn + 1; }
    bool IsWholeColumns() const { return firstRow == 1 && lastRow == kMaxRows; }
    bool operator==(const CellRect&) const = default;
};

// Excel's automation constants, accepted and reported as plain integers.
namespace excel {
// XlHAlign / XlVAlign
inline constexpr int kAlignGeneral = 1;
inline constexpr int kAlignLeft = -4131;
inline constexpr int kAlignCenter = -4108;
inline constexpr int kAlignRight = -4152;
inline constexpr int kAlignFill = 5;
inline constexpr int kAlignJustify = -4130;
inline constexpr int kAlignCenterAcrossSelection = 7;
inline constexpr int kAlignDistributed = -4117;
inline constexpr int kAlignTop = -4160;
inline constexpr int kAlignBottom = -4107;
// XlLineStyle
inline constexpr int kContinuous = 1;
inline constexpr int kDash = -4115;
inline constexpr int kDashDot = 4;
inline constexpr int kDashDotDot = 5;
inline constexpr int kDot = -4118;
inline constexpr int kDouble = -4119;
inline constexpr int kSlantDashDot = 13;
inline constexpr int kLineStyleNone = -4142;
// XlBorderWeight
inline constexpr int kHairline = 1;
inline constexpr int kThin = 2;
inline constexpr int kMedium = -4138;
inline constexpr int kThick = 4;
// XlColorIndex
inline constexpr int kColorIndexAutomatic = -4105;
inline constexpr int kColorIndexNone = -4142;
} // namespace excel

// One edge of a cell's border as Excel reports it.
struct BorderEdge {
    int lineStyle = excel::kLineStyleNone;
    int weight = excel::kThin;
    int colorIndex = excel::kColorIndexAutomatic;
    bool operator==(const BorderEdge&) const = default;
};

// The effective format of a cell (or of a column's style).
struct CellFormat {
    std::string numberFormat = "General";
    std::string fontName;
    double fontSize = 11;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    int horizontalAlignment = excel::kAlignGeneral;
    int verticalAlignment = excel::kAlignBottom;
    bool wrapText = false;
    BorderEdge left, top, right, bottom;
};

enum class SheetVisibility { kVisible, kHidden, kVeryHidden };
enum class SheetKind { kWorksheet, kChart, kDialog, kMacro };

class Workbook;

// One worksheet. Owned by its workbook; references stay valid while the workbook lives.
// A chart sheet (also counted by Sheet(i), as in Excel) has no cells: it reads as empty and
// refuses writes with belvora::Error.
//
// Formatting operations take a rectangle and apply to every cell of it. A rectangle made by
// CellRect::Columns() formats the columns themselves (their column style, which cells written
// there later start from) and every cell that already exists in them.
//
// Border values follow Excel's constants. Two values that are not Excel constants are accepted
// on purpose: an unknown line style (9, say) draws a continuous line, and weight 3 draws a
// medium line; any other unknown weight draws a thin one.
class Worksheet {
public:
    ~Worksheet();
    Worksheet(const Worksheet&) = delete;
    Worksheet& operator=(const Worksheet&) = delete;

    std::string Name() const;
    // Excel's rules: 1 to 31 UTF-16 units, none of []:*?/\, not starting or ending with an
    // apostrophe, not "History", unique in the workbook ignoring case. belvora::Error otherwise.
    // Formulas and defined names that name the sheet are not rewritten.
    void Rename(const std::string& name);

    // Bounding box of the cells holding a value or a direct format; an untouched sheet gives A1.
    CellRect UsedRange() const;

    // Displayed text, as Russian Excel shows it: General numbers with a decimal comma, whole
    // numbers as digits while they fit 11 characters, exponential form beyond ("1E+11"); dates
    // and times by their format (built-in date format 14 is DD.MM.YYYY); texts as themselves;
    // booleans as ИСТИНА/ЛОЖЬ; an empty cell as "". The column width is not taken into account.
    std::string CellText(int row, int column) const;
    xlsx::CellValue CellValue(int row, int column) const;
    CellFormat Format(int row, int column) const;

    // Stores the value as given (texts are not parsed into numbers); an empty text, like
    // monostate, leaves the cell without a value but keeps its format. A new cell starts from
    // its row's style, else its column's style.
    void SetValue(int row, int column, const xlsx::CellValue& value);
    // Writes a block in one call; values are row-major and must number RowCount*ColumnCount.
    void SetValues(const CellRect& rect, const std::vector<xlsx::CellValue>& values);

    void SetNumberFormat(const CellRect& rect, const std::string& code);
    void SetFontSize(const CellRect& rect, double points);
    void SetFontBold(const CellRect& rect, bool on);
    void SetFontItalic(const CellRect& rect, bool on);
    void SetFontUnderline(const CellRect& rect, bool on);
    void SetFontStrikethrough(const CellRect& rect, bool on);
    // Excel's XlHAlign / XlVAlign constants; others give belvora::Error.
    void SetHorizontalAlignment(const CellRect& rect, int alignment);
    void SetVerticalAlignment(const CellRect& rect, int alignment);
    void SetWrapText(const CellRect& rect, bool on);
    // The four edges of every cell of the rectangle (Excel's Range.Borders).
    void SetBorderLineStyle(const CellRect& rect, int lineStyle);
    void SetBorderWeight(const CellRect& rect, int weight);
    // -4105 automatic, -4142 none, 1..56 Excel's palette.
    void SetBorderColorIndex(const CellRect& rect, int colorIndex);

    // Width in characters of the default font's digit, 0 to 255 (belvora::Error otherwise),
    // stored by Excel's formula for the width attribute.
    void SetColumnWidth(int firstColumn, int lastColumn, double characters);
    // Width in characters as Excel reports it (two decimals); the sheet's default if unset.
    double ColumnWidth(int column) const;
    // The column's style (the default format if it has none).
    CellFormat ColumnFormat(int column) const;

    // What the user keeps in the sheet, so that a sheet of theirs is never taken over.
    // The sheet's state in the sheet list.
    SheetVisibility Visibility() const;
    // What kind of sheet the workbook lists: only a worksheet has cells.
    SheetKind Kind() const;
    // True when a cell holds a value (an empty text is one) or a formula, with or without a
    // cached value, and for a sheet whose cells cannot be read. Stops at the first such cell.
    bool HasValueOrFormula() const;
    // True when the cell holds a formula, with or without a cached value.
    bool HasFormula(int row, int column) const;
    // True when the sheet owns anything besides its cells and its page setup: a relationship
    // of its own (drawing, comments, table, pivot table, control, printer settings, external
    // hyperlink), hyperlinks, merged cells, conditional formats, validations, filters or
    // protection.
    bool HasObjects() const;

private:
    friend class Workbook;
    struct Impl;
    explicit Worksheet(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A workbook. Changes stay in memory until Save or SaveAs; saving replaces the file
// atomically and copies every part it did not change byte for byte.
class Workbook {
public:
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // A new workbook with one untouched sheet named "Лист1", not yet tied to a file.
    static std::unique_ptr<Workbook> CreateNew();
    // Opens an .xlsx or .xlsm file. belvora::Error naming the file and the reason when it cannot
    // be read or is not a workbook the engine can handle; the file is never modified by opening.
    // A workbook whose sheet list is empty opens with SheetCount() 0.
    static std::unique_ptr<Workbook> Open(const std::filesystem::path& path);

    // Saves to the file the workbook was opened from or last saved as; belvora::Error if none.
    void Save();
    // Saves to another file (replacing it if it exists); later Saves go there.
    void SaveAs(const std::filesystem::path& path);
    // The file of the workbook; empty for a new one not saved yet.
    std::filesystem::path Path() const;

    int SheetCount() const;
    // 1-based, as Excel's Sheets(i); belvora::Error outside 1..SheetCount().
    Worksheet& Sheet(int index);
    const Worksheet& Sheet(int index) const;
    // Adds an untouched sheet after (or before) the sheet at the 1-based index and returns it.
    // It is named "ЛистN" with the smallest N whose name is free.
    Worksheet& AddSheetAfter(int index);
    Worksheet& AddSheetBefore(int index);
    // Adds an untouched sheet after the last one; also to a workbook that has no sheet.
    Worksheet& AddSheetAtEnd();

private:
    friend class Worksheet;
    struct Impl;
    Workbook();
    std::unique_ptr<Impl> impl_;
};

} // namespace belvora::xlsx
