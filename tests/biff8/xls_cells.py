#!/usr/bin/python3
"""Prints what xlrd reads from an .xls file, one item a line, for the C++ tests to compare.

Usage: xls_cells.py [--format] FILE.xls

  sheets <n>
  sheet <i> <name as UTF-8 hex> <nrows> <ncols>
  cell <i> <row> <col> <text as UTF-8 hex>     every cell of type text, in row order
  number <i> <row> <col> <repr of the value>   every number cell
  fmt <i> <row> <col> weight=<w> rotation=<r> borders=<top>,<left>,<right>,<bottom> \
      pattern=<fill pattern> colour=<pattern colour index>   (with --format, every cell)
Exit status 0 when xlrd opened the file; 4 when it could not.
"""
import sys

import xlrd


def main(argv):
    with_format = "--format" in argv
    path = [a for a in argv[1:] if not a.startswith("--")][0]
    try:
        book = xlrd.open_workbook(path, formatting_info=with_format)
    except Exception as e:  # report and let the test fail with the reason
        print("error %s" % e)
        return 4
    out = sys.stdout
    out.write("sheets %d\n" % book.nsheets)
    for i in range(book.nsheets):
        sh = book.sheet_by_index(i)
        out.write("sheet %d %s %d %d\n" % (i, sh.name.encode("utf-8", "surrogatepass").hex(),
                                           sh.nrows, sh.ncols))
        for r in range(sh.nrows):
            for c in range(sh.row_len(r)):
                cell = sh.cell(r, c)
                if cell.ctype == xlrd.XL_CELL_TEXT:
                    out.write("cell %d %d %d %s\n" % (
                        i, r, c, cell.value.encode("utf-8", "surrogatepass").hex()))
                elif cell.ctype == xlrd.XL_CELL_NUMBER:
                    out.write("number %d %d %d %r\n" % (i, r, c, cell.value))
                if with_format and cell.ctype != xlrd.XL_CELL_EMPTY:
                    xf = book.xf_list[cell.xf_index]
                    font = book.font_list[xf.font_index]
                    b = xf.border
                    out.write("fmt %d %d %d weight=%d rotation=%d borders=%d,%d,%d,%d "
                              "pattern=%d colour=%d\n" % (
                                  i, r, c, font.weight, xf.alignment.rotation,
                                  b.top_line_style, b.left_line_style, b.right_line_style,
                                  b.bottom_line_style, xf.background.fill_pattern,
                                  xf.background.pattern_colour_index))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
