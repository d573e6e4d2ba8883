#!/usr/bin/python3
"""Reads a mail as received (argument 1) with Python's email package and prints it as JSON: its
headers, its defects, its text body and each attachment with its cells as xlrd reads them."""
import email
import email.policy
import email.utils
import json
import sys

import xlrd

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
}
for part in message.iter_attachments():
    payload = part.get_payload(decode=True)
    attachment = {"filename": part.get_filename(), "content_type": part.get_content_type(),
                  "size": len(payload), "sheets": [], "error": None}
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
