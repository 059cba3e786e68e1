// An automation server for tests that logs every member call and answers from a small model.
#include "recording_server.h"

#include "support/ascii_case.h"
#include "support/format_text.h"
#include "workbook/prog_id_registry.h"
#include "workbook/texts.h"
#include "workbook/xlsx/text_util.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace belvora {

namespace {

constexpr std::int32_t kMaxRows = 1048576;
constexpr std::int32_t kMaxColumns = 16384;

std::string QuoteText(const std::string& text) {
    return "\"" + text + "\"";
}

std::string DoubleText(double value, bool markAsDouble) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (markAsDouble && std::isfinite(value) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string LogValue(const Variant& value) {
    if (value.IsBool())
        return value.AsBool() ? "True" : "False";
    if (value.IsInt())
        return std::to_string(value.AsInt());
    if (value.IsDouble())
        return DoubleText(value.AsDouble(), true);
    if (value.IsString())
        return QuoteText(value.AsString());
    return "Empty";
}

// What the model keeps as the cell's displayed text; an empty text leaves no cell.
std::string CellText(const Variant& value) {
    if (value.IsBool())
        return value.AsBool() ? "TRUE" : "FALSE";
    if (value.IsInt())
        return std::to_string(value.AsInt());
    if (value.IsDouble())
        return DoubleText(value.AsDouble(), false);
    if (value.IsString())
        return value.AsString();
    return {};
}

struct Rect {
    std::int32_t row1, column1, row2, column2;
};

} // namespace

struct RecordingServer::State {
    std::vector<std::string> log;
    std::vector<std::string> failures;
    std::map<std::string, std::shared_ptr<Book>> files;
    std::vector<std::shared_ptr<Book>> newBooks;
    std::vector<std::shared_ptr<Instance>> instances;

    void Record(std::string entry) {
        log.push_back(std::move(entry));
        const std::string& last = log.back();
        for (const auto& prefix : failures) {
            if (last.compare(0, prefix.size(), prefix) == 0)
                throw Error("Recorded failure: " + last);
        }
    }
};

namespace {

using State = RecordingServer::State;
using Book = RecordingServer::Book;
using Sheet = RecordingServer::Sheet;
using Instance = RecordingServer::Instance;

class RecLines : public ILineCollection {
public:
    RecLines(std::shared_ptr<State> state, std::string entry, std::int32_t count)
        : state_(std::move(state)), entry_(std::move(entry)), count_(count) {}
    std::int32_t Count() override {
        state_->Record(entry_);
        return count_;
    }

private:
    std::shared_ptr<State> state_;
    std::string entry_;
    std::int32_t count_;
};

class RecFont : public IFont {
public:
    RecFont(std::shared_ptr<State> state, std::string owner)
        : state_(std::move(state)), owner_(std::move(owner)) {}
    void SetSize(std::int32_t value) override { Write("Size", Variant(value)); }
    void SetBold(bool value) override { Write("Bold", Variant(value)); }
    void SetItalic(bool value) override { Write("Italic", Variant(value)); }
    void SetUnderline(bool value) override { Write("Underline", Variant(value)); }
    void SetStrikethrough(bool value) override { Write("Strikethrough", Variant(value)); }

private:
    void Write(const char* member, const Variant& value) {
        state_->Record(owner_ + ".Font." + member + "=" + LogValue(value));
    }
    std::shared_ptr<State> state_;
    std::string owner_;
};

class RecBorders : public IBorders {
public:
    RecBorders(std::shared_ptr<State> state, std::string owner)
        : state_(std::move(state)), owner_(std::move(owner)) {}
    void SetLineStyle(std::int32_t value) override { Write("LineStyle", value); }
    void SetWeight(std::int32_t value) override { Write("Weight", value); }
    void SetColorIndex(std::int16_t value) override { Write("ColorIndex", value); }

private:
    void Write(const char* member, std::int32_t value) {
        state_->Record(owner_ + ".Borders." + member + "=" + std::to_string(value));
    }
    std::shared_ptr<State> state_;
    std::string owner_;
};

class RecRange : public IRange {
public:
    RecRange(std::shared_ptr<State> state, std::shared_ptr<Sheet> sheet, Rect rect,
             bool wholeColumns)
        : state_(std::move(state)), sheet_(std::move(sheet)), rect_(rect),
          wholeColumns_(wholeColumns) {}

