#!/usr/bin/python3
"""Reads and writes workbooks with programs no one here wrote (openpyxl, LibreOffice) for the
engine's compatibility tests. Commands print plain lines that the C++ tests compare."""

import glob
import json
import os
import shutil
import sys
import tempfile
import zipfile
import xml.etree.ElementTree as ET

# What openpyxl reads lives with the other test helpers; this tool adds the writing side.
# openpyxl is imported only by the commands that use it: importing it takes most of a short
# command's time, and the tests run the zip-level commands many times.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "common"))
import libreoffice  # noqa: E402

# A 1x1 PNG, written out byte by byte.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d4944415478da63f8cfc0f01f0005000201e2"
    "21bc330000000049454e44ae426082")


def make_rich(path):
    import openpyxl
    from openpyxl.chart import BarChart, Reference
    from openpyxl.comments import Comment
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.styles import Font, PatternFill
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.datavalidation import DataValidation

    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["№ тиража", "Дата тиража", 1, 2, 3, 4, 5])
    for n in range(1, 101):
        data.append([n, "%02d.01.2020" % (n % 28 + 1)] + [(n * 7 + k) % 36 + 1 for k in range(5)])
    data["A1"].font = Font(bold=True)
    data.column_dimensions["B"].width = 20

    chart_sheet = wb.create_sheet("Chart")
    for i in range(1, 6):
        chart_sheet.append([i, i * i])
    chart = BarChart()
    chart.add_data(Reference(chart_sheet, min_col=2, min_row=1, max_row=5))
    chart_sheet.add_chart(chart, "D2")

    notes = wb.create_sheet("Notes")
    notes["A1"] = "Заметки"
    notes["A1"].comment = Comment("Комментарий", "tester")
    notes.merge_cells("A1:C1")
    notes["A2"] = 5
    notes["A3"] = 10
    dv = DataValidation(type="whole", operator="between", formula1="1", formula2="10")
    notes.add_data_validation(dv)
    dv.add("B2:B9")
    notes.conditional_formatting.add(
        "A2:A9", CellIsRule(operator="greaterThan", formula=["6"],
                            fill=PatternFill(start_color="FFFF0000", end_color="FFFF0000",
                                             fill_type="solid")))
    notes["D2"] = "=SUM(A2:A3)"
    wb.defined_names.append(DefinedName("Numbers", attr_text="Data!$C$2:$G$101"))
    wb.defined_names.append(DefinedName("Local", localSheetId=2, attr_text="Notes!$A$2"))
    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "hidden"
    hidden.sheet_state = "hidden"
    wb.save(path)
    add_image(path, "Chart")


def make_long(path, rows):
    """A long draw history (header, then rows 2..rows of numbers and a date text) in sheet
    "Data", and a second sheet: enough rows that the sheet's compressed stream outlasts the
    engine's chunks."""
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(["№ тиража", "Дата"] + ["Ч%d" % k for k in range(1, 23)])
    for number in range(1, rows):
        ws.append([number, "%02d.%02d.%d" % (1 + number % 28, 1 + number % 12, 2000 + number % 20)]
                  + [(number * 7 + k * 3) % 36 + 1 for k in range(22)])
    notes = wb.create_sheet("Notes")
    notes["A1"] = "Заметки"
    wb.save(path)


def rewrite_zip(path, change):
    with zipfile.ZipFile(path) as z:
        entries = [(info, z.read(info.filename)) for info in z.infolist()]
    entries = change(entries)
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for info, content in entries:
            z.writestr(info, content)
    os.replace(tmp, path)


def sheet_part(path, title):
    with zipfile.ZipFile(path) as z:
        ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
              "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}
        workbook = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        for sheet in workbook.find("m:sheets", ns):
            if sheet.get("name") == title:
                rid = sheet.get("{%s}id" % ns["r"])
                for rel in rels:
                    if rel.get("Id") == rid:
                        target = rel.get("Target")
                        return target[1:] if target.startswith("/") else "xl/" + target
    raise SystemExit("no sheet " + title)


