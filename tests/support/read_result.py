#!/usr/bin/python3
"""Reads a result file (.xlsx or .csv) with a reader nobody here wrote and prints its cells.

Usage: read_result.py READER FILE WORKDIR [EXPECTED]
  READER: openpyxl | pandas | libreoffice | gnumeric  (an .xlsx file)
          csv | libreoffice-csv                       (a .csv file)

Prints one JSON array a line, in sheet order and then row order:
  ["sheet", <name>]                          each worksheet (a .csv file is one sheet "csv")
  [<sheet>, <row>, <col>, <type>, <value>]   each non-empty cell; row and col from 0
with <type> one of "n" (number, value a float), "b" (boolean), "d" (date or date-time, value
"YYYY-MM-DD HH:MM:SS"), "s" (text). A date is a number cell with a date format; LibreOffice and
gnumeric give it as such. Exit status 0, or 5 when a converter fails.

With EXPECTED, a JSON file {"sheets": [names], "cells": [[sheet, row, col, type, value], ...]}
of the non-empty cells, prints nothing but "equal" or the differences (at most 20) and exits 0
only when the reader's cells are those, each of its type and value (numbers equal as doubles).
LibreOffice gets a profile of its own in WORKDIR, so that several conversions can run at once.
"""
import csv
import datetime
import glob
import gzip
import json
import os
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

EPOCH = datetime.datetime(1899, 12, 30)


COLLECTED = None


def out(item):
    if COLLECTED is not None:
        COLLECTED.append(item)
        return
    sys.stdout.write(json.dumps(item, ensure_ascii=True) + "\n")


def compare(expected_path):
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    sheets = [item[1] for item in COLLECTED if item[0] == "sheet"]
    cells = {}
    for item in COLLECTED:
        if item[0] != "sheet":
            cells[(item[0], item[1], item[2])] = (item[3], item[4])
    problems = []
    if sheets != expected["sheets"]:
        problems.append("sheets %r, expected %r" % (sheets, expected["sheets"]))
    wanted = {}
    for sheet, row, col, kind, value in expected["cells"]:
        wanted[(sheet, row, col)] = (kind, value)
    for key, want in wanted.items():
        got = cells.get(key)
        if got is None:
            problems.append("cell %r missing, expected %r" % (key, want))
        elif got[0] != want[0] or (got[1] != want[1] and not (
                want[0] == "n" and float(got[1]) == float(want[1]))):
            problems.append("cell %r is %r, expected %r" % (key, got, want))
    for key, got in cells.items():
        if key not in wanted:
            problems.append("cell %r is %r, expected none" % (key, got))
    if problems:
        sys.stdout.write("%d differences:\n%s\n" % (
            len(problems), "\n".join(p.encode("ascii", "backslashreplace").decode()[:300]
                                     for p in problems[:20])))
        return 1
    sys.stdout.write("equal\n")
    return 0


def run(command):
    done = subprocess.run(command, capture_output=True, timeout=1800)
    if done.returncode != 0:
        sys.stdout.write("converter failed (%d): %s\n" % (
            done.returncode, done.stderr.decode("utf-8", "replace")[:500]))
        sys.exit(5)


def date_text(moment):
    # Rounded to the second, as every reader shows it.
    moment = moment + datetime.timedelta(microseconds=500000)
    return moment.replace(microsecond=0).strftime("%Y-%m-%d %H:%M:%S")


def serial_text(serial):
    return date_text(EPOCH + datetime.timedelta(days=serial))


def typed(value):
    if isinstance(value, bool):
        return "b", value
    if isinstance(value, (int, float)):
        return "n", float(value)
    if isinstance(value, datetime.datetime):
        return "d", date_text(value)
    if isinstance(value, datetime.date):
        return "d", date_text(datetime.datetime(value.year, value.month, value.day))
    return "s", str(value)


def with_openpyxl(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True)
    for index, sheet in enumerate(book.worksheets):
        out(["sheet", sheet.title])
        for r, row in enumerate(sheet.iter_rows(values_only=True)):
            for c, value in enumerate(row):
                if value is None or value == "":
                    continue
                out([index, r, c] + list(typed(value)))


def with_pandas(path):
    import pandas
    # Texts such as "NaN" or "NULL" are texts, not missing values.
    sheets = pandas.read_excel(path, sheet_name=None, header=None, dtype=object,
                               engine="openpyxl", keep_default_na=False, na_values=[])
    for index, (name, frame) in enumerate(sheets.items()):
        out(["sheet", name])
        for r, row in enumerate(frame.itertuples(index=False)):
            for c, value in enumerate(row):
                if value is None or value == "" or (isinstance(value, float) and value != value):
                    continue
                if isinstance(value, pandas.Timestamp):
                    value = value.to_pydatetime()
                out([index, r, c] + list(typed(value)))


