// Storage of one worksheet part: the XML before and after the rows, the rows as compressed
// chunks that decode on their own, and the rows changed since the last save.
#pragma once

#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/xlsx_workbook.h"
#include "workbook/xlsx/xml_parser.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace belvora::xlsx {

class PackageReader;
struct ZipEntry;
class ZipWriter;

enum class ValueKind : uint8_t { kNone, kNumber, kText, kShared, kBool, kError };

// What a cell read from the file keeps so that it can be written back unchanged.
struct CellSource {
    std::string raw;        // the whole element as read
    std::string attributes; // attributes other than r, s and t, serialized
    std::string type;       // the t attribute
    std::string inner;      // the element's content
};

struct Cell {
    int column = 0;
    int style = 0;
    ValueKind kind = ValueKind::kNone;
    bool touched = false;      // written anew instead of copied
    bool valueChanged = false; // content generated from the value
    bool formula = false;
    double number = 0; // number, boolean (0/1) or shared string index
    std::string text;  // text or error value
    std::shared_ptr<const CellSource> source;

    bool Counts() const { return kind != ValueKind::kNone || formula || style != 0; }
};

struct Row {
    int number = 0;
    int style = -1;         // the row's style when it has one (customFormat)
    std::string attributes; // attributes other than r and spans, serialized
    std::string tail;       // children other than cells, as read
    std::vector<Cell> cells;
    std::string raw; // the whole element as read, when it can be copied as it is
    bool rawUsable = false;

    Cell* Find(int column);
    const Cell* Find(int column) const;
};

// A run of whole rows compressed by one compressor: byte-aligned, without a final block, so
// it decodes on its own and joins other chunks into one deflate stream.
struct Chunk {
    // The compressed bytes; empty while they are still only in the file the sheet was read from
    // (inSource), from sourceOffset in its entry's stored data, sourceLength long.
    std::string data;
    bool inSource = false;
    uint64_t sourceOffset = 0;
    uint64_t sourceLength = 0;
    uint64_t CompressedSize() const { return inSource ? sourceLength : data.size(); }
    uint64_t size = 0;
    uint32_t crc = 0;
    int firstRow = 0;
    int lastRow = 0;
    int usedTop = 0, usedBottom = 0, usedLeft = 0, usedRight = 0; // 0 when no cell counts
    bool verified = false;
};

// A <col> record covering columns min..max.
struct ColumnRange {
    int min = 1;
    int max = 1;
    Attributes attributes; // all but min and max
};

class SheetStore {
public:
    // Reads a worksheet part written by any program (recompressing its rows into chunks), or
    // one written by this engine (using the segment index kept in its zip entry).
    static std::unique_ptr<SheetStore> Load(const PackageReader& reader, const ZipEntry& entry);
    // An untouched new sheet.
    static std::unique_ptr<SheetStore> CreateEmpty(const std::string& partName, bool selected);

    ~SheetStore();

    // Reading.
    const Row* FindRow(int row);
    const Cell* FindCell(int row, int column);
    CellRect UsedRange() const;
    // True when a cell holds a value or a formula. The walk stops at the first such cell:
    // chunks without a counting cell are skipped, and the others are read as they inflate,
    // without being decoded into rows, only as far as that cell.
    bool AnyFilledCell();
    // The XML from </sheetData> on: what the sheet holds besides its rows.
    const std::string& Tail() const { return tail_; }

    // Writing: the row or cell as it will be saved, created when missing.
    Row& TouchRow(int row);
    Cell& TouchCell(int row, int column);
    // Calls `change` for every existing cell whose column lies in [first, last].
    void ForEachCellInColumns(int first, int last, const std::function<void(Cell&)>& change);
    // Keeps memory bounded during long writes.
    void CommitIfLarge();

    // Column records.
    int ColumnStyle(int column) const;
    std::optional<double> ColumnWidthAttribute(int column, bool& hidden) const;
    double DefaultWidthAttribute() const;
    std::optional<double> DefaultColumnWidth() const { return defaultColWidth_; }
    double BaseColumnWidth() const { return baseColWidth_; }
    void ChangeColumns(int first, int last, const std::function<void(ColumnRange&)>& change);

