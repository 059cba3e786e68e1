// Streaming the rows of one worksheet for reading only.
#include "workbook/xlsx/sheet_rows.h"

#include "support/ascii_case.h"
#include "support/format_text.h"
#include "workbook/xlsx/deflate.h"
#include "workbook/xlsx/package_parts.h"
#include "workbook/xlsx/shared_strings.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/workbook_impl.h"
#include "workbook/xlsx/zip_package.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace belvora::xlsx {

namespace {

// A row longer than this is left to the engine rather than buffered.
constexpr std::size_t kMaxCarry = 16u << 20;

struct Unsupported {};

bool IsNameEnd(char c) {
    return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r';
}

struct SheetParts {
    std::string sheet;         // empty when no worksheet has one of the names
    std::string sharedStrings; // empty when the workbook has none
};

// The part of the package a worksheet of one of the names lives in, and the shared strings.
SheetParts FindSheetPart(const PackageReader& reader, const std::vector<std::string>& names) {
    const ZipEntry* rootRels = reader.Find(kRootRelsPart);
    if (rootRels == nullptr)
        return {};
    std::string workbookName;
    const ListPart rootList(reader.Read(*rootRels), kRootRelsPart, "Relationships");
    for (const auto& item : rootList.Items()) {
        const char* type = item.Get("Type");
        const char* target = item.Get("Target");
        if (type != nullptr && target != nullptr && EndsWith(type, "/officeDocument")) {
            workbookName = ResolvePartName("", target);
            break;
        }
    }
    const ZipEntry* workbookEntry = reader.Find(workbookName);
    if (workbookEntry == nullptr)
        return {};
    const WorkbookPart workbook(reader.Read(*workbookEntry), workbookEntry->name);
    const ZipEntry* relsEntry = reader.Find(RelsPartFor(workbookEntry->name));
    if (relsEntry == nullptr)
        return {};
    const ListPart rels(reader.Read(*relsEntry), relsEntry->name, "Relationships");
    SheetParts parts;
    for (const auto& item : rels.Items()) {
        const char* type = item.Get("Type");
        const char* target = item.Get("Target");
        const char* mode = item.Get("TargetMode");
        if (type != nullptr && target != nullptr && EndsWith(type, "/sharedStrings") &&
            (mode == nullptr || std::string_view(mode) != "External")) {
            parts.sharedStrings = ResolvePartName(workbookEntry->name, target);
            break;
        }
    }
    for (const std::string& wanted : names) {
        for (const auto& sheet : workbook.Sheets()) {
            if (!EqualsIgnoringAsciiCase(sheet.Name(), wanted))
                continue;
            const std::string& id = sheet.relationshipId;
            for (const auto& item : rels.Items()) {
                const char* itemId = item.Get("Id");
                const char* type = item.Get("Type");
                const char* target = item.Get("Target");
                const char* mode = item.Get("TargetMode");
                if (itemId == nullptr || type == nullptr || target == nullptr || id != itemId ||
                    (mode != nullptr && std::string_view(mode) == "External"))
                    continue;
                // A chart sheet of that name has no cells: the engine says so.
                if (!EndsWith(type, "/worksheet"))
                    return {};
                parts.sheet = ResolvePartName(workbookEntry->name, target);
                return parts;
            }
            return {};
        }
    }
    return {};
}

// The scan of the rows between <sheetData> and </sheetData>, over complete rows only.
class RowReader {
public:
    RowReader(int firstColumn, const std::vector<bool>& wanted,
              const std::function<void(int, const std::vector<StreamedCell>&)>& sink,
              const std::function<const SharedStrings&()>& sharedStrings)
        : first_(firstColumn), wanted_(wanted), sink_(sink), sharedStrings_(sharedStrings) {}

