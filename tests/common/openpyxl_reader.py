#!/usr/bin/python3
"""What openpyxl reads from a workbook, printed as plain lines that the C++ tests compare.

usage: openpyxl_reader.py sheets FILE
         the sheet names, one a line
       openpyxl_reader.py states FILE
         one line per sheet in order: its name, a tab, its state (visible, hidden, veryHidden),
         a tab and its kind (worksheet, chartsheet)
       openpyxl_reader.py values FILE SHEET
         one line per row that holds a value: the row number, a tab and the row's cells from
         column A to the last used column as a JSON array (null for an empty cell)
       openpyxl_reader.py format FILE SHEET ROW FIRST_COLUMN LAST_COLUMN
         one line per cell of that row: column, a tab and a JSON object with the column's width
         and number format and the cell's number format, font size, bold, alignment, wrap and
         the style of its left and top borders
       openpyxl_reader.py describe FILE
         one line per sheet, used cell and column width
       openpyxl_reader.py cells FILE SHEET RANGE
         each cell of the range as JSON, the column widths, the dimensions and the sheet names
       openpyxl_reader.py all-values FILE
         every worksheet's values as one JSON array of rows per sheet
       openpyxl_reader.py rows FILE
         every row of the first sheet, tab-separated, after zipfile checked every entry's CRC
"""
import json
import sys
import warnings
import zipfile

import openpyxl
from openpyxl.chartsheet import Chartsheet



def cell_value(value):
    # Whole numbers read back as floats from some writers; show them as the integers they are.
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def dump_values(book, sheet_name):
    sheet = book[sheet_name]
    for number, row in enumerate(sheet.iter_rows(min_row=1, min_col=1, values_only=True), 1):
        values = [cell_value(v) for v in row]
        while values and values[-1] is None:
            values.pop()
        if values:
            print(f"{number}\t{json.dumps(values, ensure_ascii=False)}")


def dump_format(book, sheet_name, row, first, last):
    sheet = book[sheet_name]
    for column in range(first, last + 1):
        # A <col> element may cover several columns; openpyxl files it under the first.
        width = None
        for dimension in sheet.column_dimensions.values():
            if (dimension.min or 0) <= column <= (dimension.max or 0) and dimension.customWidth:
                width = round(dimension.width, 1)
        cell = sheet.cell(row=row, column=column)
        info = {
            "width": width,
            "format": cell.number_format,
            "size": cell.font.sz,
            "bold": bool(cell.font.b),
            "horizontal": cell.alignment.horizontal,
            "vertical": cell.alignment.vertical,
            "wrap": bool(cell.alignment.wrap_text),
            "left": cell.border.left.style,
            "top": cell.border.top.style,
        }
        print(f"{column}\t{json.dumps(info, ensure_ascii=False, sort_keys=True)}")


def flag(value):
    return "1" if value else "0"


def edge(side):
    return side.style if side is not None and side.style else "none"


def describe(path):
    book = openpyxl.load_workbook(path)
    print("sheets " + "|".join(book.sheetnames))
    for sheet in book.worksheets:
        for row in sheet.iter_rows():
            for cell in row:
                if cell.value is None and not cell.has_style:
                    continue
                font, align, border = cell.font, cell.alignment, cell.border
                print(
                    f"{sheet.title}!{cell.coordinate} value={cell.value!r} "
                    f"format={cell.number_format} size={font.sz:g} "
                    f"b={flag(font.b)} i={flag(font.i)} u={font.u or 'none'} "
                    f"s={flag(font.strike)} h={align.horizontal or 'general'} "
                    f"v={align.vertical or 'bottom'} "
                    f"wrap={flag(align.wrap_text)} border={edge(border.left)},"
                    f"{edge(border.top)},{edge(border.right)},{edge(border.bottom)}"
                )
        for letter, dimension in sorted(sheet.column_dimensions.items()):
            if dimension.width:
                print(f"{sheet.title}!{letter} width={dimension.width:.4f}")


def cell_json(cell):
    border = cell.border
    return {
        "value": cell.value,
        "number_format": cell.number_format,
        "size": cell.font.sz, "bold": bool(cell.font.b), "italic": bool(cell.font.i),
        "underline": cell.font.u, "strike": bool(cell.font.strike),
        "horizontal": cell.alignment.horizontal, "vertical": cell.alignment.vertical,
        "wrap": bool(cell.alignment.wrap_text),
        "borders": [border.left.style, border.right.style, border.top.style, border.bottom.style],
    }


