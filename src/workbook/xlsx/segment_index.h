// The codec of the segment index that a sheet entry written by this engine carries in a zip
// extra field: sizes, CRCs and used ranges of the head, the chunks and the tail.
#pragma once

#include "workbook/xlsx/sheet_store.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace belvora::xlsx {

inline constexpr uint8_t kIndexVersion = 1;

// Little-endian integers and variable-length unsigned numbers of the segment index.
void PutVar(std::string& out, uint64_t value);
void Put32(std::string& out, uint32_t value);

// The complete extra record (id, length, data) that carries an index's data.
std::string SegmentIndexField(std::string_view data);

// Reads the segment index written by SheetStore::SegmentIndex; `ok` turns false on the first
// field that runs past the end or out of range.
struct IndexReader {
    std::string_view data;
    bool ok = true;

    uint64_t Var();
    uint32_t U32();
    int Index(uint64_t limit);
};

} // namespace belvora::xlsx
