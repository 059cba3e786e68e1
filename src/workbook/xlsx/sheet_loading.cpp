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
// ends, and the bytes in between are routed to the head, to chunks of whole rows compressed as
// they come, or to the tail. Only the part not yet routed is held in memory.
class SheetStore::ForeignLoader {
public:
    ForeignLoader(SheetStore& store, const ZipEntry& entry)
        : store_(store), entry_(entry), parser_(scanner_, entry.name),
          target_(std::max<uint64_t>(kMinChunkSize, entry.size / kMaxChunkCount)) {
        scanner_.Attach(&parser_);
    }

    void Run(const PackageReader& reader) {
        reader.Stream(entry_, [&](std::string_view piece) {
            pending_.append(piece);
            parser_.Feed(piece, false);
            Route();
        });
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
        Add(UpTo(event.offset));
        if (current_.firstRow == 0)
            current_.firstRow = event.row;
        current_.lastRow = event.row;
        if (event.usedLeft != 0)
            Widen(current_.usedTop, current_.usedBottom, current_.usedLeft, current_.usedRight,
                  event.row, event.usedLeft, event.usedRight);
        if (current_.size >= target_)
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

    void Add(std::string_view bytes) {
        if (!deflater_) {
            deflater_ = std::make_unique<Deflater>();
            current_ = Chunk{};
            current_.verified = true;
        }
        deflater_->Add(bytes, current_.data);
        current_.size += bytes.size();
        current_.crc = Crc32(bytes, current_.crc);
    }

    // Ends the chunk being compressed.
    void Cut() {
        if (!deflater_)
            return;
        deflater_->Flush(current_.data, true);
        deflater_.reset();
        if (current_.firstRow != 0)
            store_.chunks_.push_back(std::move(current_));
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
    std::unique_ptr<Deflater> deflater_;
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
