#!/usr/bin/python3
"""Reads a mail as received (argument 1) with Python's email package and prints it as JSON: its
headers, its defects, its text body, its HTML body (raw and its tables' cells as Python's HTML
parser reads them) and each attachment with its cells as xlrd reads them, or, for a CSV, its
rows as Python's csv module reads them."""
import csv
import email
import html.parser
import io
import email.policy
import email.utils
import json
import sys

import xlrd


class Tables(html.parser.HTMLParser):
    """The cells of every table: tables, rows, cell texts with the entities resolved."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = []
        self.cell = None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
        elif tag == "tr" and self.tables:
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None and self.tables and self.tables[-1]:
            self.tables[-1][-1].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def structure(part):
    """The MIME tree as nested content types: "multipart/mixed(multipart/alternative(...),...)"."""
    if part.is_multipart():
        return part.get_content_type() + "(" + ",".join(structure(p) for p in part.iter_parts()) + ")"
    return part.get_content_type()

with open(sys.argv[1], "rb") as f:
    message = email.message_from_bytes(f.read(), policy=email.policy.default)

date_ok = True
try:
    email.utils.parsedate_to_datetime(str(message["Date"]))
except (TypeError, ValueError):
    date_ok = False

out = {
    "from": str(message["From"]),
    "to": str(message["To"]),
    "date": str(message["Date"]),
    "date_ok": date_ok,
    "message_id": str(message["Message-ID"]),
    "subject": str(message["Subject"]),
    "content_type": message.get_content_type(),
    "defects": [type(d).__name__ for d in message.defects],
    "body": message.get_body(preferencelist=("plain",)).get_content(),
    "attachments": [],
    "structure": structure(message),
    "html": None,
    "html_tables": [],
}
html_part = message.get_body(preferencelist=("html",))
if html_part is not None:
    out["html"] = html_part.get_content()
    tables = Tables()
    tables.feed(out["html"])
    out["html_tables"] = tables.tables
for part in message.iter_attachments():
    payload = part.get_payload(decode=True)
    attachment = {"filename": part.get_filename(), "content_type": part.get_content_type(),
                  "size": len(payload), "sheets": [], "error": None}
    if part.get_content_type() == "text/csv":
        attachment["csv"] = list(csv.reader(io.StringIO(payload.decode("utf-8"), newline="")))
        out["attachments"].append(attachment)
        continue
    try:
        book = xlrd.open_workbook(file_contents=payload)
        for sheet in book.sheets():
            rows = []
            for r in range(sheet.nrows):
                rows.append([c.value if c.ctype in (xlrd.XL_CELL_TEXT, xlrd.XL_CELL_EMPTY)
                             else "#" + repr(c.value) for c in sheet.row(r)])
            attachment["sheets"].append({"name": sheet.name, "rows": rows})
    except Exception as e:  # the test shows what xlrd said
        attachment["error"] = str(e)
    out["attachments"].append(attachment)
json.dump(out, sys.stdout)
