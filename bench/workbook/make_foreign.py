#!/usr/bin/python3
"""Writes a KENO-like draw history with openpyxl, as a user's workbook saved by another program:
a header row, then one row a draw (number, date, 20 numbers, an extra number and the sum), each
cell with thin borders and centred, as the download pipeline formats them.
Usage: make_foreign.py OUT.xlsx ROWS"""

import datetime
import sys

import openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Border, Side


def main(path, rows):
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("KENO")
    thin = Side(style="thin")
    border = Border(left=thin, right=thin, top=thin, bottom=thin)
    centre = Alignment(horizontal="center", vertical="center")
    for letter in "ABCDEFGHIJKLMNOPQRSTUVWX":
        sheet.column_dimensions[letter].width = 5
    sheet.column_dimensions["B"].width = 12

    def styled(value):
        cell = WriteOnlyCell(sheet, value)
        cell.border = border
        cell.alignment = centre
        return cell

    header = ["Тираж", "Дата"] + ["Ч%d" % k for k in range(1, 21)] + ["Доп", "Сумма"]
    sheet.append([styled(text) for text in header])
    start = datetime.date(2004, 1, 1)
    for number in range(1, rows):
        numbers = sorted({(number * 13 + k * 7) % 80 + 1 for k in range(40)})[:20]
        day = start + datetime.timedelta(days=number // 5)
        values = [number, day.strftime("%d.%m.%Y")] + numbers + [number % 4 + 1, sum(numbers)]
        sheet.append([styled(value) for value in values])
    book.save(path)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
