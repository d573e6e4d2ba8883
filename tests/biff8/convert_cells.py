#!/usr/bin/python3
"""Converts an .xls file to CSV with LibreOffice or gnumeric and prints its text cells.

Usage: convert_cells.py libreoffice|gnumeric FILE.xls WORKDIR

Every worksheet becomes one CSV file (LibreOffice: the "all sheets" export option, gnumeric:
ssconvert -S). Prints, one item a line, in sheet order:
  sheets <n>
  cell <sheet> <row> <col> <text as UTF-8 hex>   every non-empty field, in row order
Exit status: 0 converted; 5 the converter failed or wrote nothing for a workbook with sheets.
LibreOffice gets a profile of its own in WORKDIR, so that several conversions can run at once.
"""
import csv
import glob
import os
import subprocess
import sys

import xlrd


def run(command):
    done = subprocess.run(command, capture_output=True, timeout=900)
    if done.returncode != 0:
        sys.stdout.write("converter failed (%d): %s\n" % (
            done.returncode, done.stderr.decode("utf-8", "replace")[:500]))
        sys.exit(5)


def libreoffice(soffice, path, workdir):
    out = os.path.join(workdir, "csv")
    os.makedirs(out, exist_ok=True)
    profile = "file://" + os.path.join(os.path.abspath(workdir), "profile")
    run([soffice, "-env:UserInstallation=" + profile, "--headless", "--convert-to",
         "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
         "--outdir", out, path])
    base = os.path.splitext(os.path.basename(path))[0]
    names = xlrd.open_workbook(path, on_demand=True).sheet_names()
    if not names:
        # LibreOffice shows a workbook without worksheets as one empty sheet of its own.
        return sorted(glob.glob(os.path.join(out, base + "-*.csv")))
    files = []
    for name in names:
        candidate = os.path.join(out, "%s-%s.csv" % (base, name))
        if not os.path.exists(candidate) and len(names) == 1:
            candidate = os.path.join(out, base + ".csv")
        files.append(candidate)
    return files


def gnumeric(ssconvert, path, workdir):
    out = os.path.join(workdir, "csv")
    os.makedirs(out, exist_ok=True)
    run([ssconvert, "-S", "--export-type=Gnumeric_stf:stf_csv", path,
         os.path.join(out, "sheet.%n.csv")])
    files = sorted(glob.glob(os.path.join(out, "sheet.*.csv")),
                   key=lambda f: int(f.split(".")[-2]))
    return files


def main(argv):
    tool, path, workdir = argv[1], argv[2], argv[3]
    if tool == "libreoffice":
        files = libreoffice(os.environ.get("QM_SOFFICE", "soffice"), path, workdir)
    else:
        files = gnumeric(os.environ.get("QM_SSCONVERT", "ssconvert"), path, workdir)
    missing = [f for f in files if not os.path.exists(f)]
    if missing:
        sys.stdout.write("missing %s; have %s\n" % (missing, os.listdir(os.path.join(workdir, "csv"))))
        return 5
    sys.stdout.write("sheets %d\n" % len(files))
    for i, name in enumerate(files):
        with open(name, newline="", encoding="utf-8", errors="surrogateescape") as f:
            for r, row in enumerate(csv.reader(f)):
                for c, value in enumerate(row):
                    if value != "":
                        sys.stdout.write("cell %d %d %d %s\n" % (
                            i, r, c, value.encode("utf-8", "surrogateescape").hex()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