def dump(path, title, ref):
    wb = openpyxl.load_workbook(path)
    ws = wb[title]
    cells = {}
    for row in ws[ref]:
        for cell in row:
            cells[cell.coordinate] = cell_json(cell)
    widths = {letter: dim.width for letter, dim in ws.column_dimensions.items() if dim.width}
    return {"cells": cells, "widths": widths, "dimensions": ws.dimensions,
            "sheets": wb.sheetnames}


def values(path):
    wb = openpyxl.load_workbook(path)
    return {ws.title: [[c for c in row] for row in ws.iter_rows(values_only=True)]
            for ws in wb.worksheets}


def plain(value):
    """A cell value as the engine's tests spell it: whole numbers without a fraction."""
    if value is None:
        return ""
    if isinstance(value, float) and value.is_integer():
        return "%d" % value
    return str(value)


def sheet_rows(path):
    """Every row of the first sheet's cells, after zipfile checked every entry's CRC: the rows
    from 1 to the last that holds a cell, each from column 1 to the last column any row holds.
    Read in openpyxl's read-only mode, which takes a third of a full load's time on long sheets,
    and sized by the cells, never by the sheet's own dimension element. A full load would also
    make cells of comments and hyperlinks; the callers read sheets of rows, without them."""
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        if bad is not None:
            raise SystemExit("bad CRC in " + bad)
    book = openpyxl.load_workbook(path, read_only=True)
    try:
        ws = book.worksheets[0]
        ws.reset_dimensions()
        values = {}
        for row in ws.iter_rows():
            for cell in row:
                column = getattr(cell, "column", None)  # None: a gap read-only mode fills
                if column is not None:
                    values[(cell.row, column)] = cell.value
    finally:
        book.close()
    if not values:
        return ["size\t1\t1"]  # as a full load gives for a sheet without cells
    max_row = max(r for r, _ in values)
    max_column = max(c for _, c in values)
    lines = ["size\t%d\t%d" % (max_row, max_column)]
    for number in range(1, max_row + 1):
        row = (values.get((number, column)) for column in range(1, max_column + 1))
        lines.append("%d\t%s" % (number, "\t".join(plain(v) for v in row)))
    return lines


def sheet_states(path):
    book = openpyxl.load_workbook(path)
    lines = []
    for name in book.sheetnames:
        sheet = book[name]
        kind = "chartsheet" if isinstance(sheet, Chartsheet) else "worksheet"
        lines.append(f"{sheet.title}\t{sheet.sheet_state}\t{kind}")
    return lines


def cells_lines(path, title, ref):
    result = dump(path, title, ref)
    lines = []
    for coordinate, cell in sorted(result["cells"].items()):
        lines.append(coordinate + "\t" +
                     json.dumps(cell, ensure_ascii=False, sort_keys=True, default=str))
    for letter, width in sorted(result["widths"].items()):
        lines.append("width\t%s\t%s" % (letter, width))
    lines.append("dimensions\t" + result["dimensions"])
    lines.append("sheets\t" + ",".join(result["sheets"]))
    return lines


def all_values_lines(path):
    return [title + "\t" + json.dumps(rows, ensure_ascii=False, default=str)
            for title, rows in values(path).items()]


def emit(lines):
    sys.stdout.write("".join(line + "\n" for line in lines))


COMMANDS = {
    "sheets": (1, lambda a: emit(openpyxl.load_workbook(a[0]).sheetnames)),
    "states": (1, lambda a: emit(sheet_states(a[0]))),
    "values": (2, lambda a: dump_values(openpyxl.load_workbook(a[0]), a[1])),
    "format": (5, lambda a: dump_format(openpyxl.load_workbook(a[0]), a[1], int(a[2]),
                                        int(a[3]), int(a[4]))),
    "describe": (1, lambda a: describe(a[0])),
    "cells": (3, lambda a: emit(cells_lines(a[0], a[1], a[2]))),
    "all-values": (1, lambda a: emit(all_values_lines(a[0]))),
    "rows": (1, lambda a: emit(sheet_rows(a[0]))),
}


def main(argv):
    # openpyxl warns about what it leaves out of a foreign workbook; the dump shows what it read.
    warnings.simplefilter("ignore")
    if len(argv) < 2 or argv[1] not in COMMANDS or len(argv) - 2 != COMMANDS[argv[1]][0]:
        print(__doc__, file=sys.stderr)
        return 2
    COMMANDS[argv[1]][1](argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