    const std::shared_ptr<Sheet>& SheetModel() const { return sheet_; }
    const Rect& Area() const { return rect_; }
    std::string Address() const {
        if (wholeColumns_)
            return xlsx::ColumnName(rect_.column1) + ":" + xlsx::ColumnName(rect_.column2);
        std::string first = xlsx::ColumnName(rect_.column1) + std::to_string(rect_.row1);
        if (rect_.row1 == rect_.row2 && rect_.column1 == rect_.column2)
            return first;
        return first + ":" + xlsx::ColumnName(rect_.column2) + std::to_string(rect_.row2);
    }

    AutoRef<ILineCollection> Columns() override {
        return std::make_shared<RecLines>(state_, Name() + ".Columns.Count",
                                          rect_.column2 - rect_.column1 + 1);
    }
    AutoRef<ILineCollection> Rows() override {
        return std::make_shared<RecLines>(state_, Name() + ".Rows.Count",
                                          rect_.row2 - rect_.row1 + 1);
    }
    std::int32_t Row() override {
        state_->Record(Name() + ".Row");
        return rect_.row1;
    }
    std::int32_t Column() override {
        state_->Record(Name() + ".Column");
        return rect_.column1;
    }
    std::string Text() override {
        state_->Record(Name() + ".Text");
        auto found = sheet_->cells.find({rect_.row1, rect_.column1});
        return found == sheet_->cells.end() ? std::string() : found->second;
    }
    Variant Value() override {
        state_->Record(Name() + ".Value");
        auto found = sheet_->cells.find({rect_.row1, rect_.column1});
        return found == sheet_->cells.end() ? Variant() : Variant(found->second);
    }
    bool HasFormula() override {
        state_->Record(Name() + ".HasFormula");
        return sheet_->formulas.count({rect_.row1, rect_.column1}) != 0;
    }
    void SetValue(const Variant& value) override {
        state_->Record(Name() + ".Value=" + LogValue(value));
        if (wholeColumns_)
            return;
        for (std::int32_t r = rect_.row1; r <= rect_.row2; ++r) {
            for (std::int32_t c = rect_.column1; c <= rect_.column2; ++c)
                Store(r, c, value);
        }
    }
    void SetValue(const VariantArray& values) override {
        std::string entry = Name() + ".Value={";
        for (std::size_t r = 0; r < values.Rows(); ++r) {
            entry += r == 0 ? "{" : ",{";
            for (std::size_t c = 0; c < values.Columns(); ++c)
                entry += (c == 0 ? "" : ",") + LogValue(values(r, c));
            entry += "}";
        }
        state_->Record(entry + "}");
        if (static_cast<std::int64_t>(values.Rows()) != rect_.row2 - rect_.row1 + 1 ||
            static_cast<std::int64_t>(values.Columns()) != rect_.column2 - rect_.column1 + 1)
            throw Error(FormatText(texts::kAutomationArrayShape, {Address()}));
        for (std::size_t r = 0; r < values.Rows(); ++r) {
            for (std::size_t c = 0; c < values.Columns(); ++c)
                Store(rect_.row1 + static_cast<std::int32_t>(r),
                      rect_.column1 + static_cast<std::int32_t>(c), values(r, c));
        }
    }
    void SetNumberFormat(const std::string& value) override {
        state_->Record(Name() + ".NumberFormat=" + QuoteText(value));
    }
    AutoRef<IFont> Font() override { return std::make_shared<RecFont>(state_, Name()); }
    void SetHorizontalAlignment(std::int32_t value) override {
        state_->Record(Name() + ".HorizontalAlignment=" + std::to_string(value));
    }
    void SetVerticalAlignment(std::int32_t value) override {
        state_->Record(Name() + ".VerticalAlignment=" + std::to_string(value));
    }
    void SetWrapText(bool value) override {
        state_->Record(Name() + ".WrapText=" + LogValue(Variant(value)));
    }
    void SetColumnWidth(const Variant& value) override {
        state_->Record(Name() + ".ColumnWidth=" + LogValue(value));
    }
    AutoRef<IBorders> Borders() override { return std::make_shared<RecBorders>(state_, Name()); }

private:
    std::string Name() const { return "Range[" + Address() + "]"; }
    void Store(std::int32_t row, std::int32_t column, const Variant& value) {
        std::string text = CellText(value);
        if (text.empty())
            sheet_->cells.erase({row, column});
        else
            sheet_->cells[{row, column}] = std::move(text);
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<Sheet> sheet_;
    Rect rect_;
    bool wholeColumns_;
};

class RecWorksheet : public IWorksheet {
public:
    RecWorksheet(std::shared_ptr<State> state, std::shared_ptr<Book> book,
                 std::shared_ptr<Sheet> sheet)
        : state_(std::move(state)), book_(std::move(book)), sheet_(std::move(sheet)) {}

