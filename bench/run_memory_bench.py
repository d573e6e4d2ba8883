#!/usr/bin/python3
"""Peak memory and wall time of `quarrymint run` for results of growing size, whole processes.

    bench/run_memory_bench.py --new NEW/app/quarrymint [--old OLD/app/quarrymint]
        --double NEW/bench/liboci_double.so --plain NEW/bench/save_once_bench
        [--records 65535,200000,1000000] [--runs 3] [--work DIR]

For each size, DIR/<records> gets the fixture of bench/headless_fixture.py (the Oracle client
double's database with that many records of 10 texts of 10-14 characters, and a catalogue whose
task 1 selects them). Then, RUNS times, alternating: `quarrymint run 1` of the new build, of the
old build when given (the two result files must be equal byte for byte), and a plain write of the
same number of bytes in one write() (`save_once_bench plain`). Each is timed by /usr/bin/time
(wall seconds, peak resident set). Prints one Markdown table row per size, medians, with the
range in brackets.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def timed(command, env=None):
    """Runs `command` under /usr/bin/time; (wall seconds, peak RSS in MiB)."""
    done = subprocess.run(["/usr/bin/time", "-f", "@@ %e %M"] + command, env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(command), done.stderr))
    line = [l for l in done.stderr.splitlines() if l.startswith("@@ ")][-1]
    _, wall, kib = line.split()
    return float(wall), int(kib) / 1024.0


def run_once(program, folder, double, out):
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, QM_OCI_LIBRARY=double,
               QM_OCI_DOUBLE_DB=os.path.join(folder, "double.sqlite"))
    wall, rss = timed([program, "run", "1", "--catalogue", os.path.join(folder, "sqlchecks.dbf"),
                       "--out", out], env)
    files = [os.path.join(out, f) for f in os.listdir(out)]
    if len(files) != 1:
        sys.exit("%s left %s in %s" % (program, os.listdir(out), out))
    return wall, rss, files[0]


def cell(values, unit, digits):
    return "%.*f %s (%.*f-%.*f)" % (digits, statistics.median(values), unit, digits, min(values),
                                     digits, max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--new", required=True)
    parser.add_argument("--old")
    parser.add_argument("--double", required=True)
    parser.add_argument("--plain", required=True)
    parser.add_argument("--records", default="65535,200000,1000000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/qm_run_memory_bench")
    args = parser.parse_args()

    print("| records x 10 | file bytes | program | wall | peak RSS |")
    print("|---|---|---|---|---|")
    for records in [int(r) for r in args.records.split(",")]:
        folder = os.path.join(args.work, str(records))
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "headless_fixture.py"), folder,
                        args.new, str(records)], check=True, stdout=subprocess.DEVNULL)
        results = {"new": ([], []), "old": ([], []), "plain": ([], [])}
        size = None
        for _ in range(args.runs):
            programs = [("new", args.new)] + ([("old", args.old)] if args.old else [])
            files = {}
            for name, program in programs:
                out = os.path.join(folder, "out-" + name)
                shutil.rmtree(out, ignore_errors=True)
                wall, rss, files[name] = run_once(program, folder, args.double, out)
                results[name][0].append(wall)
                results[name][1].append(rss)
            size = os.path.getsize(files["new"])
            if args.old and not filecmp.cmp(files["new"], files["old"], shallow=False):
                sys.exit("the files of the two builds differ for %d records" % records)
            for name in files:
                shutil.rmtree(os.path.dirname(files[name]))
            plain = os.path.join(folder, "plain.bin")
            wall, rss = timed([args.plain, "plain", str(size), plain])
            os.remove(plain)
            results["plain"][0].append(wall)
            results["plain"][1].append(rss)
        for name, label in (("old", "quarrymint run, workbook writer (before)"),
                            ("new", "quarrymint run, streaming writer"),
                            ("plain", "plain write of the same bytes")):
            walls, rsses = results[name]
            if walls:
                print("| %d | %d | %s | %s | %s |" % (records, size, label, cell(walls, "s", 2),
                                                      cell(rsses, "MiB", 1)))
        sys.stdout.flush()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
