// The worksheet store: the decoded-chunk cache, the overlay of changed rows, compression into
// chunks, the column records, and the sheet written as one zip entry.
#include "workbook/xlsx/sheet_store.h"

#include "support/format_text.h"
#include "support/text_edits.h"
#include "workbook/xlsx/chunk_parser.h"
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace belvora::xlsx {

// Keeps a sheet's rows as separately compressed chunks and puts changed rows in an overlay in
// front of them, so that a small edit need not unpack the whole sheet. Reads ask the overlay
// first, then decode the one chunk whose row span fits and keep it in a one-entry cache. Edits
// copy a row into the overlay; a commit merges the overlay into the chunks it falls in and appends
// the rows past the last one. Chunks and generations run in parallel and change together, since a
// cached decode is valid only for its index and generation. Saving commits first, then joins head,
// chunks and tail into one deflate stream.
SheetStore::~SheetStore() = default;

std::string SheetStore::StoredBytes(const Chunk& chunk, uint64_t length) const {
    std::string stored;
    stored.reserve(static_cast<size_t>(length));
    source_->StreamRawRange(*sourceEntry_, chunk.sourceOffset, length,
                            [&](std::string_view piece) { stored.append(piece); });
    return stored;
}

// Once loaded, the chunk counts as held in memory: its size is then taken from the bytes here, and
// a save writes them instead of copying from the file.
const std::string& SheetStore::Data(size_t index) {
    Chunk& chunk = chunks_[index];
    if (chunk.inSource) {
        chunk.data = StoredBytes(chunk, chunk.sourceLength);
        chunk.inSource = false;
    }
    return chunk.data;
}

// The returned rows belong to the cache, so a decode of another chunk or a rewrite makes the
// reference, and pointers into it, invalid. Copy whatever must outlive that.
const std::vector<Row>& SheetStore::Decode(size_t index, int onlyRow) {
    if (cache_ && cache_->chunk == index && cache_->generation == generations_[index]) {
        // Rows decoded in full answer any request, while rows decoded for one number answer only
        // that number. After row 5 alone was read, a request for row 6 falls through and decodes
        // the whole chunk.
        if (cache_->onlyRow == 0 || cache_->onlyRow == onlyRow)
            return cache_->rows;
        onlyRow = 0;
    }
    Data(index);
    Chunk& chunk = chunks_[index];
    std::string text;
    // Length and checksum are both compared before any parsing, so damaged bytes raise an error
    // here and never become rows.
    if (!InflateExact(chunk.data, chunk.size, text) || Crc32(text) != chunk.crc)
        throw PackageError(FormatText(texts::kDamagedDataReason, {partName_}));
    auto decoded = std::make_unique<Decoded>();
    decoded->chunk = index;
    decoded->generation = generations_[index];
    decoded->onlyRow = onlyRow;
    // Row numbering starts from the row before the chunk, because a chunk is parsed without the
    // rows that precede it in the sheet.
    ChunkParser handler(text, prefix_, chunk.firstRow - 1, decoded->rows, onlyRow);
    XmlParser parser(handler, partName_);
    handler.Attach(&parser);
    // A chunk is a bare run of row elements, and XML needs a single root, so a made-up element is
    // fed around the text.
    parser.Feed("<w>", false);
    parser.Feed(text, false);
    parser.Feed("</w>", true);
    // The row span recorded for the chunk steers every lookup, so it is compared with the parsed
    // rows on the first decode; later decodes skip this.
    if (!chunk.verified) {
        if (handler.FirstRow() != chunk.firstRow || handler.LastRow() != chunk.lastRow)
            throw PackageError(FormatText(texts::kDamagedDataReason, {partName_}));
        chunk.verified = true;
    }
    // The cache is replaced only after every check has passed, so a failed decode leaves the
    // earlier entry in place.
    cache_ = std::move(decoded);
    return cache_->rows;
}

// Gives npos when the row lies past the last chunk or there are no chunks, which means the row has
// to be appended. With chunks for rows 1-100 and 201-300, row 150 first finds the second chunk and
// steps back to the first, while row 350 gives npos. A row before the first chunk gets index 0, so
// a result does not mean that the chunk holds the row.
size_t SheetStore::ChunkFor(int row) const {
    if (chunks_.empty() || row > chunks_.back().lastRow)
        return std::string::npos;
    auto it = std::lower_bound(chunks_.begin(), chunks_.end(), row,
                               [](const Chunk& c, int r) { return c.lastRow < r; });
    size_t index = static_cast<size_t>(it - chunks_.begin());
    if (row < chunks_[index].firstRow && index > 0)
        --index; // a row in the gap between two chunks joins the earlier one
    return index;
}

// The overlay is asked first because its copy of a row supersedes the one in a chunk. The pointer
// is short-lived: a commit ends it for an overlay row, and the next decode can end it for a stored
// one.
const Row* SheetStore::FindRow(int row) {
    if (auto it = overlay_.find(row); it != overlay_.end())
        return &it->second;
    const size_t index = ChunkFor(row);
    // ChunkFor also answers for rows in gaps and before the first chunk; those are turned away
    // here without a decode.
    if (index == std::string::npos || row < chunks_[index].firstRow || row > chunks_[index].lastRow)
        return nullptr;
    const auto& rows = Decode(index, row);
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [](const Row& r, int n) { return r.number < n; });
    return it != rows.end() && it->number == row ? &*it : nullptr;
}

