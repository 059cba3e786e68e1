// The automation server behind "Excel.Application", on the native workbook engine.
#include "workbook/native_server.h"

#include "support/format_text.h"
#include "workbook/texts.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/xlsx_workbook.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace belvora {

namespace {

// One open workbook. Quit empties it, so that references still held by a caller fail cleanly
// instead of reaching a released engine object.
struct BookSlot {
    std::unique_ptr<xlsx::Workbook> book;

    xlsx::Workbook& Book() const {
        if (!book)
            throw Error(texts::kAutomationApplicationEnded);
        return *book;
    }
};

using SlotPtr = std::shared_ptr<BookSlot>;

xlsx::CellValue ToCellValue(const Variant& value) {
    if (value.IsBool())
        return value.AsBool() ? 1.0 : 0.0; // the engine keeps no boolean cells
    if (value.IsInt())
        return static_cast<double>(value.AsInt());
    if (value.IsDouble())
        return value.AsDouble();
    if (value.IsString())
        return value.AsString();
    return std::monostate{};
}

std::string Address(const xlsx::CellRect& rect) {
    std::string first = xlsx::CellAddress(rect.firstRow, rect.firstColumn);
    if (rect.RowCount() == 1 && rect.ColumnCount() == 1)
        return first;
    return first + ":" + xlsx::CellAddress(rect.lastRow, rect.lastColumn);
}

class NativeLines : public ILineCollection {
public:
    explicit NativeLines(std::int32_t count) : count_(count) {}
    std::int32_t Count() override { return count_; }

private:
    std::int32_t count_;
};

// A cell rectangle of one sheet; font and borders act on the same rectangle.
class NativeCells {
public:
    NativeCells(SlotPtr slot, xlsx::Worksheet* sheet, xlsx::CellRect rect)
        : slot_(std::move(slot)), sheet_(sheet), rect_(rect) {}

    xlsx::Worksheet& Sheet() const {
        slot_->Book();
        return *sheet_;
    }
    const SlotPtr& Slot() const { return slot_; }
    xlsx::Worksheet* SheetPointer() const { return sheet_; }
    const xlsx::CellRect& Rect() const { return rect_; }

private:
    SlotPtr slot_;
    xlsx::Worksheet* sheet_;
    xlsx::CellRect rect_;
};

class NativeFont : public IFont {
public:
    explicit NativeFont(NativeCells cells) : cells_(std::move(cells)) {}
    void SetSize(std::int32_t value) override { Sheet().SetFontSize(Rect(), value); }
    void SetBold(bool value) override { Sheet().SetFontBold(Rect(), value); }
    void SetItalic(bool value) override { Sheet().SetFontItalic(Rect(), value); }
    void SetUnderline(bool value) override { Sheet().SetFontUnderline(Rect(), value); }
    void SetStrikethrough(bool value) override { Sheet().SetFontStrikethrough(Rect(), value); }

private:
    xlsx::Worksheet& Sheet() const { return cells_.Sheet(); }
    const xlsx::CellRect& Rect() const { return cells_.Rect(); }
    NativeCells cells_;
};

class NativeBorders : public IBorders {
public:
    explicit NativeBorders(NativeCells cells) : cells_(std::move(cells)) {}
    void SetLineStyle(std::int32_t value) override {
        cells_.Sheet().SetBorderLineStyle(cells_.Rect(), value);
    }
    void SetWeight(std::int32_t value) override {
        cells_.Sheet().SetBorderWeight(cells_.Rect(), value);
    }
    void SetColorIndex(std::int16_t value) override {
        cells_.Sheet().SetBorderColorIndex(cells_.Rect(), value);
    }

private:
    NativeCells cells_;
};

class NativeRange : public IRange {
public:
    explicit NativeRange(NativeCells cells) : cells_(std::move(cells)) {}

    const NativeCells& Cells() const { return cells_; }

