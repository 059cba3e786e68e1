// Limits and XML details shared by the files of the worksheet store.
#pragma once

#include "workbook/xlsx/sheet_store.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace belvora::xlsx {

// Limits of the store: chunk sizes and count, what a head, tail or row may hold in memory, and
// the changed cells kept before they are compressed.
inline constexpr uint64_t kMinChunkSize = 1u << 20;
inline constexpr uint64_t kMaxChunkCount = 1500;
// The last rows of a sheet, about those of one download, are kept in a chunk of about this size,
// so that finding the last row, and appending after it in a later session, reads little.
inline constexpr uint64_t kLastChunkSize = 64u << 10;
inline constexpr size_t kMaxHeadSize = 64u << 20;
inline constexpr size_t kMaxTailSize = 256u << 20;
inline constexpr size_t kMaxRowSize = 512u << 20;
inline constexpr size_t kOverlayCellLimit = 1u << 18;

// Whether the rows of other programs' parts go through the row scanner; tests turn it off to
// hold its results against the XML parser's.
bool UseRowScanner();
void SetUseRowScanner(bool use);

// The local name of an element in the spreadsheet namespace written with `prefix` (with its
// colon); empty for an element of another namespace.
std::string_view WithoutPrefix(std::string_view name, const std::string& prefix);
// Appends ` name="value"`, the value escaped.
void AppendAttribute(std::string& out, std::string_view name, std::string_view value);
// Whole-text integer and finite number; blanks around the number and a leading + are allowed.
bool ParseInt(std::string_view text, int& value);
bool ParseDouble(std::string_view text, double& value);
// Grows a used range (0 when empty) by the cells first..last of `row`.
void Widen(int& top, int& bottom, int& left, int& right, int row, int first, int last);
// The reference rules of rows and cells: a <row>'s r is a row number of the sheet and a <c>'s
// r a cell address; without one, the element takes the number after the previous; numbers
// rise strictly within the sheet data and within a row.
enum class RefStatus { kOk, kBadRef, kOutOfOrder };
// `ref` is the r attribute's value, if any; `previous` the last row or column, 0 before the first.
RefStatus ResolveRowRef(std::optional<std::string_view> ref, int previous, int& row);
RefStatus ResolveCellRef(std::optional<std::string_view> ref, int previous, int& column);
// The same with the attribute as a parser hands it over, nullptr when missing.
inline RefStatus ResolveRowRef(const char* ref, int previous, int& row) {
    return ResolveRowRef(ref != nullptr ? std::optional<std::string_view>(ref) : std::nullopt,
                         previous, row);
}
inline RefStatus ResolveCellRef(const char* ref, int previous, int& column) {
    return ResolveCellRef(ref != nullptr ? std::optional<std::string_view>(ref) : std::nullopt,
                          previous, column);
}

std::shared_ptr<const CellSource> MakeSource(std::string raw, std::string attributes,
                                             std::string type, std::string inner);

} // namespace belvora::xlsx
