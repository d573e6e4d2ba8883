#!/usr/bin/python3
"""Checks what a reader printed for the million-record result against the records themselves.

Usage: READER-OUTPUT | million_cells.py RECORDS
       million_cells.py --olefile RECORDS FILE.xls

The result: worksheets "My Worksheet", "My Worksheet (2)", ..., each a header row N, TEXT, NOTE
and then up to 65,535 records; record k (from 0) holds k + 1, ("r<k>-abcdefghijklmn" cut to
10 + k % 5 characters) and, unless k % 7 == 0 (a NULL, no cell), "Grüße <k>".

The first form reads the "sheets", "sheet", "name", "cell" and "other" lines of convert_cells.py,
xls_cells.py and PoiEvents.java and compares every cell; the second opens the file with olefile
in its strict mode and walks the BIFF records of its "Workbook" stream. Both print one summary line:
  ok sheets <n> cells <n>     everything as expected
  bad <what was wrong>        the first difference
"""
import struct
import sys

PER_SHEET = 65535
HEADER = ["N", "TEXT", "NOTE"]


def sheet_name(s):
    return "My Worksheet" if s == 0 else "My Worksheet (%d)" % (s + 1)


def record(k):
    text = ("r%d-abcdefghijklmn" % k)[:10 + k % 5]
    return [str(k + 1), text, "" if k % 7 == 0 else "Grüße %d" % k]


def expected_cells(records):
    """(sheet, row, col, text) of every non-empty cell, in file order."""
    sheets = max(1, (records + PER_SHEET - 1) // PER_SHEET)
    for s in range(sheets):
        for c, name in enumerate(HEADER):
            yield s, 0, c, name
        for k in range(s * PER_SHEET, min(records, (s + 1) * PER_SHEET)):
            for c, text in enumerate(record(k)):
                if text:
                    yield s, k - s * PER_SHEET + 1, c, text


def check_lines(records, lines):
    sheets = max(1, (records + PER_SHEET - 1) // PER_SHEET)
    expected = expected_cells(records)
    count = 0
    for line in lines:
        parts = line.rstrip("\n").split(" ")
        kind = parts[0]
        if kind == "sheets":
            if int(parts[1]) != sheets:
                return "bad %d sheets, want %d" % (int(parts[1]), sheets)
        elif kind in ("name", "sheet"):
            name = bytes.fromhex(parts[2]).decode("utf-8") if len(parts) > 2 else ""
            if name != sheet_name(int(parts[1])):
                return "bad sheet %s named %r" % (parts[1], name)
        elif kind == "cell":
            got = (int(parts[1]), int(parts[2]), int(parts[3]), bytes.fromhex(parts[4]).decode("utf-8"))
            want = next(expected, None)
            if got != want:
                return "bad cell %r, want %r" % (got, want)
            count += 1
        elif kind == "other":
            return "bad cell of another type: " + line.strip()
        elif kind == "records":
            continue
        else:
            return "bad line: " + line.strip()[:200]
    missing = next(expected, None)
    if missing is not None:
        return "bad %d cells read; the next one wanted is %r" % (count, missing)
    return "ok sheets %d cells %d" % (sheets, count)


def check_olefile(records, path):
    import olefile
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    try:
        data = ole.openstream("Workbook").read()
    finally:
        ole.close()
    sheets = max(1, (records + PER_SHEET - 1) // PER_SHEET)
    positions = []
    labels = 0
    bofs = {}
    at = 0
    while at < len(data):
        if at + 4 > len(data):
            return "bad record header cut at %d" % at
        sid, size = struct.unpack_from("<HH", data, at)
        if at + 4 + size > len(data):
            return "bad record 0x%04x at %d runs past the stream's end" % (sid, at)
        if sid == 0x0809:
            bofs[at] = struct.unpack_from("<H", data, at + 6)[0]
        elif sid == 0x0085:
            positions.append(struct.unpack_from("<I", data, at + 4)[0])
        elif sid in (0x0204, 0x00FD):
            labels += 1
        at += 4 + size
    if len(positions) != sheets:
        return "bad %d BOUNDSHEET records, want %d" % (len(positions), sheets)
    for i, p in enumerate(positions):
        if bofs.get(p) != 0x0010:
            return "bad BOUNDSHEET %d points at %d, which is no worksheet BOF" % (i, p)
    want = sum(1 for _ in expected_cells(records))
    if labels != want:
        return "bad %d text cell records, want %d" % (labels, want)
    return "ok sheets %d cells %d" % (sheets, labels)


def main(argv):
    if argv[1] == "--olefile":
        try:
            print(check_olefile(int(argv[2]), argv[3]))
        except Exception as e:  # any exception of the reader is a refusal
            print("bad olefile: %s: %s" % (type(e).__name__, e))
        return 0
    print(check_lines(int(argv[1]), sys.stdin))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
