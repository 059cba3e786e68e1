// The parse of one chunk of rows back into rows and cells.
#include "workbook/xlsx/chunk_parser.h"

#include <cmath>

namespace belvora::xlsx {

void SheetStore::ChunkParser::OnStart(std::string_view name, const char** attributes) {
    ++depth_;
    if (depth_ == 1)
        return;
    const size_t offset = Offset();
    const size_t length = parser_->EventLength();
    const std::string_view local = WithoutPrefix(name, prefix_);
    if (depth_ == 2) {
        if (local != "row")
            Fail();
        return StartRow(attributes, offset, length);
    }
    if (passingOver_)
        return;
    Row& row = rows_.back();
    if (depth_ == 3) {
        if (local == "c")
            return StartCell(row, attributes, offset, length);
        childStart_ = offset;
        childStartLength_ = length;
        return;
    }
    if (inCell_)
        StartInCell(row, local);
}

void SheetStore::ChunkParser::StartRow(const char** attributes, size_t offset, size_t length) {
    Row row;
    const char* ref = nullptr;
    bool customFormat = false;
    int style = -1;
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        const std::string_view key = attributes[i];
        const char* value = attributes[i + 1];
        if (key == "r") {
            ref = value;
            continue;
        }
        if (key == "spans")
            continue;
        if (key == "customFormat")
            customFormat = std::string_view(value) == "1" || std::string_view(value) == "true";
        if (key == "s")
            ParseInt(value, style);
        AppendAttribute(row.attributes, key, value);
    }
    if (ResolveRowRef(ref, lastRow_, row.number) != RefStatus::kOk)
        Fail();
    lastRow_ = row.number;
    if (firstRow_ == 0)
        firstRow_ = row.number;
    passingOver_ = onlyRow_ != 0 && row.number != onlyRow_;
    if (passingOver_)
        return;
    row.style = customFormat && style >= 0 ? style : -1;
    row.rawUsable = ref != nullptr;
    rows_.push_back(std::move(row));
    rowStart_ = offset;
    rowStartLength_ = length;
    lastColumn_ = 0;
}

void SheetStore::ChunkParser::StartCell(Row& row, const char** attributes, size_t offset,
                                        size_t length) {
    Cell cell;
    std::string attrs, type;
    const char* ref = nullptr;
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        const std::string_view key = attributes[i];
        const char* value = attributes[i + 1];
        if (key == "r")
            ref = value;
        else if (key == "s")
            ParseInt(value, cell.style);
        else if (key == "t")
            type = value;
        else
            AppendAttribute(attrs, key, value);
    }
    if (ResolveCellRef(ref, lastColumn_, cell.column) != RefStatus::kOk)
        Fail();
    lastColumn_ = cell.column;
    // A cell without its address is written anew so that its position stays explicit.
    cell.touched = ref == nullptr;
    if (ref == nullptr)
        row.rawUsable = false;
    row.cells.push_back(std::move(cell));
    cellStart_ = offset;
    cellStartLength_ = length;
    cellAttributes_ = std::move(attrs);
    cellType_ = std::move(type);
    value_.clear();
    inlineText_.clear();
    inValue_ = inText_ = inPhonetic_ = false;
    inCell_ = true;
}

// Inside a cell: the value, a formula, or the text of an inline string (its phonetic runs
// left out).
void SheetStore::ChunkParser::StartInCell(Row& row, std::string_view local) {
    if (depth_ == 4) {
        if (local == "v")
            inValue_ = true;
        else if (local == "f")
            row.cells.back().formula = true;
        else if (local == "is")
            inInline_ = true;
        return;
    }
    if (inInline_ && local == "rPh")
        inPhonetic_ = true;
    if (inInline_ && !inPhonetic_ && local == "t")
        inText_ = true;
}

void SheetStore::ChunkParser::OnEnd(std::string_view name) {
    if (passingOver_ && depth_ >= 2) {
        passingOver_ = depth_ > 2;
        --depth_;
        return;
    }
    const size_t offset = Offset();
    const size_t length = parser_->EventLength();
    const std::string_view local = WithoutPrefix(name, prefix_);
    if (depth_ == 2) {
        Row& row = rows_.back();
        const size_t end = length == 0 ? rowStart_ + rowStartLength_ : offset + length;
        if (row.rawUsable)
            row.raw = text_.substr(rowStart_, end - rowStart_);
    } else if (depth_ == 3) {
        Row& row = rows_.back();
        const size_t end = length == 0 ? (local == "c" ? cellStart_ + cellStartLength_
                                                       : childStart_ + childStartLength_)
                                       : offset + length;
        if (local != "c") {
            row.tail += text_.substr(childStart_, end - childStart_);
        } else {
            Cell& cell = row.cells.back();
            const size_t innerStart = cellStart_ + cellStartLength_;
            const size_t innerEnd = length == 0 ? innerStart : offset;
            std::string inner = text_.substr(innerStart, innerEnd - innerStart);
            Finish(cell);
            inCell_ = false;
            cell.source =
                MakeSource(text_.substr(cellStart_, end - cellStart_), std::move(cellAttributes_),
                           std::move(cellType_), std::move(inner));
        }
    } else if (!inCell_) {
        // inside a row child other than a cell
    } else if (depth_ == 4) {
        if (local == "v")
            inValue_ = false;
        else if (local == "is")
            inInline_ = false;
    } else if (inInline_) {
        if (local == "rPh")
            inPhonetic_ = false;
        else if (local == "t")
            inText_ = false;
    }
    --depth_;
}

void SheetStore::ChunkParser::Finish(Cell& cell) {
    const std::string_view type = cellType_;
    if (type == "s") {
        double index = 0;
        if (ParseDouble(value_, index) && index >= 0) {
            cell.kind = ValueKind::kShared;
            cell.number = std::floor(index);
        }
    } else if (type == "inlineStr") {
        cell.kind = ValueKind::kText;
        cell.text = DecodeCellText(inlineText_);
    } else if (type == "str" || type == "d") {
        cell.kind = ValueKind::kText;
        cell.text = DecodeCellText(value_);
    } else if (type == "b") {
        cell.kind = ValueKind::kBool;
        cell.number = (value_ == "1" || value_ == "true") ? 1 : 0;
    } else if (type == "e") {
        cell.kind = ValueKind::kError;
        cell.text = value_;
    } else if (ParseDouble(value_, cell.number)) {
        cell.kind = ValueKind::kNumber;
    }
}

} // namespace belvora::xlsx