const Cell* SheetStore::FindCell(int row, int column) {
    const Row* r = FindRow(row);
    return r == nullptr ? nullptr : r->Find(column);
}

// Works from the bounds recorded per chunk, so nothing is decoded. Cells with only a style count
// too, and a sheet with no counting cell yields the single cell in row 1, column 1.
CellRect SheetStore::UsedRange() const {
    int top = 0, bottom = 0, left = 0, right = 0;
    for (const auto& chunk : chunks_)
        if (chunk.usedTop != 0) {
            // Both the top and the bottom row are fed in, since each call widens the range by one
            // row only.
            Widen(top, bottom, left, right, chunk.usedTop, chunk.usedLeft, chunk.usedRight);
            Widen(top, bottom, left, right, chunk.usedBottom, chunk.usedLeft, chunk.usedRight);
        }
    for (const auto& [number, row] : overlay_)
        for (const auto& cell : row.cells)
            if (cell.Counts())
                Widen(top, bottom, left, right, number, cell.column, cell.column);
    if (top == 0)
        return CellRect::Cell(1, 1);
    return {top, left, bottom, right};
}

namespace {

// The chunk parser's rule for which cells hold a value (see ChunkParser::Finish), read from the
// cell's type and the text of its value element.
bool HoldsValue(std::string_view type, std::string_view value) {
    double number = 0;
    // A shared string cell holds an index, so its text has to be a number that is not negative:
    // "12" counts, "-1" does not.
    if (type == "s")
        return ParseDouble(value, number) && number >= 0;
    // For these types the type alone decides, so an empty text still counts as a value.
    if (type == "inlineStr" || type == "str" || type == "d" || type == "b" || type == "e")
        return true;
    return ParseDouble(value, number);
}

// Narrower than Cell::Counts(): a cell that has only a style is not filled.
bool Filled(const Cell& cell) {
    return cell.kind != ValueKind::kNone || cell.formula;
}

// Looks through a chunk's rows, as the chunk parser reads them, for a cell that holds a value
// or a formula, and halts the parse at the first one; nothing is built on the way. Rows that
// the overlay replaces are passed over.
class FilledCellFinder : public XmlHandler {
public:
    FilledCellFinder(const std::string& prefix, int rowBefore, const std::map<int, Row>& replaced)
        : prefix_(prefix), lastRow_(rowBefore), replaced_(replaced) {}
    void Attach(XmlParser* parser) { parser_ = parser; }
    bool Found() const { return found_; }

