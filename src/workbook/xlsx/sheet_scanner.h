// The scan of a worksheet part: head records, where the rows start and end, used columns.
#pragma once

#include "support/format_text.h"
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/xml_parser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace belvora::xlsx {

// Reads the structure of a worksheet part: the head's records, the positions where the rows
// start and end, and the rows' numbers and used columns.
class SheetStore::Scanner : public XmlHandler {
public:
    struct Event {
        enum Kind { kHeadEnd, kRowEnd, kDataEnd } kind;
        uint64_t offset = 0;
        uint64_t tagStart = 0;
        bool selfClosing = false;
        int row = 0;
        int usedLeft = 0;
        int usedRight = 0;
    };

    explicit Scanner(SheetStore& store) : store_(store) {}
    void Attach(XmlParser* parser) { parser_ = parser; }

    std::vector<Event> events;
    bool needsRefs = false;

    void OnStart(std::string_view name, const char** attributes) override;
    void OnEnd(std::string_view name) override;

    // Halts the parse at the start of the first row, so that the rows can be read another way;
    // RowsOffset() then tells where that row starts (0 when the parse did not halt there).
    void HaltAtRows() { haltAtRows_ = true; }
    uint64_t RowsOffset() const { return rowsOffset_; }
    // The start tags of the root and of <sheetData> as the rows see them, for a parse that
    // takes up the part after them.
    std::string OpenTags() const { return "<" + rootName_ + "><" + sheetDataName_ + ">"; }
    const std::string& SheetDataName() const { return sheetDataName_; }
    // Goes on after rows read another way, the last of them numbered `lastRow`.
    void ContinueRows(int lastRow, bool missingRefs) {
        lastRow_ = lastRow;
        needsRefs = needsRefs || missingRefs;
    }

private:
    // The steps of OnStart, by where the element stands.
    void StartRoot(std::string_view name);
    void StartHeadRecord(std::string_view local, const char** attributes, uint64_t offset,
                         uint64_t length);
    void StartColumn(const char** attributes);
    void StartRow(const char** attributes, uint64_t offset, uint64_t length);
    void StartCell(const char** attributes);

    [[noreturn]] void Fail(const char* reason) {
        throw PackageError(FormatText(reason, {parser_->PartName()}));
    }
    [[noreturn]] void FailRef(const std::string& ref) {
        throw PackageError(
            FormatText(texts::kBadCellRefReason, {parser_->PartName(), SanitizeUtf8(ref)}));
    }
    [[noreturn]] void FailOrder(int row) {
        throw PackageError(
            FormatText(texts::kRowOrderReason, {parser_->PartName(), std::to_string(row)}));
    }

    SheetStore& store_;
    XmlParser* parser_ = nullptr;
    std::string rootName_, sheetDataName_;
    bool haltAtRows_ = false;
    uint64_t rowsOffset_ = 0;
    int depth_ = 0;
    uint64_t startOffset_ = 0, startLength_ = 0;
    bool inCols_ = false;
    bool inSheetData_ = false;
    bool sawSheetData_ = false;
    int lastRow_ = 0;
    int lastColumn_ = 0;
    int usedLeft_ = 0, usedRight_ = 0;
    bool cellUsed_ = false;
    uint64_t rowStart_ = 0, rowStartLength_ = 0;
};

} // namespace belvora::xlsx
