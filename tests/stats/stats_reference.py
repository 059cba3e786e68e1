#!/usr/bin/python3
"""Draw sheets for the statistics tests, written and read with openpyxl; chi-squared by scipy.

usage: stats_reference.py write FILE SHEET JSON
       stats_reference.py stats FILE SHEET JSON
       stats_reference.py chi2 JSON

The JSON of a sheet names the layout and the game:
  {"type": 0 (list) or 1 (map), "first_column": c, "sorted": b, "summa": b,
   "min": n, "max": n, "count": n, "min_extra": n, "max_extra": n, "extra_count": n}
write adds {"seed": s, "draws": [[first, last], ...]} (runs of draw numbers, so gaps are
possible) and writes a header row, one row per draw in the download's column order, and a
line of the user's own below. stats adds {"last": N or null, "pairs": K} and prints what
belvora-cli stats prints, computed from the cells openpyxl reads. chi2 takes
{"counts": [[...], ...], "expected": [...], "gamma": [[a, x], ...]} and prints per line the
statistic and p of scipy.stats.chisquare, then Q(a, x) and P(a, x) of scipy.special.
"""
import json
import random
import sys

import openpyxl


def draw_columns(spec):
    """The columns after the draw number and date: ("n", k) main slot or number, ("e", k)."""
    columns = []
    if spec["type"] == 0:
        columns += [("n", k) for k in range(1, spec["count"] + 1)]
        columns += [("e", k) for k in range(1, spec["extra_count"] + 1)]
    else:
        columns += [("n", k) for k in range(spec["min"], spec["max"] + 1)]
        if spec["extra_count"] > 0:
            columns += [("e", k) for k in range(spec["min_extra"], spec["max_extra"] + 1)]
    return columns


def write(path, sheet_name, spec):
    rng = random.Random(spec["seed"])
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = sheet_name
    first = spec["first_column"]
    columns = draw_columns(spec)
    sheet.cell(row=1, column=first, value="№ тиража")
    sheet.cell(row=1, column=first + 1, value="Дата тиража")
    for i, (kind, k) in enumerate(columns):
        sheet.cell(row=1, column=first + 2 + i, value=("E%d" if kind == "e" else "%d") % k)
    row = 2
    for run_first, run_last in spec["draws"]:
        for number in range(run_first, run_last + 1):
            main = rng.sample(range(spec["min"], spec["max"] + 1), spec["count"])
            extras = []
            if spec["extra_count"] > 0:
                extras = rng.sample(range(spec["min_extra"], spec["max_extra"] + 1),
                                    spec["extra_count"])
            if spec["sorted"]:
                main.sort()
                extras.sort()
            sheet.cell(row=row, column=first, value=number)
            sheet.cell(row=row, column=first + 1, value="01.02.2024 12:00")
            for i, (kind, k) in enumerate(columns):
                value = None
                if spec["type"] == 0:
                    value = main[k - 1] if kind == "n" else extras[k - 1]
                elif (kind == "n" and k in main) or (kind == "e" and k in extras):
                    value = k
                if value is not None:
                    sheet.cell(row=row, column=first + 2 + i, value=value)
            column = first + 2 + len(columns)
            if spec["summa"]:
                sheet.cell(row=row, column=column, value=sum(main))
                if spec["extra_count"] > 0:
                    sheet.cell(row=row, column=column + 1, value=sum(extras))
                    sheet.cell(row=row, column=column + 2, value=sum(main) + sum(extras))
            row += 1
    # The user's own notes beside and below the draws are no draws.
    sheet.cell(row=row + 1, column=first, value="Итого")
    sheet.cell(row=2, column=first + len(columns) + 8, value="заметка")
    book.save(path)


