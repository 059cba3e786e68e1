// Loading a worksheet part: another program's, scanned and recompressed into chunks, or this
// engine's, described by its segment index.
#include "workbook/xlsx/chunk_parser.h"
#include "workbook/xlsx/segment_index.h"
#include "workbook/xlsx/sheet_scanner.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>

namespace belvora::xlsx {

std::unique_ptr<SheetStore> SheetStore::Load(const PackageReader& reader, const ZipEntry& entry) {
    if (!entry.segmentIndex.empty()) {
        try {
            if (auto store = LoadSegmented(reader, entry))
                return store;
        } catch (const BadPackage&) {
            // The index does not describe this entry: read it like any other program's.
        }
    }
    return LoadForeign(reader, entry);
}

// Reads another program's sheet in one pass: the scan tells where the head ends and each row
// ends, and the bytes in between are routed to the head, to chunks of whole rows, or to the
// tail. Only the part not yet routed is held in memory, with the compressed part.
//
// A chunk keeps the program's own compressed blocks where it can: deflate refers back at most
// 32 KB, so blocks that start 32 KB or more into a chunk decode from the chunk's own bytes.
// Only the bytes before the first such block and after the last one are compressed here.
class SheetStore::ForeignLoader {
public:
    ForeignLoader(SheetStore& store, const ZipEntry& entry)
        : store_(store), entry_(entry), parser_(scanner_, entry.name),
          target_(std::max<uint64_t>(kKeptChunkSize, entry.size / kMaxChunkCount)) {
        scanner_.Attach(&parser_);
    }

    void Run(const PackageReader& reader) {
        const auto feed = [&](std::string_view piece) {
            pending_.append(piece);
            parser_.Feed(piece, false);
            Route();
        };
        if (entry_.method == kZipDeflated) {
            compressed_ = reader.ReadRaw(entry_);
            uint32_t crc = 0;
            const bool whole = InflateBlocks(
                compressed_, entry_.size,
                [&](std::string_view piece) {
                    crc = Crc32(piece, crc);
                    feed(piece);
                },
                blockEnds_);
            if (!whole || crc != entry_.crc)
                throw BadPackage(FormatText(texts::kDamagedDataReason, {entry_.name}));
        } else {
            reader.Stream(entry_, feed);
        }
        parser_.Feed({}, true);
        Route();
        if (where_ != kTail)
            throw Damaged();
        Cut();
        store_.tail_ = tailPrefix_ + pending_.substr(consumed_);
    }

    bool NeedsRefs() const { return scanner_.needsRefs; }

private:
    // Routed bytes are dropped from the front of the buffer once this many have gathered.
    static constexpr size_t kDropRoutedAt = 1u << 20;
    // How far back a deflate block may refer.
    static constexpr uint64_t kWindow = 32768;
    // Other programs' blocks run to a few hundred kilobytes, and about one of them per chunk is
    // compressed again: bigger chunks keep more of the stream.
    static constexpr uint64_t kKeptChunkSize = 4 * kMinChunkSize;

    void Route() {
        for (const auto& event : scanner_.events) {
            switch (event.kind) {
            case Scanner::Event::kHeadEnd:
                OnHeadEnd(event);
                break;
            case Scanner::Event::kRowEnd:
                OnRowEnd(event);
                break;
            case Scanner::Event::kDataEnd:
                if (where_ != kRows)
                    throw Damaged();
                UpTo(event.offset); // blanks between the last row and </sheetData>
                where_ = kTail;
                break;
            }
        }
        scanner_.events.clear();
        if (consumed_ > kDropRoutedAt) {
            pending_.erase(0, consumed_);
            pendingStart_ += consumed_;
            consumed_ = 0;
        }
        const size_t held = pending_.size() - consumed_;
        if ((where_ == kHead && held > kMaxHeadSize) || (where_ == kRows && held > kMaxRowSize) ||
            (where_ == kTail && held > kMaxTailSize))
            throw BadPackage(FormatText(texts::kPartTooBigReason, {entry_.name}));
    }

    void OnHeadEnd(const Scanner::Event& event) {
        if (where_ != kHead)
            throw Damaged();
        store_.sheetDataStart_ = static_cast<size_t>(event.tagStart);
        if (event.selfClosing) {
            store_.head_ = std::string(UpTo(event.tagStart)) + "<" + store_.prefix_ + "sheetData>";
            UpTo(event.offset);
            tailPrefix_ = "</" + store_.prefix_ + "sheetData>";
            where_ = kTail;
        } else {
            store_.head_ = std::string(UpTo(event.offset));
            where_ = kRows;
        }
    }

