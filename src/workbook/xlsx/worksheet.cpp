// Worksheets of the native engine: names, cells, values, formats and column widths.
#include "workbook/xlsx/display_text.h"
#include "workbook/xlsx/workbook_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace belvora::xlsx {

namespace {

// The elements after the rows that any program writes into an untouched sheet: page setup and
// print options. Everything else there (hyperlinks, merged cells, conditional formats,
// validations, filters, protection, page breaks, extensions) is something a user made.
bool TailHoldsObjects(std::string_view tail) {
    static constexpr std::string_view kPageSetup[] = {
        "printOptions", "pageMargins", "pageSetup",     "headerFooter",
        "oddHeader",    "oddFooter",   "evenHeader",    "evenFooter",
        "firstHeader",  "firstFooter", "ignoredErrors", "ignoredError"};
    // The scan does not follow nesting, so child elements are met as tags of their own; that is
    // why oddHeader and ignoredError stand in the list beside their parents. A tail of pageMargins
    // followed by mergeCells passes the first tag and returns true at the second.
    for (size_t at = tail.find('<'); at != std::string_view::npos; at = tail.find('<', at + 1)) {
        // End tags, processing instructions, comments and CDATA openings name no new element. The
        // length test comes first because the next character is read right after it.
        if (at + 1 >= tail.size() || std::strchr("/?!", tail[at + 1]) != nullptr)
            continue;
        // A tag cut off by the end of the text has no delimiter, so its name then runs to the end
        // of the tail.
        const size_t end = tail.find_first_of(" \t\r\n/>", at + 1);
        const std::string_view name = LocalName(
            tail.substr(at + 1, (end == std::string_view::npos ? tail.size() : end) - at - 1));
        if (std::find(std::begin(kPageSetup), std::end(kPageSetup), name) == std::end(kPageSetup))
            return true;
    }
    return false;
}

// Turns a stored width back into the characters a user sees, by way of whole pixels. With a
// 7-pixel digit, 10.7109375 gives (2742 + 18) / 256 * 7 = 75.47, cut to 75 pixels; less 5 of
// padding, that is 70 / 7 = 10. Widths narrower than the padding would come out negative and are
// raised to 0.
double WidthToCharacters(double width, int digit) {
    const double pixels = std::trunc((256 * width + std::trunc(128.0 / digit)) / 256 * digit);
    return std::max(0.0, std::trunc((pixels - 5) / digit * 100 + 0.5) / 100);
}

// Rows and columns count from 1, and both limits are themselves valid addresses.
void CheckAddress(int row, int column) {
    if (row < 1 || row > kMaxRows || column < 1 || column > kMaxColumns)
        throw Error(
            FormatText(texts::kBadCellAddress, {std::to_string(row), std::to_string(column)}));
}

// Both corners must lie on the sheet and be in order. Equal corners make a single cell and pass;
// rows 5 to 3 are refused, with the last corner quoted in the message.
void CheckRect(const CellRect& rect) {
    CheckAddress(rect.firstRow, rect.firstColumn);
    CheckAddress(rect.lastRow, rect.lastColumn);
    if (rect.lastRow < rect.firstRow || rect.lastColumn < rect.firstColumn)
        throw Error(FormatText(texts::kBadCellAddress,
                               {std::to_string(rect.lastRow), std::to_string(rect.lastColumn)}));
}

} // namespace

// ---------------------------------------------------------------------------------------------

Worksheet::Worksheet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
Worksheet::~Worksheet() = default;

std::string Worksheet::Name() const {
    return impl_->name;
}