    void OnStart(std::string_view name, const char** attributes) override {
        // Depth 1 is the wrapper element fed by the caller, 2 a row, 3 a row's child and 4 a child
        // of a cell. Depth is raised before the tests here and lowered after those in OnEnd, so
        // both see the same number for one element.
        ++depth_;
        if (depth_ == 2) {
            int number = 0;
            if (ResolveRowRef(FindAttribute(attributes, "r"), lastRow_, number) != RefStatus::kOk)
                throw PackageError(FormatText(texts::kDamagedDataReason, {parser_->PartName()}));
            lastRow_ = number;
            // Numbers are followed through replaced rows as well, because the next row's reference
            // is resolved against the last one.
            rowReplaced_ = replaced_.count(number) != 0;
            return;
        }
        const std::string_view local = WithoutPrefix(name, prefix_);
        if (depth_ == 3) {
            // Cells of a replaced row are never entered, so an old value that the overlay has
            // removed cannot be found.
            inCell_ = local == "c" && !rowReplaced_;
            if (inCell_) {
                const char* type = FindAttribute(attributes, "t");
                type_ = type != nullptr ? type : "";
                value_.clear();
                formula_ = false;
            }
        } else if (depth_ == 4 && inCell_) {
            inValue_ = local == "v";
            formula_ = formula_ || local == "f";
        }
    }

    void OnEnd(std::string_view) override {
        if (depth_ == 4) {
            inValue_ = false;
        } else if (depth_ == 3 && inCell_) {
            inCell_ = false;
            // The decision waits for the end of the cell, when its type, the full value text and
            // any formula are known.
            if (formula_ || HoldsValue(type_, value_)) {
                found_ = true;
                parser_->Halt();
            }
        }
        --depth_;
    }

    void OnText(std::string_view text) override {
        // The value is gathered by appending, since the inflated data arrives in pieces and a
        // piece may end in the middle of a number.
        if (inValue_)
            value_.append(text);
    }

private:
    // The prefix and the replaced rows are held by reference, so the finder must not outlive the
    // store it looks through.
    const std::string& prefix_;
    XmlParser* parser_ = nullptr;
    int lastRow_;
    const std::map<int, Row>& replaced_;
    int depth_ = 0;
    bool rowReplaced_ = false, inCell_ = false, inValue_ = false, formula_ = false;
    bool found_ = false;
    std::string type_, value_;
};

} // namespace

bool SheetStore::ChunkHasFilledCell(size_t index) {
    // Only a full decode can stand in for the chunk; with a single row cached, a filled cell in
    // another row would be missed.
    if (cache_ && cache_->chunk == index && cache_->generation == generations_[index] &&
        cache_->onlyRow == 0) {
        for (const Row& row : cache_->rows)
            if (overlay_.count(row.number) == 0 &&
                std::any_of(row.cells.begin(), row.cells.end(), Filled))
                return true;
        return false;
    }
    const Chunk& chunk = chunks_[index];
    if (!chunk.inSource)
        return FindFilledCell(index, chunk.data, true);
    // The chunk stays in the file, so that a save still copies it from there. A filled cell
    // nearly always stands in the first rows: the opening bytes are read first, and the whole
    // chunk only when they hold none.
    constexpr uint64_t kOpeningBytes = 16 * 1024;
    // A chunk of 40,000 compressed bytes is tried with its first 16,384 and then, if those show
    // nothing, read again in full. One of 10,000 bytes is read whole at once. A false answer from
    // the opening part therefore settles nothing.
    if (chunk.sourceLength > kOpeningBytes &&
        FindFilledCell(index, StoredBytes(chunk, kOpeningBytes), false))
        return true;
    return FindFilledCell(index, StoredBytes(chunk, chunk.sourceLength), true);
}

