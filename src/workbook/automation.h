// Typed automation interfaces of the spreadsheet application: exactly the members the program
// calls, reached through possibly empty shared references.
#pragma once

#include "support/errors.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace belvora {

// A member called on an empty reference raises, as a late-bound call on an empty variant does.
[[noreturn]] void ThrowEmptyAutomationReference();

// A possibly empty reference to one automation object. Copies share the object; clearing the
// last copy releases it.
template <class I> class AutoRef {
public:
    AutoRef() = default;
    AutoRef(std::nullptr_t) {}
    template <class J>
    requires std::is_convertible_v<J*, I*> AutoRef(std::shared_ptr<J> object)
        : object_(std::move(object)) {}
    template <class J>
    requires std::is_convertible_v<J*, I*> AutoRef(const AutoRef<J>& other)
        : object_(other.Shared()) {}

    I* operator->() const {
        if (!object_)
            ThrowEmptyAutomationReference();
        return object_.get();
    }
    I& operator*() const { return *operator->(); }

    bool Empty() const { return !object_; }
    explicit operator bool() const { return static_cast<bool>(object_); }
    void Clear() { object_.reset(); }

    const std::shared_ptr<I>& Shared() const { return object_; }
    I* Get() const { return object_.get(); }

    friend bool operator==(const AutoRef& a, const AutoRef& b) { return a.object_ == b.object_; }

private:
    std::shared_ptr<I> object_;
};

// An automation value: empty, boolean, 32-bit integer, double or UTF-8 text.
class Variant {
public:
    using Storage = std::variant<std::monostate, bool, std::int32_t, double, std::string>;

    Variant() = default;
    Variant(bool value) : value_(value) {}
    Variant(std::int32_t value) : value_(value) {}
    Variant(double value) : value_(value) {}
    Variant(std::string value) : value_(std::move(value)) {}
    Variant(std::string_view value) : value_(std::string(value)) {}
    Variant(const char* value) : value_(std::string(value)) {}

    bool IsEmpty() const { return std::holds_alternative<std::monostate>(value_); }
    bool IsBool() const { return std::holds_alternative<bool>(value_); }
    bool IsInt() const { return std::holds_alternative<std::int32_t>(value_); }
    bool IsDouble() const { return std::holds_alternative<double>(value_); }
    bool IsString() const { return std::holds_alternative<std::string>(value_); }

    bool AsBool() const { return std::get<bool>(value_); }
    std::int32_t AsInt() const { return std::get<std::int32_t>(value_); }
    double AsDouble() const { return std::get<double>(value_); }
    const std::string& AsString() const { return std::get<std::string>(value_); }

    const Storage& Value() const { return value_; }
    friend bool operator==(const Variant&, const Variant&) = default;

private:
    Storage value_;
};

// A two-dimensional array of values, row-major, indexed from 0.
class VariantArray {
public:
    VariantArray() = default;
    VariantArray(std::size_t rows, std::size_t columns)
        : rows_(rows), columns_(columns), items_(rows * columns) {}

    // A one-row array, as a sheet row is written.
    static VariantArray Row(std::vector<Variant> values) {
        VariantArray result;
        result.rows_ = values.empty() ? 0 : 1;
        result.columns_ = values.size();
        result.items_ = std::move(values);
        return result;
    }

    std::size_t Rows() const { return rows_; }
    std::size_t Columns() const { return columns_; }
    Variant& operator()(std::size_t row, std::size_t column) {
        return items_.at(row * columns_ + column);
    }
    const Variant& operator()(std::size_t row, std::size_t column) const {
        return items_.at(row * columns_ + column);
    }
    const std::vector<Variant>& Items() const { return items_; }

private:
    std::size_t rows_ = 0;
    std::size_t columns_ = 0;
    std::vector<Variant> items_;
};

class IApplication;
class IWorkbooks;
class IWorkbook;
class ISheets;
class IWorksheet;
class IRange;
class ILineCollection;
class IFont;
class IBorders;

class IApplication {
public:
    virtual ~IApplication() = default;
    virtual AutoRef<IApplication> Application() = 0;
    virtual void SetEnableEvents(bool value) = 0;
    virtual void SetVisible(bool value) = 0;
    virtual void Quit() = 0;
    virtual AutoRef<IWorkbooks> Workbooks() = 0;
};

class IWorkbooks {
public:
    virtual ~IWorkbooks() = default;
    virtual AutoRef<IWorkbook> Add() = 0;
    // Named argument Filename; nothing else is passed.
    virtual AutoRef<IWorkbook> Open(const std::string& filename) = 0;
};

class IWorkbook {
public:
    virtual ~IWorkbook() = default;
    virtual AutoRef<ISheets> Sheets() = 0;
    // 1-based.
    virtual AutoRef<IWorksheet> Sheets(std::int32_t index) = 0;
    virtual void Save() = 0;
    // Named argument Filename; the application chooses the file format.
    virtual void SaveAs(const std::string& filename) = 0;
};