// The name is sanitized first, so the checks, the comparison and the stored name see the same
// text. Each refusal throws, which leaves the old name in place and lets later checks rely on
// earlier ones.
void Worksheet::Rename(const std::string& requested) {
    const std::string name = SanitizeUtf8(requested);
    auto refuse = [&](const char* reason) {
        // Control characters would cut or garble the message that quotes the name.
        std::string shown = name;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20)
                c = '?';
        throw Error(FormatText(texts::kBadSheetName, {shown, reason}));
    };
    if (name.empty())
        refuse(texts::kSheetNameEmptyReason);
    // The limit counts UTF-16 units, not bytes or letters: 31 Cyrillic letters fit, while 16 emoji
    // outside the basic plane take 32 units and are refused.
    if (Utf16Length(name) > 31)
        refuse(texts::kSheetNameTooLongReason);
    // The name goes into an attribute, where XML has no escape for these characters.
    if (!IsPlainXmlText(name))
        refuse(texts::kSheetNameControlReason);
    // Going byte by byte is sound in UTF-8, where the bytes of a multibyte character are 0x80 or
    // above and cannot equal one of these ASCII signs.
    for (char c : name)
        if (std::strchr("[]:*?/\\", c) != nullptr)
            refuse(texts::kSheetNameCharsReason);
    // Reading the first and last characters relies on the empty name having been refused above.
    if (name.front() == '\'' || name.back() == '\'')
        refuse(texts::kSheetNameQuoteReason);
    // Case is folded for the reserved word and for names in use, so "HISTORY" is refused as well.
    const std::string folded = FoldCase(name);
    if (folded == "history")
        refuse(texts::kSheetNameReservedReason);
    if (impl_->book->NameTaken(folded, impl_.get()))
        refuse(texts::kSheetNameTakenReason);
    // This comparison is exact, so going from "data" to "Data" counts as a change. Setting the
    // same name again leaves structureChanged alone, and a Save with nothing else to write can
    // then keep the file untouched.
    if (name == impl_->name)
        return;
    impl_->name = name;
    // Makes SaveTo serialize the workbook part again, which is where the new name gets into the
    // file.
    impl_->book->structureChanged = true;
}

// A negative index means the sheet has no record in the opened workbook, so there is no stored
// state to read. An unknown state value counts as visible.
SheetVisibility Worksheet::Visibility() const {
    if (impl_->original < 0)
        return SheetVisibility::kVisible;
    // The index refers to the workbook's records, not to the book's sheets: ListSheets skips
    // records without a relationship. If the second of three is skipped, the third has original 2
    // but stands at position 1 among the sheets.
    const auto& record = impl_->book->workbook->Sheets()[static_cast<size_t>(impl_->original)];
    for (const auto& [key, value] : record.attributes) {
        if (key != "state")
            continue;
        if (value == "hidden")
            return SheetVisibility::kHidden;
        if (value == "veryHidden")
            return SheetVisibility::kVeryHidden;
    }
    return SheetVisibility::kVisible;
}

// hasCells decides first; the other kinds are told apart by the end of the relationship type,
// whatever namespace comes before it.
SheetKind Worksheet::Kind() const {
    const std::string& type = impl_->relationshipType;
    if (impl_->hasCells)
        return SheetKind::kWorksheet;
    if (EndsWith(type, "/chartsheet"))
        return SheetKind::kChart;
    if (EndsWith(type, "/xlMacrosheet") || EndsWith(type, "/xlIntlMacrosheet"))
        return SheetKind::kMacro;
    // Dialog sheets, and any other kind without cells that a later Excel may bring.
    return SheetKind::kDialog;
}

bool Worksheet::HasValueOrFormula() const {
    // What cannot be read counts as the user's: such a sheet is never taken over.
    if (!impl_->Readable())
        return true;
    if (!impl_->hasCells)
        return false;
    return impl_->Guard([&] { return impl_->Store().AnyFilledCell(); });
}

// The address is checked before the sheet's kind, so a bad one is an error even on a sheet without
// cells. The value getters below keep the same order.
bool Worksheet::HasFormula(int row, int column) const {
    return impl_->Guard([&] {
        CheckAddress(row, column);
        if (!impl_->hasCells)
            return false;
        const Cell* cell = impl_->Store().FindCell(row, column);
        return cell != nullptr && cell->formula;
    });
}

// Answers from the package as it was opened. The relationships are looked at first, since one
// entry there settles the matter without loading the cells; a sheet with no relationships part
// goes on to the later checks.
bool Worksheet::HasObjects() const {
    if (impl_->original < 0)
        return false;
    Workbook::Impl& book = *impl_->book;
    if (const ZipEntry* rels = book.reader->Find(RelsPartFor(impl_->partName))) {
        try {
            const ListPart list(XmlAsUtf8(book.reader->Read(*rels), rels->name), rels->name,
                                "Relationships");
            if (!list.Items().empty())
                return true;
        } catch (const PackageError&) {
            return true; // unreadable: count it as the user's
        }
    }
    // A sheet without cells, or one that cannot be read, counts as holding objects, so callers
    // leave it alone.
    if (!impl_->hasCells || !impl_->Readable())
        return true;
    return impl_->Guard([&] { return TailHoldsObjects(impl_->Store().Tail()); });
}

