// A fast scan of the rows inside <sheetData>, for parts that other programs wrote.
#include "workbook/xlsx/row_scanner.h"

#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/text_util.h"

#include <array>

namespace belvora::xlsx {
namespace {

// Classes of the bytes the fast paths take as they are. DEL, control characters and every
// byte of a multi-byte character belong to none and are looked at one by one. So is a carriage
// return: CR LF reads on, and a CR alone, which the parser turns into a line feed, is left to it.
constexpr uint8_t kNameStart = 1, kNamePart = 2, kBlank = 4, kPlainText = 8, kPlainValue = 16;

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> classes{};
    for (int b = 0; b < 0x7F; ++b) {
        uint8_t& c = classes[static_cast<size_t>(b)];
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':')
            c |= kNameStart | kNamePart;
        if ((b >= '0' && b <= '9') || b == '-' || b == '.')
            c |= kNamePart;
        const bool blank = b == ' ' || b == '\t' || b == '\n';
        if (blank)
            c |= kBlank;
        if (b < 0x20 && !blank)
            continue;
        if (b != '<' && b != '&' && b != '>')
            c |= kPlainText;
        if (b != '<' && b != '&' && b != '"' && b != '\'')
            c |= kPlainValue;
    }
    return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

[[gnu::always_inline]] inline uint8_t ClassOf(const char* p) {
    return kClasses[static_cast<unsigned char>(*p)];
}

using Step = int;
constexpr Step kOk = 0, kMore = 1, kUnsure = 2;

// Where a scan cannot go on: for want of data when it reached the end, else unsure.
inline Step Blocked(const char* p, const char* end) {
    return p == end ? kMore : kUnsure;
}

bool IsXmlChar(uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (hex && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A reference; p at its '&'.
Step SkipReference(const char*& p, const char* end) {
    const char* q = p + 1;
    if (*q == '#') {
        ++q;
        const bool hex = *q == 'x';
        if (hex)
            ++q;
        uint32_t code = 0;
        int digits = 0;
        for (int value; (value = DigitValue(*q, hex)) >= 0; ++q) {
            if (++digits > 7)
                return kUnsure;
            code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
        }
        if (digits == 0 || *q != ';')
            return Blocked(q, end);
        if (!IsXmlChar(code))
            return kUnsure;
        p = q + 1;
        return kOk;
    }
    for (const std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
        size_t i = 0;
        while (i < name.size() && q[i] == name[i])
            ++i;
        if (i == name.size()) {
            p = q + i;
            return kOk;
        }
        if (q + i == end)
            return kMore;
    }
    return kUnsure;
}

// A character of two to four bytes; p at its first. Overlong forms, surrogates, U+FFFE and
// U+FFFF are left to the parser.
Step SkipMultibyte(const char*& p, const char* end) {
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    const unsigned first = s[0];
    size_t length = 0;
    unsigned low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kUnsure;
    }
    for (size_t i = 1; i < length; ++i) {
        if (p + i == end)
            return kMore;
        if (s[i] < (i == 1 ? low : 0x80u) || s[i] > (i == 1 ? high : 0xBFu))
            return kUnsure;
    }
    if (first == 0xEF && s[1] == 0xBF && s[2] >= 0xBE)
        return kUnsure;
    p += length;
    return kOk;
}

// A byte outside the plain classes, in text or in a value: a reference, a character of
// several bytes, or something to stop at.
Step SkipSpecial(const char*& p, const char* end) {
    if (*p == '&')
        return SkipReference(p, end);
    if (*p == '\r') {
        // Only in CR LF, one line break either way.
        if (p + 1 == end)
            return kMore;
        if (p[1] != '\n')
            return kUnsure;
        p += 2;
        return kOk;
    }
    if (static_cast<unsigned char>(*p) >= 0x80)
        return SkipMultibyte(p, end);
    return Blocked(p, end);
}

// Character data up to the next '<'.
Step SkipText(const char*& p, const char* end) {
    for (;;) {
        while ((ClassOf(p) & kPlainText) != 0)
            ++p;
        if (*p == '<')
            return kOk;
        if (*p == '>') {
            // "]]>" may not stand in character data; text always follows a tag, so p[-2]
            // exists.
            if (p[-1] == ']' && p[-2] == ']')
                return kUnsure;
            ++p;
            continue;
        }
        if (const Step step = SkipSpecial(p, end); step != kOk)
            return step;
    }
}

// An attribute value up to its closing quote; p just after the opening one.
Step SkipValue(const char*& p, const char* end, char quote) {
    for (;;) {
        while ((ClassOf(p) & kPlainValue) != 0)
            ++p;
        if (*p == quote) {
            ++p;
            return kOk;
        }
        if (*p == '"' || *p == '\'') {
            ++p;
            continue;
        }
        if (const Step step = SkipSpecial(p, end); step != kOk)
            return step;
    }
}

// A name of ASCII characters; false when it does not start as one or runs on into a
// non-ASCII byte.
[[gnu::always_inline]] inline bool ScanName(const char*& p, std::string_view& name) {
    const char* start = p;
    if ((ClassOf(p) & kNameStart) == 0)
        return false;
    ++p;
    while ((ClassOf(p) & kNamePart) != 0)
        ++p;
    name = std::string_view(start, static_cast<size_t>(p - start));
    return static_cast<unsigned char>(*p) < 0x80;
}

[[gnu::always_inline]] inline void SkipBlanks(const char*& p) {
    while ((ClassOf(p) & kBlank) != 0)
        ++p;
}

// An attribute value the parser would hand over as written: no reference to replace and no
// blank character to normalize.
bool IsLiteral(std::string_view value) {
    for (const char c : value)
        if (c == '&' || c == '\t' || c == '\n' || c == '\r')
            return false;
    return true;
}

// A row number of the sheet, as ParseIndex reads it.
[[gnu::always_inline]] inline bool ReadRowNumber(std::string_view text, int& row) {
    if (text.empty() || text.size() > 7)
        return ParseIndex(text, kMaxRows, row);
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    row = value;
    return value >= 1 && value <= kMaxRows;
}

// Whether ParseIndex takes the text as a row number of the sheet. Checking the digits without
// reading the value spares a chain of multiplications for every cell.
[[gnu::always_inline]] inline bool IsRowNumber(std::string_view text) {
    if (text.empty() || text.size() > 7) {
        int row = 0;
        return ParseIndex(text, kMaxRows, row);
    }
    bool digits = true, nonZero = false;
    for (const char c : text) {
        digits &= c >= '0' && c <= '9';
        nonZero |= c != '0';
    }
    return digits && nonZero && (text.size() < 7 || text <= "1048576");
}

// The column of a cell address, as ParseCellAddress reads it; in line, since every cell has
// one.
[[gnu::always_inline]] inline bool ReadColumn(std::string_view text, int& column) {
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '$')
        ++pos;
    int value = 0;
    size_t letters = 0;
    for (; pos < text.size() && letters < 4; ++pos, ++letters) {
        const char c = static_cast<char>(text[pos] & ~0x20); // upper case for letters
        if (c < 'A' || c > 'Z')
            break;
        value = value * 26 + (c - 'A' + 1);
    }
    if (letters == 0 || letters > 3 || value > kMaxColumns)
        return false;
    if (pos < text.size() && text[pos] == '$')
        ++pos;
    if (pos < text.size() && !IsRowNumber(text.substr(pos)))
        return false;
    column = value;
    return true;
}

// A style index other than 0, as ParseInt reads it.
[[gnu::always_inline]] inline bool HasStyle(std::string_view text) {
    if (text.empty() || text.size() > 9 || text[0] < '0' || text[0] > '9') {
        int style = 0;
        return ParseInt(text, style) && style != 0;
    }
    bool nonZero = false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

// Names are short: comparing them in line beats a call to memcmp.
[[gnu::always_inline]] inline bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// An end tag that must close `expected`; p at its '<'.
[[gnu::always_inline]] inline Step ScanEndTag(const char*& p, const char* end,
                                              std::string_view expected) {
    const char* q = p + 2;
    std::string_view name;
    if (!ScanName(q, name))
        return Blocked(q, end);
    SkipBlanks(q);
    if (*q != '>')
        return Blocked(q, end);
    if (!SameName(name, expected))
        return kUnsure;
    p = q + 1;
    return kOk;
}

// Whether the data at p starts with `text`, read in one comparison.
template <size_t N>
[[gnu::always_inline]] inline bool StartsWith(const char* p, const char* end,
                                              const char (&text)[N]) {
    constexpr size_t length = N - 1;
    return static_cast<size_t>(end - p) >= length && __builtin_memcmp(p, text, length) == 0;
}

[[gnu::always_inline]] inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

[[gnu::always_inline]] inline bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}

[[gnu::always_inline]] inline bool IsLetter(char c) {
    return IsUpper(static_cast<char>(c & ~0x20));
}

// A cell in the form spreadsheet programs write nearly all cells in: <c r="B7" s="3" t="n">
// with s and t optional and in this order, then either /> or ><v>...</v></c> with a value of
// letters, digits, '.', '+' and '-'. It is read at a few times the speed of the general path,
// which takes everything else, and anything the general path would read differently: this
// returns nullptr then, and nothing has changed. Else it returns where the cell ends and sets
// its column and whether it holds content or a style. `lastColumn` is the column before.
inline const char* ScanPlainCell(const char* p, const char* end, int lastColumn, int& column,
                                 bool& used) {
    if (!StartsWith(p, end, "<c r=\""))
        return nullptr;
    p += 6;
    int value = 0, letters = 0;
    for (; letters < 3 && IsUpper(*p); ++p, ++letters)
        value = value * 26 + (*p - 'A' + 1);
    if (letters == 0 || value > kMaxColumns || value <= lastColumn || *p < '1' || *p > '9')
        return nullptr;
    // Up to six digits without a leading zero are always a row number of the sheet.
    const char* digits = p;
    while (IsDigit(*p))
        ++p;
    if (p - digits > 6 || *p != '"')
        return nullptr;
    ++p;
    bool styled = false;
    if (StartsWith(p, end, " s=\"")) {
        p += 4;
        const char* start = p;
        for (; IsDigit(*p); ++p)
            styled = styled || *p != '0';
        if (p == start || p - start > 9 || *p != '"')
            return nullptr;
        ++p;
    }
    if (StartsWith(p, end, " t=\"")) {
        p += 4;
        const char* start = p;
        while (IsLetter(*p))
            ++p;
        if (p == start || *p != '"')
            return nullptr;
        ++p;
    }
    if (StartsWith(p, end, "/>")) {
        column = value;
        used = styled;
        return p + 2;
    }
    if (!StartsWith(p, end, "><v>"))
        return nullptr;
    p += 4;
    while (IsDigit(*p) || IsLetter(*p) || *p == '.' || *p == '+' || *p == '-')
        ++p;
    if (!StartsWith(p, end, "</v></c>"))
        return nullptr;
    column = value;
    used = true;
    return p + 8;
}

// More nesting than rows hold in practice is left to the parser and its own limit.
constexpr int kMaxDepthInRow = 32;
// So are more attributes on one element than in practice.
constexpr size_t kMaxAttributes = 32;

} // namespace

