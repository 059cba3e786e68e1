#!/usr/bin/env bash
# Regenerates the seed workbooks of fuzz_xlsx_reader: workbooks written by openpyxl, by
# LibreOffice and by the engine itself (belvora-cli against the archive replica, into a new
# workbook and into the openpyxl one), each as a whole package, and the last worksheet of each
# as bare XML. The target reads a package after an even first byte and a worksheet's XML after
# an odd one, so every seed starts with such a byte. The rows of each last worksheet (what
# stands between <sheetData> and </sheetData>) are also seeds of fuzz_row_scanner, deflated
# and unprefixed (first byte 0); its hand-written seeds stay.
# Needs build/release (belvora-cli, archive-replica), /usr/bin/python3 with openpyxl and soffice.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/fuzz/workbook/seeds/fuzz_xlsx_reader"
rows_out="$root/fuzz/workbook/seeds/fuzz_row_scanner"
cli="$root/build/release/src/cli/belvora-cli"
replica_exe="$root/build/release/tools/archive-replica/archive-replica"
for tool in "$cli" "$replica_exe" /usr/bin/python3 soffice unzip; do
  command -v "$tool" >/dev/null || { echo "make_seeds: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
replica=
cleanup() {
  [ -z "$replica" ] || kill "$replica" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# openpyxl: shared strings, a formula, a date, styles, widths, a merged range, a Cyrillic sheet
# name, and texts that need escaping.
/usr/bin/python3 - "$work/openpyxl.xlsx" <<'PY'
import datetime
import sys

import openpyxl
from openpyxl.styles import Alignment, Border, Font, Side

book = openpyxl.Workbook()
sheet = book.active
sheet.title = "Тиражи"
sheet.append(["Тираж", "Дата", "N1", "N2", "Сумма"])
for draw in range(1, 4):
    sheet.append([draw, f"0{draw}.01.2026 21:00", draw * 3, draw * 5, f"=C{draw + 1}+D{draw + 1}"])
sheet["A6"] = datetime.datetime(2026, 1, 4, 21, 0)
sheet["B6"] = "line\nbreak & <tag> _x000D_ \"quoted\""
sheet["C6"] = 1.5e-7
sheet["A1"].font = Font(bold=True, size=8)
sheet["B2"].border = Border(left=Side(style="medium"), top=Side(style="thin"))
sheet["B2"].alignment = Alignment(horizontal="center", vertical="center", wrap_text=True)
sheet["C2"].number_format = "@"
sheet.column_dimensions["B"].width = 20
sheet.merge_cells("D6:E7")
other = book.create_sheet("Прочее")
other["A1"] = "x"
other["C3"] = 3
book.save(sys.argv[1])
PY

# A longer sheet whose compressed stream has blocks 32 KB and more into it, which the engine
# keeps as they are (the package is about 60 KB).
/usr/bin/python3 - "$work/long.xlsx" <<'PY'
import sys

import openpyxl

book = openpyxl.Workbook()
sheet = book.active
for draw in range(1, 2001):
    sheet.append([draw % 7, "01.01.2026", 1, 2, 3, 4, 5, 6])
book.save(sys.argv[1])
PY

# LibreOffice rewrites the openpyxl workbook in its own way; a profile of its own keeps it
# apart from any other LibreOffice running on the machine.
mkdir -p "$work/lo"
soffice -env:UserInstallation="file://$work/profile" --headless --convert-to xlsx \
  --outdir "$work/lo" "$work/openpyxl.xlsx" >/dev/null 2>&1
mv "$work/lo/openpyxl.xlsx" "$work/libreoffice.xlsx"

# The engine: two layouts into a new workbook, and a new sheet into the openpyxl workbook.
"$replica_exe" --last-draw 6x45=4 --last-draw 4x20=3 --last-draw 12x24=3 >"$work/url" &
replica=$!
for _ in $(seq 100); do
  [ -s "$work/url" ] && break
  sleep 0.1
done
site=$(head -n 1 "$work/url")
[ -n "$site" ] || { echo "make_seeds: the archive replica did not start" >&2; exit 1; }
cp "$work/openpyxl.xlsx" "$work/engine-over-openpyxl.xlsx"
printf '[Installation]\nSiteUrl=%s\n' "$site" >"$work/belvora-loader.cfg"
cat >"$work/belvora-loader.ini" <<INI
[BELVORA_6x45]
active=1
file=$work/engine.xlsx
sheet=6x45
type=0
first_column=2
sorted=1
summa=1
[BELVORA_4x20]
active=1
file=$work/engine.xlsx
sheet=4x20
type=1
first_column=1
sorted=0
summa=0
[BELVORA_12x24]
active=1
file=$work/engine-over-openpyxl.xlsx
sheet=12x24
type=0
first_column=1
sorted=0
summa=1
INI
"$cli" --config "$work/belvora-loader.cfg" --settings "$work/belvora-loader.ini" download \
  >/dev/null

rm -f "$out"/*
# The rows of a worksheet from stdin, whole rows up to about 4 KB (the fuzzer's input size).
first_rows='
import re, sys
m = re.search(rb"<sheetData>(.*)</sheetData>", sys.stdin.buffer.read(), re.S)
rows = m.group(1) if m else b""
end = rows.rfind(b"</row>", 0, 4000)
sys.stdout.buffer.write(rows[: end + 6] if end >= 0 else rows[:4000])
'
for book in openpyxl libreoffice engine engine-over-openpyxl long; do
  { printf '\0'; cat "$work/$book.xlsx"; } >"$out/$book"
  # The last worksheet: the one the engine added, for the workbook it extended.
  part=$(unzip -Z1 "$work/$book.xlsx" | grep '^xl/worksheets/sheet[0-9]*\.xml$' | sort -V | tail -n 1)
  { printf '\1'; unzip -p "$work/$book.xlsx" "$part"; } >"$out/$book-last-sheet"
  { printf '\0'; unzip -p "$work/$book.xlsx" "$part" |
    /usr/bin/python3 -c "$first_rows"; } >"$rows_out/$book-rows"
done
ls -l "$out"
