#!/usr/bin/python3
"""Dumps one sheet of a workbook, read with openpyxl, for the download tests.

usage: dump_sheet.py FILE SHEET values
         one line per row that holds a value: the row number, a tab and the row's cells from
         column A to the last used column as a JSON array (null for an empty cell)
       dump_sheet.py FILE SHEET format ROW FIRST_COLUMN LAST_COLUMN
         one line per cell of that row: column, a tab and a JSON object with the column's width
         and number format and the cell's number format, font size, bold, alignment, wrap and
         the style of its left and top borders
       dump_sheet.py FILE sheets
         the sheet names, one a line
       dump_sheet.py FILE states
         one line per sheet in order: its name, a tab, its state (visible, hidden, veryHidden),
         a tab and its kind (worksheet, chartsheet)
"""
import json
import sys
import warnings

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


def main(argv):
    # openpyxl warns about what it leaves out of a foreign workbook; the dump shows what it read.
    warnings.simplefilter("ignore")
    if len(argv) == 3 and argv[2] == "sheets":
        book = openpyxl.load_workbook(argv[1])
        for name in book.sheetnames:
            print(name)
        return 0
    if len(argv) == 3 and argv[2] == "states":
        book = openpyxl.load_workbook(argv[1])
        for name in book.sheetnames:
            sheet = book[name]
            kind = "chartsheet" if isinstance(sheet, Chartsheet) else "worksheet"
            print(f"{sheet.title}\t{sheet.sheet_state}\t{kind}")
        return 0
    if len(argv) == 4 and argv[3] == "values":
        dump_values(openpyxl.load_workbook(argv[1]), argv[2])
        return 0
    if len(argv) == 7 and argv[3] == "format":
        dump_format(openpyxl.load_workbook(argv[1]), argv[2], int(argv[4]), int(argv[5]),
                    int(argv[6]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
