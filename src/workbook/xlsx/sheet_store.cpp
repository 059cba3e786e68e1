// Storage of one worksheet part: head, compressed row chunks, tail, and the changed rows.
#include "workbook/xlsx/sheet_store.h"

#include "support/format_text.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/zip_package.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace belvora::xlsx {

namespace {

constexpr uint64_t kMinChunkSize = 1u << 20;
constexpr uint64_t kMaxChunkCount = 1500;
constexpr size_t kMaxHeadSize = 64u << 20;
constexpr size_t kMaxTailSize = 256u << 20;
constexpr size_t kMaxRowSize = 512u << 20;
constexpr size_t kOverlayCellLimit = 1u << 18;
constexpr uint8_t kIndexVersion = 1;

std::string_view WithoutPrefix(std::string_view name, const std::string& prefix) {
    if (prefix.empty())
        return name.find(':') == std::string_view::npos ? name : std::string_view();
    if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix)
        return name.substr(prefix.size());
    return {};
}

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendEscapedAttribute(out, value);
    out += '"';
}

bool ParseInt(std::string_view text, int& value) {
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseDouble(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t'))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value);
}

void Widen(int& top, int& bottom, int& left, int& right, int row, int first, int last) {
    if (top == 0 || row < top)
        top = row;
    if (row > bottom)
        bottom = row;
    if (left == 0 || first < left)
        left = first;
    if (last > right)
        right = last;
}

// Little-endian integers and variable-length unsigned numbers of the segment index.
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

struct IndexReader {
    std::string_view data;
    bool ok = true;

    uint64_t Var() {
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
    uint32_t U32() {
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
    int Index(uint64_t limit) {
        const uint64_t v = Var();
        if (v > limit)
            ok = false;
        return static_cast<int>(std::min(v, limit));
    }
};

std::shared_ptr<const CellSource> MakeSource(std::string raw, std::string attributes,
                                             std::string type, std::string inner) {
    auto source = std::make_shared<CellSource>();
    source->raw = std::move(raw);
    source->attributes = std::move(attributes);
    source->type = std::move(type);
    source->inner = std::move(inner);
    return source;
}

} // namespace

Cell* Row::Find(int column) {
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell& c, int col) { return c.column < col; });
    return it != cells.end() && it->column == column ? &*it : nullptr;
}

const Cell* Row::Find(int column) const {
    return const_cast<Row*>(this)->Find(column);
}

