// Limits and XML details shared by the files of the worksheet store.
#include "workbook/xlsx/sheet_common.h"

#include "workbook/xlsx/text_util.h"

#include <atomic>
#include <charconv>
#include <cmath>

namespace belvora::xlsx {

namespace {
std::atomic<bool> useRowScanner{true};
} // namespace

bool UseRowScanner() {
    return useRowScanner.load(std::memory_order_relaxed);
}

void SetUseRowScanner(bool use) {
    useRowScanner.store(use, std::memory_order_relaxed);
}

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

RefStatus ResolveRowRef(std::optional<std::string_view> ref, int previous, int& row) {
    if (ref) {
        if (!ParseIndex(*ref, kMaxRows, row))
            return RefStatus::kBadRef;
    } else {
        row = previous + 1;
        if (row > kMaxRows)
            return RefStatus::kBadRef;
    }
    return row <= previous ? RefStatus::kOutOfOrder : RefStatus::kOk;
}

RefStatus ResolveCellRef(std::optional<std::string_view> ref, int previous, int& column) {
    if (ref) {
        int ignoredRow = 0;
        if (!ParseCellAddress(*ref, ignoredRow, column))
            return RefStatus::kBadRef;
    } else {
        column = previous + 1;
        if (column > kMaxColumns)
            return RefStatus::kBadRef;
    }
    return column <= previous ? RefStatus::kOutOfOrder : RefStatus::kOk;
}

std::shared_ptr<const CellSource> MakeSource(std::string raw, std::string attributes,
                                             std::string type, std::string inner) {
    auto source = std::make_shared<CellSource>();
    source->raw = std::move(raw);
    source->attributes = std::move(attributes);
    source->type = std::move(type);
    source->inner = std::move(inner);
    return source;
}

} // namespace belvora::xlsx
