#!/usr/bin/python3
"""Regenerates the workbooks that other programs wrote, and manifest.tsv that says what each
holds and what a download task must do with it.

usage: make_fixtures.py [FOLDER [FILE...]]
    FOLDER defaults to the folder of this script; with FILEs, only those workbooks are made
    again (the manifest is always written whole).

Made with openpyxl, XlsxWriter and LibreOffice (Debian packages); the encrypted one is saved
with a password by LibreOffice and checked with msoffcrypto-tool. Some packages are changed
afterwards with zipfile to get what those programs do not write on their own.
"""
import datetime
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings
import xml.etree.ElementTree as ET
import zipfile

import msoffcrypto
import openpyxl
import xlsxwriter
from openpyxl.chart import BarChart, Reference
from openpyxl.workbook.defined_name import DefinedName

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PASSWORD = "тираж-2024"
WHEN = datetime.datetime(2024, 3, 1, 12, 0, 0)

# A 1x1 PNG.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d4944415478da63f8cfc0f01f0005000201e2"
    "21bc330000000049454e44ae426082")

# file, kind, the user's sheet a task may be pointed at ("-": none), what a task into that
# sheet must do ("ok", "stop ROW": it stops on that occupied row, "-"), the engine's reason
# for an unreadable file ("-" for a readable one), what the file holds.
MANIFEST = [
    ("picture_only.xlsx", "readable", "Фото", "ok", "-",
     "XlsxWriter: first sheet holds only a picture; data on the second"),
    ("chart_only.xlsx", "readable", "Диаграмма", "ok", "-",
     "XlsxWriter: first sheet holds only a chart of the second sheet's data"),
    ("comments_only.xlsx", "readable", "Примечания", "ok", "-",
     "XlsxWriter: first sheet holds only a comment on the empty C3"),
    ("hyperlink_only.xlsx", "readable", "Ссылки", "ok", "-",
     "XlsxWriter, changed: first sheet holds only a hyperlink on J10, a styled cell without "
     "value"),
    ("hidden_first.xlsx", "readable", "Скрытый", "ok", "-",
     "openpyxl: first sheet hidden and without values; the visible second holds draws"),
    ("chartsheet_first.xlsx", "readable", "Данные", "ok", "-",
     "openpyxl: a chart sheet first, then the worksheet with its data"),
    ("value_b5.xlsx", "readable", "Заметки", "ok", "-",
     "openpyxl: the only sheet holds one text in B5 (used range one cell, A1 shows nothing)"),
    ("formula_a1.xlsx", "readable", "Расчёт", "ok", "-",
     "openpyxl: the only sheet holds a formula in A1 with no cached value"),
    ("empty_text_alone.xlsx", "readable", "Пустой текст", "ok", "-",
     "XlsxWriter, changed: the first sheet holds only an empty text (shared string) in A1"),
    ("empty_text_in_row.xlsx", "readable", "6x45", "stop 6", "-",
     "XlsxWriter, changed: header, draws 1-3 in rows 2-4 and an empty text in C6, where draw 5 "
     "would go"),
    ("prefixed.xlsx", "readable", "Данные", "ok", "-",
     "openpyxl, changed: every part in the main namespace uses the prefix x: (<x:worksheet>)"),
    ("no_sheets.xlsx", "readable", "-", "-", "-",
     "openpyxl, changed: the sheet list is empty and the sheet part is gone"),
    ("print_titles_missing.xlsx", "readable", "Тиражи", "ok", "-",
     "openpyxl, changed: print titles of the first sheet name a sheet that does not exist"),
    ("sheet_without_rel_id.xlsx", "readable", "Тиражи", "ok", "-",
     "openpyxl, changed: a second sheet is listed without a relationship id"),
    ("relationships_prefix.xlsx", "readable", "Sheet1", "ok", "-",
     "openpyxl, changed as Excel writes it: xmlns:r on the root, but the first sheet's id under "
     "the prefix relationships: declared on the sheet element"),
    ("blank_names.xlsx", "readable", "$E GUIDANCE NOTES ", "ok", "-",
     "openpyxl: a sheet named with a trailing blank holds draws; another with a leading blank"),
    ("utf16_parts.xlsx", "readable", "Тиражи", "ok", "-",
     "openpyxl, changed: [Content_Types].xml and the workbook's relationships in UTF-16 with a "
     "byte-order mark"),
    ("other_sheet_unordered.xlsx", "readable", "Тиражи", "ok", "-",
     "openpyxl, changed: the second sheet's rows stand out of order (3 before 2)"),
    ("missing_sheet_part.xlsx", "readable", "Тиражи", "ok", "-",
     "openpyxl, changed: the second listed sheet's part is gone (its relationship stays)"),
    ("zip_local_headers.xlsx", "readable", "Тиражи", "ok", "-",
     "openpyxl, rezipped: data descriptors, local headers with other time stamps and an extra "
     "field the central directory lacks"),
    ("libreoffice.xlsx", "readable", "Итоги", "ok", "-",
     "LibreOffice: formulas with cached values, a hidden second sheet, a third with draws"),
    ("encrypted.xlsx", "unreadable", "-", "-", "книга зашифрована паролем",
     "LibreOffice, saved with a password: an OLE compound file holding EncryptionInfo"),
    ("~$draws.xlsx", "unreadable", "-", "-",
     "это файл блокировки, который создаёт другая программа, а не книга",
     "an owner lock file as Excel writes it: 162 bytes, a length byte and the user name"),
    ("random.xlsm", "unreadable", "-", "-", "файл не является ZIP-архивом",
     "2048 random bytes named .xlsm"),
    ("empty.xlsx", "unreadable", "-", "-", "файл пуст", "an empty file"),
    ("bad_xml.xlsx", "unreadable", "-", "-",
     "часть \"xl/workbook.xml\" не является правильным XML (строка 3)",
     "openpyxl, changed: xl/workbook.xml has a mismatched end tag on line 3"),
    ("no_content_types.xlsx", "unreadable", "-", "-", "в пакете нет части [Content_Types].xml",
     "openpyxl, changed: [Content_Types].xml removed"),
]


