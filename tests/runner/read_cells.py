#!/usr/bin/python3
"""Prints what xlrd reads from an .xls file, for the C++ tests to compare.

Usage: read_cells.py FILE.xls

  sheet <name as UTF-8 hex> <nrows> <ncols>
  row <r> <cell>,<cell>,...   one line per row; a cell is its type letter and its text as UTF-8
                              hex: t text, e empty, b blank, n number (repr), o other
Exit status 0 when xlrd opened the file; 4 when it could not.
"""
import sys

import xlrd


def cell_text(cell):
    if cell.ctype == xlrd.XL_CELL_TEXT:
        return "t" + cell.value.encode("utf-8").hex()
    if cell.ctype == xlrd.XL_CELL_EMPTY:
        return "e"
    if cell.ctype == xlrd.XL_CELL_BLANK:
        return "b"
    if cell.ctype == xlrd.XL_CELL_NUMBER:
        return "n" + repr(cell.value).encode("utf-8").hex()
    return "o"


def main(argv):
    try:
        book = xlrd.open_workbook(argv[1])
    except Exception as e:
        print("error %s" % e)
        return 4
    out = sys.stdout
    for i in range(book.nsheets):
        sh = book.sheet_by_index(i)
        out.write("sheet %s %d %d\n" % (sh.name.encode("utf-8").hex(), sh.nrows, sh.ncols))
        for r in range(sh.nrows):
            out.write("row %d %s\n" % (r, ",".join(cell_text(c) for c in sh.row(r))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
