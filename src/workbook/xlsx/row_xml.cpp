// Rows and their cells serialized as worksheet XML.
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/text_util.h"

#include <algorithm>
#include <cstring>

namespace belvora::xlsx {

Cell* Row::Find(int column) {
    auto it = std::lower_bound(cells.begin(), cells.end(), column,
                               [](const Cell& c, int col) { return c.column < col; });
    return it != cells.end() && it->column == column ? &*it : nullptr;
}

const Cell* Row::Find(int column) const {
    return const_cast<Row*>(this)->Find(column);
}

namespace {

// The content of a cell whose value was set here, with its type attribute added to `tag`.
std::string NewValueXml(std::string& tag, const Cell& cell, const std::string& prefix) {
    const std::string v = "<" + prefix + "v>", vEnd = "</" + prefix + "v>";
    switch (cell.kind) {
    case ValueKind::kNumber:
    case ValueKind::kShared:
        if (cell.kind == ValueKind::kShared)
            AppendAttribute(tag, "t", "s");
        return v + NumberToXml(cell.number) + vEnd;
    case ValueKind::kText: {
        AppendAttribute(tag, "t", "inlineStr");
        const bool preserve = !cell.text.empty() && (std::strchr(" \t\n\r", cell.text.front()) ||
                                                     std::strchr(" \t\n\r", cell.text.back()));
        std::string inner = "<" + prefix + "is><" + prefix + "t";
        if (preserve)
            inner += " xml:space=\"preserve\"";
        inner += '>';
        AppendCellText(inner, cell.text);
        inner += "</" + prefix + "t></" + prefix + "is>";
        return inner;
    }
    case ValueKind::kBool:
        AppendAttribute(tag, "t", "b");
        return v + (cell.number != 0 ? "1" : "0") + vEnd;
    case ValueKind::kError: {
        AppendAttribute(tag, "t", "e");
        std::string inner = v;
        AppendEscapedText(inner, cell.text);
        return inner + vEnd;
    }
    case ValueKind::kNone:
        break;
    }
    return {};
}

// One cell: copied as read when untouched, else written from its value or from what was read
// of it; nothing for a cell that holds nothing.
void AppendCellXml(std::string& out, const Row& row, const Cell& cell, const std::string& prefix) {
    if (!cell.touched && cell.source && !cell.source->raw.empty()) {
        out += cell.source->raw;
        return;
    }
    if (!cell.Counts() && !(cell.source && !cell.valueChanged && !cell.source->inner.empty()))
        return;
    out += '<';
    out += prefix;
    out += "c r=\"";
    out += CellAddress(row.number, cell.column);
    out += '"';
    if (cell.style != 0)
        AppendAttribute(out, "s", std::to_string(cell.style));
    std::string inner;
    if (cell.valueChanged) {
        inner = NewValueXml(out, cell, prefix);
    } else if (cell.source) {
        if (!cell.source->type.empty())
            AppendAttribute(out, "t", cell.source->type);
        out += cell.source->attributes;
        inner = cell.source->inner;
    }
    if (inner.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    out += inner;
    out += "</";
    out += prefix;
    out += "c>";
}

} // namespace

void AppendRowXml(std::string& out, const Row& row, const std::string& prefix) {
    if (row.rawUsable && !row.raw.empty()) {
        out += row.raw;
        return;
    }
    std::string cells;
    for (const Cell& cell : row.cells)
        AppendCellXml(cells, row, cell, prefix);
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

} // namespace belvora::xlsx