    AutoRef<ILineCollection> Columns() override {
        return std::make_shared<NativeLines>(Rect().ColumnCount());
    }
    AutoRef<ILineCollection> Rows() override {
        return std::make_shared<NativeLines>(Rect().RowCount());
    }
    std::int32_t Row() override { return Rect().firstRow; }
    std::int32_t Column() override { return Rect().firstColumn; }
    // The text of the top-left cell.
    std::string Text() override { return Sheet().CellText(Rect().firstRow, Rect().firstColumn); }
    Variant Value() override {
        const xlsx::CellValue value = Sheet().CellValue(Rect().firstRow, Rect().firstColumn);
        if (const auto* number = std::get_if<double>(&value))
            return Variant(*number);
        if (const auto* text = std::get_if<std::string>(&value))
            return Variant(*text);
        return Variant();
    }
    bool HasFormula() override { return Sheet().HasFormula(Rect().firstRow, Rect().firstColumn); }
    void SetValue(const Variant& value) override {
        if (Rect().RowCount() == 1 && Rect().ColumnCount() == 1) {
            Sheet().SetValue(Rect().firstRow, Rect().firstColumn, ToCellValue(value));
            return;
        }
        std::vector<xlsx::CellValue> values(
            static_cast<std::size_t>(Rect().RowCount()) * Rect().ColumnCount(), ToCellValue(value));
        Sheet().SetValues(Rect(), values);
    }
    void SetValue(const VariantArray& values) override {
        if (values.Rows() != static_cast<std::size_t>(Rect().RowCount()) ||
            values.Columns() != static_cast<std::size_t>(Rect().ColumnCount()))
            throw Error(FormatText(texts::kAutomationArrayShape, {Address(Rect())}));
        std::vector<xlsx::CellValue> cells;
        cells.reserve(values.Items().size());
        for (const auto& item : values.Items())
            cells.push_back(ToCellValue(item));
        Sheet().SetValues(Rect(), cells);
    }
    void SetNumberFormat(const std::string& value) override {
        // An empty format is how the General format is asked for.
        Sheet().SetNumberFormat(Rect(), value.empty() ? std::string("General") : value);
    }
    AutoRef<IFont> Font() override { return std::make_shared<NativeFont>(cells_); }
    void SetHorizontalAlignment(std::int32_t value) override {
        Sheet().SetHorizontalAlignment(Rect(), value);
    }
    void SetVerticalAlignment(std::int32_t value) override {
        Sheet().SetVerticalAlignment(Rect(), value);
    }
    void SetWrapText(bool value) override { Sheet().SetWrapText(Rect(), value); }
    void SetColumnWidth(const Variant& value) override {
        double width = 0;
        if (value.IsInt())
            width = value.AsInt();
        else if (value.IsDouble())
            width = value.AsDouble();
        else
            throw Error(FormatText(texts::kAutomationColumnWidth,
                                   {value.IsString() ? value.AsString() : std::string()}));
        Sheet().SetColumnWidth(Rect().firstColumn, Rect().lastColumn, width);
    }
    AutoRef<IBorders> Borders() override { return std::make_shared<NativeBorders>(cells_); }

private:
    xlsx::Worksheet& Sheet() const { return cells_.Sheet(); }
    const xlsx::CellRect& Rect() const { return cells_.Rect(); }
    NativeCells cells_;
};

void CheckCell(std::int32_t row, std::int32_t column) {
    if (row < 1 || row > xlsx::kMaxRows || column < 1 || column > xlsx::kMaxColumns)
        throw Error(FormatText(texts::kAutomationCellIndex,
                               {std::to_string(row) + ", " + std::to_string(column)}));
}

class NativeWorksheet : public IWorksheet {
public:
    NativeWorksheet(SlotPtr slot, xlsx::Worksheet* sheet) : slot_(std::move(slot)), sheet_(sheet) {}

    const SlotPtr& Slot() const { return slot_; }
    xlsx::Worksheet* SheetPointer() const { return sheet_; }

    std::string Name() override { return Sheet().Name(); }
    void SetName(const std::string& value) override { Sheet().Rename(value); }
    AutoRef<IRange> UsedRange() override { return Make(Sheet().UsedRange()); }
    AutoRef<IRange> Cells(std::int32_t row, std::int32_t column) override {
        CheckCell(row, column);
        return Make(xlsx::CellRect::Cell(row, column));
    }
    AutoRef<IRange> Range(const AutoRef<IRange>& cell1, const AutoRef<IRange>& cell2) override {
        const auto* a = dynamic_cast<const NativeRange*>(cell1.operator->());
        const auto* b = dynamic_cast<const NativeRange*>(cell2.operator->());
        if (a == nullptr || b == nullptr || a->Cells().SheetPointer() != sheet_ ||
            b->Cells().SheetPointer() != sheet_)
            throw Error(texts::kAutomationForeignObject);
        const auto& x = a->Cells().Rect();
        const auto& y = b->Cells().Rect();
        return Make({std::min(x.firstRow, y.firstRow), std::min(x.firstColumn, y.firstColumn),
                     std::max(x.lastRow, y.lastRow), std::max(x.lastColumn, y.lastColumn)});
    }
    AutoRef<IRange> Columns(std::int32_t column) override {
        CheckCell(1, column);
        return Make(xlsx::CellRect::Columns(column, column));
    }
    std::int32_t Visible() override {
        switch (Sheet().Visibility()) {
        case xlsx::SheetVisibility::kHidden:
            return kXlSheetHidden;
        case xlsx::SheetVisibility::kVeryHidden:
            return kXlSheetVeryHidden;
        case xlsx::SheetVisibility::kVisible:
            break;
        }
        return kXlSheetVisible;
    }
    std::int32_t Type() override {
        switch (Sheet().Kind()) {
        case xlsx::SheetKind::kChart:
            return kXlChart;
        case xlsx::SheetKind::kDialog:
            return kXlDialogSheet;
        case xlsx::SheetKind::kMacro:
            return kXlExcel4MacroSheet;
        case xlsx::SheetKind::kWorksheet:
            break;
        }
        return kXlWorksheet;
    }
    bool HasValues() override { return Sheet().HasValueOrFormula(); }
    bool HasObjects() override { return Sheet().HasObjects(); }

private:
    xlsx::Worksheet& Sheet() const {
        slot_->Book();
        return *sheet_;
    }
    AutoRef<IRange> Make(const xlsx::CellRect& rect) {
        Sheet();
        return std::make_shared<NativeRange>(NativeCells(slot_, sheet_, rect));
    }

