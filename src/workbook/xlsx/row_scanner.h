// A fast scan of the rows inside <sheetData>, for parts that other programs wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace belvora::xlsx {

// Finds where each row of a <sheetData> element ends, its number and its used columns, at
// several times the speed of a general XML parser. It reads only the markup rows hold in
// practice: elements with ASCII names, attributes, character data, the five predefined
// entities and character references, in UTF-8. Everything it reads it checks as an XML parser
// would (names, quoting, nesting, duplicate attributes, the characters XML allows), and what
// it would accept a parser accepts with the same result. Anything else (comments, processing
// instructions, CDATA, other names, text between rows, a reference out of order) makes it stop
// unsure at the start of that row, and the parser takes the rest from there.
class RowScanner {
public:
    struct RowEnd {
        uint64_t offset = 0; // just past the row's end tag
        int row = 0;
        int usedLeft = 0; // first and last column of a cell with content or a style; 0 if none
        int usedRight = 0;
    };
    enum class Stop {
        kNeedMore, // the data ends inside a row: scan again with more of it
        kDataEnd,  // at the </sheetData> end tag
        kUnsure,   // at something to leave to the XML parser
    };

    // `prefix` is the spreadsheet namespace's prefix with its colon, `sheetDataName` the name
    // the <sheetData> start tag was written with, `lastRow` the number of the row before.
    RowScanner(const std::string& prefix, std::string sheetDataName, int lastRow);

    // Scans `buffer` from `from`, a position between two rows, and appends an entry for each
    // complete row. `offset` is the part's offset of buffer[0]. Returns where the scan stopped
    // and sets `stopped` to that position: the start of an incomplete row, the end tag of
    // <sheetData>, or the start of what it is unsure of.
    Stop Scan(const std::string& buffer, size_t from, uint64_t offset, std::vector<RowEnd>& rows,
              size_t& stopped);

    int LastRow() const { return lastRow_; }
    // A row or cell without its r attribute was seen.
    bool NeedsRefs() const { return needsRefs_; }

private:
    using Step = int; // kOk, kMore or kUnsure of the scan's steps
    struct Tag;

    Step ScanRow(const char*& p, const char* end, RowEnd& row);

    const std::string rowName_, cellName_, valueName_, formulaName_, inlineName_;
    const std::string sheetDataName_;
    const bool plainCells_; // cells may take the fast path for the common form
    int lastRow_;
    bool needsRefs_ = false;
};

} // namespace belvora::xlsx
