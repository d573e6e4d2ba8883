#!/usr/bin/python3
"""Wall time and peak memory of `quarrymint run` with and without a `changed` rule, whole processes.

    bench/changed_run_bench.py --program BUILD/app/quarrymint --double BUILD/bench/liboci_double.so
        [--records 1000000] [--runs 3] [--work DIR]

DIR gets the fixture of bench/headless_fixture.py (RECORDS records of 10 texts). Then, RUNS times:
`quarrymint run 1` without any rule ("plain"); the same with a `changed` rule for task 1 whose
webhook points at a closed port, so that delivery costs one refused connection ("changed, first
run": every record added, a CSV of the whole result written); and once more after 1% of the
records were changed ("changed, 1% changed": the previous fingerprints loaded and compared). Each
is timed by /usr/bin/time (wall seconds, CPU seconds of user and system, peak resident set), as
bench/run_memory_bench.py times the streaming writer; on a shared machine the CPU seconds are the
steadier measure of what the tracking adds. Prints one Markdown table row per case, medians, with the range.
"""
import argparse
import os
import shutil
import socket
import sqlite3
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(command, env):
    done = subprocess.run(["/usr/bin/time", "-f", "@@ %e %M %U %S"] + command, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr))
    line = [l for l in done.stderr.splitlines() if l.startswith("@@ ")][-1]
    _, wall, kib, user, system = line.split()
    return float(wall), int(kib) / 1024.0, float(user) + float(system)


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cell(values, unit, digits):
    return "%.*f %s (%.*f-%.*f)" % (digits, statistics.median(values), unit, digits, min(values),
                                     digits, max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--double", required=True)
    parser.add_argument("--records", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/qm_changed_run_bench")
    args = parser.parse_args()

    folder = args.work
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "headless_fixture.py"), folder,
                    args.program, str(args.records)], check=True, stdout=subprocess.DEVNULL)
    catalogue = os.path.join(folder, "sqlchecks.dbf")
    double = os.path.join(folder, "double.sqlite")
    env = dict(os.environ, QM_OCI_LIBRARY=args.double, QM_OCI_DOUBLE_DB=double,
               QM_BENCH_HOOK="http://127.0.0.1:%d/hook" % closed_port())
    out = os.path.join(folder, "out")

    def run():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        return timed([args.program, "run", "1", "--quiet", "--catalogue", catalogue, "--out", out],
                     env)

    def notify(*words):
        subprocess.run([args.program] + list(words) + ["--catalogue", catalogue], env=env,
                       check=True, stdout=subprocess.DEVNULL)

    def change_one_percent(salt):
        db = sqlite3.connect(double)
        db.execute("update results set c0 = 'x%d-' || rowid where rowid %% 100 = 0" % salt)
        db.commit()
        db.close()

    results = {"plain": ([], [], []), "first": ([], [], []), "changed": ([], [], [])}

    def note(name, measured):
        for values, value in zip(results[name], measured):
            values.append(value)

    for turn in range(args.runs):
        note("plain", run())
        notify("notify", "add", "--task", "1", "--when", "changed", "--webhook-env",
               "QM_BENCH_HOOK")
        note("first", run())
        change_one_percent(turn)
        note("changed", run())
        # The next turn starts without rule and without remembered results.
        notify("notify", "remove", str(turn + 1))
        db = sqlite3.connect(catalogue)
        db.execute("delete from RUNPRINTS")
        db.execute("delete from OUTBOX")
        db.commit()
        db.close()

    print("| records x 10 | case | wall | CPU (user + system) | peak RSS |")
    print("|---|---|---|---|---|")
    for name, label in (("plain", "no rule"), ("first", "changed, first run (all added)"),
                        ("changed", "changed, 1% of the records changed")):
        walls, rsses, cpus = results[name]
        print("| %d | %s | %s | %s | %s |" % (args.records, label, cell(walls, "s", 2),
                                              cell(cpus, "s", 2), cell(rsses, "MiB", 1)))
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
