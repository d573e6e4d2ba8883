"""Reads compound files with two independent readers and compares the "Workbook" stream.

Usage: read_back.py DIR. For every DIR/NAME.cfb the expected stream content is DIR/NAME.bin.
Prints one line per file and reader: "<reader> OK <NAME>" or "<reader> FAIL <NAME>: <reason>".
olefile runs in its strict mode (any incorrect structure raises); xlrd's reader writes its
complaints to a log, and any log text counts as a failure.
"""
import io
import os
import sys

import olefile
import xlrd.compdoc


def check_olefile(path, expected):
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    try:
        data = ole.openstream("Workbook").read()
    finally:
        ole.close()
    if data != expected:
        return "stream differs (%d bytes read, %d expected)" % (len(data), len(expected))
    return None


def check_xlrd(path, expected):
    with open(path, "rb") as f:
        mem = f.read()
    log = io.StringIO()
    doc = xlrd.compdoc.CompDoc(mem, logfile=log)
    data = doc.get_named_stream("Workbook")
    if log.getvalue():
        return "reader complained: " + log.getvalue().strip().replace("\n", " | ")
    if data is None:
        return "stream not found"
    if bytes(data) != expected:
        return "stream differs (%d bytes read, %d expected)" % (len(data), len(expected))
    return None


def main():
    folder = sys.argv[1]
    names = sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".cfb"))
    for name in names:
        path = os.path.join(folder, name + ".cfb")
        with open(os.path.join(folder, name + ".bin"), "rb") as f:
            expected = f.read()
        for reader, check in (("olefile", check_olefile), ("xlrd", check_xlrd)):
            try:
                problem = check(path, expected)
            except Exception as e:  # any exception of a reader is a refusal
                problem = "%s: %s" % (type(e).__name__, e)
            if problem is None:
                print("%s OK %s" % (reader, name))
            else:
                print("%s FAIL %s: %s" % (reader, name, problem))
    return 0


if __name__ == "__main__":
    sys.exit(main())