def rewrite_zip(path, change):
    """Rewrites a package; change(name, bytes) returns new bytes, or None to drop the part."""
    with zipfile.ZipFile(path) as z:
        entries = [(info, z.read(info.filename)) for info in z.infolist()]
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
        for info, content in entries:
            content = change(info.filename, content)
            if content is not None:
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, content)
    os.replace(tmp, path)


def replace_once(text, old, new):
    if text.count(old) != 1:
        raise SystemExit("expected exactly one %r" % old)
    return text.replace(old, new)


def new_openpyxl_book():
    book = openpyxl.Workbook()
    book.properties.creator = "fixtures"
    book.properties.created = WHEN
    book.properties.modified = WHEN
    return book


def new_xlsxwriter_book(path):
    book = xlsxwriter.Workbook(path)
    book.set_properties({"author": "fixtures", "created": WHEN})
    return book


def add_draws(sheet, first, last):
    """A header and draws of 6x45 as the program writes them, in rows from 2."""
    sheet.append(["№ тиража", "Дата тиража", "1", "2", "3", "4", "5", "6"])
    for n in range(first, last + 1):
        sheet.append([n, "%02d.01.2024" % n] + [(n * 7 + k * 5) % 45 + 1 for k in range(6)])


def xw_draws(book, sheet, first, last):
    sheet.write_row(0, 0, ["№ тиража", "Дата тиража", "1", "2", "3", "4", "5", "6"])
    for n in range(first, last + 1):
        sheet.write_row(n - first + 1, 0,
                        [n, "%02d.01.2024" % n] + [(n * 7 + k * 5) % 45 + 1 for k in range(6)])


def make_picture_only(path):
    book = new_xlsxwriter_book(path)
    photo = book.add_worksheet("Фото")
    photo.insert_image("B2", "dot.png", {"image_data": io.BytesIO(PNG), "x_scale": 20,
                                         "y_scale": 20})
    xw_draws(book, book.add_worksheet("Данные"), 1, 3)
    book.close()