struct RowScanner::Tag {
    std::string_view name;
    std::string_view r, s;
    bool hasR = false, hasS = false;
    bool empty = false;

    // A start tag; p at its '<'.
    Step Scan(const char*& p, const char* end) {
        hasR = hasS = false;
        const char* q = p + 1;
        if (!ScanName(q, name))
            return Blocked(q, end);
        // Left uninitialized: this runs for every element of every row.
        const char* names[kMaxAttributes];
        size_t sizes[kMaxAttributes];
        size_t count = 0;
        for (;;) {
            const bool blank = (ClassOf(q) & kBlank) != 0;
            SkipBlanks(q);
            if (*q == '>') {
                empty = false;
                p = q + 1;
                return kOk;
            }
            if (*q == '/') {
                if (q[1] != '>')
                    return Blocked(q + 1, end);
                empty = true;
                p = q + 2;
                return kOk;
            }
            std::string_view attribute;
            if (!blank || !ScanName(q, attribute))
                return Blocked(q, end);
            for (size_t i = 0; i < count; ++i)
                if (SameName(std::string_view(names[i], sizes[i]), attribute))
                    return kUnsure;
            if (count == kMaxAttributes)
                return kUnsure;
            names[count] = attribute.data();
            sizes[count++] = attribute.size();
            SkipBlanks(q);
            if (*q != '=')
                return Blocked(q, end);
            ++q;
            SkipBlanks(q);
            const char quote = *q;
            if (quote != '"' && quote != '\'')
                return Blocked(q, end);
            const char* valueStart = ++q;
            if (const Step step = SkipValue(q, end, quote); step != kOk)
                return step;
            const std::string_view value(valueStart, static_cast<size_t>(q - 1 - valueStart));
            if (attribute.size() == 1 && attribute[0] == 'r') {
                r = value;
                hasR = true;
            } else if (attribute.size() == 1 && attribute[0] == 's') {
                s = value;
                hasS = true;
            }
        }
    }
};

