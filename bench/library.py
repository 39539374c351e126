#!/usr/bin/env python3
"""Times libtabstore against sqlite3 used the same way, and prints the results as Markdown:

- inserts: N single-row inserts into a database of R rows, each durable when it returns, through
  the C API (one handle), against sqlite3's C API (autocommitted, synchronous=FULL) and against N
  tabstore runs (bench/api.c);
- select: every row of a table of S rows into a Python list, through the tabstore module against
  Python's sqlite3 module (open, select, close; each in a process of its own);
- a transaction: T inserts in one transaction, one durable save, through the C API against
  sqlite3's prepared insert stepped T times between begin and commit, and through the Python
  module's insert_many against the sqlite3 module's executemany in one transaction;
- iteration: every row of the S-row table, one at a time, through db.rows() against the sqlite3
  module's cursor, with the peak memory each process grew by while it iterated.

Usage: bench/library.py [--build build/release] [--work DIR] [--rows 100000] [--inserts 1000]
                        [--select-rows 1000000] [--repeats 5]

Needs the release build (cmake --preset release && cmake --build --preset release), sqlite3 and
its headers (Debian: sqlite3 libsqlite3-dev) and Debian's /usr/bin/python3, which the module is
built for. Each figure is the median of --repeats runs, the ways taking turns; every insert run
starts from a fresh copy of the database, synced.
"""
import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile

PYTHON = "/usr/bin/python3"

SELECT_TABSTORE = """
import sys, time, tabstore
start = time.perf_counter()
with tabstore.open(sys.argv[1]) as db:
    rows = db.select("people")
elapsed = time.perf_counter() - start
assert len(rows) == int(sys.argv[2]), len(rows)
print(elapsed * 1000)
"""

INSERT_MANY_TABSTORE = """
import sys, time, tabstore
rows = [("Zed", float(i), "Oslo", 12.5) for i in range(int(sys.argv[2]))]
start = time.perf_counter()
with tabstore.open(sys.argv[1], write=True) as db:
    db.insert_many("people", rows)
print((time.perf_counter() - start) * 1000)
"""

INSERT_MANY_SQLITE = """
import sys, time, sqlite3
rows = [("Zed", float(i), "Oslo", 12.5) for i in range(int(sys.argv[2]))]
start = time.perf_counter()
db = sqlite3.connect(sys.argv[1])
with db:
    db.executemany("insert into people values(?, ?, ?, ?)", rows)
db.close()
print((time.perf_counter() - start) * 1000)
"""

ITERATE_TABSTORE = """
import resource, sys, time, tabstore
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
n = 0
with tabstore.open(sys.argv[1]) as db:
    for row in db.rows("people"):
        n += 1
elapsed = time.perf_counter() - start
assert n == int(sys.argv[2]), n
grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(grew / 1024)
print(elapsed * 1000)
"""

ITERATE_SQLITE = """
import resource, sys, time, sqlite3
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
n = 0
db = sqlite3.connect(sys.argv[1])
for row in db.execute("select * from people"):
    n += 1
db.close()
elapsed = time.perf_counter() - start
assert n == int(sys.argv[2]), n
grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print(grew / 1024)
print(elapsed * 1000)
"""

SELECT_SQLITE = """
import sys, time, sqlite3
start = time.perf_counter()
db = sqlite3.connect(sys.argv[1])
rows = db.execute("select * from people").fetchall()
db.close()
elapsed = time.perf_counter() - start
assert len(rows) == int(sys.argv[2]), len(rows)
print(elapsed * 1000)
"""


def sh(cmd):
    subprocess.run(cmd, shell=True, check=True)


def make(work, build, rows):
    prefix = os.path.join(work, f"p{rows}")
    if not os.path.exists(prefix + ".db"):
        sh(f"{build}/bench/tabstore-bench-gen {prefix} {rows}")
    sqlite = prefix + ".sqlite"
    if not os.path.exists(sqlite):
        sh(f"sqlite3 {sqlite} 'create table people(name text, age real, city text, score real)'"
           f" '.mode csv' '.import --skip 1 {prefix}.csv people'")
    return prefix + ".db", sqlite


def fresh(source, target):
    shutil.copyfile(source, target)
    with open(target, "rb+") as f:
        os.fsync(f.fileno())


def run_ms(args, env=None):
    out = subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout
    return float(out.strip().splitlines()[-1])