def make_chart_only(path):
    book = new_xlsxwriter_book(path)
    chart_sheet = book.add_worksheet("Диаграмма")
    data = book.add_worksheet("Данные")
    data.write_column("A1", [3, 5, 8])
    chart = book.add_chart({"type": "column"})
    chart.add_series({"values": "='Данные'!$A$1:$A$3"})
    chart_sheet.insert_chart("B2", chart)
    book.close()


def make_comments_only(path):
    book = new_xlsxwriter_book(path)
    notes = book.add_worksheet("Примечания")
    notes.write_comment("C3", "Здесь будет итог", {"author": "Пользователь"})
    xw_draws(book, book.add_worksheet("Данные"), 1, 3)
    book.close()


def make_hyperlink_only(path):
    book = new_xlsxwriter_book(path)
    links = book.add_worksheet("Ссылки")
    links.write_url("J10", "https://example.org/draws", string="архив")
    xw_draws(book, book.add_worksheet("Данные"), 1, 3)
    book.close()

    # Excel keeps a hyperlink on a cell whose contents were cleared; so does this one.
    def change(name, content):
        if name == "xl/worksheets/sheet1.xml":
            text = content.decode()
            text = re.sub(r'<c r="J10"( s="\d+")? t="s"><v>\d+</v></c>', r'<c r="J10"\1/>',
                          text)
            if "<hyperlink " not in text or '<c r="J10" s=' not in text:
                raise SystemExit("hyperlink_only: unexpected sheet " + text)
            return text.encode()
        return content

    rewrite_zip(path, change)


def make_hidden_first(path):
    book = new_openpyxl_book()
    hidden = book.active
    hidden.title = "Скрытый"
    hidden.sheet_state = "hidden"
    draws = book.create_sheet("6x45 архив")
    add_draws(draws, 1, 3)
    book.active = 1
    hidden.sheet_view.tabSelected = False
    book.save(path)


def make_chartsheet_first(path):
    book = new_openpyxl_book()
    data = book.active
    data.title = "Данные"
    for i in range(1, 6):
        data.append([i, i * i])
    chart = BarChart()
    chart.add_data(Reference(data, min_col=2, min_row=1, max_row=5))
    chart_sheet = book.create_chartsheet("График", 0)
    chart_sheet.add_chart(chart)
    book.save(path)


def make_value_b5(path):
    book = new_openpyxl_book()
    sheet = book.active
    sheet.title = "Заметки"
    sheet["B5"] = "не трогать"
    book.save(path)


def make_formula_a1(path):
    book = new_openpyxl_book()
    sheet = book.active
    sheet.title = "Расчёт"
    sheet["A1"] = "=SUM(B2:B3)"  # openpyxl stores no cached value
    book.save(path)


EMPTY_MARK = "@@empty@@"


def empty_shared_string(path):
    """Turns the marker string into an empty text, as Excel stores a cell holding ''."""

    def change(name, content):
        if name == "xl/sharedStrings.xml":
            return replace_once(content.decode(), "<t>%s</t>" % EMPTY_MARK, "<t/>").encode()
        return content

    rewrite_zip(path, change)


def make_empty_text_alone(path):
    book = new_xlsxwriter_book(path)
    book.add_worksheet("Пустой текст").write_string("A1", EMPTY_MARK)
    xw_draws(book, book.add_worksheet("Данные"), 1, 3)
    book.close()
    empty_shared_string(path)


def make_empty_text_in_row(path):
    book = new_xlsxwriter_book(path)
    sheet = book.add_worksheet("6x45")
    xw_draws(book, sheet, 1, 3)
    sheet.write_string("C6", EMPTY_MARK)
    book.close()
    empty_shared_string(path)


def prefix_main_namespace(content):
    """The part serialised again with the main namespace under the prefix x."""
    ET.register_namespace("x", MAIN_NS)
    ET.register_namespace("r", REL_NS)
    root = ET.fromstring(content)
    body = ET.tostring(root, encoding="unicode")
    if not body.startswith("<x:"):
        raise SystemExit("prefixed: the root is not in the main namespace")
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + body).encode()