def sheet_names(path):
    """Every name in the workbook's sheet list as written, also of sheets other readers skip
    (no relationship, no part): the names a new sheet must not take."""
    with zipfile.ZipFile(path) as z:
        rels = ET.fromstring(z.read("_rels/.rels"))
        target = next(rel.get("Target") for rel in rels
                      if rel.get("Type", "").endswith("/officeDocument"))
        workbook = ET.fromstring(z.read(target.lstrip("/")))
    return [sheet.get("name") for sheet in workbook.iter()
            if sheet.tag.split("}")[-1] == "sheet" and sheet.get("name") is not None]


def add_image(path, title):
    """Puts a picture into the sheet's existing drawing (openpyxl would need PIL for it)."""
    sheet = sheet_part(path, title)
    sheet_rels = os.path.dirname(sheet) + "/_rels/" + os.path.basename(sheet) + ".rels"

    def change(entries):
        names = {info.filename: i for i, (info, _) in enumerate(entries)}
        rels = entries[names[sheet_rels]][1].decode()
        start = rels.index("Target=", rels.index("drawing")) + 8
        target = rels[start:rels.index('"', start)]
        drawing = (target[1:] if target.startswith("/") else
                   os.path.normpath(os.path.join(os.path.dirname(sheet), target)))
        drawing_rels = os.path.dirname(drawing) + "/_rels/" + os.path.basename(drawing) + ".rels"
        xml = entries[names[drawing]][1].decode()
        p = "xdr:" if "<xdr:wsDr" in xml else ""
        a = ' xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
        pic = ('<{p}oneCellAnchor><{p}from><{p}col>8</{p}col><{p}colOff>0</{p}colOff>'
               '<{p}row>1</{p}row><{p}rowOff>0</{p}rowOff></{p}from>'
               '<{p}ext cx="952500" cy="952500"/><{p}pic><{p}nvPicPr>'
               '<{p}cNvPr id="99" name="Picture 1"/><{p}cNvPicPr/></{p}nvPicPr>'
               '<{p}blipFill><a:blip{a} xmlns:r="http://schemas.openxmlformats.org/'
               'officeDocument/2006/relationships" r:embed="rIdImage1"/><a:stretch{a}>'
               '<a:fillRect/></a:stretch></{p}blipFill><{p}spPr><a:prstGeom{a} prst="rect">'
               '<a:avLst/></a:prstGeom></{p}spPr></{p}pic><{p}clientData/></{p}oneCellAnchor>'
               ).format(p=p, a=a)
        xml = xml.replace("</%swsDr>" % p, pic + "</%swsDr>" % p)
        entries[names[drawing]] = (entries[names[drawing]][0], xml.encode())
        image_rel = ('<Relationship Id="rIdImage1" Type="http://schemas.openxmlformats.org/'
                     'officeDocument/2006/relationships/image" Target="../media/image1.png"/>')
        if drawing_rels in names:
            text = entries[names[drawing_rels]][1].decode().replace(
                "</Relationships>", image_rel + "</Relationships>")
            entries[names[drawing_rels]] = (entries[names[drawing_rels]][0], text.encode())
        else:
            entries.append((zipfile.ZipInfo(drawing_rels),
                            ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://'
                             'schemas.openxmlformats.org/package/2006/relationships">' + image_rel +
                             '</Relationships>').encode()))
        types = entries[names["[Content_Types].xml"]][1].decode()
        if 'Extension="png"' not in types:
            types = types.replace("<Default ", '<Default Extension="png" ContentType="image/png"/>'
                                  '<Default ', 1)
        entries[names["[Content_Types].xml"]] = (entries[names["[Content_Types].xml"]][0],
                                                 types.encode())
        entries.append((zipfile.ZipInfo("xl/media/image1.png"), PNG))
        return entries

    rewrite_zip(path, change)


def make_xlsm(source, path):
    """The workbook as a macro-enabled one with a VBA project part."""
    shutil.copyfile(source, path)

    def change(entries):
        out = []
        for info, content in entries:
            if info.filename == "[Content_Types].xml":
                text = content.decode().replace(
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                    "application/vnd.ms-excel.sheet.macroEnabled.main+xml")
                text = text.replace("<Default ", '<Default Extension="bin" ContentType='
                                    '"application/vnd.ms-office.vbaProject"/><Default ', 1)
                content = text.encode()
            elif info.filename == "xl/_rels/workbook.xml.rels":
                content = content.decode().replace(
                    "</Relationships>",
                    '<Relationship Id="rIdVba" Type="http://schemas.microsoft.com/office/2006/'
                    'relationships/vbaProject" Target="vbaProject.bin"/></Relationships>').encode()
            out.append((info, content))
        vba = bytes.fromhex("d0cf11e0a1b11ae1") + bytes(range(256)) * 16
        out.append((zipfile.ZipInfo("xl/vbaProject.bin"), vba))
        return out

    rewrite_zip(path, change)