    // Reads the rows that `text` holds whole and returns where the unread rest begins.
    std::size_t Scan(std::string_view text) {
        std::size_t at = 0;
        if (!inData_) {
            const std::size_t start = text.find("<sheetData");
            if (start == std::string_view::npos)
                return text.size() > 64 ? text.size() - 64 : 0;
            const std::size_t close = text.find('>', start);
            if (close == std::string_view::npos)
                return start;
            if (text[close - 1] == '/') {
                done_ = true;
                return text.size();
            }
            inData_ = true;
            at = close + 1;
        }
        // Rows are read in one pass up to the last row end the text holds; what follows it waits
        // for the next piece.
        const std::size_t lastEnd = text.rfind("</row>");
        while (!done_) {
            const std::size_t lt = text.find('<', at);
            if (lt == std::string_view::npos)
                return text.size();
            const std::string_view rest = text.substr(lt);
            // A tag cut off at the end of what has come so far is read with the next piece.
            if (rest.size() < 12 && (std::string_view("</sheetData>").starts_with(rest) ||
                                     std::string_view("<row ").starts_with(rest)))
                return lt;
            if (rest.starts_with("</sheetData>")) {
                done_ = true;
                return text.size();
            }
            if (!rest.starts_with("<row") || rest.size() < 5 || !IsNameEnd(rest[4]))
                throw Unsupported{};
            // The row must be complete in the text: its start tag closing it, or an end tag at or
            // before the last one in the text.
            const std::size_t startEnd = text.find('>', lt);
            if (startEnd == std::string_view::npos)
                return lt;
            if (text[startEnd - 1] != '/' &&
                (lastEnd == std::string_view::npos || lastEnd < startEnd))
                return lt;
            const std::size_t end = text[startEnd - 1] == '/' ? startEnd + 1 : lastEnd + 6;
            at = lt + ReadRow(text.substr(lt, end - lt));
        }
        return text.size();
    }

    bool Done() const { return done_; }

private:
    // The attributes of a start tag from just after its name to its '>'; sets `selfClosing`.
    template <class Visit>
    static std::size_t Attributes(std::string_view tag, std::size_t at, bool& selfClosing,
                                  Visit visit) {
        for (;;) {
            while (at < tag.size() &&
                   (tag[at] == ' ' || tag[at] == '\t' || tag[at] == '\n' || tag[at] == '\r'))
                ++at;
            if (at >= tag.size())
                throw Unsupported{};
            if (tag[at] == '>') {
                selfClosing = false;
                return at + 1;
            }
            if (tag[at] == '/') {
                if (at + 1 >= tag.size() || tag[at + 1] != '>')
                    throw Unsupported{};
                selfClosing = true;
                return at + 2;
            }
            const std::size_t eq = tag.find('=', at);
            if (eq == std::string_view::npos || eq + 1 >= tag.size())
                throw Unsupported{};
            const char quote = tag[eq + 1];
            if (quote != '"' && quote != '\'')
                throw Unsupported{};
            const std::size_t close = tag.find(quote, eq + 2);
            if (close == std::string_view::npos)
                throw Unsupported{};
            const std::string_view value = tag.substr(eq + 2, close - eq - 2);
            if (value.find('&') != std::string_view::npos ||
                value.find('<') != std::string_view::npos)
                throw Unsupported{};
            visit(tag.substr(at, eq - at), value);
            at = close + 1;
        }
    }

    static int Number(std::string_view text) {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || value < 1)
            throw Unsupported{};
        return value;
    }

    // "B7" -> column 2 and row 7; the row must be the row's own.
    static int ColumnOf(std::string_view ref, int row) {
        std::size_t letters = 0;
        int column = 0;
        while (letters < ref.size() && ref[letters] >= 'A' && ref[letters] <= 'Z' && letters < 3)
            column = column * 26 + (ref[letters++] - 'A' + 1);
        if (letters == 0 || column > kMaxColumns || Number(ref.substr(letters)) != row)
            throw Unsupported{};
        return column;
    }

    // The text of an element from `at` (just past its start tag) to its end tag.
    static std::string_view TextUntil(std::string_view row, std::size_t& at, std::string_view end) {
        const std::size_t close = row.find(end, at);
        if (close == std::string_view::npos)
            throw Unsupported{};
        const std::string_view text = row.substr(at, close - at);
        if (text.find('<') != std::string_view::npos)
            throw Unsupported{};
        at = close + end.size();
        return text;
    }