void AppendRowXml(std::string& out, const Row& row, const std::string& prefix) {
    if (row.rawUsable && !row.raw.empty()) {
        out += row.raw;
        return;
    }
    std::string cells;
    for (const Cell& cell : row.cells) {
        if (!cell.touched && cell.source && !cell.source->raw.empty()) {
            cells += cell.source->raw;
            continue;
        }
        if (!cell.Counts() && !(cell.source && !cell.valueChanged && !cell.source->inner.empty()))
            continue;
        cells += '<';
        cells += prefix;
        cells += "c r=\"";
        cells += CellAddress(row.number, cell.column);
        cells += '"';
        if (cell.style != 0)
            AppendAttribute(cells, "s", std::to_string(cell.style));
        std::string inner;
        if (cell.valueChanged) {
            switch (cell.kind) {
            case ValueKind::kNumber:
            case ValueKind::kShared:
                inner = "<" + prefix + "v>" + NumberToXml(cell.number) + "</" + prefix + "v>";
                if (cell.kind == ValueKind::kShared)
                    AppendAttribute(cells, "t", "s");
                break;
            case ValueKind::kText: {
                AppendAttribute(cells, "t", "inlineStr");
                const bool preserve =
                    !cell.text.empty() && (std::strchr(" \t\n\r", cell.text.front()) ||
                                           std::strchr(" \t\n\r", cell.text.back()));
                inner = "<" + prefix + "is><" + prefix + "t";
                if (preserve)
                    inner += " xml:space=\"preserve\"";
                inner += '>';
                AppendCellText(inner, cell.text);
                inner += "</" + prefix + "t></" + prefix + "is>";
                break;
            }
            case ValueKind::kBool:
                AppendAttribute(cells, "t", "b");
                inner = "<" + prefix + "v>" + (cell.number != 0 ? "1" : "0") + "</" + prefix + "v>";
                break;
            case ValueKind::kError:
                AppendAttribute(cells, "t", "e");
                inner = "<" + prefix + "v>";
                AppendEscapedText(inner, cell.text);
                inner += "</" + prefix + "v>";
                break;
            case ValueKind::kNone:
                break;
            }
        } else if (cell.source) {
            if (!cell.source->type.empty())
                AppendAttribute(cells, "t", cell.source->type);
            cells += cell.source->attributes;
            inner = cell.source->inner;
        }
        if (inner.empty()) {
            cells += "/>";
        } else {
            cells += '>';
            cells += inner;
            cells += "</";
            cells += prefix;
            cells += "c>";
        }
    }
    if (cells.empty() && row.attributes.empty() && row.tail.empty())
        return;
    out += '<';
    out += prefix;
    out += "row r=\"";
    out += std::to_string(row.number);
    out += '"';
    out += row.attributes;
    if (cells.empty() && row.tail.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    out += cells;
    out += row.tail;
    out += "</";
    out += prefix;
    out += "row>";
}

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

    void OnStart(std::string_view name, const char** attributes) override {
        ++depth_;
        const uint64_t offset = parser_->EventOffset();
        const uint64_t length = parser_->EventLength();
        if (depth_ == 1) {
            if (LocalName(name) != "worksheet")
                Fail(texts::kBadSheetStructureReason);
            const size_t colon = name.find(':');
            store_.prefix_ =
                colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
            return;
        }
        const std::string_view local = WithoutPrefix(name, store_.prefix_);
        if (depth_ == 2) {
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
                event.offset = offset + length;
                event.tagStart = offset;
                events.push_back(event);
            }
            return;
        }
        if (depth_ == 3 && inCols_ && local == "col") {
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
            range.max = std::clamp(max, range.min, kMaxColumns);
            if (min >= 1 && min <= kMaxColumns &&
                (store_.columns_.empty() || range.min > store_.columns_.back().max))
                store_.columns_.push_back(std::move(range));
            return;
        }
        if (!inSheetData_)
            return;
        if (depth_ == 3) {
            if (local != "row")
                Fail(texts::kBadSheetStructureReason);
            int row = 0;
            if (const char* r = FindAttribute(attributes, "r")) {
                if (!ParseIndex(r, kMaxRows, row))
                    FailRef(r);
            } else {
                row = lastRow_ + 1;
                needsRefs = true;
                if (row > kMaxRows)
                    FailRef(std::to_string(row));
            }
            if (row <= lastRow_)
                FailOrder(row);
            lastRow_ = row;
            lastColumn_ = 0;
            usedLeft_ = usedRight_ = 0;
            rowStart_ = offset;
            rowStartLength_ = length;
        } else if (depth_ == 4 && local == "c") {
            int column = 0;
            if (const char* r = FindAttribute(attributes, "r")) {
                int ignoredRow = 0;
                if (!ParseCellAddress(r, ignoredRow, column))
                    FailRef(r);
            } else {
                column = lastColumn_ + 1;
                needsRefs = true;
                if (column > kMaxColumns)
                    FailRef(CellAddress(lastRow_, column));
            }
            if (column <= lastColumn_)
                FailOrder(lastRow_);
            lastColumn_ = column;
            cellUsed_ = false;
            if (const char* s = FindAttribute(attributes, "s")) {
                int style = 0;
                cellUsed_ = ParseInt(s, style) && style != 0;
            }
        } else if (depth_ == 5 && (local == "v" || local == "f" || local == "is")) {
            cellUsed_ = true;
        }
    }

    void OnEnd(std::string_view name) override {
        const uint64_t offset = parser_->EventOffset();
        const uint64_t length = parser_->EventLength();
        const std::string_view local = WithoutPrefix(name, store_.prefix_);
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
            if (usedLeft_ == 0)
                usedLeft_ = lastColumn_;
            usedRight_ = lastColumn_;
        }
        --depth_;
    }

    bool SawSheetData() const { return sawSheetData_; }