def whole(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return value
    if isinstance(value, float) and value.is_integer():
        return int(value)
    if isinstance(value, str) and value.strip().lstrip("+-").isdigit():
        return int(value)
    return None


def read_draws(path, sheet_name, spec):
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    names = [name for name in book.sheetnames if name.lower() == sheet_name.lower()]
    sheet = book[names[0]]
    first = spec["first_column"]
    columns = draw_columns(spec)
    draws = []
    for cells in sheet.iter_rows(values_only=True):
        cells = list(cells) + [None] * (first + 2 + len(columns))
        number = whole(cells[first - 1])
        if number is None or number < 1:
            continue
        main, extras = set(), set()
        for i, (kind, k) in enumerate(columns):
            value = cells[first + 1 + i]
            if spec["type"] == 1:
                value = k if value not in (None, "") else None
            else:
                value = whole(value)
            if value is None:
                continue
            if kind == "n" and spec["min"] <= value <= spec["max"]:
                main.add(value)
            elif kind == "e" and spec["min_extra"] <= value <= spec["max_extra"]:
                extras.add(value)
        draws.append((number, main, extras))
    draws.sort(key=lambda draw: draw[0])
    return draws


def number_rows(window, field, low, high, label):
    lines = []
    for n in range(low, high + 1):
        hits = [i for i, draw in enumerate(window) if n in draw[field]]
        since = str(len(window) - 1 - hits[-1]) if hits else ""
        lines.append("%s%d\t%d\t%.4f\t%s" % (label, n, len(hits), len(hits) / len(window), since))
    return lines


def stats(path, sheet_name, spec):
    from scipy.stats import chi2, chisquare

    draws = read_draws(path, sheet_name, spec)
    window = draws[-spec["last"]:] if spec.get("last") else draws
    lines = ["draws\t%d\t%d\t%d" % (len(window), window[0][0], window[-1][0])]
    lines.append("number\tcount\tshare\tsince")
    lines += number_rows(window, 1, spec["min"], spec["max"], "")
    if spec["extra_count"] > 0:
        lines.append("extra\tcount\tshare\tsince")
        lines += number_rows(window, 2, spec["min_extra"], spec["max_extra"], "E")
    pairs = {}
    for _, main, _ in window:
        ordered = sorted(main)
        for i, a in enumerate(ordered):
            for b in ordered[i + 1:]:
                pairs[(a, b)] = pairs.get((a, b), 0) + 1
    ranked = sorted(pairs.items(), key=lambda item: (-item[1], item[0][0], item[0][1]))
    for (a, b), count in ranked[:spec["pairs"]]:
        lines.append("pair\t%d\t%d\t%d" % (a, b, count))
    size = spec["max"] - spec["min"] + 1
    counts = [sum(1 for draw in window if n in draw[1]) for n in range(spec["min"], spec["max"] + 1)]
    expected = len(window) * spec["count"] / size
    if sum(counts) == len(window) * spec["count"]:
        result = chisquare(counts, f_exp=[expected] * size)
        statistic, p = result.statistic, result.pvalue
    else:
        # chisquare insists that the totals agree; rows with numbers missing make them differ.
        statistic = sum((c - expected) ** 2 / expected for c in counts)
        p = chi2.sf(statistic, size - 1)
    lines.append("chi2\t%.4f\t%d\t%.4f" % (statistic, size - 1, p))
    print("\n".join(lines))


def chi2_cases(spec):
    from scipy.special import gammainc, gammaincc
    from scipy.stats import chisquare

    for counts, expected in zip(spec["counts"], spec["expected"]):
        result = chisquare(counts, f_exp=[expected] * len(counts))
        print("%.17g\t%.17g" % (result.statistic, result.pvalue))
    for a, x in spec["gamma"]:
        print("%.17g\t%.17g" % (gammaincc(a, x), gammainc(a, x)))


def main(argv):
    if len(argv) == 3 and argv[1] == "chi2":
        chi2_cases(json.loads(argv[2]))
        return 0
    if len(argv) != 5 or argv[1] not in ("write", "stats"):
        print(__doc__, file=sys.stderr)
        return 2
    spec = json.loads(argv[4])
    (write if argv[1] == "write" else stats)(argv[2], argv[3], spec)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