    const std::shared_ptr<Sheet>& SheetModel() const { return sheet_; }
    std::string Label() const { return "Sheet[" + sheet_->name + "]"; }

    std::string Name() override {
        state_->Record(Label() + ".Name");
        return sheet_->name;
    }
    void SetName(const std::string& value) override {
        state_->Record(Label() + ".Name=" + QuoteText(value));
        if (value.empty() || xlsx::Utf16Length(value) > 31 ||
            value.find_first_of("[]:*?/\\") != std::string::npos)
            throw Error("Recorded model: illegal sheet name " + QuoteText(value));
        for (const auto& other : book_->sheets) {
            if (other != sheet_ && EqualsIgnoringAsciiCase(other->name, value))
                throw Error("Recorded model: duplicate sheet name " + QuoteText(value));
        }
        sheet_->name = value;
    }
    std::int32_t Visible() override {
        state_->Record(Label() + ".Visible");
        return sheet_->visible;
    }
    std::int32_t Type() override {
        state_->Record(Label() + ".Type");
        return sheet_->type;
    }
    bool HasValues() override {
        state_->Record(Label() + ".HasValues");
        return !sheet_->cells.empty() || !sheet_->formulas.empty();
    }
    bool HasObjects() override {
        state_->Record(Label() + ".HasObjects");
        return sheet_->objects;
    }
    AutoRef<IRange> UsedRange() override {
        state_->Record(Label() + ".UsedRange");
        if (sheet_->cells.empty())
            return Make({1, 1, 1, 1}, false);
        Rect box{kMaxRows, kMaxColumns, 1, 1};
        for (const auto& [at, text] : sheet_->cells) {
            box.row1 = std::min(box.row1, at.first);
            box.row2 = std::max(box.row2, at.first);
            box.column1 = std::min(box.column1, at.second);
            box.column2 = std::max(box.column2, at.second);
        }
        return Make(box, false);
    }
    AutoRef<IRange> Cells(std::int32_t row, std::int32_t column) override {
        state_->Record(Label() + ".Cells(" + std::to_string(row) + "," + std::to_string(column) +
                       ")");
        if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
            throw Error(FormatText(texts::kAutomationCellIndex,
                                   {std::to_string(row) + ", " + std::to_string(column)}));
        return Make({row, column, row, column}, false);
    }
    AutoRef<IRange> Range(const AutoRef<IRange>& cell1, const AutoRef<IRange>& cell2) override {
        auto* a = dynamic_cast<RecRange*>(cell1.Get());
        auto* b = dynamic_cast<RecRange*>(cell2.Get());
        state_->Record(Label() + ".Range(" + (a ? a->Address() : "?") + "," +
                       (b ? b->Address() : "?") + ")");
        if (a == nullptr || b == nullptr || a->SheetModel() != sheet_ || b->SheetModel() != sheet_)
            throw Error(texts::kAutomationForeignObject);
        Rect box{std::min(a->Area().row1, b->Area().row1),
                 std::min(a->Area().column1, b->Area().column1),
                 std::max(a->Area().row2, b->Area().row2),
                 std::max(a->Area().column2, b->Area().column2)};
        return Make(box, false);
    }
    AutoRef<IRange> Columns(std::int32_t column) override {
        state_->Record(Label() + ".Columns(" + std::to_string(column) + ")");
        if (column < 1 || column > kMaxColumns)
            throw Error(FormatText(texts::kAutomationCellIndex, {std::to_string(column)}));
        return Make({1, column, kMaxRows, column}, true);
    }

private:
    AutoRef<IRange> Make(Rect rect, bool wholeColumns) {
        return std::make_shared<RecRange>(state_, sheet_, rect, wholeColumns);
    }

