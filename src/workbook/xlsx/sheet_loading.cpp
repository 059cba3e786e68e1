// Loading a worksheet part: another program's, scanned and recompressed into chunks, or this
// engine's, described by its segment index.
#include "workbook/xlsx/chunk_parser.h"
#include "workbook/xlsx/inflate_ahead.h"
#include "workbook/xlsx/row_scanner.h"
#include "workbook/xlsx/segment_index.h"
#include "workbook/xlsx/sheet_scanner.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>

namespace belvora::xlsx {

std::unique_ptr<SheetStore> SheetStore::Load(const PackageReader& reader, const ZipEntry& entry) {
    if (!entry.segmentIndex.empty()) {
        try {
            if (auto store = LoadSegmented(reader, entry))
                return store;
        } catch (const PackageError&) {
            // The index does not describe this entry: read it like any other program's.
        }
    }
    return LoadForeign(reader, entry);
}

// Reads another program's sheet in one pass: the scan tells where the head ends and each row
// ends, and the bytes in between are routed to the head, to chunks of whole rows, or to the
// tail. Only the rows of the chunk being gathered and what is not yet routed are held in
// memory, with the compressed part.
//
// The head and the tail go through the XML parser. The rows go through the row scanner, at
// several times its speed, while a second thread inflates the part; whatever the row scanner
// leaves, the parser reads from the start of that row on.
//
// A chunk keeps the program's own compressed blocks where it can: deflate refers back at most
// 32 KB, so blocks that start 32 KB or more into a chunk decode from the chunk's own bytes.
// Only the bytes before the first such block and after the last one are compressed here.
namespace {

// Line breaks as the parser counts them: LF, CR LF and a CR alone. A counted run never ends
// between the CR and the LF of one break, as it ends before a '<'.
uint64_t CountLines(std::string_view text) {
    uint64_t lines = 0;
    for (const char *p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) !=
         nullptr;
         ++p)
        ++lines;
    for (const char *p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)))) !=
         nullptr;
         ++p)
        if (p + 1 == end || p[1] != '\n')
            ++lines;
    return lines;
}

} // namespace

class SheetStore::ForeignLoader {
public:
    ForeignLoader(SheetStore& store, const ZipEntry& entry)
        : store_(store), entry_(entry), parser_(std::make_unique<XmlParser>(scanner_, entry.name)),
          target_(std::max<uint64_t>(kKeptChunkSize, entry.size / kMaxChunkCount)) {
        scanner_.Attach(parser_.get());
        if (UseRowScanner())
            scanner_.HaltAtRows();
    }

    void Run(const PackageReader& reader) {
        if (entry_.method == kZipDeflated) {
            // The stored bytes are read as the inflating reaches them and given back once the
            // chunks that copy from them are made, so that they are never held whole beside
            // the chunks.
            stored_ = reader.StoredOnDemand(entry_);
            compressed_ = stored_->Bytes();
            InflateAhead inflater(compressed_, entry_.size, [stored = stored_.get()](uint64_t end) {
                return stored->Load(end);
            });
            for (std::string_view piece; !(piece = inflater.Next(blockEnds_)).empty();)
                Feed(piece);
            if (!inflater.Whole())
                throw PackageError(FormatText(texts::kDamagedDataReason, {entry_.name}));
        } else {
            reader.Stream(entry_, [&](std::string_view piece) { Feed(piece); });
        }
        if (rows_)
            ScanRows(true);
        parser_->Feed({}, true);
        Route();
        if (where_ != kTail)
            throw Damaged();
        Collect();
        const std::string_view tail = std::string_view(pending_).substr(consumed_);
        crc_ = Crc32(tail, crc_);
        if (crc_ != entry_.crc)
            throw PackageError(FormatText(texts::kDamagedDataReason, {entry_.name}));
        store_.tail_ = tailPrefix_ + std::string(tail);
    }