bool SheetStore::FindFilledCell(size_t index, std::string_view compressed, bool whole) {
    const Chunk& chunk = chunks_[index];
    FilledCellFinder finder(prefix_, chunk.firstRow - 1, overlay_);
    XmlParser parser(finder, partName_);
    finder.Attach(&parser);
    parser.Feed("<w>", false);
    // Cut short, the data inflates as far as it goes and then counts as damaged; only a parse
    // that halted at a filled cell answers from it.
    const bool complete = InflatePieces(compressed, chunk.size, [&](std::string_view piece) {
        // Once the parser has halted, the callback returns false and no more of the chunk is
        // inflated.
        parser.Feed(piece, false);
        return !parser.Halted();
    });
    if (!whole)
        return complete && finder.Found();
    if (!complete)
        throw PackageError(FormatText(texts::kDamagedDataReason, {partName_}));
    // The closing tag is fed only when the parse ran to the end of the rows; a halted parse
    // already has its answer.
    if (!finder.Found())
        parser.Feed("</w>", true);
    return finder.Found();
}

bool SheetStore::AnyFilledCell() {
    for (const auto& [number, row] : overlay_)
        if (std::any_of(row.cells.begin(), row.cells.end(), Filled))
            return true;
    // A chunk with no used rows has no counting cell and so no filled one. The reverse does not
    // hold, because styled blank cells count, so the remaining chunks have to be looked into.
    for (size_t index = 0; index < chunks_.size(); ++index)
        if (chunks_[index].usedTop != 0 && ChunkHasFilledCell(index))
            return true;
    return false;
}

// Copies the stored row into the overlay on first touch and returns that same copy afterwards. The
// reference stays good while other rows are touched, as map entries do not move, but it ends with
// the next commit, including one made by CommitIfLarge().
Row& SheetStore::TouchRow(int row) {
    Changed();
    auto it = overlay_.find(row);
    if (it != overlay_.end())
        return it->second;
    Row fresh;
    if (const Row* stored = FindRow(row))
        fresh = *stored;
    fresh.number = row;
    // The text as read no longer stands for the row once it may change, so it is dropped and the
    // row is written from its cells.
    fresh.raw.clear();
    fresh.rawUsable = false;
    overlayCells_ += fresh.cells.size();
    return overlay_.emplace(row, std::move(fresh)).first->second;
}

// Cells are kept sorted by column, and a new one is inserted in its place. That insertion can move
// the row's other cells, so a reference from an earlier call on the same row may no longer hold.
Cell& SheetStore::TouchCell(int row, int column) {
    Row& r = TouchRow(row);
    auto it = std::lower_bound(r.cells.begin(), r.cells.end(), column,
                               [](const Cell& c, int col) { return c.column < col; });
    if (it == r.cells.end() || it->column != column) {
        Cell cell;
        cell.column = column;
        cell.style = DefaultStyle(r, column);
        cell.touched = true;
        it = r.cells.insert(it, std::move(cell));
        ++overlayCells_;
    }
    it->touched = true;
    return *it;
}

int SheetStore::DefaultStyle(const Row& row, int column) const {
    // A row style of 0 still takes precedence over the column's; only -1, a row without a style,
    // falls back to the column.
    return row.style >= 0 ? row.style : ColumnStyle(column);
}

void SheetStore::ForEachCellInColumns(int first, int last,
                                      const std::function<void(Cell&)>& change) {
    Changed();
    for (auto& [number, row] : overlay_)
        for (auto& cell : row.cells)
            if (cell.column >= first && cell.column <= last) {
                cell.touched = true;
                change(cell);
            }
    // Chunks are visited from the last to the first because a rewrite may remove or split one,
    // which shifts only the indexes after it, all visited by then.
    for (size_t i = chunks_.size(); i-- > 0;) {
        const Chunk& chunk = chunks_[i];
        if (chunk.usedTop == 0 || chunk.usedRight < first || chunk.usedLeft > last)
            continue;
        // The rows are copied, not referenced: they are altered here, and the rewrite drops the
        // cache they come from.
        std::vector<Row> rows = Decode(i);
        bool any = false;
        for (auto& row : rows) {
            // The overlay's copy of this row was already changed above, and the stored one is
            // replaced at the next commit.
            if (overlay_.count(row.number))
                continue;
            for (auto& cell : row.cells)
                if (cell.column >= first && cell.column <= last) {
                    cell.touched = true;
                    change(cell);
                    row.rawUsable = false;
                    any = true;
                }
        }
        if (any)
            RewriteChunk(i, std::move(rows));
    }
}

