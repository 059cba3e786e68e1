// Text helpers of the workbook engine: message formatting, UTF-8, XML escaping, cell addresses.
#pragma once

#include "support/errors.h"

#include <initializer_list>
#include <string>
#include <string_view>

namespace belvora::xlsx {

// A package that the engine cannot handle; carries the reason only (the caller adds the file).
class PackageError : public Error {
public:
    explicit PackageError(const std::string& reason) : Error(reason) {}
};

// Replaces invalid UTF-8 sequences by U+FFFD so that every text written is well-formed XML.
std::string SanitizeUtf8(std::string_view text);
// Length in UTF-16 units of valid UTF-8 text.
size_t Utf16Length(std::string_view text);
// Lower case for the scripts sheet names are written in (Latin, Cyrillic, Greek), used to
// compare names ignoring case.
std::string FoldCase(std::string_view text);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
std::string AsciiLower(std::string_view text);

// Whether the text is valid UTF-8 without control characters, U+FFFE or U+FFFF: what a name
// that goes into an attribute may hold.
bool IsPlainXmlText(std::string_view text);
// Text content and attribute values. Attribute escaping keeps tabs and line breaks; characters
// XML cannot hold and broken UTF-8 become U+FFFD.
void AppendEscapedText(std::string& out, std::string_view text);
void AppendEscapedAttribute(std::string& out, std::string_view text);
std::string EscapeAttribute(std::string_view text);
// Cell texts: characters XML 1.0 cannot hold (control characters but tab and line feed, and
// U+FFFE, U+FFFF) become _xHHHH_ as Excel writes them, and a literal "_xHHHH_" gets its
// underscore escaped ("_x005F_xHHHH_") so that it reads back unchanged.
void AppendCellText(std::string& out, std::string_view text);
// Undoes the _xHHHH_ escapes of a cell text read from a package.
std::string DecodeCellText(std::string_view text);

// "A".."XFD" for 1..16384.
std::string ColumnName(int column);
std::string CellAddress(int row, int column);
// Parses "B12" (also "$B$12"); row is 0 when the address has no row part. False on anything
// else, including addresses outside the sheet.
bool ParseCellAddress(std::string_view text, int& row, int& column);
// Parses a decimal integer in [1, limit]; false otherwise.
bool ParseIndex(std::string_view text, int limit, int& value);

// Shortest decimal text that reads back as the same double.
std::string NumberToXml(double value);

} // namespace belvora::xlsx