    bool NeedsRefs() const { return scanner_.needsRefs || (rows_ && rows_->NeedsRefs()); }

private:
    // Routed bytes are dropped from the front of the buffer once this many have gathered.
    static constexpr size_t kDropRoutedAt = 1u << 20;
    // How far back a deflate block may refer.
    static constexpr uint64_t kWindow = 32768;
    // Other programs' blocks run to a few hundred kilobytes, and about one of them per chunk is
    // compressed again: bigger chunks keep more of the stream.
    static constexpr uint64_t kKeptChunkSize = 4 * kMinChunkSize;
    // Far beyond any real row.
    static constexpr size_t kMaxScannedRow = 1u << 20;

    void Feed(std::string_view piece) {
        pending_.append(piece);
        if (rows_) {
            ScanRows(false);
        } else {
            parser_->Feed(piece, false);
            Route();
            if (parser_->Halted()) {
                rows_.emplace(store_.prefix_, scanner_.SheetDataName(), 0);
                scanFrom_ = scanner_.RowsOffset();
                ScanRows(false);
            }
        }
        Trim();
    }

    // Rows by the row scanner, from scanFrom_ on. When it reaches </sheetData> or meets what
    // it leaves to the parser, a new parse takes up the part from there.
    void ScanRows(bool last) {
        size_t stopped = 0;
        const auto stop = rows_->Scan(pending_, static_cast<size_t>(scanFrom_ - pendingStart_),
                                      pendingStart_, rowEnds_, stopped);
        // Routing a row may cut a chunk, which moves the buffer's start.
        scanFrom_ = pendingStart_ + stopped;
        for (const auto& row : rowEnds_)
            OnRowEnd(row.offset, row.row, row.usedLeft, row.usedRight);
        rowEnds_.clear();
        stopped = static_cast<size_t>(scanFrom_ - pendingStart_);
        // A row that does not end within kMaxScannedRow is left to the parser, which reads it
        // as it comes instead of from its start again with every piece.
        if (stop == RowScanner::Stop::kNeedMore && !last &&
            pending_.size() - stopped <= kMaxScannedRow)
            return;
        scanner_.ContinueRows(rows_->LastRow(), rows_->NeedsRefs());
        rows_.reset();
        parser_ = std::make_unique<XmlParser>(scanner_, entry_.name);
        scanner_.Attach(parser_.get());
        parser_->Continue(scanner_.OpenTags(), scanFrom_,
                          1 + droppedLines_ +
                              CountLines(std::string_view(pending_).substr(0, stopped)));
        parser_->Feed(std::string_view(pending_).substr(stopped), false);
        Route();
    }

    void Route() {
        for (const auto& event : scanner_.events) {
            switch (event.kind) {
            case Scanner::Event::kHeadEnd:
                OnHeadEnd(event);
                break;
            case Scanner::Event::kRowEnd:
                OnRowEnd(event.offset, event.row, event.usedLeft, event.usedRight);
                break;
            case Scanner::Event::kDataEnd:
                if (where_ != kRows)
                    throw Damaged();
                Cut();
                UpTo(event.offset); // blanks between the last row and </sheetData>
                where_ = kTail;
                break;
            }
        }
        scanner_.events.clear();
    }