    void OnRowEnd(const Scanner::Event& event) {
        if (where_ != kRows)
            throw Damaged();
        const uint64_t start = pendingStart_ + consumed_;
        const std::string_view bytes = UpTo(event.offset);
        if (text_.empty()) {
            current_ = Chunk{};
            current_.verified = true;
            textStart_ = start;
        }
        text_.append(bytes);
        if (current_.firstRow == 0)
            current_.firstRow = event.row;
        current_.lastRow = event.row;
        if (event.usedLeft != 0)
            Widen(current_.usedTop, current_.usedBottom, current_.usedLeft, current_.usedRight,
                  event.row, event.usedLeft, event.usedRight);
        if (text_.size() >= target_)
            Cut();
    }

    // The bytes from the last routed one up to `offset` of the part.
    std::string_view UpTo(uint64_t offset) {
        if (offset < pendingStart_ + consumed_)
            throw Damaged();
        const size_t length = static_cast<size_t>(offset - pendingStart_) - consumed_;
        std::string_view bytes(pending_.data() + consumed_, length);
        consumed_ += length;
        return bytes;
    }

    // Ends the chunk being gathered: its rows as compressed data that decodes on its own.
    void Cut() {
        if (text_.empty())
            return;
        current_.size = text_.size();
        current_.crc = Crc32(text_);
        current_.data = Compress();
        if (current_.firstRow != 0)
            store_.chunks_.push_back(std::move(current_));
        text_.clear();
    }

    std::string Compress() const {
        const uint64_t begin = textStart_, end = textStart_ + text_.size();
        const auto byOffset = [](const BlockEnd& a, uint64_t b) {
            return a.offset < b;
        };
        auto first =
            std::lower_bound(blockEnds_.begin(), blockEnds_.end(), begin + kWindow, byOffset);
        auto last = std::lower_bound(blockEnds_.begin(), blockEnds_.end(), end + 1, byOffset);
        if (first == blockEnds_.end() || last == blockEnds_.begin() || --last <= first)
            return DeflateSegment(text_, false);
        // Blocks move to a byte boundary; a stored block's padding would then be wrong, so
        // the kept run starts where nothing moves (after a flush, as some programs write
        // regularly) or stops before a stored block.
        const auto stored = [](const BlockEnd& e) {
            return e.storedNext;
        };
        if (first->bit % 8 != 0 && std::any_of(first, last, stored)) {
            const auto aligned =
                std::find_if(first, last, [](const BlockEnd& e) { return e.bit % 8 == 0; });
            if (aligned != last)
                first = aligned;
        }
        if (first->bit % 8 != 0)
            last = std::find_if(first, last, stored);
        if (last == first)
            return DeflateSegment(text_, false);
        const std::string_view text(text_);
        std::string data;
        Deflater before(Deflater::kFastLevel);
        before.Add(text.substr(0, static_cast<size_t>(first->offset - begin)), data);
        before.Flush(data, true);
        const BitRemainder remainder = AppendBits(compressed_, first->bit, last->bit, data);
        Deflater after(Deflater::kFastLevel);
        after.Prime(remainder.bits, remainder.value);
        after.Add(text.substr(static_cast<size_t>(last->offset - begin)), data);
        after.Flush(data, true);
        return data;
    }

    BadPackage Damaged() const {
        return BadPackage(FormatText(texts::kBadSheetStructureReason, {entry_.name}));
    }