def entries(a, b):
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        if zb.testzip() is not None:
            return {"__crc__": "bad"}
        names_a, names_b = set(za.namelist()), set(zb.namelist())
        result = {}
        for name in names_a | names_b:
            if name not in names_b:
                result[name] = "missing"
            elif name not in names_a:
                result[name] = "added"
            else:
                result[name] = "same" if za.read(name) == zb.read(name) else "changed"
        return result


def elements(path, title):
    """Top-level elements of a sheet except those that describe its cells."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read(sheet_part(path, title)))
    out = []
    for child in root:
        local = child.tag.split("}")[-1]
        if local not in ("sheetData", "dimension", "cols"):
            out.append(ET.tostring(child, encoding="unicode"))
    return out


def lo_csv(profile, paths):
    """Every sheet of every workbook as LibreOffice exports it to CSV (UTF-8)."""
    out = tempfile.mkdtemp(prefix="belvora-lo-")
    try:
        libreoffice.convert(profile, paths, out, "csv", "Text - txt - csv (StarCalc)",
                            "44,34,76,1,,0,false,true,false,false,false,-1")
        result = {}
        for path in paths:
            base = os.path.splitext(os.path.basename(path))[0]
            for name in sorted(glob.glob(os.path.join(out, glob.escape(base) + "-*.csv"))):
                with open(name, encoding="utf-8") as f:
                    result[base + "/" + os.path.basename(name)[len(base) + 1:-4]] = f.read()
        return result
    finally:
        shutil.rmtree(out, ignore_errors=True)


def lo_resave(source, path, profile):
    """The workbook as LibreOffice writes it."""
    out = tempfile.mkdtemp(prefix="belvora-lo-")
    try:
        libreoffice.convert(profile, [source], out, "xlsx", "Calc MS Excel 2007 XML")
        shutil.move(os.path.join(out, os.path.splitext(os.path.basename(source))[0] + ".xlsx"),
                    path)
        return {"ok": True}
    finally:
        shutil.rmtree(out, ignore_errors=True)


def wellformed(path):
    """Every XML part of the package through Python's own XML parser."""
    result = {}
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name.endswith(".xml") or name.endswith(".rels"):
                try:
                    ET.fromstring(z.read(name))
                    result[name] = "ok"
                except ET.ParseError as e:
                    result[name] = "error: %s" % e
    return result


def main(argv):
    command, args = argv[1], argv[2:]
    lines = []
    if command == "make-rich":
        make_rich(args[0])
    elif command == "make-long":
        make_long(args[0], int(args[1]))
    elif command == "make-xlsm":
        make_xlsm(args[0], args[1])
    elif command == "lo-resave":
        lo_resave(args[0], args[1], args[2])
    elif command == "wellformed":
        lines = ["%s\t%s" % item for item in sorted(wellformed(args[0]).items())]
    elif command == "entries":
        lines = ["%s\t%s" % item for item in sorted(entries(args[0], args[1]).items())]
    elif command == "part":
        lines = [sheet_part(args[0], args[1])]
    elif command == "names":
        lines = sheet_names(args[0])
    elif command == "elements":
        lines = elements(args[0], args[1])
    elif command == "dump":
        import openpyxl_reader
        lines = openpyxl_reader.cells_lines(args[0], args[1], args[2])
    elif command == "values":
        import openpyxl_reader
        lines = openpyxl_reader.all_values_lines(args[0])
    elif command == "rows":
        import openpyxl_reader
        lines = openpyxl_reader.sheet_rows(args[0])
    elif command == "lo-csv":
        for title, text in lo_csv(args[0], args[1:]).items():
            lines.append("=== " + title)
            lines.append(text.rstrip("\n"))
    else:
        raise SystemExit("unknown command " + command)
    sys.stdout.write("\n".join(lines) + ("\n" if lines else ""))
    libreoffice.exit_now(0)


if __name__ == "__main__":
    main(sys.argv)
