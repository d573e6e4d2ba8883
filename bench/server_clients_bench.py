#!/usr/bin/python3
"""`quarrymint run` against local PostgreSQL and MariaDB servers, beside the servers' own clients.

    bench/server_clients_bench.py --new NEW/app/quarrymint [--old OLD/app/quarrymint]
        [--records 65535,1000000] [--runs 5] [--engines postgresql,mariadb] [--work DIR]

Starts a PostgreSQL server (Debian's postgresql, initdb in DIR, 127.0.0.1 and a free port) and a
MariaDB server (mariadb-install-db, mariadbd) the way the engine tests do (as root they run as
`nobody`), each with a table of RECORDS records of 10 columns: an integer, a double, a timestamp
and seven texts of 10-14 characters (the workload of postgresql_run_bench). A catalogue holds one
task per engine that selects them all. Then RUNS times, alternating within each round:

    quarrymint run (NEW, and OLD when given: their result files must be equal byte for byte)
    psql -c "\\copy (query) to FILE csv"           (PostgreSQL)
    mariadb --batch --quick -e "query" > FILE      (MariaDB)

each timed by /usr/bin/time: wall seconds, CPU seconds (user + system) of the client process, peak
resident set. The servers' own CPU is not counted in any CPU column but does count in the wall
time. Prints one Markdown row per engine, size and program with medians and ranges, and the
ratios of the medians against the server's own client.
"""
import argparse
import filecmp
import os
import pwd
import shutil
import socket
import statistics
import subprocess
import sys
import time

USER = "qm"
PASSWORD = "Secret1"
DATABASE = "qm"
COLUMNS = "n, price, seen, c3, c4, c5, c6, c7, c8, c9"
SELECT = "select %s from results order by n" % COLUMNS


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def as_server_user():
    """preexec_fn that drops root to nobody, as the engine tests do."""
    if os.geteuid() != 0:
        return None
    nobody = pwd.getpwnam("nobody")

    def drop():
        os.setgroups([])
        os.setresgid(nobody.pw_gid, nobody.pw_gid, nobody.pw_gid)
        os.setresuid(nobody.pw_uid, nobody.pw_uid, nobody.pw_uid)
    return drop


def hand_over(path):
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.chown(path, nobody.pw_uid, nobody.pw_gid)


def texts(number, concat):
    """The seven text columns' values for record `number` (an SQL expression)."""
    return ", ".join("substr(%s, 1, 10 + (%s + %d) %% 5)" % (
        concat("'r'", number, "'c%d-abcdefghijklmn'" % c), number, c) for c in range(3, 10))


class Postgresql:
    name = "PostgreSQL"

    def __init__(self, folder):
        bins = sorted(int(v) for v in os.listdir("/usr/lib/postgresql")
                      if os.path.exists("/usr/lib/postgresql/%s/bin/postgres" % v))
        self.bin = "/usr/lib/postgresql/%d/bin/" % bins[-1]
        self.folder = folder
        os.makedirs(folder)
        hand_over(folder)
        pwfile = os.path.join(folder, "pw")
        with open(pwfile, "w") as f:
            f.write(PASSWORD + "\n")
        hand_over(pwfile)
        data = os.path.join(folder, "data")
        subprocess.run([self.bin + "initdb", "-D", data, "-U", USER, "--auth-local=trust",
                        "--auth-host=scram-sha-256", "--pwfile=" + pwfile, "-E", "UTF8",
                        "--locale=C.UTF-8", "--no-sync"], check=True,
                       stdout=subprocess.DEVNULL, preexec_fn=as_server_user())
        self.port = free_port()
        self.server = subprocess.Popen(
            [self.bin + "postgres", "-D", data, "-p", str(self.port), "-c",
             "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=" + folder, "-c",
             "fsync=off", "-c", "synchronous_commit=off"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=as_server_user())
        self.env = dict(os.environ, PGPASSWORD=PASSWORD)
        for _ in range(300):
            if subprocess.run(["pg_isready", "-q", "-h", "127.0.0.1", "-p", str(self.port)]
                              ).returncode == 0:
                break
            time.sleep(0.1)
        self.psql("postgres", "create database %s" % DATABASE)

    def psql(self, database, sql):
        subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                        str(self.port), "-U", USER, "-d", database, "-c", sql],
                       env=dict(self.env, PGOPTIONS="-c client_min_messages=warning"),
                       check=True, stdout=subprocess.DEVNULL)

    def load(self, records):
        values = texts("i", lambda *parts: " || ".join(parts))
        self.psql(DATABASE,
                  "drop table if exists results; create table results(n integer, price double "
                  "precision, seen timestamp(0), %s); insert into results select i, i * 0.25, "
                  "timestamp '2026-01-01 08:30:00' + (i %% 365) * interval '1 day', %s from "
                  "generate_series(1, %d) i" % (
                      ", ".join("c%d varchar(20)" % c for c in range(3, 10)), values, records))
        self.psql(DATABASE, "vacuum analyze results")

    def uri(self):
        return "postgresql://127.0.0.1:%d/%s" % (self.port, DATABASE)

    def client(self, out):
        return (["psql", "-X", "-q", "-h", "127.0.0.1", "-p", str(self.port), "-U", USER, "-d",
                 DATABASE, "-c", "\\copy (%s) to '%s' csv" % (SELECT, out)], None, self.env)

    def stop(self):
        self.server.terminate()
        self.server.wait()


