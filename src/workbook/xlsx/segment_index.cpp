// The codec of the segment index kept in a sheet entry's zip extra field.
#include "workbook/xlsx/segment_index.h"

#include "workbook/xlsx/zip_package.h"

#include <algorithm>

namespace belvora::xlsx {

namespace {

// A zip extra record is an id and a length of two bytes each, then the data; all records of an
// entry share one 16-bit length.
constexpr size_t kExtraRecordHeader = 4;
constexpr size_t kMaxExtraFieldData = 0xFFFF - kExtraRecordHeader;

} // namespace

void PutVar(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void Put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t IndexReader::Var() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (data.empty()) {
            ok = false;
            return 0;
        }
        const auto byte = static_cast<unsigned char>(data.front());
        data.remove_prefix(1);
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0)
            return value;
    }
    ok = false;
    return 0;
}

uint32_t IndexReader::U32() {
    if (data.size() < 4) {
        ok = false;
        return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[static_cast<size_t>(i)]))
                 << (8 * i);
    data.remove_prefix(4);
    return value;
}

int IndexReader::Index(uint64_t limit) {
    const uint64_t v = Var();
    if (v > limit)
        ok = false;
    return static_cast<int>(std::min(v, limit));
}

std::string SheetStore::SegmentIndex(uint64_t headSize, uint64_t headCompressed, uint32_t headCrc,
                                     uint64_t tailSize, uint64_t tailCompressed,
                                     uint32_t tailCrc) const {
    std::string data;
    data += static_cast<char>(kIndexVersion);
    PutVar(data, headSize);
    PutVar(data, headCompressed);
    Put32(data, headCrc);
    PutVar(data, tailSize);
    PutVar(data, tailCompressed);
    Put32(data, tailCrc);
    PutVar(data, chunks_.size());
    for (const auto& chunk : chunks_) {
        PutVar(data, chunk.CompressedSize());
        PutVar(data, chunk.size);
        Put32(data, chunk.crc);
        PutVar(data, static_cast<uint64_t>(chunk.firstRow));
        PutVar(data, static_cast<uint64_t>(chunk.lastRow - chunk.firstRow));
        PutVar(data, static_cast<uint64_t>(chunk.usedTop));
        PutVar(data, static_cast<uint64_t>(chunk.usedBottom - chunk.usedTop));
        PutVar(data, static_cast<uint64_t>(chunk.usedLeft));
        PutVar(data, static_cast<uint64_t>(chunk.usedRight - chunk.usedLeft));
    }
    if (data.size() > kMaxExtraFieldData)
        return {}; // too many chunks to describe: the next open reads the sheet through once
    return SegmentIndexField(data);
}

std::string SegmentIndexField(std::string_view data) {
    if (data.empty() || data.size() > kMaxExtraFieldData)
        return {};
    std::string field;
    field += static_cast<char>(kSegmentIndexFieldId & 0xFF);
    field += static_cast<char>(kSegmentIndexFieldId >> 8);
    field += static_cast<char>(data.size() & 0xFF);
    field += static_cast<char>(data.size() >> 8);
    field += data;
    return field;
}

} // namespace belvora::xlsx