void SheetStore::CommitIfLarge() {
    if (overlayCells_ > kOverlayCellLimit)
        Commit();
}

// Moves the overlay's rows into the chunks. The map gives them in ascending order, so each list is
// sorted, as the merge and the append below need.
void SheetStore::Commit() {
    if (overlay_.empty())
        return;
    Changed();
    std::map<size_t, std::vector<Row>> perChunk;
    std::vector<Row> append;
    for (auto& [number, row] : overlay_) {
        const size_t index = ChunkFor(number);
        if (index == std::string::npos)
            append.push_back(std::move(row));
        else
            perChunk[index].push_back(std::move(row));
    }
    overlay_.clear();
    overlayCells_ = 0;
    // Later chunks first: a chunk that ends up empty is removed without shifting the others.
    for (auto it = perChunk.rbegin(); it != perChunk.rend(); ++it) {
        const std::vector<Row>& stored = Decode(it->first);
        std::vector<Row> merged;
        merged.reserve(stored.size() + it->second.size());
        auto changed = it->second.begin();
        // Merges two sorted lists, with a changed row replacing the stored one of the same number.
        // Stored rows 3, 5, 9 and changed rows 5, 7 give 3, the changed 5, 7 and 9. Stored rows
        // are copied because they still belong to the cache.
        for (const Row& row : stored) {
            while (changed != it->second.end() && changed->number < row.number)
                merged.push_back(std::move(*changed++));
            if (changed != it->second.end() && changed->number == row.number)
                merged.push_back(std::move(*changed++));
            else
                merged.push_back(row);
        }
        while (changed != it->second.end())
            merged.push_back(std::move(*changed++));
        RewriteChunk(it->first, std::move(merged));
    }
    // Appending comes last, when the final chunk has its new content and possibly an open
    // compressor for these rows to continue.
    AppendRows(append);
}

// The target grows with the sheet's uncompressed size, which keeps the number of chunks in check,
// and never drops below the minimum.
size_t SheetStore::TargetChunkSize() const {
    uint64_t total = 0;
    for (const auto& chunk : chunks_)
        total += chunk.size;
    return static_cast<size_t>(std::max<uint64_t>(kMinChunkSize, total / kMaxChunkCount));
}

void SheetStore::CloseOpenChunk() {
    if (openChunk_ && !chunks_.empty()) {
        // The last flush left the data byte-aligned; only the compressor's state goes.
        openChunk_.reset();
    }
}

// Compresses rows into new chunks without touching the stored ones. With keepOpen, a last chunk
// still under the target leaves its compressor in openChunk_, so that appended rows can go on in
// it.
std::vector<Chunk> SheetStore::EncodeRows(const std::vector<Row>& rows, bool keepOpen) {
    // Rows that grew past the chunk size go on in further chunks, so that no chunk becomes
    // too big to decode on its own.
    const size_t target = TargetChunkSize();
    std::vector<Chunk> result;
    std::unique_ptr<Deflater> deflater;
    std::string text;
    // Hands the buffered text to the compressor and adds it to the chunk's size and running
    // checksum. It needs a started chunk and compressor.
    auto drain = [&]() {
        Chunk& chunk = result.back();
        deflater->Add(text, chunk.data);
        chunk.size += text.size();
        chunk.crc = Crc32(text, chunk.crc);
        text.clear();
    };
    for (const Row& row : rows) {
        // The size is tested between rows, so a row is never split and a chunk may pass the target
        // by its last rows. With a target of 1,000,000, a chunk with 900,000 bytes drained and
        // 150,000 buffered is closed before the next row.
        if (deflater && result.back().size + text.size() >= target) {
            drain();
            deflater->Flush(result.back().data, true);
            deflater.reset();
        }
        const size_t before = text.size();
        AppendRowXml(text, row, prefix_);
        // A row that yields no XML leaves no trace and starts no chunk. If this holds for all
        // rows, the result is empty and RewriteChunk() simply removes the old chunk.
        if (text.size() == before)
            continue;
        if (!deflater) {
            deflater = std::make_unique<Deflater>();
            result.emplace_back();
            result.back().verified = true;
        }
        Chunk& chunk = result.back();
        if (chunk.firstRow == 0)
            chunk.firstRow = row.number;
        chunk.lastRow = row.number;
        for (const Cell& cell : row.cells)
            if (cell.Counts())
                Widen(chunk.usedTop, chunk.usedBottom, chunk.usedLeft, chunk.usedRight, row.number,
                      cell.column, cell.column);
        // Draining at 256 KiB keeps the buffer small even when the target is large.
        if (text.size() > (256u << 10))
            drain();
    }
    if (!deflater)
        return result;
    drain();
    const bool open = keepOpen && result.back().size < target;
    deflater->Flush(result.back().data, !open);
    if (open)
        openChunk_ = std::move(deflater);
    return result;
}

