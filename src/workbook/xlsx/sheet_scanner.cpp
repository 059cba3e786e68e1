// The scan of a worksheet part: head records, where the rows start and end, used columns.
#include "workbook/xlsx/sheet_scanner.h"

#include <algorithm>

namespace belvora::xlsx {

// Sorts each start tag by nesting depth: 1 is the root, 2 a head record, 3 a column or row, 4 a
// cell and 5 its content. OnEnd closes what was opened here and lowers depth_ again, so the two
// must be called in matching pairs. Findings about the head go into store_, and the bounds of the
// rows into events.
void SheetStore::Scanner::OnStart(std::string_view name, const char** attributes) {
    // Tested before depth_ is raised, so 2 means a direct child of sheetData. Clearing the flag
    // makes the halt happen once, and the tag halted at is not counted.
    if (haltAtRows_ && inSheetData_ && depth_ == 2) {
        haltAtRows_ = false;
        rowsOffset_ = parser_->EventOffset();
        return parser_->Halt();
    }
    ++depth_;
    const uint64_t offset = parser_->EventOffset();
    const uint64_t length = parser_->EventLength();
    if (depth_ == 1)
        return StartRoot(name);
    const std::string_view local = WithoutPrefix(name, store_.prefix_);
    if (depth_ == 2) {
        if (local == "sheetData")
            sheetDataName_ = name;
        return StartHeadRecord(local, attributes, offset, length);
    }
    // Must come before the inSheetData_ test, because columns stand outside the rows.
    if (depth_ == 3 && inCols_ && local == "col")
        return StartColumn(attributes);
    if (!inSheetData_)
        return;
    if (depth_ == 3) {
        if (local != "row")
            Fail(texts::kBadSheetStructureReason);
        StartRow(attributes, offset, length);
    } else if (depth_ == 4 && local == "c") {
        StartCell(attributes);
    } else if (depth_ == 5 && (local == "v" || local == "f" || local == "is")) {
        // The element alone makes the cell used, even when it is empty.
        cellUsed_ = true;
    }
}

void SheetStore::Scanner::StartRoot(std::string_view name) {
    if (LocalName(name) != "worksheet")
        Fail(texts::kBadSheetStructureReason);
    rootName_ = name;
    const size_t colon = name.find(':');
    // The prefix keeps its colon: "x:worksheet" gives "x:", and a plain "worksheet" gives an empty
    // prefix.
    store_.prefix_ = colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
}

// The records before the rows: where <dimension> and <cols> stand, the default widths, and the
// start of <sheetData>.
void SheetStore::Scanner::StartHeadRecord(std::string_view local, const char** attributes,
                                          uint64_t offset, uint64_t length) {
    // Kept for OnEnd, which needs the start tag to find the end of a self-closing record.
    startOffset_ = offset;
    startLength_ = length;
    if (local == "dimension") {
        store_.dimensionStart_ = offset;
    } else if (local == "cols") {
        store_.colsStart_ = offset;
        inCols_ = true;
    } else if (local == "sheetFormatPr") {
        double value = 0;
        if (const char* w = FindAttribute(attributes, "defaultColWidth"))
            if (ParseDouble(w, value) && value >= 0 && value <= 255)
                store_.defaultColWidth_ = value;
        if (const char* b = FindAttribute(attributes, "baseColWidth"))
            if (ParseDouble(b, value) && value >= 0 && value <= 255)
                store_.baseColWidth_ = value;
    } else if (local == "sheetData") {
        if (sawSheetData_)
            Fail(texts::kBadSheetStructureReason);
        sawSheetData_ = true;
        inSheetData_ = true;
        Event event{Event::kHeadEnd};
        // offset points just past the start tag, where the rows begin, and tagStart at the tag
        // itself.
        event.offset = offset + length;
        event.tagStart = offset;
        events.push_back(event);
    }
}

void SheetStore::Scanner::StartColumn(const char** attributes) {
    ColumnRange range;
    int min = 0, max = 0;
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
        const std::string_view key = attributes[i];
        if (key == "min")
            ParseInt(attributes[i + 1], min);
        else if (key == "max")
            ParseInt(attributes[i + 1], max);
        else
            range.attributes.emplace_back(attributes[i], attributes[i + 1]);
    }
    // Declared ranges are clamped to the sheet, never expanded into memory.
    range.min = std::clamp(min, 1, kMaxColumns);
    // A max below min shrinks to one column: min 5, max 2 becomes 5 to 5.
    range.max = std::clamp(max, range.min, kMaxColumns);
    // Tests the unclamped min, so a missing one, still 0, drops the range. Stored ranges stay
    // ascending and disjoint: after 1 to 3, a range 3 to 5 is dropped and 4 to 6 kept.
    if (min >= 1 && min <= kMaxColumns &&
        (store_.columns_.empty() || range.min > store_.columns_.back().max))
        store_.columns_.push_back(std::move(range));
}