def make_prefixed(path):
    book = new_openpyxl_book()
    data = book.active
    data.title = "Данные"
    add_draws(data, 1, 3)
    data["J1"] = "итого"
    data["J2"] = "=SUM(A2:A4)"
    notes = book.create_sheet("Заметки")
    notes["A1"] = "заметка"
    notes["B2"] = 2.5
    book.save(path)

    def change(name, content):
        if name in ("xl/workbook.xml", "xl/styles.xml", "xl/sharedStrings.xml") or \
                name.startswith("xl/worksheets/sheet"):
            return prefix_main_namespace(content)
        return content

    rewrite_zip(path, change)


def make_no_sheets(path):
    book = new_openpyxl_book()
    book.active.title = "Лист1"
    book.save(path)

    def change(name, content):
        if name == "xl/worksheets/sheet1.xml":
            return None
        text = content.decode() if name.endswith((".xml", ".rels")) else None
        if name == "xl/workbook.xml":
            return re.sub(r"<sheets>.*</sheets>", "<sheets/>", text).encode()
        if name == "xl/_rels/workbook.xml.rels":
            return re.sub(r'<Relationship [^>]*worksheets/sheet1.xml"[^>]*/>', "", text).encode()
        if name == "[Content_Types].xml":
            return re.sub(r'<Override PartName="/xl/worksheets/sheet1.xml"[^>]*/>', "",
                          text).encode()
        return content

    rewrite_zip(path, change)
    with zipfile.ZipFile(path) as z:
        if "sheet1" in z.read("xl/workbook.xml").decode() or \
                "sheet1" in z.read("xl/_rels/workbook.xml.rels").decode():
            raise SystemExit("no_sheets: the sheet is still listed")


def make_print_titles_missing(path):
    book = new_openpyxl_book()
    sheet = book.active
    sheet.title = "Тиражи"
    add_draws(sheet, 1, 3)
    book.create_sheet("Заметки")["A1"] = "заметка"
    book.save(path)

    def change(name, content):
        if name == "xl/workbook.xml":
            names = ('<definedNames><definedName name="_xlnm.Print_Titles" localSheetId="0">'
                     "'Удалённый лист'!$1:$1</definedName></definedNames>")
            return replace_once(content.decode(), "</sheets>", "</sheets>" + names).encode()
        return content

    rewrite_zip(path, change)


def make_sheet_without_rel_id(path):
    book = new_openpyxl_book()
    sheet = book.active
    sheet.title = "Тиражи"
    add_draws(sheet, 1, 3)
    book.save(path)

    def change(name, content):
        if name == "xl/workbook.xml":
            return replace_once(content.decode(), "</sheets>",
                                '<sheet name="Без связи" sheetId="7"/></sheets>').encode()
        return content

    rewrite_zip(path, change)


REL_DECL = 'xmlns:r="%s"' % REL_NS


def make_relationships_prefix(path):
    book = new_openpyxl_book()
    sheet = book.active
    sheet.title = "Sheet1"
    add_draws(sheet, 1, 3)
    book.create_sheet("Заметки")["A1"] = "заметка"
    book.save(path)

    def change(name, content):
        if name == "xl/workbook.xml":
            text = content.decode()
            if text.count(" " + REL_DECL) != 2:
                raise SystemExit("relationships_prefix: unexpected workbook part " + text)
            text = text.replace(" " + REL_DECL, "")
            text = replace_once(text, '<workbook xmlns="%s"' % MAIN_NS,
                                '<workbook xmlns="%s" %s' % (MAIN_NS, REL_DECL))
            text = replace_once(text, 'name="Sheet1" sheetId="1" state="visible" r:id=',
                                'xmlns:relationships="%s" name="Sheet1" sheetId="1" '
                                'state="visible" relationships:id=' % REL_NS)
            return text.encode()
        return content

    rewrite_zip(path, change)


def make_blank_names(path):
    book = new_openpyxl_book()
    notes = book.active
    notes.title = " Заметки"
    notes["A1"] = "заметка"
    add_draws(book.create_sheet("$E GUIDANCE NOTES "), 1, 3)
    book.save(path)
    if openpyxl.load_workbook(path).sheetnames != [" Заметки", "$E GUIDANCE NOTES "]:
        raise SystemExit("blank_names: openpyxl did not keep the blanks")


