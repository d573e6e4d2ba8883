#!/usr/bin/python3
"""The peers of result_formats_bench: the same typed workload written as .xlsx by Python's
XlsxWriter (constant_memory) and by openpyxl (write-only mode).

Usage: result_peers.py xlsxwriter|openpyxl R C FILE     (time with /usr/bin/time -f '%e %M')
"""
import datetime
import sys

PAD = "abcdefghijklmn"
START = datetime.datetime(2026, 3, 4, 5, 6, 7)


def cell(r, c):
    return ("r%dc%d-%s" % (r, c, PAD))[:10 + (r + c) % 5]


def rows(records, columns):
    for r in range(records):
        when = START + datetime.timedelta(seconds=r)
        yield [r * columns + c if c % 3 == 0 else when if c % 3 == 2 else cell(r, c)
               for c in range(columns)]


def with_xlsxwriter(records, columns, path):
    import xlsxwriter
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("My Worksheet")
    bold = book.add_format({"bold": True})
    stamp = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    for c in range(columns):
        sheet.write_string(0, c, "COL%d" % c, bold)
    for r, row in enumerate(rows(records, columns), start=1):
        for c, value in enumerate(row):
            if c % 3 == 0:
                sheet.write_number(r, c, value)
            elif c % 3 == 2:
                sheet.write_datetime(r, c, value, stamp)
            else:
                sheet.write_string(r, c, value)
    book.close()


def with_openpyxl(records, columns, path):
    import openpyxl
    book = openpyxl.Workbook(write_only=True)
    sheet = book.create_sheet("My Worksheet")
    sheet.append(["COL%d" % c for c in range(columns)])
    for row in rows(records, columns):
        sheet.append(row)
    book.save(path)


def main(argv):
    writer, records, columns, path = argv[1], int(argv[2]), int(argv[3]), argv[4]
    {"xlsxwriter": with_xlsxwriter, "openpyxl": with_openpyxl}[writer](records, columns, path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