    std::shared_ptr<State> state_;
    std::shared_ptr<Book> book_;
    std::shared_ptr<Sheet> sheet_;
};

std::shared_ptr<Sheet> NewSheet(const Book& book) {
    for (int n = 1;; ++n) {
        std::string name = "Лист" + std::to_string(n);
        bool taken = std::any_of(book.sheets.begin(), book.sheets.end(), [&](const auto& s) {
            return EqualsIgnoringAsciiCase(s->name, name);
        });
        if (!taken)
            return std::make_shared<Sheet>(Sheet{name, {}});
    }
}

class RecSheets : public ISheets {
public:
    RecSheets(std::shared_ptr<State> state, std::shared_ptr<Book> book)
        : state_(std::move(state)), book_(std::move(book)) {}

    std::int32_t Count() override {
        state_->Record("Sheets.Count");
        return static_cast<std::int32_t>(book_->sheets.size());
    }
    AutoRef<IWorksheet> Add() override {
        state_->Record("Sheets.Add()");
        // Without a position a new sheet goes before the active one, the first here.
        auto sheet = NewSheet(*book_);
        book_->sheets.insert(book_->sheets.begin(), sheet);
        return std::make_shared<RecWorksheet>(state_, book_, sheet);
    }
    AutoRef<IWorksheet> Add(const AutoRef<IWorksheet>& after) override {
        auto* anchor = dynamic_cast<RecWorksheet*>(after.Get());
        state_->Record("Sheets.Add(After=" + (anchor ? anchor->Label() : std::string("?")) + ")");
        auto at = anchor
                      ? std::find(book_->sheets.begin(), book_->sheets.end(), anchor->SheetModel())
                      : book_->sheets.end();
        if (at == book_->sheets.end())
            throw Error(texts::kAutomationForeignObject);
        auto sheet = NewSheet(*book_);
        book_->sheets.insert(at + 1, sheet);
        return std::make_shared<RecWorksheet>(state_, book_, sheet);
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Book> book_;
};

class RecWorkbook : public IWorkbook {
public:
    RecWorkbook(std::shared_ptr<State> state, std::shared_ptr<Book> book)
        : state_(std::move(state)), book_(std::move(book)) {}