def to_utf16(content):
    text = content.decode()
    text = re.sub(r'^<\?xml[^>]*\?>\s*', "", text)
    return ('<?xml version="1.0" encoding="UTF-16" standalone="yes"?>\r\n' + text).encode("utf-16")


def make_utf16_parts(path):
    book = new_openpyxl_book()
    add_draws(book.active, 1, 3)
    book.active.title = "Тиражи"
    book.save(path)
    rewrite_zip(path, lambda name, content: to_utf16(content)
                if name in ("[Content_Types].xml", "xl/_rels/workbook.xml.rels") else content)


def make_other_sheet_unordered(path):
    book = new_openpyxl_book()
    add_draws(book.active, 1, 3)
    book.active.title = "Тиражи"
    notes = book.create_sheet("Заметки")
    notes["A2"] = "вторая"
    notes["A3"] = "третья"
    book.save(path)

    def change(name, content):
        if name == "xl/worksheets/sheet2.xml":
            text = content.decode()
            rows = re.findall(r'<row r="\d+"[^>]*>.*?</row>', text)
            if len(rows) != 2:
                raise SystemExit("other_sheet_unordered: unexpected sheet " + text)
            return text.replace(rows[0] + rows[1], rows[1] + rows[0]).encode()
        return content

    rewrite_zip(path, change)


def make_missing_sheet_part(path):
    book = new_openpyxl_book()
    add_draws(book.active, 1, 3)
    book.active.title = "Тиражи"
    book.create_sheet("Пропавший")["A1"] = "пропал"
    book.create_sheet("Заметки")["A1"] = "заметка"
    book.save(path)
    rewrite_zip(path, lambda name, content: None if name == "xl/worksheets/sheet2.xml"
                else content)