private:
    [[noreturn]] void Fail(const char* reason) {
        throw BadPackage(FormatText(reason, {parser_->PartName()}));
    }
    [[noreturn]] void FailRef(const std::string& ref) {
        throw BadPackage(
            FormatText(texts::kBadCellRefReason, {parser_->PartName(), SanitizeUtf8(ref)}));
    }
    [[noreturn]] void FailOrder(int row) {
        throw BadPackage(
            FormatText(texts::kRowOrderReason, {parser_->PartName(), std::to_string(row)}));
    }

    SheetStore& store_;
    XmlParser* parser_ = nullptr;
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

// Decodes the rows of one chunk.
class SheetStore::ChunkParser : public XmlHandler {
public:
    ChunkParser(const std::string& text, const std::string& prefix, int rowBefore,
                std::vector<Row>& rows)
        : text_(text), prefix_(prefix), lastRow_(rowBefore), rows_(rows) {}
    void Attach(XmlParser* parser) { parser_ = parser; }

    void OnStart(std::string_view name, const char** attributes) override {
        ++depth_;
        if (depth_ == 1)
            return;
        const size_t offset = Offset();
        const size_t length = parser_->EventLength();
        const std::string_view local = WithoutPrefix(name, prefix_);
        if (depth_ == 2) {
            if (local != "row")
                Fail();
            Row row;
            bool hasRef = false;
            bool customFormat = false;
            int style = -1;
            for (size_t i = 0; attributes[i] != nullptr; i += 2) {
                const std::string_view key = attributes[i];
                const char* value = attributes[i + 1];
                if (key == "r") {
                    if (!ParseIndex(value, kMaxRows, row.number))
                        Fail();
                    hasRef = true;
                    continue;
                }
                if (key == "spans")
                    continue;
                if (key == "customFormat")
                    customFormat =
                        std::string_view(value) == "1" || std::string_view(value) == "true";
                if (key == "s")
                    ParseInt(value, style);
                AppendAttribute(row.attributes, key, value);
            }
            if (!hasRef)
                row.number = lastRow_ + 1;
            if (row.number <= lastRow_ || row.number > kMaxRows)
                Fail();
            lastRow_ = row.number;
            row.style = customFormat && style >= 0 ? style : -1;
            row.rawUsable = hasRef;
            rows_.push_back(std::move(row));
            rowStart_ = offset;
            rowStartLength_ = length;
            lastColumn_ = 0;
            return;
        }
        Row& row = rows_.back();
        if (depth_ == 3) {
            if (local != "c") {
                childStart_ = offset;
                childStartLength_ = length;
                return;
            }
            Cell cell;
            std::string attrs, type;
            bool hasRef = false;
            for (size_t i = 0; attributes[i] != nullptr; i += 2) {
                const std::string_view key = attributes[i];
                const char* value = attributes[i + 1];
                if (key == "r") {
                    int ignoredRow = 0;
                    if (!ParseCellAddress(value, ignoredRow, cell.column))
                        Fail();
                    hasRef = true;
                } else if (key == "s") {
                    ParseInt(value, cell.style);
                } else if (key == "t") {
                    type = value;
                } else {
                    AppendAttribute(attrs, key, value);
                }
            }
            if (!hasRef)
                cell.column = lastColumn_ + 1;
            if (cell.column <= lastColumn_ || cell.column > kMaxColumns)
                Fail();
            lastColumn_ = cell.column;
            // A cell without its address is written anew so that its position stays explicit.
            cell.touched = !hasRef;
            if (!hasRef)
                row.rawUsable = false;
            row.cells.push_back(std::move(cell));
            cellStart_ = offset;
            cellStartLength_ = length;
            cellAttributes_ = std::move(attrs);
            cellType_ = std::move(type);
            value_.clear();
            inlineText_.clear();
            inValue_ = inText_ = inPhonetic_ = false;
            inCell_ = true;
            return;
        }
        if (!inCell_)
            return;
        if (depth_ == 4) {
            if (local == "v")
                inValue_ = true;
            else if (local == "f")
                row.cells.back().formula = true;
            else if (local == "is")
                inInline_ = true;
            return;
        }
        if (inInline_ && local == "rPh")
            inPhonetic_ = true;
        if (inInline_ && !inPhonetic_ && local == "t")
            inText_ = true;
    }