// A sheet without cells reports the single cell A1 rather than an empty range.
CellRect Worksheet::UsedRange() const {
    if (!impl_->hasCells)
        return CellRect::Cell(1, 1);
    return impl_->Store().UsedRange();
}

// A cell that exists but holds nothing, such as one that is merely formatted, gives the same empty
// value as a missing cell. Booleans come back as numbers and errors as their text.
xlsx::CellValue Worksheet::CellValue(int row, int column) const {
    return impl_->Guard([&]() -> xlsx::CellValue {
        CheckAddress(row, column);
        if (!impl_->hasCells)
            return std::monostate{};
        const Cell* cell = impl_->Store().FindCell(row, column);
        if (cell == nullptr)
            return std::monostate{};
        switch (cell->kind) {
        case ValueKind::kNumber:
        case ValueKind::kBool:
            return cell->number;
        case ValueKind::kText:
        case ValueKind::kError:
            return cell->text;
        // For a shared string, number holds an index into the string table: 5 means string 5, not
        // the value five.
        case ValueKind::kShared:
            return impl_->book->SharedString(static_cast<size_t>(cell->number));
        case ValueKind::kNone:
            break;
        }
        return std::monostate{};
    });
}

// Text, errors and booleans are returned without a look at the number format; just numbers go on
// to the formatting below. Nothing is calculated here: a formula cell shows the value stored with
// it.
std::string Worksheet::CellText(int row, int column) const {
    return impl_->Guard([&]() -> std::string {
        CheckAddress(row, column);
        if (!impl_->hasCells)
            return "";
        const Cell* cell = impl_->Store().FindCell(row, column);
        if (cell == nullptr)
            return "";
        switch (cell->kind) {
        case ValueKind::kNone:
            return "";
        case ValueKind::kText:
        case ValueKind::kError:
            return cell->text;
        case ValueKind::kShared:
            return impl_->book->SharedString(static_cast<size_t>(cell->number));
        case ValueKind::kBool:
            return cell->number != 0 ? texts::kTrue : texts::kFalse;
        case ValueKind::kNumber:
            break;
        }
        const StyleSheet* styles = impl_->book->styles.get();
        if (styles == nullptr)
            return GeneralText(cell->number);
        // The format is chosen by id for 14 and 22 and by code for the rest. The date system goes
        // along because the same serial number means a day 1462 days later in a 1904 workbook.
        const int id = styles->NumberFormatId(cell->style);
        // The locale-dependent built-in date formats, as a Russian system shows them.
        const std::string code = id == 14   ? "dd.mm.yyyy"
                                 : id == 22 ? "dd.mm.yyyy h:mm"
                                            : styles->NumberFormatCode(cell->style);
        return FormatNumber(cell->number, code, impl_->book->workbook->Date1904());
    });
}

// The cell's own style wins, then the row's, then the column's. With no cell, a row style of 3
// beats a column style of 5; a row style of -1 means none and lets the 5 through.
CellFormat Worksheet::Format(int row, int column) const {
    return impl_->Guard([&]() -> CellFormat {
        CheckAddress(row, column);
        int style = 0;
        if (impl_->hasCells) {
            SheetStore& store = impl_->Store();
            if (const Row* r = store.FindRow(row)) {
                const Cell* cell = r->Find(column);
                style = cell != nullptr ? cell->style
                        : r->style >= 0 ? r->style
                                        : store.ColumnStyle(column);
            } else {
                style = store.ColumnStyle(column);
            }
        }
        if (!impl_->book->styles) {
            CellFormat format;
            format.fontName = "Calibri";
            return format;
        }
        return impl_->book->styles->Describe(style);
    });
}