    // Character data with the predefined entities and character references replaced.
    static std::string Unescape(std::string_view text) {
        std::string out;
        out.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            if (text[i] != '&') {
                out += text[i++];
                continue;
            }
            const std::size_t semicolon = text.find(';', i);
            if (semicolon == std::string_view::npos)
                throw Unsupported{};
            const std::string_view name = text.substr(i + 1, semicolon - i - 1);
            i = semicolon + 1;
            static constexpr std::pair<std::string_view, char> kNamed[] = {
                {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
            bool named = false;
            for (const auto& [entity, c] : kNamed)
                if (name == entity) {
                    out += c;
                    named = true;
                }
            if (named)
                continue;
            if (name.size() < 2 || name[0] != '#')
                throw Unsupported{};
            const bool hex = name[1] == 'x';
            std::uint32_t code = 0;
            const std::string_view digits = name.substr(hex ? 2 : 1);
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // Only the characters XML allows.
            if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
                (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD) ||
                (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
                code > 0x10FFFF)
                throw Unsupported{};
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else if (code < 0x10000) {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (code >> 18));
                out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        }
        return out;
    }

    // The form nearly every writer gives a cell: <c r="B7" s="3" t="n"><v>12</v></c>,
    // <c r="B7" s="3" t="inlineStr"><is><t>text</t></is></c> or <c r="B7" s="3"/>, with s and t
    // optional and in this order, the reference in the row's own number, a value or text without
    // markup, references or carriage returns. Read here without the general attribute
    // walk; anything else returns false and is read by that walk from the same place.
    struct PlainCell {
        std::size_t end = 0;
        int column = 0;
        std::string_view type, value;
        bool hasValue = false, isInline = false;
    };
    static bool ReadPlainCell(std::string_view row, std::size_t at, std::string_view rowNumber,
                              PlainCell& cell) {
        const char* p = row.data() + at;
        const char* const end = row.data() + row.size();
        // Literals are compared with a size known here, which the compiler turns into a few
        // word compares.
        const auto startsWith = [&]<std::size_t N>(const char(&text)[N]) {
            return static_cast<std::size_t>(end - p) >= N - 1 && std::memcmp(p, text, N - 1) == 0;
        };
        const auto startsWithRow = [&](std::string_view text) {
            if (static_cast<std::size_t>(end - p) < text.size())
                return false;
            for (std::size_t i = 0; i < text.size(); ++i)
                if (p[i] != text[i])
                    return false;
            return true;
        };
        const auto isDigit = [](char c) {
            return c >= '0' && c <= '9';
        };
        if (!startsWith("<c r=\""))
            return false;
        p += 6;
        int column = 0, letters = 0;
        for (; letters < 3 && p < end && *p >= 'A' && *p <= 'Z'; ++p, ++letters)
            column = column * 26 + (*p - 'A' + 1);
        if (letters == 0 || column > kMaxColumns || !startsWithRow(rowNumber))
            return false;
        p += rowNumber.size();
        if (!startsWith("\""))
            return false;
        ++p;
        if (startsWith(" s=\"")) {
            p += 4;
            const char* const start = p;
            while (p < end && isDigit(*p))
                ++p;
            if (p == start || !startsWith("\""))
                return false;
            ++p;
        }
        cell.type = {};
        if (startsWith(" t=\"")) {
            p += 4;
            const char* const start = p;
            while (p < end && ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
                ++p;
            if (p == start || !startsWith("\""))
                return false;
            cell.type = std::string_view(start, static_cast<std::size_t>(p - start));
            ++p;
        }
        cell.column = column;
        if (startsWith("/>")) {
            cell.hasValue = false;
            cell.end = static_cast<std::size_t>(p + 2 - row.data());
            return true;
        }
        cell.isInline = startsWith("><is><t>");
        if (!cell.isInline && !startsWith("><v>"))
            return false;
        p += cell.isInline ? 8 : 4;
        const char* const start = p;
        while (p < end && *p != '<' && *p != '&' && *p != '\r')
            ++p;
        const std::string_view close = cell.isInline ? "</t></is></c>" : "</v></c>";
        if (cell.isInline ? !startsWith("</t></is></c>") : !startsWith("</v></c>"))
            return false;
        cell.value = std::string_view(start, static_cast<std::size_t>(p - start));
        cell.hasValue = true;
        cell.end = static_cast<std::size_t>(p + close.size() - row.data());
        return true;
    }

    // A number's text as a double; whole numbers of up to 15 digits, the usual content of a
    // draw sheet, without the general conversion.
    static double NumberValue(std::string_view text) {
        if (!text.empty() && text.size() <= 15) {
            std::int64_t whole = 0;
            bool digits = true;
            for (const char c : text) {
                if (c < '0' || c > '9') {
                    digits = false;
                    break;
                }
                whole = whole * 10 + (c - '0');
            }
            if (digits)
                return static_cast<double>(whole);
        }
        double parsed = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (error != std::errc() || end != text.data() + text.size())
            throw Unsupported{};
        return parsed;
    }

    bool Wanted(int column) const {
        return column >= first_ && static_cast<std::size_t>(column - first_) < wanted_.size() &&
               wanted_[static_cast<std::size_t>(column - first_)];
    }

    // Reads the row `text` begins with and returns where it ends. The text may run on past the
    // row: the common cell form is read within its own element, and the general path is held to
    // the row's end tag.
    std::size_t ReadRow(std::string_view text) {
        std::string_view row = text;
        bool selfClosing = false;
        int number = 0;
        // An attribute value holds no '<', so the start tag ends before the next one.
        std::size_t at = Attributes(row.substr(0, row.find('<', 1)), 4, selfClosing,
                                    [&](std::string_view name, std::string_view value) {
                                        if (name == "r")
                                            number = Number(value);
                                    });
        if (number == 0)
            number = lastRow_ + 1;
        if (number <= lastRow_ || number > kMaxRows)
            throw Unsupported{};
        lastRow_ = number;
        cells_.clear();
        char digits[16];
        const auto written = std::to_chars(digits, digits + sizeof digits, number);
        const std::string_view rowNumber(digits, static_cast<std::size_t>(written.ptr - digits));
        PlainCell plain;
        int column = 0;
        bool bounded = false;
        if (selfClosing)
            return at;
        for (;;) {
            const std::size_t lt = at < row.size() && row[at] == '<' ? at : row.find('<', at);
            if (lt == std::string_view::npos)
                throw Unsupported{};
            if (ReadPlainCell(row, lt, rowNumber, plain)) {
                at = plain.end;
                column = plain.column;
                if (plain.hasValue && Wanted(column)) {
                    if (plain.isInline)
                        cells_.push_back({column, std::string(plain.value)});
                    else
                        AddCell(column, plain.type, plain.value);
                }
                continue;
            }
            if (row.substr(lt).starts_with("</row>")) {
                at = lt + 6;
                break;
            }
            if (!bounded) {
                const std::size_t close = row.find("</row>", lt);
                if (close == std::string_view::npos)
                    throw Unsupported{};
                row = row.substr(0, close + 6);
                bounded = true;
            }
            const std::string_view rest = row.substr(lt);
            if (!rest.starts_with("<c") || rest.size() < 3 || !IsNameEnd(rest[2]))
                throw Unsupported{};
            std::string_view type;
            int cellColumn = 0;
            bool emptyCell = false;
            at = Attributes(row, lt + 2, emptyCell,
                            [&](std::string_view name, std::string_view value) {
                                if (name == "r")
                                    cellColumn = ColumnOf(value, number);
                                else if (name == "t")
                                    type = value;
                            });
            column = cellColumn != 0 ? cellColumn : column + 1;
            if (emptyCell)
                continue;
            std::string_view value;
            std::string inlineText;
            bool hasValue = false, isInline = false;
            for (;;) {
                const std::size_t child = row.find('<', at);
                if (child == std::string_view::npos)
                    throw Unsupported{};
                const std::string_view tag = row.substr(child);
                if (tag.starts_with("</c>")) {
                    at = child + 4;
                    break;
                }
                if (tag.starts_with("<v>")) {
                    at = child + 3;
                    value = TextUntil(row, at, "</v>");
                    hasValue = true;
                } else if (tag.starts_with("<v/>")) {
                    at = child + 4;
                } else if (tag.starts_with("<f")) {
                    // A formula's cached result follows in <v>; the formula itself is not read.
                    const std::size_t close = row.find('>', child);
                    if (close == std::string_view::npos)
                        throw Unsupported{};
                    at = close + 1;
                    if (row[close - 1] != '/') {
                        const std::size_t end = row.find("</f>", at);
                        if (end == std::string_view::npos)
                            throw Unsupported{};
                        at = end + 4;
                    }
                } else if (tag.starts_with("<is>")) {
                    at = child + 4;
                    isInline = true;
                } else if (tag.starts_with("</is>")) {
                    at = child + 5;
                } else if (tag.starts_with("<t>")) {
                    at = child + 3;
                    inlineText += Unescape(TextUntil(row, at, "</t>"));
                    hasValue = true;
                } else {
                    throw Unsupported{};
                }
            }
            if (!hasValue || !Wanted(column))
                continue;
            if (isInline)
                cells_.push_back({column, std::move(inlineText)});
            else
                AddCell(column, type, value);
        }
        if (!cells_.empty())
            sink_(number, cells_);
        return at;
    }

    // A cell of a wanted column with its value's text and type.
    void AddCell(int column, std::string_view type, std::string_view value) {
        StreamedCell& cell = cells_.emplace_back();
        cell.column = column;
        if (type.empty() || type == "n" || type == "b") {
            cell.value = NumberValue(value);
        } else if (type == "str" || type == "e") {
            cell.value = Unescape(value);
        } else if (type == "s") {
            std::size_t index = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), index);
            if (error != std::errc() || end != value.data() + value.size())
                throw Unsupported{};
            cell.value = sharedStrings_().At(index);
        } else {
            // Dates in ISO form and anything newer are the engine's to read.
            throw Unsupported{};
        }
    }