void SheetStore::Scanner::StartRow(const char** attributes, uint64_t offset, uint64_t length) {
    const char* ref = FindAttribute(attributes, "r");
    int row = 0;
    // The failing cases have no break, so FailRef and FailOrder must not return.
    switch (ResolveRowRef(ref, lastRow_, row)) {
    case RefStatus::kBadRef:
        FailRef(ref != nullptr ? std::string(ref) : std::to_string(row));
    case RefStatus::kOutOfOrder:
        FailOrder(row);
    case RefStatus::kOk:
        break;
    }
    if (ref == nullptr)
        needsRefs = true;
    lastRow_ = row;
    // Columns count anew in each row; 0 in usedLeft_ means no used cell so far.
    lastColumn_ = 0;
    usedLeft_ = usedRight_ = 0;
    rowStart_ = offset;
    rowStartLength_ = length;
}

void SheetStore::Scanner::StartCell(const char** attributes) {
    const char* ref = FindAttribute(attributes, "r");
    int column = 0;
    switch (ResolveCellRef(ref, lastColumn_, column)) {
    case RefStatus::kBadRef:
        FailRef(ref != nullptr ? std::string(ref) : CellAddress(lastRow_, column));
    case RefStatus::kOutOfOrder:
        FailOrder(lastRow_);
    case RefStatus::kOk:
        break;
    }
    if (ref == nullptr)
        needsRefs = true;
    lastColumn_ = column;
    cellUsed_ = false;
    if (const char* s = FindAttribute(attributes, "s")) {
        int style = 0;
        // A non-zero style makes even an empty cell used; with style 0 or none, only content does.
        cellUsed_ = ParseInt(s, style) && style != 0;
    }
}

void SheetStore::Scanner::OnEnd(std::string_view name) {
    const uint64_t offset = parser_->EventOffset();
    const uint64_t length = parser_->EventLength();
    const std::string_view local = WithoutPrefix(name, store_.prefix_);
    // A self-closing tag reports its end with length 0, so the end comes from the start tag:
    // offset 100 and length 20 give 120. This holds at depth 2 only; rows keep their own start.
    const uint64_t end = length == 0 ? startOffset_ + startLength_ : offset + length;
    if (depth_ == 2) {
        if (local == "dimension" && store_.dimensionStart_ == startOffset_)
            store_.dimensionEnd_ = end;
        else if (local == "cols" && inCols_) {
            store_.colsEnd_ = end;
            inCols_ = false;
        } else if (local == "sheetData" && inSheetData_) {
            inSheetData_ = false;
            if (length == 0) {
                // Nothing came between the two tags, so the last event is still the kHeadEnd. No
                // kDataEnd follows in this case.
                events.back().selfClosing = true;
            } else {
                Event event{Event::kDataEnd};
                event.offset = offset;
                events.push_back(event);
            }
        }
    } else if (inSheetData_ && depth_ == 3) {
        Event event{Event::kRowEnd};
        event.offset = length == 0 ? rowStart_ + rowStartLength_ : offset + length;
        event.row = lastRow_;
        event.usedLeft = usedLeft_;
        event.usedRight = usedRight_;
        events.push_back(event);
    } else if (inSheetData_ && depth_ == 4 && local == "c" && cellUsed_) {
        // The first used cell sets the left bound and each later one moves the right: used cells
        // in columns 3 and 7 and an unused one in 9 give 3 and 7.
        if (usedLeft_ == 0)
            usedLeft_ = lastColumn_;
        usedRight_ = lastColumn_;
    }
    // Lowered last, since the tests above need the depth of the element being closed.
    --depth_;
}

} // namespace belvora::xlsx