    AutoRef<ISheets> Sheets() override { return std::make_shared<RecSheets>(state_, book_); }
    AutoRef<IWorksheet> Sheets(std::int32_t index) override {
        state_->Record("Workbook.Sheets(" + std::to_string(index) + ")");
        if (index < 1 || static_cast<std::size_t>(index) > book_->sheets.size())
            throw Error(FormatText(texts::kAutomationSheetIndex, {std::to_string(index)}));
        return std::make_shared<RecWorksheet>(state_, book_, book_->sheets[index - 1]);
    }
    void Save() override {
        state_->Record("Workbook.Save()");
        ++book_->saveCount;
    }
    void SaveAs(const std::string& filename) override {
        state_->Record("Workbook.SaveAs(Filename=" + QuoteText(filename) + ")");
        book_->fileName = filename;
        ++book_->saveCount;
        state_->files[filename] = book_;
    }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Book> book_;
};

class RecWorkbooks : public IWorkbooks {
public:
    explicit RecWorkbooks(std::shared_ptr<State> state) : state_(std::move(state)) {}

    AutoRef<IWorkbook> Add() override {
        state_->Record("Workbooks.Add()");
        auto book = std::make_shared<Book>();
        book->sheets.push_back(std::make_shared<Sheet>(Sheet{"Лист1", {}}));
        state_->newBooks.push_back(book);
        return std::make_shared<RecWorkbook>(state_, book);
    }
    AutoRef<IWorkbook> Open(const std::string& filename) override {
        state_->Record("Workbooks.Open(Filename=" + QuoteText(filename) + ")");
        auto found = state_->files.find(filename);
        if (found == state_->files.end())
            throw Error("Recorded model: no file " + QuoteText(filename));
        return std::make_shared<RecWorkbook>(state_, found->second);
    }

private:
    std::shared_ptr<State> state_;
};

class RecApplication : public IApplication, public std::enable_shared_from_this<RecApplication> {
public:
    RecApplication(std::shared_ptr<State> state, std::shared_ptr<Instance> instance)
        : state_(std::move(state)), instance_(std::move(instance)) {}

    AutoRef<IApplication> Application() override { return shared_from_this(); }
    void SetEnableEvents(bool value) override {
        state_->Record("Application.EnableEvents=" + LogValue(Variant(value)));
        instance_->enableEvents = value;
    }
    void SetVisible(bool value) override {
        state_->Record("Application.Visible=" + LogValue(Variant(value)));
        instance_->visible = value;
    }
    void Quit() override {
        state_->Record("Application.Quit()");
        instance_->quit = true;
    }
    AutoRef<IWorkbooks> Workbooks() override { return std::make_shared<RecWorkbooks>(state_); }

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Instance> instance_;
};

} // namespace

RecordingServer::RecordingServer(std::string progId)
    : progId_(std::move(progId)), state_(std::make_shared<State>()) {
    RegisterProgId(progId_, [state = state_, progId = progId_]() -> AutoRef<IApplication> {
        state->Record("CreateObject(" + QuoteText(progId) + ")");
        auto instance = std::make_shared<Instance>();
        state->instances.push_back(instance);
        return std::make_shared<RecApplication>(state, instance);
    });
}

RecordingServer::~RecordingServer() {
    UnregisterProgId(progId_);
}

void RecordingServer::AddFile(const std::string& fileName, std::vector<Sheet> sheets) {
    auto book = std::make_shared<Book>();
    book->fileName = fileName;
    for (auto& sheet : sheets)
        book->sheets.push_back(std::make_shared<Sheet>(std::move(sheet)));
    state_->files[fileName] = book;
}

std::shared_ptr<RecordingServer::Book> RecordingServer::File(const std::string& fileName) const {
    auto found = state_->files.find(fileName);
    return found == state_->files.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<RecordingServer::Book>> RecordingServer::NewBooks() const {
    return state_->newBooks;
}

std::vector<std::string> RecordingServer::Log() const {
    return state_->log;
}

void RecordingServer::ClearLog() {
    state_->log.clear();
}

void RecordingServer::FailOn(std::string entryPrefix) {
    state_->failures.push_back(std::move(entryPrefix));
}

std::vector<std::shared_ptr<const RecordingServer::Instance>> RecordingServer::Instances() const {
    return {state_->instances.begin(), state_->instances.end()};
}

} // namespace belvora