    // Drops what is routed and no chunk needs, and bounds what is held.
    void Trim() {
        if (!gathering_ && consumed_ > kDropRoutedAt) {
            droppedLines_ += CountLines(std::string_view(pending_).substr(0, consumed_));
            pending_.erase(0, consumed_);
            pendingStart_ += consumed_;
            consumed_ = 0;
        }
        const size_t held = pending_.size() - consumed_;
        if ((where_ == kHead && held > kMaxHeadSize) || (where_ == kRows && held > kMaxRowSize) ||
            (where_ == kTail && held > kMaxTailSize))
            throw PackageError(FormatText(texts::kPartTooBigReason, {entry_.name}));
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
            // A chunk's rows gather in the buffer until it is cut: room for them once,
            // instead of growing to it step by step.
            pending_.reserve(std::min<uint64_t>(ChunkRoom(), entry_.size + 1));
        }
    }

    void OnRowEnd(uint64_t offset, int row, int usedLeft, int usedRight) {
        if (where_ != kRows)
            throw Damaged();
        const uint64_t start = pendingStart_ + consumed_;
        UpTo(offset, true);
        if (!gathering_) {
            gathering_ = true;
            current_ = Chunk{};
            current_.verified = true;
            textStart_ = start;
        }
        textEnd_ = offset;
        if (current_.firstRow == 0)
            current_.firstRow = row;
        current_.lastRow = row;
        if (usedLeft != 0)
            Widen(current_.usedTop, current_.usedBottom, current_.usedLeft, current_.usedRight, row,
                  usedLeft, usedRight);
        // The last rows get a small chunk of their own: finding the last row reads them.
        const bool lastRowsNext = !lastRowsCut_ && offset + kLastChunkSize >= entry_.size &&
                                  textEnd_ - textStart_ >= kLastChunkSize;
        if (textEnd_ - textStart_ >= target_ || lastRowsNext) {
            lastRowsCut_ = lastRowsCut_ || lastRowsNext;
            Cut();
        }
    }

    // The bytes from the last routed one up to `offset` of the part. The part's CRC runs over
    // them, but for rows, which count with their chunk's.
    std::string_view UpTo(uint64_t offset, bool rows = false) {
        if (offset < pendingStart_ + consumed_)
            throw Damaged();
        const size_t length = static_cast<size_t>(offset - pendingStart_) - consumed_;
        std::string_view bytes(pending_.data() + consumed_, length);
        consumed_ += length;
        if (!rows)
            crc_ = Crc32(bytes, crc_);
        return bytes;
    }

    // Ends the chunk being gathered. It is compressed on another thread while the rows go on,
    // from copies of the few bytes that are compressed again; its other bytes are copied as
    // the program compressed them.
    void Cut() {
        if (!gathering_)
            return;
        gathering_ = false;
        const size_t from = static_cast<size_t>(textStart_ - pendingStart_);
        const size_t to = static_cast<size_t>(textEnd_ - pendingStart_);
        const std::string_view text = std::string_view(pending_).substr(from, to - from);
        Chunk chunk = current_;
        chunk.size = text.size();
        chunk.crc = Crc32(text);
        crc_ = Crc32Combine(crc_, chunk.crc, chunk.size);
        const std::optional<Kept> kept = KeptRun(textStart_, textEnd_);
        std::string before, after;
        if (kept) {
            before.assign(text.substr(0, static_cast<size_t>(kept->from - textStart_)));
            after.assign(text.substr(static_cast<size_t>(kept->to - textStart_)));
        } else {
            before.assign(text);
        }
        Collect();
        if (kept)
            compressingKeptEnd_ = kept->toBit / 8;
        compressing_ = std::async(std::launch::async,
                                  [this, chunk = std::move(chunk), before = std::move(before),
                                   after = std::move(after), kept]() mutable {
                                      chunk.data = CompressRows(before, after, kept);
                                      // The sheet holds every chunk until it closes: no room left
                                      // over from compressing.
                                      chunk.data.shrink_to_fit();
                                      return std::move(chunk);
                                  });
        droppedLines_ += CountLines(std::string_view(pending_).substr(0, to));
        pending_.erase(0, to);
        consumed_ -= to;
        pendingStart_ = textEnd_;
    }

    // Waits for the chunk being compressed and keeps it.
    void Collect() {
        if (!compressing_.valid())
            return;
        Chunk chunk = compressing_.get();
        if (chunk.firstRow != 0)
            store_.chunks_.push_back(std::move(chunk));
        // Later chunks keep only blocks after this one's.
        if (stored_)
            stored_->Release(compressingKeptEnd_);
    }

    // The other program's blocks a chunk of the part's bytes [begin, end) keeps: from bit
    // `fromBit` (at byte `from` of the part) to bit `toBit` (at byte `to`).
    struct Kept {
        uint64_t from = 0, to = 0;
        uint64_t fromBit = 0, toBit = 0;
    };
    std::optional<Kept> KeptRun(uint64_t begin, uint64_t end) const {
        const auto byOffset = [](const BlockEnd& a, uint64_t b) {
            return a.offset < b;
        };
        auto first =
            std::lower_bound(blockEnds_.begin(), blockEnds_.end(), begin + kWindow, byOffset);
        auto last = std::lower_bound(blockEnds_.begin(), blockEnds_.end(), end + 1, byOffset);
        if (first == blockEnds_.end() || last == blockEnds_.begin() || --last <= first)
            return std::nullopt;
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
            return std::nullopt;
        return Kept{first->offset, last->offset, first->bit, last->bit};
    }

    // A chunk's rows as compressed data that decodes on its own: the bytes before and after
    // the kept blocks compressed here, the blocks copied; all of `before` when none are kept.
    std::string CompressRows(std::string_view before, std::string_view after,
                             const std::optional<Kept>& kept) const {
        if (!kept)
            return DeflateSegment(before, false);
        std::string data;
        Deflater head(Deflater::kFastLevel);
        head.Add(before, data);
        head.Flush(data, true);
        const BitRemainder remainder = AppendBits(compressed_, kept->fromBit, kept->toBit, data);
        Deflater tail(Deflater::kFastLevel);
        tail.Prime(remainder.bits, remainder.value);
        tail.Add(after, data);
        tail.Flush(data, true);
        return data;
    }

    size_t ChunkRoom() const { return static_cast<size_t>(target_) + (1u << 20); }

    PackageError Damaged() const {
        return PackageError(FormatText(texts::kBadSheetStructureReason, {entry_.name}));
    }

    SheetStore& store_;
    const ZipEntry& entry_;
    Scanner scanner_{store_};
    std::unique_ptr<XmlParser> parser_;
    std::optional<RowScanner> rows_; // while the row scanner reads the rows
    uint64_t scanFrom_ = 0;          // where it goes on
    std::vector<RowScanner::RowEnd> rowEnds_;
    const uint64_t target_; // chunk size
    std::string pending_;
    size_t consumed_ = 0;       // bytes of pending_ already routed
    uint64_t pendingStart_ = 0; // offset in the part of pending_[0]
    uint64_t droppedLines_ = 0; // line breaks before it, for the parser's messages
    uint32_t crc_ = 0;          // of the part's bytes routed so far
    enum { kHead, kRows, kTail } where_ = kHead;
    std::string tailPrefix_;
    std::unique_ptr<StoredBytesOnDemand> stored_; // the part as stored, when deflated
    std::string_view compressed_;                 // its bytes
    uint64_t compressingKeptEnd_ = 0; // the end of the kept blocks of the chunks compressed
    std::vector<BlockEnd> blockEnds_;
    bool gathering_ = false; // rows of a chunk are being gathered in pending_
    bool lastRowsCut_ = false;
    uint64_t textStart_ = 0; // their offsets in the part
    uint64_t textEnd_ = 0;
    Chunk current_;
    // Last, so that it is waited for before anything it uses goes.
    std::future<Chunk> compressing_;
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

    // Only the head and the tail are read now: a chunk's bytes stay in the file until the chunk
    // is read or changed, and a save copies the others from the file.
    std::string headData, tailData;
    const uint64_t tailOffset = entry.compressedSize - tailCompressed;
    reader.StreamRawRange(entry, 0, headCompressed,
                          [&](std::string_view piece) { headData.append(piece); });
    reader.StreamRawRange(entry, tailOffset, tailCompressed,
                          [&](std::string_view piece) { tailData.append(piece); });
    std::string head, tail;
    if (!InflateExact(headData, headSize, head) || Crc32(head) != headCrc)
        return nullptr;
    uint64_t offset = headCompressed;
    for (size_t i = 0; i < store->chunks_.size(); ++i) {
        Chunk& chunk = store->chunks_[i];
        chunk.inSource = true;
        chunk.sourceOffset = offset;
        chunk.sourceLength = compressedSizes[i];
        offset += compressedSizes[i];
    }
    if (!InflateExact(tailData, tailSize, tail) || Crc32(tail) != tailCrc)
        return nullptr;
    store->source_ = &reader;
    store->sourceEntry_ = &entry;
    store->ReadSkeleton(head, tail);
    store->tailCompressed_ = std::move(tailData);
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
        throw PackageError(FormatText(texts::kBadSheetStructureReason, {partName_}));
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