    // Modified: the sheet differs from its part as read, so every save writes it from here.
    // Unsaved: it changed since the last save that put it in the file.
    bool Modified() const { return modified_; }
    bool Unsaved() const { return unsaved_; }
    void MarkSaved() { unsaved_ = false; }

    // Writes the sheet as one zip entry of segments: head, chunks, tail.
    void Write(ZipWriter& writer, const std::string& name, uint16_t dosTime, uint16_t dosDate);

    const std::string& PartName() const { return partName_; }

private:
    class Scanner;
    class ChunkParser;
    class ForeignLoader;
    struct Decoded {
        size_t chunk = 0;
        uint64_t generation = 0;
        int onlyRow = 0; // the one row decoded, or 0 when the rows are all there
        std::vector<Row> rows;
    };

    SheetStore() = default;
    void Changed() { modified_ = unsaved_ = true; }
    static std::unique_ptr<SheetStore> LoadForeign(const PackageReader& reader,
                                                   const ZipEntry& entry);
    static std::unique_ptr<SheetStore> LoadSegmented(const PackageReader& reader,
                                                     const ZipEntry& entry);
    void ReadSkeleton(const std::string& head, const std::string& tail);

    // The first `length` compressed bytes of a chunk still in the file, read from it.
    std::string StoredBytes(const Chunk& chunk, uint64_t length) const;
    // A chunk's compressed bytes, read from the file when they were still there.
    const std::string& Data(size_t chunk);
    // The rows of a chunk; with onlyRow, only that row (if the chunk holds it), which spares
    // building every cell of a chunk to read one row. A second row asked of a chunk read for
    // one decodes it whole, since a walk over rows asks for its neighbours next.
    const std::vector<Row>& Decode(size_t chunk, int onlyRow = 0);
    bool ChunkHasFilledCell(size_t chunk);
    // Looks for a filled cell in a chunk's compressed bytes, or, unless whole, in their opening
    // part (false when that part reaches none).
    bool FindFilledCell(size_t chunk, std::string_view compressed, bool whole);
    size_t ChunkFor(int row) const;
    void Commit();
    void RewriteChunk(size_t index, std::vector<Row> rows);
    void AppendRows(std::vector<Row>& rows);
    std::vector<Chunk> EncodeRows(const std::vector<Row>& rows, bool keepOpen);
    void CloseOpenChunk();
    size_t TargetChunkSize() const;
    int DefaultStyle(const Row& row, int column) const;
    std::string RenderHead() const;
    std::string SegmentIndex(uint64_t headSize, uint64_t headCompressed, uint32_t headCrc,
                             uint64_t tailSize, uint64_t tailCompressed, uint32_t tailCrc) const;

    std::string partName_;
    // The package and entry the chunks still in the file are read from (the reader stays open
    // for as long as the workbook, and reads the file it opened even once a save replaced it).
    const PackageReader* source_ = nullptr;
    const ZipEntry* sourceEntry_ = nullptr;
    std::string prefix_; // prefix of the spreadsheet namespace, with its colon

    // Head: the XML up to and including the <sheetData> start tag; tail: from </sheetData>.
    std::string head_;
    std::string tail_;
    size_t dimensionStart_ = std::string::npos, dimensionEnd_ = 0;
    size_t colsStart_ = std::string::npos, colsEnd_ = 0;
    size_t sheetDataStart_ = 0;
    std::vector<ColumnRange> columns_;
    std::optional<double> defaultColWidth_;
    double baseColWidth_ = 8;

    std::vector<Chunk> chunks_;
    std::vector<uint64_t> generations_;
    std::unique_ptr<Deflater> openChunk_; // still compressing the last chunk
    std::map<int, Row> overlay_;
    size_t overlayCells_ = 0;
    std::unique_ptr<Decoded> cache_;
    uint64_t nextGeneration_ = 1;
    bool modified_ = false;
    bool unsaved_ = false;

    mutable std::string tailCompressed_;
    mutable uint32_t tailCrc_ = 0;
};

// Serialization helpers shared with the workbook.
void AppendRowXml(std::string& out, const Row& row, const std::string& prefix);

} // namespace belvora::xlsx
