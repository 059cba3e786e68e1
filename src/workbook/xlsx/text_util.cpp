// Text helpers of the workbook engine.
#include "workbook/xlsx/text_util.h"

#include <charconv>
#include <cstdint>

namespace belvora::xlsx {

namespace {

// Decodes one UTF-8 sequence at text[pos]; returns its length, or 0 when it is invalid.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (pos + len > text.size())
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t LowerCodePoint(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z')
        return cp + 32;
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)
        return cp + 32;
    if (cp >= 0x410 && cp <= 0x42F)
        return cp + 32;
    if (cp >= 0x400 && cp <= 0x40F)
        return cp + 80;
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2)
        return cp + 32;
    return cp;
}

void AppendHexEscape(std::string& out, unsigned value) {
    static const char kHex[] = "0123456789ABCDEF";
    out += "_x";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(value >> shift) & 0xF];
    out += '_';
}

bool IsHexEscapeAt(std::string_view text, size_t pos) {
    if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_')
        return false;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

} // namespace

std::string SanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8(text, pos, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(text.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8(text, pos, cp);
        units += (len == 4) ? 2 : 1;
        pos += len == 0 ? 1 : len;
    }
    return units;
}

std::string FoldCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8(text, pos, cp);
        if (len == 0) {
            out += text[pos++];
            continue;
        }
        AppendUtf8(out, LowerCodePoint(cp));
        pos += len;
    }
    return out;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

namespace {

bool IsForbiddenInXml(char32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF;
}

// Escapes markup; characters XML 1.0 cannot hold at all, and broken UTF-8, become U+FFFD, so
// that whatever reaches a part leaves it well-formed.
void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                break;
            case '\n':
                out += attribute ? "&#10;" : "\n";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                if (IsForbiddenInXml(c))
                    out += "\xEF\xBF\xBD";
                else
                    out += static_cast<char>(c);
            }
            continue;
        }
        char32_t cp = 0;
        const size_t len = DecodeUtf8(text, i, cp);
        if (len == 0 || IsForbiddenInXml(cp))
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(i, len));
        i += len == 0 ? 1 : len;
    }
}

} // namespace

bool IsPlainXmlText(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8(text, i, cp);
        if (len == 0 || cp < 0x20 || cp == 0x7F || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += len;
    }
    return true;
}

void AppendEscapedText(std::string& out, std::string_view text) {
    AppendEscaped(out, text, false);
}

void AppendEscapedAttribute(std::string& out, std::string_view text) {
    AppendEscaped(out, text, true);
}

std::string EscapeAttribute(std::string_view text) {
    std::string out;
    AppendEscapedAttribute(out, text);
    return out;
}

void AppendCellText(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8(text, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (cp == '\r' || (cp != '\t' && cp != '\n' && IsForbiddenInXml(cp)))
            AppendHexEscape(out, static_cast<unsigned>(cp));
        else if (cp == '_' && IsHexEscapeAt(text, i))
            AppendHexEscape(out, '_'); // a literal "_xHHHH_" must not read back as an escape
        else
            AppendEscaped(out, text.substr(i, len), false);
        i += len;
    }
}

std::string DecodeCellText(std::string_view text) {
    if (text.find("_x") == std::string_view::npos)
        return std::string(text);
    auto valueAt = [&](size_t i) {
        unsigned value = 0;
        std::from_chars(text.data() + i + 2, text.data() + i + 6, value, 16);
        return value;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (IsHexEscapeAt(text, i)) {
            char32_t value = valueAt(i);
            i += 7;
            // A character beyond the first plane arrives as two escaped surrogates.
            if (value >= 0xD800 && value <= 0xDBFF && IsHexEscapeAt(text, i) &&
                valueAt(i) >= 0xDC00 && valueAt(i) <= 0xDFFF) {
                value = 0x10000 + ((value - 0xD800) << 10) + (valueAt(i) - 0xDC00);
                i += 7;
            } else if (value >= 0xD800 && value <= 0xDFFF) {
                value = 0xFFFD;
            }
            AppendUtf8(out, value);
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string ColumnName(int column) {
    std::string name;
    while (column > 0) {
        const int rem = (column - 1) % 26;
        name.insert(name.begin(), static_cast<char>('A' + rem));
        column = (column - 1) / 26;
    }
    return name;
}

std::string CellAddress(int row, int column) {
    return ColumnName(column) + std::to_string(row);
}

bool ParseCellAddress(std::string_view text, int& row, int& column) {
    size_t pos = 0;
    if (pos < text.size() && text[pos] == '$')
        ++pos;
    long col = 0;
    size_t letters = 0;
    while (pos < text.size()) {
        char c = text[pos];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (c < 'A' || c > 'Z')
            break;
        col = col * 26 + (c - 'A' + 1);
        if (++letters > 3)
            return false;
        ++pos;
    }
    if (letters == 0 || col > 16384)
        return false;
    if (pos < text.size() && text[pos] == '$')
        ++pos;
    int r = 0;
    if (pos < text.size()) {
        if (!ParseIndex(text.substr(pos), 1048576, r))
            return false;
    }
    row = r;
    column = static_cast<int>(col);
    return true;
}

bool ParseIndex(std::string_view text, int limit, int& value) {
    if (text.empty() || text.size() > 10)
        return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < 1 || v > limit)
        return false;
    value = static_cast<int>(v);
    return true;
}

std::string NumberToXml(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace belvora::xlsx