    void OnEnd(std::string_view name) override {
        const size_t offset = Offset();
        const size_t length = parser_->EventLength();
        const std::string_view local = WithoutPrefix(name, prefix_);
        if (depth_ == 2) {
            Row& row = rows_.back();
            const size_t end = length == 0 ? rowStart_ + rowStartLength_ : offset + length;
            if (row.rawUsable)
                row.raw = text_.substr(rowStart_, end - rowStart_);
        } else if (depth_ == 3) {
            Row& row = rows_.back();
            const size_t end = length == 0 ? (local == "c" ? cellStart_ + cellStartLength_
                                                           : childStart_ + childStartLength_)
                                           : offset + length;
            if (local != "c") {
                row.tail += text_.substr(childStart_, end - childStart_);
            } else {
                Cell& cell = row.cells.back();
                const size_t innerStart = cellStart_ + cellStartLength_;
                const size_t innerEnd = length == 0 ? innerStart : offset;
                std::string inner = text_.substr(innerStart, innerEnd - innerStart);
                Finish(cell);
                inCell_ = false;
                cell.source =
                    MakeSource(text_.substr(cellStart_, end - cellStart_),
                               std::move(cellAttributes_), std::move(cellType_), std::move(inner));
            }
        } else if (!inCell_) {
            // inside a row child other than a cell
        } else if (depth_ == 4) {
            if (local == "v")
                inValue_ = false;
            else if (local == "is")
                inInline_ = false;
        } else if (inInline_) {
            if (local == "rPh")
                inPhonetic_ = false;
            else if (local == "t")
                inText_ = false;
        }
        --depth_;
    }

    void OnText(std::string_view text) override {
        if (inValue_)
            value_.append(text);
        else if (inText_)
            inlineText_.append(text);
    }

private:
    size_t Offset() const { return static_cast<size_t>(parser_->EventOffset()) - 3; }
    [[noreturn]] void Fail() {
        throw BadPackage(FormatText(texts::kDamagedDataReason, {parser_->PartName()}));
    }

    void Finish(Cell& cell) {
        const std::string_view type = cellType_;
        if (type == "s") {
            double index = 0;
            if (ParseDouble(value_, index) && index >= 0) {
                cell.kind = ValueKind::kShared;
                cell.number = std::floor(index);
            }
        } else if (type == "inlineStr") {
            cell.kind = ValueKind::kText;
            cell.text = DecodeCellText(inlineText_);
        } else if (type == "str" || type == "d") {
            cell.kind = ValueKind::kText;
            cell.text = DecodeCellText(value_);
        } else if (type == "b") {
            cell.kind = ValueKind::kBool;
            cell.number = (value_ == "1" || value_ == "true") ? 1 : 0;
        } else if (type == "e") {
            cell.kind = ValueKind::kError;
            cell.text = value_;
        } else if (ParseDouble(value_, cell.number)) {
            cell.kind = ValueKind::kNumber;
        }
    }

    const std::string& text_;
    const std::string& prefix_;
    XmlParser* parser_ = nullptr;
    int lastRow_;
    std::vector<Row>& rows_;
    int depth_ = 0;
    int lastColumn_ = 0;
    size_t rowStart_ = 0, rowStartLength_ = 0;
    size_t cellStart_ = 0, cellStartLength_ = 0;
    size_t childStart_ = 0, childStartLength_ = 0;
    std::string cellAttributes_, cellType_, value_, inlineText_;
    bool inCell_ = false, inValue_ = false, inInline_ = false, inText_ = false, inPhonetic_ = false;
};

SheetStore::~SheetStore() = default;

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