class Mariadb:
    name = "MariaDB"

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder)
        hand_over(folder)
        data = os.path.join(folder, "data")
        tuning = ["--innodb-buffer-pool-size=256M", "--innodb-log-file-size=64M", "--skip-log-bin"]
        subprocess.run(["/usr/bin/mariadb-install-db", "--no-defaults", "--datadir=" + data,
                        "--auth-root-authentication-method=normal", "--skip-test-db"] + tuning +
                       (["--user=nobody"] if os.geteuid() == 0 else []), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.port = free_port()
        self.socket = os.path.join(folder, "mysqld.sock")
        self.server = subprocess.Popen(
            ["/usr/sbin/mariadbd", "--no-defaults", "--datadir=" + data, "--port=%d" % self.port,
             "--bind-address=127.0.0.1", "--socket=" + self.socket, "--skip-name-resolve",
             "--pid-file=" + os.path.join(folder, "pid"),
             "--log-error=" + os.path.join(folder, "log")] + tuning,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=as_server_user())
        for _ in range(300):
            if subprocess.run(["mariadb", "--no-defaults", "-S", self.socket, "-u", "root", "-e",
                               "select 1"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        self.admin("create user '%s'@'%%' identified by '%s'; grant all on *.* to '%s'@'%%'; "
                   "create database %s character set utf8mb4 collate utf8mb4_bin" %
                   (USER, PASSWORD, USER, DATABASE))
        self.env = dict(os.environ, MYSQL_PWD=PASSWORD)

    def admin(self, sql, database=None):
        subprocess.run(["mariadb", "--no-defaults", "-S", self.socket, "-u", "root"] +
                       ([database] if database else []) + ["-e", sql], check=True,
                       stdout=subprocess.DEVNULL)

    def load(self, records):
        values = texts("seq", lambda *parts: "concat(%s)" % ", ".join(parts))
        self.admin("drop table if exists results; create table results(n integer primary key, "
                   "price double, seen datetime, %s); insert into results select seq, seq * 0.25, "
                   "timestamp '2026-01-01 08:30:00' + interval (seq %% 365) day, %s from "
                   "seq_1_to_%d; analyze table results" % (
                       ", ".join("c%d varchar(20)" % c for c in range(3, 10)), values,
                       records), DATABASE)

    def uri(self):
        return "mysql://127.0.0.1:%d/%s" % (self.port, DATABASE)

    def client(self, out):
        return (["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", str(self.port), "-u", USER,
                 DATABASE, "--batch", "--quick", "-e", SELECT], out, self.env)

    def stop(self):
        self.server.terminate()
        self.server.wait()


def timed(command, env, stdout_path=None):
    """(wall s, CPU s, peak RSS MiB) of `command` under /usr/bin/time."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        done = subprocess.run(["/usr/bin/time", "-f", "@@ %e %U %S %M"] + command, env=env,
                              stdout=out, stderr=subprocess.PIPE, text=True)
    finally:
        if stdout_path:
            out.close()
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr))
    _, wall, user, system, kib = [l for l in done.stderr.splitlines() if l.startswith("@@ ")][-1] \
        .split()
    return float(wall), float(user) + float(system), int(kib) / 1024.0


def cell(values, unit, digits):
    return "%.*f%s (%.*f-%.*f)" % (digits, statistics.median(values), unit, digits, min(values),
                                   digits, max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--new", required=True)
    parser.add_argument("--old")
    parser.add_argument("--records", default="65535,1000000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--engines", default="postgresql,mariadb")
    parser.add_argument("--work", default="/tmp/qm_server_clients_bench")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    hand_over(args.work)
    kinds = {"postgresql": Postgresql, "mariadb": Mariadb}
    servers = []
    try:
        for engine in args.engines.split(","):
            servers.append(kinds[engine](os.path.join(args.work, engine)))
        print("| engine | records x 10 | program | wall | CPU | peak RSS | wall / client | "
              "CPU / client |")
        print("|---|---|---|---|---|---|---|---|")
        for records in [int(r) for r in args.records.split(",")]:
            for server in servers:
                server.load(records)
                catalogue = os.path.join(args.work, "sqlchecks.dbf")
                if os.path.exists(catalogue):
                    os.remove(catalogue)
                subprocess.run([args.new, "add", "--catalogue", catalogue, "--name", "Bench",
                                "--sql", SELECT, "--user", USER, "--tns", server.uri(),
                                "--password-env", "QM_BENCH_PASSWORD"],
                               env=dict(os.environ, QM_BENCH_PASSWORD=PASSWORD), check=True,
                               stdout=subprocess.DEVNULL)
                programs = [("new", args.new)] + ([("old", args.old)] if args.old else [])
                figures = {name: ([], [], []) for name in ["client"] + [p[0] for p in programs]}
                for _ in range(args.runs):
                    files = {}
                    for name, program in programs:
                        out = os.path.join(args.work, "out-" + name)
                        shutil.rmtree(out, ignore_errors=True)
                        os.makedirs(out)
                        figure = timed([program, "run", "1", "--catalogue", catalogue, "--out",
                                        out, "--quiet"], os.environ)
                        for values, value in zip(figures[name], figure):
                            values.append(value)
                        files[name] = [os.path.join(out, f) for f in os.listdir(out)]
                        if len(files[name]) != 1:
                            sys.exit("%s left %s" % (program, files[name]))
                    if args.old and not filecmp.cmp(files["new"][0], files["old"][0],
                                                    shallow=False):
                        sys.exit("the files of the two builds differ (%s)" % server.name)
                    out = os.path.join(args.work, "client.out")
                    command, stdout_path, env = server.client(out)
                    hand_over(args.work)
                    figure = timed(command, env, out if stdout_path else None)
                    for values, value in zip(figures["client"], figure):
                        values.append(value)
                    os.remove(out)
                client_wall = statistics.median(figures["client"][0])
                client_cpu = statistics.median(figures["client"][1])
                labels = {"new": "quarrymint run", "old": "quarrymint run (before)",
                          "client": "psql \\copy ... csv" if server.name == "PostgreSQL"
                          else "mariadb --batch --quick"}
                for name in [p[0] for p in programs] + ["client"]:
                    walls, cpus, rsses = figures[name]
                    print("| %s | %d | %s | %s | %s | %s | %.2f | %.2f |" % (
                        server.name, records, labels[name], cell(walls, " s", 2),
                        cell(cpus, " s", 2), cell(rsses, " MiB", 0),
                        statistics.median(walls) / client_wall,
                        statistics.median(cpus) / client_cpu))
                sys.stdout.flush()
    finally:
        for server in servers:
            server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