// The number is checked before the cell is touched, so a NaN or infinity leaves the old content in
// place. The cell's style is not changed.
void Worksheet::SetValue(int row, int column, const xlsx::CellValue& value) {
    return impl_->Guard([&]() {
        CheckAddress(row, column);
        if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number))
            throw Error(texts::kBadNumber);
        SheetStore& store = impl_->Writable();
        Cell& cell = store.TouchCell(row, column);
        // The old formula flag has to be read before it is cleared: it tells SaveTo to drop the
        // calculation chain, which would otherwise still list this cell.
        cell.valueChanged = true;
        if (cell.formula)
            impl_->book->formulaRemoved = true;
        cell.formula = false;
        // Everything old is wiped first, so an empty value or an empty string needs no branch of
        // its own: the cell stays at kNone, which clears it.
        cell.text.clear();
        cell.number = 0;
        cell.kind = ValueKind::kNone;
        if (const double* number = std::get_if<double>(&value)) {
            cell.kind = ValueKind::kNumber;
            cell.number = *number;
        } else if (const std::string* text = std::get_if<std::string>(&value);
                   text && !text->empty()) {
            cell.kind = ValueKind::kText;
            cell.text = SanitizeUtf8(*text);
        }
        store.CommitIfLarge();
    });
}

// Values run row by row: for 2 rows of 3 columns six are needed, and values[4] goes to the second
// row, second column.
void Worksheet::SetValues(const CellRect& rect, const std::vector<xlsx::CellValue>& values) {
    CheckRect(rect);
    // Counted in 64 bits, since a full Excel sheet has over 17 billion cells and would overflow an
    // int.
    const uint64_t cells =
        static_cast<uint64_t>(rect.RowCount()) * static_cast<uint64_t>(rect.ColumnCount());
    if (values.size() != cells)
        throw Error(FormatText(texts::kBadValueCount,
                               {std::to_string(values.size()), std::to_string(cells)}));
    // The whole list is checked before the first write, so a bad number near the end does not
    // leave the range half filled.
    for (const auto& value : values)
        if (const double* number = std::get_if<double>(&value); number && !std::isfinite(*number))
            throw Error(texts::kBadNumber);
    size_t i = 0;
    for (int r = rect.firstRow; r <= rect.lastRow; ++r)
        for (int c = rect.firstColumn; c <= rect.lastColumn; ++c)
            SetValue(r, c, values[i++]);
}

// The style setters below come through here. The rectangle and the operation are checked before a
// cell or column is changed.
void Worksheet::Impl::ApplyStyle(const CellRect& rect, const StyleOp& op) {
    CheckRect(rect);
    ValidateStyleOp(op);
    Guard([&] { ApplyStyleUnguarded(rect, op); });
}

// Whole columns are changed through their column records and the cells already there, which avoids
// creating a cell for each row. Other rectangles get a cell at each address, even an empty one, to
// carry the style.
void Worksheet::Impl::ApplyStyleUnguarded(const CellRect& rect, const StyleOp& op) {
    SheetStore& sheet = Writable();
    StyleSheet& styles = book->Styles();
    if (rect.IsWholeColumns()) {
        sheet.ChangeColumns(rect.firstColumn, rect.lastColumn, [&](ColumnRange& range) {
            // A missing or non-numeric style attribute counts as style 0, and a negative one is
            // raised to 0.
            int style = 0;
            for (const auto& [key, value] : range.attributes)
                if (key == "style")
                    style = std::atoi(value.c_str());
            const int changed = styles.Apply(std::max(style, 0), op);
            // The old attribute goes before the new one is added, so the range ends with one at
            // most. If style 4 becomes 9, "9" is written; if it becomes 0, the default, the
            // attribute is left out.
            std::erase_if(range.attributes, [](const auto& a) { return a.first == "style"; });
            if (changed != 0)
                range.attributes.emplace_back("style", std::to_string(changed));
        });
        // Existing cells carry their own style, which wins over the column's, so they have to be
        // changed too. The operation is applied to each cell's present style, which keeps their
        // other differences.
        sheet.ForEachCellInColumns(rect.firstColumn, rect.lastColumn,
                                   [&](Cell& cell) { cell.style = styles.Apply(cell.style, op); });
        return;
    }
    for (int r = rect.firstRow; r <= rect.lastRow; ++r) {
        for (int c = rect.firstColumn; c <= rect.lastColumn; ++c) {
            Cell& cell = sheet.TouchCell(r, c);
            cell.style = styles.Apply(cell.style, op);
        }
        // Done between rows, when no reference to a touched cell is still in use.
        sheet.CommitIfLarge();
    }
}

void Worksheet::SetNumberFormat(const CellRect& rect, const std::string& code) {
    StyleOp op;
    op.kind = StyleOp::kNumberFormat;
    op.code = SanitizeUtf8(code.empty() ? "General" : code);
    impl_->ApplyStyle(rect, op);
}