RowScanner::RowScanner(const std::string& prefix, std::string sheetDataName, int lastRow)
    : rowName_(prefix + "row"), cellName_(prefix + "c"), valueName_(prefix + "v"),
      formulaName_(prefix + "f"), inlineName_(prefix + "is"),
      sheetDataName_(std::move(sheetDataName)), plainCells_(prefix.empty()), lastRow_(lastRow) {}

RowScanner::Stop RowScanner::Scan(const std::string& buffer, size_t from, uint64_t offset,
                                  std::vector<RowEnd>& rows, size_t& stopped) {
    // A std::string ends in a NUL byte, which no class holds: every loop stops at the end.
    const char* const begin = buffer.c_str();
    const char* const end = begin + buffer.size();
    const char* p = begin + from;
    for (;;) {
        SkipBlanks(p);
        stopped = static_cast<size_t>(p - begin);
        if (p == end)
            return Stop::kNeedMore;
        if (*p != '<') {
            // Rows on lines of their own, broken by CR LF.
            if (*p == '\r' && p + 1 == end)
                return Stop::kNeedMore;
            if (*p == '\r' && p[1] == '\n') {
                p += 2;
                continue;
            }
            return Stop::kUnsure;
        }
        const bool endTag = p[1] == '/';
        const char* q = p + (endTag ? 2 : 1);
        std::string_view name;
        if (!ScanName(q, name) || (q == end && !endTag))
            return q == end ? Stop::kNeedMore : Stop::kUnsure;
        if (endTag) {
            SkipBlanks(q);
            if (*q != '>')
                return q == end ? Stop::kNeedMore : Stop::kUnsure;
            return name == sheetDataName_ ? Stop::kDataEnd : Stop::kUnsure;
        }
        if (!SameName(name, rowName_))
            return Stop::kUnsure;
        RowEnd row;
        switch (ScanRow(p, end, row)) {
        case kOk:
            row.offset = offset + static_cast<uint64_t>(p - begin);
            rows.push_back(row);
            break;
        case kMore:
            return Stop::kNeedMore;
        default:
            return Stop::kUnsure;
        }
    }
}