def ods_cells(path):
    """The cells of an OpenDocument spreadsheet, typed by office:value-type."""
    ns = {
        "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
        "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
        "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    }
    t = "{%s}" % ns["table"]
    o = "{%s}" % ns["office"]
    with zipfile.ZipFile(path) as package:
        root = ET.fromstring(package.read("content.xml"))
    for index, table in enumerate(root.iter(t + "table")):
        out(["sheet", table.get(t + "name")])
        r = 0
        for row in table.iter(t + "table-row"):
            rows = int(row.get(t + "number-rows-repeated", "1"))
            c = 0
            for cell in row:
                if cell.tag not in (t + "table-cell", t + "covered-table-cell"):
                    continue
                cols = int(cell.get(t + "number-columns-repeated", "1"))
                kind = cell.get(o + "value-type")
                if kind is not None:
                    shown = "\n".join("".join(p.itertext()) for p in cell.iter(
                        "{%s}p" % ns["text"]))
                    if kind == "float" and shown in ("TRUE", "FALSE"):
                        # LibreOffice keeps a boolean as a number in a boolean format.
                        item = ["b", shown == "TRUE"]
                    elif kind == "float":
                        item = ["n", float(cell.get(o + "value"))]
                    elif kind == "boolean":
                        item = ["b", cell.get(o + "boolean-value") == "true"]
                    elif kind == "date":
                        value = cell.get(o + "date-value")
                        moment = datetime.datetime.fromisoformat(value) if "T" in value else \
                            datetime.datetime.fromisoformat(value + "T00:00:00")
                        item = ["d", date_text(moment)]
                    else:
                        item = ["s", shown]
                    for k in range(rows if rows < 1000 else 1):
                        for j in range(cols if cols < 1000 else 1):
                            out([index, r + k, c + j] + item)
                c += cols
            r += rows


def with_libreoffice(path, workdir, csv_input):
    soffice = os.environ.get("QM_SOFFICE", "soffice")
    target = os.path.join(workdir, "ods")
    os.makedirs(target, exist_ok=True)
    profile = "file://" + os.path.join(os.path.abspath(workdir), "profile")
    command = [soffice, "-env:UserInstallation=" + profile, "--headless"]
    if csv_input:
        # Comma, double quote, UTF-8, from line 1, standard columns, dates detected, formulas
        # not evaluated (a field beginning with "=" stays text).
        command += ["--infilter=CSV:44,34,76,1,,0,false,true,false,false,false,false,false"]
    run(command + ["--convert-to", "ods", "--outdir", target, path])
    ods_cells(os.path.join(target, os.path.splitext(os.path.basename(path))[0] + ".ods"))


def with_gnumeric(path, workdir):
    ssconvert = os.environ.get("QM_SSCONVERT", "ssconvert")
    target = os.path.join(workdir, "book.gnumeric")
    run([ssconvert, "--export-type=Gnumeric_XmlIO:sax", path, target])
    ns = "{http://www.gnumeric.org/v10.dtd}"
    with gzip.open(target) as f:
        root = ET.parse(f).getroot()
    for index, sheet in enumerate(root.iter(ns + "Sheet")):
        out(["sheet", sheet.find(ns + "Name").text])
        # Which cells carry a date format: the styles of the regions whose format is a date one.
        date_regions = []
        for region in sheet.iter(ns + "StyleRegion"):
            style = region.find(ns + "Style")
            if style is not None and "yy" in style.get("Format", ""):
                date_regions.append(tuple(int(region.get(k)) for k in
                                          ("startCol", "startRow", "endCol", "endRow")))
        cells = sheet.find(ns + "Cells")
        for cell in (cells if cells is not None else []):
            r, c = int(cell.get("Row")), int(cell.get("Col"))
            kind, text = cell.get("ValueType"), cell.text or ""
            if kind == "40":
                value = float(text)
                if any(sc <= c <= ec and sr <= r <= er for sc, sr, ec, er in date_regions):
                    out([index, r, c, "d", serial_text(value)])
                else:
                    out([index, r, c, "n", value])
            elif kind == "20":
                out([index, r, c, "b", text.upper() == "TRUE"])
            elif kind == "60":
                out([index, r, c, "s", text])
            elif text:
                out([index, r, c, "s", text])


def with_csv(path):
    out(["sheet", "csv"])
    with open(path, newline="", encoding="utf-8") as f:
        for r, row in enumerate(csv.reader(f)):
            for c, value in enumerate(row):
                if value != "":
                    out([0, r, c, "s", value])


def main(argv):
    global COLLECTED
    reader, path, workdir = argv[1], argv[2], argv[3]
    if len(argv) > 4:
        COLLECTED = []
    if reader == "openpyxl":
        with_openpyxl(path)
    elif reader == "pandas":
        with_pandas(path)
    elif reader == "libreoffice":
        with_libreoffice(path, workdir, False)
    elif reader == "libreoffice-csv":
        with_libreoffice(path, workdir, True)
    elif reader == "gnumeric":
        with_gnumeric(path, workdir)
    elif reader == "csv":
        with_csv(path)
    else:
        sys.stdout.write("unknown reader %s\n" % reader)
        return 2
    if len(argv) > 4:
        return compare(argv[4])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