void SheetStore::RewriteChunk(size_t index, std::vector<Row> rows) {
    const bool last = index + 1 == chunks_.size();
    // The open compressor's state belongs to the bytes about to be replaced, so it goes before
    // EncodeRows() may set a new one.
    if (last)
        openChunk_.reset();
    std::vector<Chunk> fresh = EncodeRows(rows, last);
    const auto at = static_cast<std::ptrdiff_t>(index);
    chunks_.erase(chunks_.begin() + at);
    generations_.erase(generations_.begin() + at);
    for (size_t i = 0; i < fresh.size(); ++i) {
        chunks_.insert(chunks_.begin() + at + static_cast<std::ptrdiff_t>(i), std::move(fresh[i]));
        // Fresh generation numbers mark the new chunks as different from whatever was decoded at
        // the same index before.
        generations_.insert(generations_.begin() + at + static_cast<std::ptrdiff_t>(i),
                            nextGeneration_++);
    }
    cache_.reset();
}

// Adds rows behind the last chunk. They must be in ascending order and lie past its last row,
// because nothing is merged or sorted here.
void SheetStore::AppendRows(std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
        text.clear();
        AppendRowXml(text, row, prefix_);
        if (text.empty())
            continue;
        if (!openChunk_) {
            if (!chunks_.empty() && chunks_.back().size < kLastChunkSize) {
                // A small last chunk (that of the rows last appended) goes on: its bytes end on
                // a byte boundary without a final block, so a new compressor's blocks follow
                // them in one stream, and nothing of it is decoded or compressed again. A chunk
                // read from the file is checked first, as it would be when decoded.
                if (!chunks_.back().verified)
                    Decode(chunks_.size() - 1);
                // The bytes must be in memory before any are added: a chunk still marked as in the
                // file would be copied from there on a save, without the new rows.
                Data(chunks_.size() - 1);
                openChunk_ = std::make_unique<Deflater>();
            } else {
                chunks_.emplace_back();
                chunks_.back().verified = true;
                generations_.push_back(nextGeneration_++);
                openChunk_ = std::make_unique<Deflater>();
            }
        }
        Chunk& back = chunks_.back();
        openChunk_->Add(text, back.data);
        back.size += text.size();
        back.crc = Crc32(text, back.crc);
        if (back.firstRow == 0)
            back.firstRow = row.number;
        back.lastRow = row.number;
        for (const Cell& cell : row.cells)
            if (cell.Counts())
                Widen(back.usedTop, back.usedBottom, back.usedLeft, back.usedRight, row.number,
                      cell.column, cell.column);
        // The chunk keeps its index while its content grows, so a new generation is what makes a
        // cached decode of it stale.
        generations_.back() = nextGeneration_++;
        if (back.size >= TargetChunkSize()) {
            openChunk_->Flush(back.data, true);
            openChunk_.reset();
        }
    }
    // This flush brings out all the pending bytes, so the chunk can be decoded or saved now, while
    // the compressor stays open for the next append.
    if (openChunk_)
        openChunk_->Flush(chunks_.back().data, false);
}

