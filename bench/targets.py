#!/usr/bin/env python3
"""Times tabstore's commands against the floors of their work and against sqlite3, and says for
each speed target whether it is met: select all against sqlite3 and against cat of a TSV of the
same rows into a file, the text filter against grep -F over that TSV, the number filter against
sqlite3 with and without an index on the column, an insert and a removal against sqlite3 and
cp+fsync, the whole-file check alone (a select of a table the file does not hold: every byte is
checked, nothing written) against cat FILE > /dev/null, and a select with the file evicted from
the page cache against sqlite3 with its file evicted.

Usage: bench/targets.py [--sizes 1000,1000000,10000000] [--conditions quiet,busy] [--runs 10]
                        [--build build/release] [--work DIR]

Needs hyperfine and sqlite3 (Debian: hyperfine, sqlite3). Ratios are of medians in the same run;
a ratio below 1 is tabstore faster.
"""
import argparse
import os
import subprocess
import tempfile

from run import LARGE, background_load, fresh_copy, make, median_ms, numbers

# name, what is divided by what, the largest ratio that meets it, the conditions it holds in.
TARGETS = [
    ("select all / sqlite3", "select all", "sqlite3 select all", 0.06, ("quiet", "busy")),
    ("text filter / sqlite3", "text filter", "sqlite3 text filter", 0.08, ("quiet", "busy")),
    ("text filter / grep -F", "text filter", "grep -F", 0.5, ("quiet", "busy")),
    ("number filter / sqlite3", "number filter", "sqlite3 number filter", 0.12, ("quiet", "busy")),
    ("number filter / sqlite3 indexed", "number filter", "sqlite3 number filter, indexed", 1.0,
     ("quiet", "busy")),
    ("insert / sqlite3, quiet", "insert", "sqlite3 insert", 5.0, ("quiet",)),
    ("insert / sqlite3, busy", "insert", "sqlite3 insert", 2.0, ("busy",)),
    ("remove / cp+fsync", "remove", "cp+fsync", 1.1, ("quiet", "busy")),
    ("check alone / cat > /dev/null", "check alone", "cat > /dev/null", 1.0, ("quiet", "busy")),
    ("cold select all / sqlite3 cold", "cold select all", "sqlite3 cold select all", 1.0,
     ("quiet",)),
]


def evict(path):
    """A command that drops the file's pages from the page cache (GNU dd's nocache flag)."""
    return f"dd if={path} iflag=nocache count=0 status=none"


def commands(tool, db, sqlite, indexed, tsv, work, rows):
    out = os.path.join(work, "t-out.txt")
    sout = os.path.join(work, "t-sqlite-out.txt")
    wdb, wsq = os.path.join(work, "t-w.db"), os.path.join(work, "t-w.sqlite")
    copy = os.path.join(work, "t-copy.db")
    q = lambda file, sql: f"sqlite3 -cmd '.output {sout}' {file} \"{sql}\""
    return {
        "select all": (f"{tool} {db} {out} select * from people", None),
        "text filter": (f"{tool} {db} {out} select * from people where city = ville", None),
        "number filter": (f"{tool} {db} {out} select * from people where age = 42", None),
        "insert": (f"{tool} {wdb} {out} insert into people Zed 40 Oslo 12.5",
                   fresh_copy(db, wdb)),
        "remove": (f"{tool} {wdb} {out} remove row {rows // 2} from people", fresh_copy(db, wdb)),
        "check alone": (f"{tool} {db} {out} select * from no_such_table", None),
        "cold select all": (f"{tool} {db} {out} select * from people", evict(db)),
        "sqlite3 select all": (q(sqlite, "select * from people"), None),
        "sqlite3 text filter": (q(sqlite, "select * from people where instr(city, 'ville') > 0"),
                                None),
        "sqlite3 number filter": (q(sqlite, "select * from people where age = 42"), None),
        "sqlite3 number filter, indexed": (q(indexed, "select * from people where age = 42"),
                                           None),
        "sqlite3 insert": (f"sqlite3 {wsq} \"insert into people values('Zed', 40, 'Oslo', 12.5)\"",
                           fresh_copy(sqlite, wsq)),
        "sqlite3 cold select all": (q(sqlite, "select * from people"), evict(sqlite)),
        "cat TSV into a file": (f"sh -c 'cat {tsv} > {out}'", None),
        "grep -F": (f"sh -c 'grep -F ville {tsv} > {out}'", None),
        "cat > /dev/null": (f"sh -c 'cat {db} > /dev/null'", None),
        "cp+fsync": (f"dd if={db} of={copy} bs=1M conv=fsync status=none", None),
    }


