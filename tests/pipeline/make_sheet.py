#!/usr/bin/python3
"""Writes a workbook with openpyxl for the download tests: the pipeline then continues it.

usage: make_sheet.py FILE SHEET JSON
  JSON = {"cells": [[row, column, value], ...],
          "series": [[row, column, first, count], ...],
          "framed": [[row, column], ...]}
  a series fills count cells down from (row, column) with first, first + 1, ...;
  a framed cell gets a thin border and no value
"""
import json
import sys

import openpyxl
from openpyxl.styles import Border, Side


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    seed = json.loads(argv[3])
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = argv[2]
    for row, column, value in seed.get("cells", []):
        sheet.cell(row=row, column=column, value=value)
    for row, column, first, count in seed.get("series", []):
        for i in range(count):
            sheet.cell(row=row + i, column=column, value=first + i)
    thin = Side(style="thin")
    for row, column in seed.get("framed", []):
        sheet.cell(row=row, column=column).border = Border(left=thin, right=thin, top=thin,
                                                            bottom=thin)
    book.save(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