    SlotPtr slot_;
    xlsx::Worksheet* sheet_;
};

class NativeSheets : public ISheets {
public:
    explicit NativeSheets(SlotPtr slot) : slot_(std::move(slot)) {}

    std::int32_t Count() override { return slot_->Book().SheetCount(); }
    // Without a position a new sheet goes before the active one; the first sheet is active.
    // A workbook without sheets gets its first one.
    AutoRef<IWorksheet> Add() override {
        auto& book = slot_->Book();
        return Wrap(book.SheetCount() == 0 ? book.AddSheetAtEnd() : book.AddSheetBefore(1));
    }
    AutoRef<IWorksheet> Add(const AutoRef<IWorksheet>& after) override {
        const auto* anchor = dynamic_cast<const NativeWorksheet*>(after.operator->());
        auto& book = slot_->Book();
        if (anchor != nullptr && anchor->Slot() == slot_) {
            for (int i = 1; i <= book.SheetCount(); ++i) {
                if (&book.Sheet(i) == anchor->SheetPointer())
                    return Wrap(book.AddSheetAfter(i));
            }
        }
        throw Error(texts::kAutomationForeignObject);
    }

private:
    AutoRef<IWorksheet> Wrap(xlsx::Worksheet& sheet) {
        return std::make_shared<NativeWorksheet>(slot_, &sheet);
    }
    SlotPtr slot_;
};

class NativeWorkbook : public IWorkbook {
public:
    explicit NativeWorkbook(SlotPtr slot) : slot_(std::move(slot)) {}

    AutoRef<ISheets> Sheets() override {
        slot_->Book();
        return std::make_shared<NativeSheets>(slot_);
    }
    AutoRef<IWorksheet> Sheets(std::int32_t index) override {
        return std::make_shared<NativeWorksheet>(slot_, &slot_->Book().Sheet(index));
    }
    void Save() override { slot_->Book().Save(); }
    void SaveAs(const std::string& filename) override { slot_->Book().SaveAs(filename); }

private:
    SlotPtr slot_;
};

struct ApplicationState {
    bool visible = false;
    bool enableEvents = true;
    bool quit = false;
    std::vector<SlotPtr> books;

    void CheckRunning() const {
        if (quit)
            throw Error(texts::kAutomationApplicationEnded);
    }
    AutoRef<IWorkbook> Keep(std::unique_ptr<xlsx::Workbook> book) {
        auto slot = std::make_shared<BookSlot>();
        slot->book = std::move(book);
        books.push_back(slot);
        return std::make_shared<NativeWorkbook>(slot);
    }
};

class NativeWorkbooks : public IWorkbooks {
public:
    explicit NativeWorkbooks(std::shared_ptr<ApplicationState> state) : state_(std::move(state)) {}

    AutoRef<IWorkbook> Add() override {
        state_->CheckRunning();
        return state_->Keep(xlsx::Workbook::CreateNew());
    }
    AutoRef<IWorkbook> Open(const std::string& filename) override {
        state_->CheckRunning();
        return state_->Keep(xlsx::Workbook::Open(std::filesystem::path(filename)));
    }

private:
    std::shared_ptr<ApplicationState> state_;
};

class NativeApplicationImpl : public NativeApplication,
                              public std::enable_shared_from_this<NativeApplicationImpl> {
public:
    AutoRef<IApplication> Application() override {
        state_->CheckRunning();
        return AutoRef<IApplication>(shared_from_this());
    }
    void SetEnableEvents(bool value) override {
        state_->CheckRunning();
        state_->enableEvents = value;
    }
    void SetVisible(bool value) override {
        state_->CheckRunning();
        state_->visible = value;
    }
    // Unsaved changes are dropped, as when the user declines to save at exit.
    void Quit() override {
        state_->CheckRunning();
        for (auto& slot : state_->books)
            slot->book.reset();
        state_->books.clear();
        state_->quit = true;
    }
    AutoRef<IWorkbooks> Workbooks() override {
        state_->CheckRunning();
        return std::make_shared<NativeWorkbooks>(state_);
    }

    bool Visible() const override { return state_->visible; }
    bool EnableEvents() const override { return state_->enableEvents; }
    bool HasQuit() const override { return state_->quit; }
    std::size_t WorkbookCount() const override { return state_->books.size(); }

private:
    std::shared_ptr<ApplicationState> state_ = std::make_shared<ApplicationState>();
};

} // namespace

AutoRef<NativeApplication> CreateNativeApplication() {
    return AutoRef<NativeApplication>(std::make_shared<NativeApplicationImpl>());
}

} // namespace belvora
