#!/usr/bin/python3
"""The download pipeline's save pattern done with openpyxl: open a workbook once, then append
50 rows of 24 cells (values and thin borders) and save, several times. Prints the mean seconds
of one append-and-save round; opening is not counted."""

import sys
import time

import openpyxl
from openpyxl.styles import Border, Side


def draw_row(number):
    return [number, "%d.01.2020" % (1 + number % 28)] + \
        [(number * 7 + k * 3) % 36 + 1 for k in range(22)]


def main(path, rounds):
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    last = sheet.max_row
    thin = Side(style="thin")
    border = Border(left=thin, right=thin, top=thin, bottom=thin)
    spent = 0.0
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(50):
            last += 1
            sheet.append(draw_row(last))
            for cell in sheet[last]:
                cell.border = border
        book.save(path)
        spent += time.perf_counter() - start
    print("%.6f" % (spent / rounds))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