std::unique_ptr<SheetStore> SheetStore::LoadForeign(const PackageReader& reader,
                                                    const ZipEntry& entry) {
    std::unique_ptr<SheetStore> store(new SheetStore);
    store->partName_ = entry.name;
    Scanner scanner(*store);
    XmlParser parser(scanner, entry.name);
    scanner.Attach(&parser);

    const uint64_t target = std::max<uint64_t>(kMinChunkSize, entry.size / kMaxChunkCount);
    std::string pending;
    size_t consumed = 0;       // bytes of `pending` already routed
    uint64_t pendingStart = 0; // stream offset of pending[0]
    enum { kHead, kRows, kTail } where = kHead;
    std::string tailPrefix;

    std::unique_ptr<Deflater> deflater;
    Chunk current;
    auto add = [&](std::string_view bytes) {
        if (!deflater) {
            deflater = std::make_unique<Deflater>();
            current = Chunk{};
            current.verified = true;
        }
        deflater->Add(bytes, current.data);
        current.size += bytes.size();
        current.crc = Crc32(bytes, current.crc);
    };
    auto cut = [&]() {
        if (!deflater)
            return;
        deflater->Flush(current.data, true);
        deflater.reset();
        if (current.firstRow != 0)
            store->chunks_.push_back(std::move(current));
    };
    auto damaged = [&]() {
        return BadPackage(FormatText(texts::kBadSheetStructureReason, {entry.name}));
    };
    auto upTo = [&](uint64_t offset) {
        if (offset < pendingStart + consumed)
            throw damaged();
        const size_t length = static_cast<size_t>(offset - pendingStart) - consumed;
        std::string_view bytes(pending.data() + consumed, length);
        consumed += length;
        return bytes;
    };

    auto process = [&]() {
        for (const auto& event : scanner.events) {
            switch (event.kind) {
            case Scanner::Event::kHeadEnd:
                if (where != kHead)
                    throw damaged();
                store->sheetDataStart_ = static_cast<size_t>(event.tagStart);
                if (event.selfClosing) {
                    store->head_ =
                        std::string(upTo(event.tagStart)) + "<" + store->prefix_ + "sheetData>";
                    upTo(event.offset);
                    tailPrefix = "</" + store->prefix_ + "sheetData>";
                    where = kTail;
                } else {
                    store->head_ = std::string(upTo(event.offset));
                    where = kRows;
                }
                break;
            case Scanner::Event::kRowEnd:
                if (where != kRows)
                    throw damaged();
                add(upTo(event.offset));
                if (current.firstRow == 0)
                    current.firstRow = event.row;
                current.lastRow = event.row;
                if (event.usedLeft != 0)
                    Widen(current.usedTop, current.usedBottom, current.usedLeft, current.usedRight,
                          event.row, event.usedLeft, event.usedRight);
                if (current.size >= target)
                    cut();
                break;
            case Scanner::Event::kDataEnd:
                if (where != kRows)
                    throw damaged();
                upTo(event.offset); // blanks between the last row and </sheetData>
                where = kTail;
                break;
            }
        }
        scanner.events.clear();
        if (consumed > (1u << 20)) {
            pending.erase(0, consumed);
            pendingStart += consumed;
            consumed = 0;
        }
        const size_t held = pending.size() - consumed;
        if ((where == kHead && held > kMaxHeadSize) || (where == kRows && held > kMaxRowSize) ||
            (where == kTail && held > kMaxTailSize))
            throw BadPackage(FormatText(texts::kPartTooBigReason, {entry.name}));
    };

    reader.Stream(entry, [&](std::string_view piece) {
        pending.append(piece);
        parser.Feed(piece, false);
        process();
    });
    parser.Feed({}, true);
    process();
    if (where != kTail)
        throw damaged();
    cut();
    store->tail_ = tailPrefix + pending.substr(consumed);
    store->generations_.assign(store->chunks_.size(), 0);
    for (auto& generation : store->generations_)
        generation = store->nextGeneration_++;

    if (scanner.needsRefs) {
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
    store->modified_ = true;
    return store;
}

const std::vector<Row>& SheetStore::Decode(size_t index) {
    if (cache_ && cache_->chunk == index && cache_->generation == generations_[index])
        return cache_->rows;
    Chunk& chunk = chunks_[index];
    std::string text;
    if (!InflateExact(chunk.data, chunk.size, text) || Crc32(text) != chunk.crc)
        throw BadPackage(FormatText(texts::kDamagedDataReason, {partName_}));
    auto decoded = std::make_unique<Decoded>();
    decoded->chunk = index;
    decoded->generation = generations_[index];
    ChunkParser handler(text, prefix_, chunk.firstRow - 1, decoded->rows);
    XmlParser parser(handler, partName_);
    handler.Attach(&parser);
    parser.Feed("<w>", false);
    parser.Feed(text, false);
    parser.Feed("</w>", true);
    if (!chunk.verified) {
        const auto& rows = decoded->rows;
        if (rows.empty() || rows.front().number != chunk.firstRow ||
            rows.back().number != chunk.lastRow)
            throw BadPackage(FormatText(texts::kDamagedDataReason, {partName_}));
        chunk.verified = true;
    }
    cache_ = std::move(decoded);
    return cache_->rows;
}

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

const Row* SheetStore::FindRow(int row) {
    if (auto it = overlay_.find(row); it != overlay_.end())
        return &it->second;
    const size_t index = ChunkFor(row);
    if (index == std::string::npos || row < chunks_[index].firstRow || row > chunks_[index].lastRow)
        return nullptr;
    const auto& rows = Decode(index);
    auto it = std::lower_bound(rows.begin(), rows.end(), row,
                               [](const Row& r, int n) { return r.number < n; });
    return it != rows.end() && it->number == row ? &*it : nullptr;
}

const Cell* SheetStore::FindCell(int row, int column) {
    const Row* r = FindRow(row);
    return r == nullptr ? nullptr : r->Find(column);
}

CellRect SheetStore::UsedRange() const {
    int top = 0, bottom = 0, left = 0, right = 0;
    for (const auto& chunk : chunks_)
        if (chunk.usedTop != 0) {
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

bool SheetStore::AnyCell(const std::function<bool(const Cell&)>& match) {
    for (const auto& [number, row] : overlay_)
        for (const auto& cell : row.cells)
            if (match(cell))
                return true;
    for (size_t index = 0; index < chunks_.size(); ++index) {
        if (chunks_[index].usedTop == 0)
            continue;
        for (const Row& row : Decode(index)) {
            if (overlay_.count(row.number) != 0)
                continue;
            for (const auto& cell : row.cells)
                if (match(cell))
                    return true;
        }
    }
    return false;
}

Row& SheetStore::TouchRow(int row) {
    modified_ = true;
    auto it = overlay_.find(row);
    if (it != overlay_.end())
        return it->second;
    Row fresh;
    if (const Row* stored = FindRow(row))
        fresh = *stored;
    fresh.number = row;
    fresh.raw.clear();
    fresh.rawUsable = false;
    overlayCells_ += fresh.cells.size();
    return overlay_.emplace(row, std::move(fresh)).first->second;
}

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
    return row.style >= 0 ? row.style : ColumnStyle(column);
}

void SheetStore::ForEachCellInColumns(int first, int last,
                                      const std::function<void(Cell&)>& change) {
    modified_ = true;
    for (auto& [number, row] : overlay_)
        for (auto& cell : row.cells)
            if (cell.column >= first && cell.column <= last) {
                cell.touched = true;
                change(cell);
            }
    for (size_t i = chunks_.size(); i-- > 0;) {
        const Chunk& chunk = chunks_[i];
        if (chunk.usedTop == 0 || chunk.usedRight < first || chunk.usedLeft > last)
            continue;
        std::vector<Row> rows = Decode(i);
        bool any = false;
        for (auto& row : rows) {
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

void SheetStore::Commit() {
    if (overlay_.empty())
        return;
    modified_ = true;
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
    AppendRows(append);
}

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

std::vector<Chunk> SheetStore::EncodeRows(const std::vector<Row>& rows, bool keepOpen) {
    // Rows that grew past the chunk size go on in further chunks, so that no chunk becomes
    // too big to decode on its own.
    const size_t target = TargetChunkSize();
    std::vector<Chunk> result;
    std::unique_ptr<Deflater> deflater;
    std::string text;
    auto drain = [&]() {
        Chunk& chunk = result.back();
        deflater->Add(text, chunk.data);
        chunk.size += text.size();
        chunk.crc = Crc32(text, chunk.crc);
        text.clear();
    };
    for (const Row& row : rows) {
        if (deflater && result.back().size + text.size() >= target) {
            drain();
            deflater->Flush(result.back().data, true);
            deflater.reset();
        }
        const size_t before = text.size();
        AppendRowXml(text, row, prefix_);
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
    if (last)
        openChunk_.reset();
    std::vector<Chunk> fresh = EncodeRows(rows, last);
    const auto at = static_cast<std::ptrdiff_t>(index);
    chunks_.erase(chunks_.begin() + at);
    generations_.erase(generations_.begin() + at);
    for (size_t i = 0; i < fresh.size(); ++i) {
        chunks_.insert(chunks_.begin() + at + static_cast<std::ptrdiff_t>(i), std::move(fresh[i]));
        generations_.insert(generations_.begin() + at + static_cast<std::ptrdiff_t>(i),
                            nextGeneration_++);
    }
    cache_.reset();
}

void SheetStore::AppendRows(std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
        text.clear();
        AppendRowXml(text, row, prefix_);
        if (text.empty())
            continue;
        if (!openChunk_) {
            if (!chunks_.empty() && chunks_.back().size < TargetChunkSize()) {
                // Continue the last chunk: recompress its rows once, then go on appending.
                Decode(chunks_.size() - 1);
                Chunk& back = chunks_.back();
                std::string old;
                if (!InflateExact(back.data, back.size, old))
                    throw BadPackage(FormatText(texts::kDamagedDataReason, {partName_}));
                openChunk_ = std::make_unique<Deflater>();
                std::string data;
                openChunk_->Add(old, data);
                back.data = std::move(data);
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
        generations_.back() = nextGeneration_++;
        if (back.size >= TargetChunkSize()) {
            openChunk_->Flush(back.data, true);
            openChunk_.reset();
        }
    }
    if (openChunk_)
        openChunk_->Flush(chunks_.back().data, false);
}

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
    return std::trunc(pixels / 7 * 256) / 256;
}

void SheetStore::ChangeColumns(int first, int last,
                               const std::function<void(ColumnRange&)>& change) {
    modified_ = true;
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
        if (!columns_.empty() && columns_.back().max + 1 == range.min &&
            columns_.back().attributes == range.attributes)
            columns_.back().max = range.max;
        else
            columns_.push_back(std::move(range));
    }
}

std::string SheetStore::RenderHead() const {
    struct Edit {
        size_t offset;
        size_t length;
        std::string text;
    };
    std::vector<Edit> edits;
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
    if (colsStart_ != std::string::npos)
        edits.push_back({colsStart_, colsEnd_ - colsStart_, cols});
    else if (!cols.empty())
        edits.push_back({sheetDataStart_, 0, cols});
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.offset < b.offset; });
    std::string out;
    out.reserve(head_.size() + cols.size());
    size_t pos = 0;
    for (const auto& edit : edits) {
        out.append(head_, pos, edit.offset - pos);
        out += edit.text;
        pos = edit.offset + edit.length;
    }
    out.append(head_, pos, std::string::npos);
    return out;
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
        PutVar(data, chunk.data.size());
        PutVar(data, chunk.size);
        Put32(data, chunk.crc);
        PutVar(data, static_cast<uint64_t>(chunk.firstRow));
        PutVar(data, static_cast<uint64_t>(chunk.lastRow - chunk.firstRow));
        PutVar(data, static_cast<uint64_t>(chunk.usedTop));
        PutVar(data, static_cast<uint64_t>(chunk.usedBottom - chunk.usedTop));
        PutVar(data, static_cast<uint64_t>(chunk.usedLeft));
        PutVar(data, static_cast<uint64_t>(chunk.usedRight - chunk.usedLeft));
    }
    if (data.size() > 0xFFFF - 4)
        return {}; // too many chunks to describe: the next open reads the sheet through once
    std::string field;
    field += static_cast<char>(kSegmentIndexFieldId & 0xFF);
    field += static_cast<char>(kSegmentIndexFieldId >> 8);
    field += static_cast<char>(data.size() & 0xFF);
    field += static_cast<char>(data.size() >> 8);
    return field + data;
}

void SheetStore::Write(ZipWriter& writer, const std::string& name, uint16_t dosTime,
                       uint16_t dosDate) {
    Commit();
    const std::string head = RenderHead();
    const std::string headData = DeflateSegment(head, false);
    const uint32_t headCrc = Crc32(head);
    if (tailCompressed_.empty()) {
        tailCompressed_ = DeflateSegment(tail_, true);
        tailCrc_ = Crc32(tail_);
    }
    uint64_t size = head.size();
    uint64_t compressed = headData.size();
    uint32_t crc = headCrc;
    for (const auto& chunk : chunks_) {
        size += chunk.size;
        compressed += chunk.data.size();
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
    for (const auto& chunk : chunks_)
        writer.Write(chunk.data);
    writer.Write(tailCompressed_);
    writer.End();
}

} // namespace belvora::xlsx
