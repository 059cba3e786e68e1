"""Prints what openpyxl reads from a workbook: one line per sheet, used cell and column width."""
import sys

import openpyxl


def flag(value):
    return "1" if value else "0"


def edge(side):
    return side.style if side is not None and side.style else "none"


def main(path):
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


if __name__ == "__main__":
    main(sys.argv[1])