class Unseekable(io.RawIOBase):
    """A write-only stream without a position, so that zipfile writes data descriptors."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        self.sink.write(data)
        return len(data)


def make_zip_local_headers(path):
    book = new_openpyxl_book()
    add_draws(book.active, 1, 3)
    book.active.title = "Тиражи"
    book.create_sheet("Заметки")["A1"] = "заметка"
    source = io.BytesIO()
    book.save(source)
    out = io.BytesIO()
    with zipfile.ZipFile(source) as z, zipfile.ZipFile(Unseekable(out), "w",
                                                        zipfile.ZIP_DEFLATED) as w:
        for info in z.infolist():
            with w.open(zipfile.ZipInfo(info.filename, WHEN.timetuple()[:6]), "w") as f:
                f.write(z.read(info.filename))
    data = bytearray(out.getvalue())
    # Each local header gets its own time stamp and an extra field the central directory does
    # not have (a timestamp field 0x5455, as Info-ZIP writes it).
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as z:
        offsets = sorted(info.header_offset for info in z.infolist())
        start_dir = z.start_dir
    extra = b"\x55\x54\x05\x00\x01" + (1709294400).to_bytes(4, "little")
    result = bytearray()
    for i, start in enumerate(offsets):
        end = offsets[i + 1] if i + 1 < len(offsets) else start_dir
        header = data[start:start + 30]
        if header[:4] != b"PK\x03\x04" or not header[6] & 0x08:
            raise SystemExit("zip_local_headers: no data descriptor")
        name_length = int.from_bytes(header[26:28], "little")
        extra_length = int.from_bytes(header[28:30], "little")
        header[10:12] = (0x4000).to_bytes(2, "little")  # 08:00:00, the central says 12:00:00
        header[28:30] = (extra_length + len(extra)).to_bytes(2, "little")
        body = data[start + 30:end]
        result += header + body[:name_length + extra_length] + extra + body[name_length +
                                                                            extra_length:]
    # The central directory, with every local header's new offset.
    directory = bytearray(data[start_dir:])
    moved = {start: start + len(extra) * i for i, start in enumerate(offsets)}
    at = 0
    while directory[at:at + 4] == b"PK\x01\x02":
        old = int.from_bytes(directory[at + 42:at + 46], "little")
        directory[at + 42:at + 46] = moved[old].to_bytes(4, "little")
        at += 46 + sum(int.from_bytes(directory[at + k:at + k + 2], "little") for k in (28, 30, 32))
    if directory[at:at + 4] != b"PK\x05\x06":
        raise SystemExit("zip_local_headers: unexpected central directory")
    directory[at + 16:at + 20] = len(result).to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(bytes(result + directory))
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            raise SystemExit("zip_local_headers: zipfile finds a bad entry")


def soffice(profile, args):
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless"] + args,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)


def make_libreoffice(path, work):
    source = os.path.join(work, "libreoffice.xlsx")
    book = new_openpyxl_book()
    totals = book.active
    totals.title = "Итоги"
    totals["A1"] = "Сумма"
    totals["B1"] = "=SUM('6x45'!A2:A4)"
    totals["A2"] = "Среднее"
    totals["B2"] = "=AVERAGE('6x45'!C2:H4)"
    hidden = book.create_sheet("Служебный")
    hidden["A1"] = "служебное"
    hidden.sheet_state = "hidden"
    add_draws(book.create_sheet("6x45"), 1, 3)
    book.save(source)
    out = os.path.join(work, "lo-out")
    soffice(os.path.join(work, "profile"),
            ["--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out, source])
    shutil.move(os.path.join(out, "libreoffice.xlsx"), path)


def make_encrypted(path, work):
    """LibreOffice stores the workbook with a password through its UNO interface."""
    import uno
    from com.sun.star.beans import NamedValue, PropertyValue

    def prop(name, value, kind=PropertyValue):
        p = kind()
        p.Name, p.Value = name, value
        return p

    source = os.path.join(work, "plain.xlsx")
    book = new_openpyxl_book()
    add_draws(book.active, 1, 3)
    book.active.title = "6x45"
    book.save(source)

    pipe = "belvora_fixtures_%d" % os.getpid()
    office = subprocess.Popen(
        ["soffice", "-env:UserInstallation=file://" + os.path.join(work, "uno-profile"),
         "--headless", "--invisible", "--norestore", "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        context = None
        for _ in range(120):
            try:
                context = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except Exception:
                time.sleep(0.5)
        if context is None:
            raise SystemExit("encrypted: LibreOffice did not answer")
        desktop = context.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", context)
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(source), "_blank", 0,
                                           (prop("Hidden", True),))
        # The OOXML filter encrypts only when handed the password as encryption data, and
        # only its "Standard" (ECMA-376) scheme succeeds from a script.
        key = tuple(prop(name, value, NamedValue)
                    for name, value in (("OOXPassword", PASSWORD), ("CryptoType", "Standard")))
        uno.invoke(doc, "storeToURL",
                   (uno.systemPathToFileUrl(os.path.abspath(path)),
                    (prop("FilterName", "Calc MS Excel 2007 XML"),
                     prop("EncryptionData", uno.Any("[]com.sun.star.beans.NamedValue", key)))))
        doc.close(True)
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with the office
    finally:
        try:
            office.wait(timeout=60)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()

    # Someone else's reader confirms it is a password-encrypted workbook.
    with open(path, "rb") as f:
        office_file = msoffcrypto.OfficeFile(f)
        if not office_file.is_encrypted():
            raise SystemExit("encrypted: msoffcrypto sees no encryption")
        office_file.load_key(password=PASSWORD)
        plain = io.BytesIO()
        office_file.decrypt(plain)
    if openpyxl.load_workbook(plain).sheetnames != ["6x45"]:
        raise SystemExit("encrypted: the decrypted workbook is not the one saved")


def make_lock_file(path):
    # Excel's owner file: a length byte and the user name padded with spaces to 54 bytes,
    # then the name again in UTF-16 after its length, padded to 162 bytes.
    user = "Ivanov"
    data = bytes([len(user)]) + user.encode("ascii")
    data += b" " * (54 - len(data))
    data += len(user).to_bytes(2, "little") + user.encode("utf-16-le")
    data += b"\x20\x00" * ((162 - len(data)) // 2)
    assert len(data) == 162
    with open(path, "wb") as f:
        f.write(data)


def make_random(path):
    rng = random.Random(20240301)
    data = bytes(rng.randrange(256) for _ in range(2048))
    assert not data.startswith((b"PK", bytes.fromhex("d0cf11e0")))
    with open(path, "wb") as f:
        f.write(data)


def make_empty(path):
    open(path, "wb").close()


def make_bad_xml(path):
    book = new_openpyxl_book()
    add_draws(book.active, 1, 3)
    book.save(path)

    def change(name, content):
        if name == "xl/workbook.xml":
            text = content.decode()
            text = re.sub(r"^<\?xml[^>]*\?>\s*", "", text)
            # Line 3 closes an element that was never opened.
            return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' +
                    text.replace("<sheets>", "\n<sheets></sheet>\n", 1)).encode()
        return content

    rewrite_zip(path, change)


def make_no_content_types(path):
    book = new_openpyxl_book()
    add_draws(book.active, 1, 3)
    book.save(path)
    rewrite_zip(path, lambda name, content: None if name == "[Content_Types].xml" else content)


def check_readers(folder, work):
    """Every readable fixture opens in openpyxl and in LibreOffice, as the manifest claims."""
    readable = [row[0] for row in MANIFEST if row[1] == "readable"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # openpyxl's note about a sheet without a relationship
        for name in readable:
            openpyxl.load_workbook(os.path.join(folder, name))
    out = os.path.join(work, "csv")
    soffice(os.path.join(work, "profile"),
            ["--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,"
             "false,false,-1", "--outdir", out] + [os.path.join(folder, n) for n in readable])
    made = os.listdir(out)
    for name in readable:
        if not any(csv.startswith(os.path.splitext(name)[0] + "-") for csv in made):
            raise SystemExit("LibreOffice did not open " + name)


def main(argv):
    folder = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="belvora-fixtures-")
    try:
        makers = {
            "picture_only.xlsx": make_picture_only,
            "chart_only.xlsx": make_chart_only,
            "comments_only.xlsx": make_comments_only,
            "hyperlink_only.xlsx": make_hyperlink_only,
            "hidden_first.xlsx": make_hidden_first,
            "chartsheet_first.xlsx": make_chartsheet_first,
            "value_b5.xlsx": make_value_b5,
            "formula_a1.xlsx": make_formula_a1,
            "empty_text_alone.xlsx": make_empty_text_alone,
            "empty_text_in_row.xlsx": make_empty_text_in_row,
            "prefixed.xlsx": make_prefixed,
            "no_sheets.xlsx": make_no_sheets,
            "print_titles_missing.xlsx": make_print_titles_missing,
            "sheet_without_rel_id.xlsx": make_sheet_without_rel_id,
            "relationships_prefix.xlsx": make_relationships_prefix,
            "blank_names.xlsx": make_blank_names,
            "utf16_parts.xlsx": make_utf16_parts,
            "other_sheet_unordered.xlsx": make_other_sheet_unordered,
            "missing_sheet_part.xlsx": make_missing_sheet_part,
            "zip_local_headers.xlsx": make_zip_local_headers,
            "libreoffice.xlsx": lambda p: make_libreoffice(p, work),
            "encrypted.xlsx": lambda p: make_encrypted(p, work),
            "~$draws.xlsx": make_lock_file,
            "random.xlsm": make_random,
            "empty.xlsx": make_empty,
            "bad_xml.xlsx": make_bad_xml,
            "no_content_types.xlsx": make_no_content_types,
        }
        only = set(argv[2:])
        for row in MANIFEST:
            if not only or row[0] in only:
                makers[row[0]](os.path.join(folder, row[0]))
        with open(os.path.join(folder, "manifest.tsv"), "w", encoding="utf-8") as f:
            f.write("# file\tkind\tuser sheet\ttask into the user sheet\treason\twhat it holds\n")
            for row in MANIFEST:
                f.write("\t".join(row) + "\n")
        check_readers(folder, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