def run_ms_mb(args, env=None):
    """(milliseconds, MB the process grew by) of a script that prints the MB, then the ms."""
    out = subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout
    lines = out.strip().splitlines()
    return float(lines[-1]), float(lines[-2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--work", default=None)
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--inserts", type=int, default=1000)
    parser.add_argument("--select-rows", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--transaction", type=int, default=100_000)
    a = parser.parse_args()
    build = os.path.abspath(a.build)
    work = a.work or tempfile.mkdtemp(prefix="tabstore-library-bench-")
    os.makedirs(work, exist_ok=True)
    tool = f"{build}/cli/tabstore"
    api = f"{build}/bench/tabstore-bench-api"

    db, sqlite = make(work, build, a.rows)
    target = {"library": os.path.join(work, "w.db"), "runs": os.path.join(work, "w.db"),
              "sqlite3": os.path.join(work, "w.sqlite")}
    source = {"library": db, "runs": db, "sqlite3": sqlite}
    times = {way: [] for way in target}
    for _ in range(a.repeats):
        for way in times:
            fresh(source[way], target[way])
            times[way].append(run_ms([api, way, target[way], str(a.inserts), tool]))
    inserts = {way: statistics.median(t) for way, t in times.items()}

    big, big_sqlite = make(work, build, a.select_rows)
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    selects = {"tabstore": [], "sqlite3": []}
    for _ in range(a.repeats):
        selects["tabstore"].append(
            run_ms([PYTHON, "-c", SELECT_TABSTORE, big, str(a.select_rows)], env))
        selects["sqlite3"].append(
            run_ms([PYTHON, "-c", SELECT_SQLITE, big_sqlite, str(a.select_rows)], env))
    select = {way: statistics.median(t) for way, t in selects.items()}

    t = a.transaction
    ways = {"library-tx": [], "sqlite3-tx": [], "insert_many": [], "executemany": []}
    for _ in range(a.repeats):
        for way in ways:
            kind = "sqlite3" if way in ("sqlite3-tx", "executemany") else "library"
            fresh(source[kind], target[kind])
            if way.endswith("-tx"):
                ways[way].append(run_ms([api, way, target[kind], str(t)]))
            else:
                script = INSERT_MANY_TABSTORE if way == "insert_many" else INSERT_MANY_SQLITE
                ways[way].append(run_ms([PYTHON, "-c", script, target[kind], str(t)], env))
    batch = {way: statistics.median(v) for way, v in ways.items()}

    iterations = {"tabstore": [], "sqlite3": []}
    for _ in range(a.repeats):
        iterations["tabstore"].append(
            run_ms_mb([PYTHON, "-c", ITERATE_TABSTORE, big, str(a.select_rows)], env))
        iterations["sqlite3"].append(
            run_ms_mb([PYTHON, "-c", ITERATE_SQLITE, big_sqlite, str(a.select_rows)], env))
    iterate = {way: statistics.median(ms for ms, _ in v) for way, v in iterations.items()}
    grew = {way: max(mb for _, mb in v) for way, v in iterations.items()}

    print(f"Machine: {platform.machine()}, {os.cpu_count()} cores, Linux {platform.release()}; "
          f"medians of {a.repeats} runs.\n")
    print(f"| workload | tabstore ms | peer | peer ms | tabstore / peer | target |")
    print("|---|---:|---|---:|---:|---|")
    n = a.inserts
    print(f"| {n:,} inserts through the C API into {a.rows:,} rows | {inserts['library']:.0f} "
          f"| sqlite3 C API, {n:,} autocommitted inserts | {inserts['sqlite3']:.0f} "
          f"| {inserts['library'] / inserts['sqlite3']:.2f} | <= 1.0 |")
    print(f"| {n:,} inserts through the C API into {a.rows:,} rows | {inserts['library']:.0f} "
          f"| {n:,} tabstore runs | {inserts['runs']:.0f} "
          f"| {inserts['library'] / inserts['runs']:.3f} ({inserts['runs'] / inserts['library']:.0f}x "
          f"faster) | >= 20x faster |")
    print(f"| select of {a.select_rows:,} rows through the Python module | {select['tabstore']:.0f} "
          f"| Python's sqlite3 module | {select['sqlite3']:.0f} "
          f"| {select['tabstore'] / select['sqlite3']:.2f} | <= 0.5 |")
    print(f"| {t:,} inserts in one transaction, C API, into {a.rows:,} rows "
          f"| {batch['library-tx']:.0f} | sqlite3 C API, prepared inserts in one transaction "
          f"| {batch['sqlite3-tx']:.0f} | {batch['library-tx'] / batch['sqlite3-tx']:.2f} "
          f"| <= 1.0 |")
    print(f"| {t:,} rows through Python insert_many into {a.rows:,} rows "
          f"| {batch['insert_many']:.0f} | sqlite3 module, executemany in one transaction "
          f"| {batch['executemany']:.0f} | {batch['insert_many'] / batch['executemany']:.2f} "
          f"| <= 1.0 |")
    print(f"| iterating {a.select_rows:,} rows with db.rows() (grew {grew['tabstore']:.1f} MB) "
          f"| {iterate['tabstore']:.0f} | sqlite3 module cursor (grew {grew['sqlite3']:.1f} MB) "
          f"| {iterate['sqlite3']:.0f} | {iterate['tabstore'] / iterate['sqlite3']:.2f} "
          f"| <= 0.5, <= 32 MB |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