    const int first_;
    const std::vector<bool>& wanted_;
    const std::function<void(int, const std::vector<StreamedCell>&)>& sink_;
    const std::function<const SharedStrings&()>& sharedStrings_;
    std::vector<StreamedCell> cells_;
    int lastRow_ = 0;
    bool inData_ = false;
    bool done_ = false;
};

// Inflates a part on a second thread a few pieces ahead of the scan, so that inflating and
// scanning share the time of the slower of the two rather than adding up. At most kAhead pieces
// wait at a time, and their buffers are used again. The reader's package is used by that thread
// alone until this object is gone. The CRC of a deflated part is taken as it is inflated: the
// scan is the longer of the two paths.
class PiecesAhead {
public:
    PiecesAhead(const PackageReader& reader, const ZipEntry& entry)
        : thread_([this, &reader, &entry] { Inflate(reader, entry); }) {}
    // Stops the thread, also when the scan gave up early.
    ~PiecesAhead() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    PiecesAhead(const PiecesAhead&) = delete;
    PiecesAhead& operator=(const PiecesAhead&) = delete;

    // The next piece, valid until the next call; empty after the last. An error of the
    // inflating thread is raised here once the pieces before it are read.
    std::string_view Next() {
        {
            const std::lock_guard lock(mutex_);
            if (!reading_.empty())
                spare_.push_back(std::move(reading_));
            reading_ = std::string();
        }
        changed_.notify_all();
        AwaitBriefly();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty() || done_; });
        if (ready_.empty()) {
            if (error_)
                std::rethrow_exception(error_);
            return {};
        }
        reading_ = std::move(ready_.front());
        ready_.pop_front();
        readyOrDone_.fetch_sub(1, std::memory_order_relaxed);
        changed_.notify_all();
        return reading_;
    }