// The first record covering the column decides. No record, no style attribute or a negative number
// all give style 0.
int SheetStore::ColumnStyle(int column) const {
    for (const auto& range : columns_)
        if (column >= range.min && column <= range.max) {
            for (const auto& [key, value] : range.attributes)
                if (key == "style") {
                    int style = 0;
                    ParseInt(value, style);
                    return std::max(style, 0);
                }
            return 0;
        }
    return 0;
}

// An empty result means either no record for the column or a record without a readable width. The
// hidden flag is reset first, so it is set in every case.
std::optional<double> SheetStore::ColumnWidthAttribute(int column, bool& hidden) const {
    hidden = false;
    for (const auto& range : columns_)
        if (column >= range.min && column <= range.max) {
            std::optional<double> width;
            for (const auto& [key, value] : range.attributes) {
                double number = 0;
                if (key == "width" && ParseDouble(value, number))
                    width = number;
                else if (key == "hidden")
                    hidden = value == "1" || value == "true";
            }
            return width;
        }
    return std::nullopt;
}

double SheetStore::DefaultWidthAttribute() const {
    if (defaultColWidth_)
        return *defaultColWidth_;
    // Excel's default: base width in digits plus padding, rounded up to 8 pixels.
    const double pixels = std::ceil((baseColWidth_ * 7 + 5) / 8) * 8;
    // For a base width of 8, 8 * 7 + 5 = 61 pixels round up to 64; 64 / 7 * 256 is about 2340.57,
    // cut to 2340, and 2340 / 256 gives 9.140625.
    return std::trunc(pixels / 7 * 256) / 256;
}

// Splits the records at the borders of [first, last], fills uncovered columns with default
// records, and calls the change on the pieces inside. With records 1-3 and 6-8, changing 2-6 gives
// 1, 2-3, 4-5 (new), 6 and 7-8, and the change sees 2-3, 4-5 and 6.
void SheetStore::ChangeColumns(int first, int last,
                               const std::function<void(ColumnRange&)>& change) {
    Changed();
    std::vector<ColumnRange> result;
    auto defaultRange = [&](int min, int max) {
        ColumnRange range;
        range.min = min;
        range.max = max;
        range.attributes.emplace_back("width", NumberToXml(DefaultWidthAttribute()));
        return range;
    };
    int next = first; // first column of [first, last] not yet covered
    for (const auto& range : columns_) {
        if (range.max < first || range.min > last) {
            // The first record past the range shows that no later one covers the rest of it, so
            // the open remainder is filled here, before that record.
            if (range.min > last && next <= last) {
                result.push_back(defaultRange(next, last));
                next = last + 1;
            }
            result.push_back(range);
            continue;
        }
        if (range.min < first) {
            ColumnRange before = range;
            before.max = first - 1;
            result.push_back(std::move(before));
        }
        const int from = std::max(range.min, first);
        // The columns between the last covered one and this record have none of their own; the
        // fill relies on the records being in ascending order.
        if (from > next)
            result.push_back(defaultRange(next, from - 1));
        ColumnRange inside = range;
        inside.min = from;
        inside.max = std::min(range.max, last);
        next = inside.max + 1;
        result.push_back(std::move(inside));
        if (range.max > last) {
            ColumnRange after = range;
            after.min = last + 1;
            result.push_back(std::move(after));
        }
    }
    if (next <= last)
        result.push_back(defaultRange(next, last));
    std::sort(result.begin(), result.end(),
              [](const ColumnRange& a, const ColumnRange& b) { return a.min < b.min; });
    for (auto& range : result)
        if (range.min >= first && range.max <= last)
            change(range);
    columns_.clear();
    for (auto& range : result) {
        // Neighbours whose attributes ended up equal are joined again, which keeps repeated
        // changes from breaking the records into ever smaller ones.
        if (!columns_.empty() && columns_.back().max + 1 == range.min &&
            columns_.back().attributes == range.attributes)
            columns_.back().max = range.max;
        else
            columns_.push_back(std::move(range));
    }
}

