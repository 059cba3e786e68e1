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

} // namespace belvora::xlsx