private:
    // Each hand-over costs both threads a little, so pieces are large; two ahead keep a piece
    // ready for the scan, which is the slower of the two.
    static constexpr std::size_t kAhead = 2;
    static constexpr std::size_t kPiece = 1u << 20;
    // The scan still waits for the first piece, and for any the inflating falls behind with.
    // Put to sleep, it must be woken, and on a virtual machine a wake-up crosses the hypervisor:
    // with zlib inflating, the slower path, that cost the statistics about a tenth of their time.
    // So the scan first watches for the next piece, for up to this long, before it sleeps.
    static constexpr auto kWatchLimit = std::chrono::microseconds(500);
    struct Cancelled {};

    void AwaitBriefly() const {
        const auto until = std::chrono::steady_clock::now() + kWatchLimit;
        for (unsigned spins = 1; readyOrDone_.load(std::memory_order_acquire) == 0; ++spins) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (spins % 64 == 0 && std::chrono::steady_clock::now() >= until)
                return;
        }
    }

    // A buffer for the next piece, once fewer than kAhead wait; throws Cancelled when the scan
    // has gone.
    std::string TakeBuffer() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return cancelled_ || ready_.size() < kAhead; });
        if (cancelled_)
            throw Cancelled{};
        std::string buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        return buffer;
    }

    void Hand(std::string buffer) {
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(buffer));
            readyOrDone_.fetch_add(1, std::memory_order_release);
        }
        changed_.notify_all();
    }

    // A deflated part is inflated here straight into the pieces handed over, in pieces larger
    // than the package's own, with its size and CRC checked as the package checks them; any
    // other part through the package.
    void InflateDeflated(const PackageReader& reader, const ZipEntry& entry) {
        const auto damaged = [&] {
            return PackageError(FormatText(texts::kDamagedDataReason, {entry.name}));
        };
        StreamInflater inflater;
        std::string buffer = TakeBuffer();
        buffer.resize(kPiece);
        std::size_t filled = 0;
        reader.StreamRaw(entry, [&](std::string_view compressed) {
            for (;;) {
                const std::optional<std::size_t> produced =
                    inflater.Inflate(compressed, std::span(buffer).subspan(filled));
                if (!produced || inflater.Produced() > entry.size)
                    throw damaged();
                filled += *produced;
                if (filled < kPiece)
                    break;
                Hand(std::move(buffer));
                buffer = TakeBuffer();
                buffer.resize(kPiece);
                filled = 0;
            }
        });
        if (!inflater.Ended() || inflater.Produced() != entry.size || inflater.Crc() != entry.crc)
            throw damaged();
        if (filled > 0) {
            buffer.resize(filled);
            Hand(std::move(buffer));
        }
    }

    void Inflate(const PackageReader& reader, const ZipEntry& entry) {
        std::exception_ptr error;
        try {
            if (entry.method == kZipDeflated) {
                InflateDeflated(reader, entry);
            } else {
                reader.Stream(entry, [&](std::string_view piece) {
                    std::string buffer = TakeBuffer();
                    buffer.assign(piece);
                    Hand(std::move(buffer));
                });
            }
        } catch (const Cancelled&) {
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            error_ = error;
            readyOrDone_.fetch_add(1, std::memory_order_release);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    // The pieces in ready_, and one more once done_: what the scan watches without the lock.
    std::atomic<std::size_t> readyOrDone_{0};
    std::vector<std::string> spare_;
    std::string reading_; // the scan's piece
    bool done_ = false, cancelled_ = false;
    std::exception_ptr error_;
    std::thread thread_; // last, so that all it uses exists before it starts
};

} // namespace