    SheetStore& store_;
    const ZipEntry& entry_;
    Scanner scanner_{store_};
    XmlParser parser_;
    const uint64_t target_; // chunk size
    std::string pending_;
    size_t consumed_ = 0;       // bytes of pending_ already routed
    uint64_t pendingStart_ = 0; // offset in the part of pending_[0]
    enum { kHead, kRows, kTail } where_ = kHead;
    std::string tailPrefix_;
    std::string compressed_; // the part as stored, when deflated
    std::vector<BlockEnd> blockEnds_;
    std::string text_;       // rows of the chunk being gathered
    uint64_t textStart_ = 0; // their offset in the part
    Chunk current_;
};

std::unique_ptr<SheetStore> SheetStore::LoadForeign(const PackageReader& reader,
                                                    const ZipEntry& entry) {
    std::unique_ptr<SheetStore> store(new SheetStore);
    store->partName_ = entry.name;
    ForeignLoader loader(*store, entry);
    loader.Run(reader);
    store->generations_.assign(store->chunks_.size(), 0);
    for (auto& generation : store->generations_)
        generation = store->nextGeneration_++;

    if (loader.NeedsRefs()) {
        // Rows or cells without addresses get them, so that later edits cannot shift them.
        for (size_t i = store->chunks_.size(); i-- > 0;) {
            std::vector<Row> rows = store->Decode(i);
            store->RewriteChunk(i, std::move(rows));
        }
        store->CloseOpenChunk();
    }
    return store;
}

std::unique_ptr<SheetStore> SheetStore::LoadSegmented(const PackageReader& reader,
                                                      const ZipEntry& entry) {
    IndexReader index{entry.segmentIndex};
    if (index.data.empty() || static_cast<uint8_t>(index.data.front()) != kIndexVersion)
        return nullptr;
    index.data.remove_prefix(1);
    const uint64_t headSize = index.Var(), headCompressed = index.Var();
    const uint32_t headCrc = index.U32();
    const uint64_t tailSize = index.Var(), tailCompressed = index.Var();
    const uint32_t tailCrc = index.U32();
    const uint64_t count = index.Var();
    if (!index.ok || count > index.data.size() || entry.method != kZipDeflated ||
        headSize > kMaxHeadSize || tailSize > kMaxTailSize)
        return nullptr;

    std::unique_ptr<SheetStore> store(new SheetStore);
    store->partName_ = entry.name;
    uint64_t totalSize = headSize + tailSize;
    uint64_t totalCompressed = headCompressed + tailCompressed;
    std::vector<uint64_t> compressedSizes;
    int previousLast = 0;
    // Chunks this engine writes stay near the target size; a bigger one is not decoded whole.
    const uint64_t largestChunk = std::max<uint64_t>(
        64u << 20, 4 * std::max<uint64_t>(kMinChunkSize, entry.size / kMaxChunkCount));
    for (uint64_t i = 0; i < count; ++i) {
        Chunk chunk;
        const uint64_t compressed = index.Var();
        chunk.size = index.Var();
        chunk.crc = index.U32();
        chunk.firstRow = index.Index(kMaxRows);
        chunk.lastRow = chunk.firstRow + index.Index(kMaxRows);
        chunk.usedTop = index.Index(kMaxRows);
        chunk.usedBottom = chunk.usedTop + index.Index(kMaxRows);
        chunk.usedLeft = index.Index(kMaxColumns);
        chunk.usedRight = chunk.usedLeft + index.Index(kMaxColumns);
        if (!index.ok || chunk.firstRow <= previousLast || chunk.lastRow > kMaxRows ||
            chunk.usedBottom > kMaxRows || chunk.usedRight > kMaxColumns ||
            compressed > entry.compressedSize || chunk.size > entry.size ||
            chunk.size > largestChunk)
            return nullptr;
        previousLast = chunk.lastRow;
        totalSize += chunk.size;
        totalCompressed += compressed;
        compressedSizes.push_back(compressed);
        store->chunks_.push_back(std::move(chunk));
    }
    if (!index.data.empty() || totalSize != entry.size || totalCompressed != entry.compressedSize)
        return nullptr;
    uint32_t crc = headCrc;
    for (const auto& chunk : store->chunks_)
        crc = Crc32Combine(crc, chunk.crc, chunk.size);
    crc = Crc32Combine(crc, tailCrc, tailSize);
    if (crc != entry.crc)
        return nullptr;

    const std::string raw = reader.ReadRaw(entry);
    std::string_view rest(raw);
    std::string head, tail;
    if (!InflateExact(rest.substr(0, headCompressed), headSize, head) || Crc32(head) != headCrc)
        return nullptr;
    rest.remove_prefix(headCompressed);
    for (size_t i = 0; i < store->chunks_.size(); ++i) {
        store->chunks_[i].data.assign(rest.substr(0, compressedSizes[i]));
        rest.remove_prefix(compressedSizes[i]);
    }
    if (!InflateExact(rest, tailSize, tail) || Crc32(tail) != tailCrc)
        return nullptr;
    store->ReadSkeleton(head, tail);
    store->tailCompressed_.assign(rest);
    store->tailCrc_ = tailCrc;
    store->generations_.assign(store->chunks_.size(), 0);
    for (auto& generation : store->generations_)
        generation = store->nextGeneration_++;
    return store;
}

void SheetStore::ReadSkeleton(const std::string& head, const std::string& tail) {
    Scanner scanner(*this);
    XmlParser parser(scanner, partName_);
    scanner.Attach(&parser);
    parser.Feed(head, false);
    parser.Feed(tail, true);
    if (scanner.events.size() != 2 || scanner.events[0].kind != Scanner::Event::kHeadEnd ||
        scanner.events[0].selfClosing || scanner.events[0].offset != head.size() ||
        scanner.events[1].kind != Scanner::Event::kDataEnd ||
        scanner.events[1].offset != head.size())
        throw BadPackage(FormatText(texts::kBadSheetStructureReason, {partName_}));
    sheetDataStart_ = static_cast<size_t>(scanner.events[0].tagStart);
    head_ = head;
    tail_ = tail;
}

std::unique_ptr<SheetStore> SheetStore::CreateEmpty(const std::string& partName, bool selected) {
    std::unique_ptr<SheetStore> store(new SheetStore);
    store->partName_ = partName;
    const std::string head =
        std::string(
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<dimension ref=\"A1\"/><sheetViews><sheetView ") +
        (selected ? "tabSelected=\"1\" " : "") +
        "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
    const std::string tail = "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
                             "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/></worksheet>";
    store->ReadSkeleton(head, tail);
    store->Changed();
    return store;
}

} // namespace belvora::xlsx