class ISheets {
public:
    virtual ~ISheets() = default;
    virtual std::int32_t Count() = 0;
    virtual AutoRef<IWorksheet> Add() = 0;
    // Named argument After: the new sheet goes right after that one.
    virtual AutoRef<IWorksheet> Add(const AutoRef<IWorksheet>& after) = 0;
};

class IWorksheet {
public:
    virtual ~IWorksheet() = default;
    virtual std::string Name() = 0;
    virtual void SetName(const std::string& value) = 0;
    virtual AutoRef<IRange> UsedRange() = 0;
    // 1-based row and column.
    virtual AutoRef<IRange> Cells(std::int32_t row, std::int32_t column) = 0;
    // The rectangle spanned by two cells of this sheet.
    virtual AutoRef<IRange> Range(const AutoRef<IRange>& cell1, const AutoRef<IRange>& cell2) = 0;
    // The whole column n (1-based).
    virtual AutoRef<IRange> Columns(std::int32_t column) = 0;
    // XlSheetVisibility: kXlSheetVisible, kXlSheetHidden or kXlSheetVeryHidden.
    virtual std::int32_t Visible() = 0;
    // XlSheetType: kXlWorksheet, kXlChart, kXlDialogSheet or kXlExcel4MacroSheet.
    virtual std::int32_t Type() = 0;
    // Whether any cell holds a value (an empty text is one) or a formula, as a non-zero
    // COUNTA over the whole sheet would tell.
    virtual bool HasValues() = 0;
    // Whether the sheet owns anything besides cells and page setup: drawings, comments, tables,
    // pivot tables, hyperlinks, controls, printer settings, merged cells, conditional formats.
    virtual bool HasObjects() = 0;
};

// The rows or the columns of a range, as far as they are counted.
class ILineCollection {
public:
    virtual ~ILineCollection() = default;
    virtual std::int32_t Count() = 0;
};

class IRange {
public:
    virtual ~IRange() = default;
    virtual AutoRef<ILineCollection> Columns() = 0;
    virtual AutoRef<ILineCollection> Rows() = 0;
    // Sheet row and column (1-based) of the range's top-left cell.
    virtual std::int32_t Row() = 0;
    virtual std::int32_t Column() = 0;
    // The displayed text.
    virtual std::string Text() = 0;
    // The top-left cell's value: Empty for an empty cell or a formula without a cached value,
    // an empty text for a cell that holds one.
    virtual Variant Value() = 0;
    // Whether the top-left cell holds a formula.
    virtual bool HasFormula() = 0;
    // One value for every cell of the range.
    virtual void SetValue(const Variant& value) = 0;
    // A block whose shape matches the range, in one call.
    virtual void SetValue(const VariantArray& values) = 0;
    virtual void SetNumberFormat(const std::string& value) = 0;
    virtual AutoRef<IFont> Font() = 0;
    virtual void SetHorizontalAlignment(std::int32_t value) = 0;
    virtual void SetVerticalAlignment(std::int32_t value) = 0;
    virtual void SetWrapText(bool value) = 0;
    // A double, or the integer 255.
    virtual void SetColumnWidth(const Variant& value) = 0;
    virtual AutoRef<IBorders> Borders() = 0;
};

class IFont {
public:
    virtual ~IFont() = default;
    virtual void SetSize(std::int32_t value) = 0;
    virtual void SetBold(bool value) = 0;
    virtual void SetItalic(bool value) = 0;
    virtual void SetUnderline(bool value) = 0;
    virtual void SetStrikethrough(bool value) = 0;
};

class IBorders {
public:
    virtual ~IBorders() = default;
    virtual void SetLineStyle(std::int32_t value) = 0;
    virtual void SetWeight(std::int32_t value) = 0;
    virtual void SetColorIndex(std::int16_t value) = 0;
};

// Spreadsheet constants that pass through as plain integers.
inline constexpr std::int32_t kXlCenter = -4108;
inline constexpr std::int32_t kXlSheetVisible = -1;
inline constexpr std::int32_t kXlSheetHidden = 0;
inline constexpr std::int32_t kXlSheetVeryHidden = 2;
inline constexpr std::int32_t kXlWorksheet = -4167;
inline constexpr std::int32_t kXlChart = -4109;
inline constexpr std::int32_t kXlDialogSheet = -4116;
inline constexpr std::int32_t kXlExcel4MacroSheet = 3;
inline constexpr std::int16_t kXlColorIndexAutomatic = -4105;
inline constexpr std::int32_t kBorderLineStyle = 9;
inline constexpr std::int32_t kBorderWeightData = 2;
inline constexpr std::int32_t kBorderWeightHeader = 3;

} // namespace belvora