namespace {

// On/off settings arrive here as 1 or 0.
StyleOp MakeOp(StyleOp::Kind kind, int value) {
    StyleOp op;
    op.kind = kind;
    op.value = value;
    return op;
}

} // namespace

void Worksheet::SetFontSize(const CellRect& rect, double points) {
    // The size travels in its own field because value is an int and would cut 10.5 points to 10.
    StyleOp op = MakeOp(StyleOp::kFontSize, 0);
    op.size = points;
    impl_->ApplyStyle(rect, op);
}

void Worksheet::SetFontBold(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kBold, on));
}
void Worksheet::SetFontItalic(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kItalic, on));
}
void Worksheet::SetFontUnderline(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kUnderline, on));
}
void Worksheet::SetFontStrikethrough(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kStrikethrough, on));
}
void Worksheet::SetHorizontalAlignment(const CellRect& rect, int alignment) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kHorizontal, alignment));
}
void Worksheet::SetVerticalAlignment(const CellRect& rect, int alignment) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kVertical, alignment));
}
void Worksheet::SetWrapText(const CellRect& rect, bool on) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kWrap, on));
}
void Worksheet::SetBorderLineStyle(const CellRect& rect, int lineStyle) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kLineStyle, lineStyle));
}
void Worksheet::SetBorderWeight(const CellRect& rect, int weight) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kWeight, weight));
}
void Worksheet::SetBorderColorIndex(const CellRect& rect, int colorIndex) {
    impl_->ApplyStyle(rect, MakeOp(StyleOp::kColorIndex, colorIndex));
}

void Worksheet::SetColumnWidth(int firstColumn, int lastColumn, double characters) {
    CheckRect(CellRect::Columns(firstColumn, lastColumn));
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(characters >= 0 && characters <= 255))
        throw Error(FormatText(texts::kBadColumnWidth, {NumberToXml(characters)}));
    SheetStore& sheet = impl_->Writable();
    // With this digit width, 10 characters become (70 + 5) / 7 * 256 = 2742.86, cut to 2742, and
    // 2742 / 256 = 10.7109375 is stored. ColumnWidth must use the same digit width to get 10 back.
    const int digit = 7;
    // Excel's formula: characters of the digit width plus 5 pixels of padding, in 1/256 steps.
    const double width =
        characters == 0 ? 0 : std::trunc((characters * digit + 5) / digit * 256) / 256;
    sheet.ChangeColumns(firstColumn, lastColumn, [&](ColumnRange& range) {
        // Removing "hidden" along with the old width makes a hidden column visible again when it
        // is given a width above 0.
        std::erase_if(range.attributes, [](const auto& a) {
            return a.first == "width" || a.first == "customWidth" || a.first == "hidden";
        });
        range.attributes.emplace_back("width", NumberToXml(width));
        range.attributes.emplace_back("customWidth", "1");
        if (characters == 0)
            range.attributes.emplace_back("hidden", "1");
    });
}

// A hidden column reports 0 whatever width it stores. Otherwise its own width comes first, then
// the sheet's default width, then one worked out from the base width. For a sheet without cells,
// 8.43 is what 64 pixels give: (64 - 5) / 7, rounded to hundredths.
double Worksheet::ColumnWidth(int column) const {
    CheckAddress(1, column);
    const int digit = 7;
    if (!impl_->hasCells)
        return 8.43;
    SheetStore& sheet = impl_->Store();
    bool hidden = false;
    const std::optional<double> width = sheet.ColumnWidthAttribute(column, hidden);
    if (hidden)
        return 0;
    if (width)
        return WidthToCharacters(*width, digit);
    if (sheet.DefaultColumnWidth())
        return WidthToCharacters(*sheet.DefaultColumnWidth(), digit);
    const double pixels = std::ceil((sheet.BaseColumnWidth() * digit + 5) / 8) * 8;
    return std::trunc((pixels - 5) / digit * 100 + 0.5) / 100;
}

// Gives the column's own style, without regard to the rows and cells that override it in Format.
// Row 1 in the check is merely a valid partner for the column.
CellFormat Worksheet::ColumnFormat(int column) const {
    CheckAddress(1, column);
    const int style = impl_->hasCells ? impl_->Store().ColumnStyle(column) : 0;
    if (!impl_->book->styles) {
        CellFormat format;
        format.fontName = "Calibri";
        return format;
    }
    return impl_->book->styles->Describe(style);
}

} // namespace belvora::xlsx
