#!/usr/bin/python3
"""Makes the fixture of the whole-process run figures in bench/README.md.

    bench/headless_fixture.py DIR QUARRYMINT [RECORDS]

DIR gets double.sqlite, the database of the Oracle client double (TNS entry ORCL, login
scott/tiger, table RESULTS: RECORDS records, 65,535 unless given, of 10 text columns in the form
of the save workload),
and sqlchecks.dbf with task 1 selecting them all. Run the program in DIR with
QM_OCI_LIBRARY=<the double> QM_OCI_DOUBLE_DB=DIR/double.sqlite.
"""
import os
import sqlite3
import subprocess
import sys

RECORDS = 65535
COLUMNS = 10


def main():
    folder, program = sys.argv[1], sys.argv[2]
    records = int(sys.argv[3]) if len(sys.argv) > 3 else RECORDS
    os.makedirs(folder, exist_ok=True)
    db = sqlite3.connect(os.path.join(folder, "double.sqlite"))
    columns = ", ".join("c%d varchar(20)" % c for c in range(COLUMNS))
    values = ", ".join(
        "substr('r' || i || 'c%d-abcdefghijklmn', 1, 10 + (i + %d) %% 5)" % (c, c)
        for c in range(COLUMNS))
    db.executescript(
        "drop table if exists oci_tns; drop table if exists oci_users; drop table if exists results;"
        "create table oci_tns(name text); insert into oci_tns values ('ORCL');"
        "create table oci_users(tns text, username text, password text);"
        "insert into oci_users values ('ORCL', 'SCOTT', 'tiger');"
        "create table results(%s);"
        "with recursive k(i) as (select 1 union all select i + 1 from k where i < %d)"
        " insert into results select %s from k;" % (columns, records, values))
    db.close()
    catalogue = os.path.join(folder, "sqlchecks.dbf")
    if os.path.exists(catalogue):
        os.remove(catalogue)
    select = "select " + ", ".join("c%d" % c for c in range(COLUMNS)) + " from results"
    env = dict(os.environ, QM_BENCH_PASSWORD="tiger")
    subprocess.run([program, "add", "--catalogue", catalogue, "--name", "Bench", "--sql", select,
                    "--user", "scott", "--tns", "ORCL", "--password-env", "QM_BENCH_PASSWORD"],
                   env=env, check=True)


if __name__ == "__main__":
    main()