StreamOutcome
StreamSheetRows(const std::filesystem::path& path, const std::vector<std::string>& names,
                int firstColumn, const std::vector<bool>& wanted,
                const std::function<void(int row, const std::vector<StreamedCell>&)>& sink,
                const std::function<void(std::uint64_t done, std::uint64_t total)>& progress) {
    const PackageReader reader(path);
    const SheetParts parts = FindSheetPart(reader, names);
    const ZipEntry* entry = parts.sheet.empty() ? nullptr : reader.Find(parts.sheet);
    if (entry == nullptr)
        return StreamOutcome::kNoSheet;
    // Read only when a cell asked for is a shared string, as a header row usually is; through a
    // package of its own, as the sheet's is being inflated on another thread.
    std::optional<SharedStrings> table;
    const std::function<const SharedStrings&()> sharedStrings = [&]() -> const SharedStrings& {
        if (!table) {
            const PackageReader stringsReader(path);
            const ZipEntry* strings =
                parts.sharedStrings.empty() ? nullptr : stringsReader.Find(parts.sharedStrings);
            table =
                strings != nullptr ? ReadSharedStrings(stringsReader, *strings) : SharedStrings();
        }
        return *table;
    };
    RowReader rows(firstColumn, wanted, sink, sharedStrings);
    std::string carry;
    std::uint64_t done = 0;
    try {
        PiecesAhead pieces(reader, *entry);
        for (std::string_view piece; !(piece = pieces.Next()).empty();) {
            done += piece.size();
            // The rest is still inflated, so that a damaged part is found as the engine finds it.
            if (rows.Done())
                continue;
            // The row cut at the end of the last piece is completed with this piece's start only,
            // so that the rest of the piece is read where it lies rather than copied.
            if (!carry.empty()) {
                const std::size_t firstEnd = piece.find("</row>");
                const std::size_t head =
                    firstEnd == std::string_view::npos ? piece.size() : firstEnd + 6;
                carry.append(piece.substr(0, head));
                piece.remove_prefix(head);
                carry.erase(0, rows.Scan(carry));
                if (!carry.empty() && !piece.empty()) {
                    carry.append(piece);
                    piece = {};
                    carry.erase(0, rows.Scan(carry));
                }
            }
            if (!piece.empty() && !rows.Done())
                carry.assign(piece.substr(rows.Scan(piece)));
            if (carry.size() > kMaxCarry)
                throw Unsupported{};
            if (progress)
                progress(done, entry->size);
        }
    } catch (const Unsupported&) {
        return StreamOutcome::kUnsupported;
    }
    if (!rows.Done())
        return StreamOutcome::kUnsupported;
    return StreamOutcome::kDone;
}

} // namespace belvora::xlsx