def inputs(work, gen, rows):
    db, sqlite = make(work, gen, rows, False)
    prefix = db[:-3]
    indexed = prefix + ".indexed.sqlite"
    if not os.path.exists(indexed):
        subprocess.run(f"cp {sqlite} {indexed} && sqlite3 {indexed} "
                       "'create index people_age on people(age)'", shell=True, check=True)
    tsv = prefix + ".tsv"
    if not os.path.exists(tsv):
        subprocess.run(f"tail -n +2 {prefix}.csv | tr , '\\t' > {tsv}", shell=True, check=True)
    return db, sqlite, indexed, tsv


def measure(rows, condition, a, paths):
    db, sqlite, indexed, tsv = inputs(paths["work"], paths["gen"], rows)
    runs = a.large_runs if rows >= LARGE else a.runs
    times = {name: median_ms(cmd, runs, prep, fails=name == "check alone")
             for name, (cmd, prep) in commands(paths["tool"], db, sqlite, indexed, tsv,
                                               paths["work"], rows).items()}
    print(f"### {rows:,} rows, {condition} (database {os.path.getsize(db) / 1e6:.1f} MB; "
          f"load average {os.getloadavg()[0]:.1f})\n")
    print("| command | median ms |")
    print("|---|--:|")
    for name, ms in times.items():
        print(f"| {name} | {ms:.2f} |")
    print("\n| target | ratio | at most | |")
    print("|---|--:|--:|---|")
    base = condition.split(",")[0]
    for name, num, den, limit, holds in TARGETS:
        if base not in holds:
            continue
        ratio = times[num] / times[den]
        print(f"| {name} | {ratio:.3f} | {limit} | {'met' if ratio <= limit else 'missed'} |")
    print(f"\nAlso: select all / cat TSV into a file {times['select all'] / times['cat TSV into a file']:.2f}x, "
          f"check alone {os.path.getsize(db) / (times['check alone'] * 1e6):.2f} GB/s, "
          f"cat > /dev/null {os.path.getsize(db) / (times['cat > /dev/null'] * 1e6):.2f} GB/s.\n",
          flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,1000000,10000000")
    ap.add_argument("--conditions", default="quiet,busy")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--large-runs", type=int, default=5)
    ap.add_argument("--busy", type=int, default=8, help="processes of the busy condition")
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = a.work or tempfile.mkdtemp(prefix="tabstore-targets-")
    os.makedirs(work, exist_ok=True)
    paths = {"tool": os.path.join(build, "cli/tabstore"),
             "gen": os.path.join(build, "bench/tabstore-bench-gen"),
             "busy": os.path.join(build, "bench/tabstore-bench-busy"), "work": work}
    print(f"{os.cpu_count()} cores; medians of {a.runs} runs ({a.large_runs} at {LARGE:,} rows "
          "and more).\n")
    for condition in a.conditions.split(","):
        if condition == "quiet":
            for rows in numbers(a.sizes):
                measure(rows, "quiet", a, paths)
        elif condition == "busy":
            for rows in numbers(a.sizes):
                inputs(work, paths["gen"], rows)  # made before the load starts
            with background_load(paths["busy"], a.busy):
                for rows in numbers(a.sizes):
                    measure(rows, f"busy, {a.busy} processes", a, paths)


if __name__ == "__main__":
    main()