// One row; p at the '<' of its start tag. Nothing changes unless the whole row is read.
RowScanner::Step RowScanner::ScanRow(const char*& pos, const char* end, RowEnd& out) {
    const char* p = pos;
    Tag tag;
    if (const Step step = tag.Scan(p, end); step != kOk)
        return step;
    if (tag.hasR && !IsLiteral(tag.r))
        return kUnsure;
    // The reference rules are those of ResolveRowRef and ResolveCellRef.
    int row = lastRow_ + 1;
    if ((tag.hasR && !ReadRowNumber(tag.r, row)) || row <= lastRow_ || row > kMaxRows)
        return kUnsure;
    bool missingRef = !tag.hasR;
    int column = 0, usedLeft = 0, usedRight = 0;
    bool inCell = false, cellUsed = false;
    const auto finishCell = [&] {
        if (cellUsed) {
            if (usedLeft == 0)
                usedLeft = column;
            usedRight = column;
        }
        inCell = false;
    };
    if (!tag.empty) {
        const char* openNames[kMaxDepthInRow]; // left uninitialized, as above
        size_t openSizes[kMaxDepthInRow];
        int depth = 0; // elements open inside the row
        for (;;) {
            if (const Step step = SkipText(p, end); step != kOk)
                return step;
            if (p[1] == '/') {
                const std::string_view expected =
                    depth == 0 ? std::string_view(rowName_)
                               : std::string_view(openNames[depth - 1], openSizes[depth - 1]);
                if (const Step step = ScanEndTag(p, end, expected); step != kOk)
                    return step;
                if (depth == 0)
                    break;
                if (--depth == 0 && inCell)
                    finishCell();
                continue;
            }
            if (depth == 0 && plainCells_) {
                int next = 0;
                bool used = false;
                if (const char* after = ScanPlainCell(p, end, column, next, used)) {
                    column = next;
                    cellUsed = used;
                    finishCell();
                    p = after;
                    continue;
                }
            }
            if ((ClassOf(p + 1) & kNameStart) == 0)
                return Blocked(p + 1, end);
            if (const Step step = tag.Scan(p, end); step != kOk)
                return step;
            if (depth == 0 && SameName(tag.name, cellName_)) {
                if ((tag.hasR && !IsLiteral(tag.r)) || (tag.hasS && !IsLiteral(tag.s)))
                    return kUnsure;
                int next = column + 1;
                if ((tag.hasR && !ReadColumn(tag.r, next)) || next <= column || next > kMaxColumns)
                    return kUnsure;
                column = next;
                missingRef = missingRef || !tag.hasR;
                cellUsed = tag.hasS && HasStyle(tag.s);
                inCell = true;
                if (tag.empty)
                    finishCell();
            } else if (depth == 1 && inCell &&
                       (SameName(tag.name, valueName_) || SameName(tag.name, formulaName_) ||
                        SameName(tag.name, inlineName_))) {
                cellUsed = true;
            }
            if (!tag.empty) {
                if (depth == kMaxDepthInRow)
                    return kUnsure;
                openNames[depth] = tag.name.data();
                openSizes[depth++] = tag.name.size();
            }
        }
    }
    out.row = row;
    out.usedLeft = usedLeft;
    out.usedRight = usedRight;
    lastRow_ = row;
    needsRefs_ = needsRefs_ || missingRef;
    pos = p;
    return kOk;
}

} // namespace belvora::xlsx