std::string SheetStore::RenderHead() const {
    std::vector<TextEdit> edits;
    // The used range is written only where the head already had a dimension element; none is
    // added. A one-cell range is written as A1, a larger one as A1:C5.
    if (dimensionStart_ != std::string::npos) {
        const CellRect used = UsedRange();
        std::string ref = CellAddress(used.firstRow, used.firstColumn);
        if (!(used.firstRow == used.lastRow && used.firstColumn == used.lastColumn))
            ref += ":" + CellAddress(used.lastRow, used.lastColumn);
        edits.push_back({dimensionStart_, dimensionEnd_ - dimensionStart_,
                         "<" + prefix_ + "dimension ref=\"" + ref + "\"/>"});
    }
    std::string cols;
    if (!columns_.empty()) {
        cols = "<" + prefix_ + "cols>";
        for (const auto& range : columns_) {
            cols += "<" + prefix_ + "col";
            AppendAttribute(cols, "min", std::to_string(range.min));
            AppendAttribute(cols, "max", std::to_string(range.max));
            for (const auto& [key, value] : range.attributes)
                AppendAttribute(cols, key, value);
            cols += "/>";
        }
        cols += "</" + prefix_ + "cols>";
    }
    // An existing element is replaced, by nothing when no records are left. Without one, the new
    // text is inserted at the recorded sheetData position. The edits all use offsets into the head
    // as read and are applied together.
    if (colsStart_ != std::string::npos)
        edits.push_back({colsStart_, colsEnd_ - colsStart_, cols});
    else if (!cols.empty())
        edits.push_back({sheetDataStart_, 0, cols});
    return ApplyTextEdits(head_, std::move(edits));
}

void SheetStore::Write(ZipWriter& writer, const std::string& name, uint16_t dosTime,
                       uint16_t dosDate) {
    // Rows still in the overlay would be missing from the output and from the used range in the
    // head, so they go into chunks first.
    Commit();
    const std::string head = RenderHead();
    const std::string headData = DeflateSegment(head, false);
    const uint32_t headCrc = Crc32(head);
    // The tail is compressed on the first write and kept for later ones. As the last segment it
    // carries the stream's final block, which the head and the chunks must not have.
    if (tailCompressed_.empty()) {
        tailCompressed_ = DeflateSegment(tail_, true);
        tailCrc_ = Crc32(tail_);
    }
    uint64_t size = head.size();
    uint64_t compressed = headData.size();
    uint32_t crc = headCrc;
    // The header needs the totals before any data is written, so they are added up from the
    // segments. Checksums are combined from the stored ones without inflating anything, and in the
    // order in which the segments are written below.
    for (const auto& chunk : chunks_) {
        size += chunk.size;
        compressed += chunk.CompressedSize();
        crc = Crc32Combine(crc, chunk.crc, chunk.size);
    }
    size += tail_.size();
    compressed += tailCompressed_.size();
    crc = Crc32Combine(crc, tailCrc_, tail_.size());

    ZipWriter::Header header;
    header.name = name;
    header.method = kZipDeflated;
    header.crc = crc;
    header.size = size;
    header.compressedSize = compressed;
    header.dosTime = dosTime;
    header.dosDate = dosDate;
    header.centralExtra = SegmentIndex(head.size(), headData.size(), headCrc, tail_.size(),
                                       tailCompressed_.size(), tailCrc_);
    writer.Begin(header);
    writer.Write(headData);
    // Chunks still in the file are copied from it, a run of neighbours in one copy.
    for (size_t i = 0; i < chunks_.size();) {
        if (!chunks_[i].inSource) {
            writer.Write(chunks_[i++].data);
            continue;
        }
        const uint64_t from = chunks_[i].sourceOffset;
        uint64_t to = from;
        // The first chunk of a run always matches, so the loop moves on by at least one. Chunks at
        // offsets 1000 (300 long) and 1300 (200 long) become one copy of 500 bytes; one at 1600
        // starts a new run.
        while (i < chunks_.size() && chunks_[i].inSource && chunks_[i].sourceOffset == to)
            to += chunks_[i++].sourceLength;
        writer.Copy(source_->StoredRange(*sourceEntry_, from, to - from));
    }
    writer.Write(tailCompressed_);
    writer.End();
}

} // namespace belvora::xlsx
