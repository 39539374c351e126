#!/usr/bin/env python3
"""Times tabstore against the sqlite3 command-line shell and against the I/O floors, whole process,
and prints the results as Markdown.

Usage: bench/run.py [--sizes 1000,100000,1000000] [--runs 10] [--build build/release] [--work DIR]

Needs hyperfine, sqlite3 and GNU time (Debian: hyperfine sqlite3 time). Every timing is the median
of --runs runs after warm-up runs; insert and remove start every run from a fresh copy.
"""
import argparse
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile
import time


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, **kw)


def median_ms(command, runs, prepare=None):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "-N", "--style", "none", "--warmup", "3", "--runs", str(runs),
                "--export-json", out.name]
        if prepare:
            args += ["--prepare", prepare]
        subprocess.run(args + [command], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return json.load(open(out.name))["results"][0]["median"] * 1000


def peak_kb(command, prepare=None):
    if prepare:
        sh(prepare)
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", "exec " + command],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def make(work, gen, rows, five):
    prefix = os.path.join(work, f"p{rows}" + ("x5" if five else ""))
    if not os.path.exists(prefix + ".db"):
        sh(f"{gen} {prefix} {rows}" + (" --tables 5" if five else ""))
    sqlite = os.path.join(work, f"p{rows}.sqlite")
    if not os.path.exists(sqlite):
        sh(f"sqlite3 {sqlite} 'create table people(name text, age real, city text, score real)'"
           f" '.mode csv' '.import --skip 1 {prefix}.csv people'")
    return prefix + ".db", sqlite


def workloads(db, sqlite, rows, work, tool):
    out, sout = os.path.join(work, "out.txt"), os.path.join(work, "sqlite-out.txt")
    wdb, wsq = os.path.join(work, "w.db"), os.path.join(work, "w.sqlite")
    mid = rows // 2
    # A new file each run: cp over an old one would keep a hard link left by a journaled run.
    fresh = f"sh -c 'rm -f {wdb} {wdb}.link && cp {db} {wdb}'"
    linked = f"sh -c 'rm -f {wdb} {wdb}.link && cp {db} {wdb} && ln {wdb} {wdb}.link'"
    q = lambda sql: f"sqlite3 -cmd '.output {sout}' {sqlite} \"{sql}\""
    return [
        ("select all", f"{tool} {db} {out} select * from people", q("select * from people"),
         None, None),
        ("select text filter", f"{tool} {db} {out} select * from people where city = ville",
         q("select * from people where instr(city, 'ville') > 0"), None, None),
        ("select number filter", f"{tool} {db} {out} select * from people where age = 42",
         q("select * from people where age = 42"), None, None),
        ("insert one row", f"{tool} {wdb} {out} insert into people Zed 40 Oslo 12.5",
         f"sqlite3 {wsq} \"insert into people values('Zed', 40, 'Oslo', 12.5)\"",
         fresh, f"cp {sqlite} {wsq}"),
        ("remove middle row", f"{tool} {wdb} {out} remove row {mid} from people",
         f"sqlite3 {wsq} 'delete from people where rowid = {mid + 1}'",
         fresh, f"cp {sqlite} {wsq}"),
        # A second hard link makes tabstore write in place under its rollback journal.
        ("insert one row (journaled)", f"{tool} {wdb} {out} insert into people Zed 40 Oslo 12.5",
         f"sqlite3 {wsq} \"insert into people values('Zed', 40, 'Oslo', 12.5)\"",
         linked, f"cp {sqlite} {wsq}"),
        ("remove middle row (journaled)", f"{tool} {wdb} {out} remove row {mid} from people",
         f"sqlite3 {wsq} 'delete from people where rowid = {mid + 1}'",
         linked, f"cp {sqlite} {wsq}"),
    ]


def floors(db, work, runs):
    copy = os.path.join(work, "floor-copy.db")
    small = os.path.join(work, "floor-sync")
    return {
        "true": median_ms("/bin/true", runs),
        "cat": median_ms(f"cat {db}", runs),
        "cp+fsync": median_ms(f"dd if={db} of={copy} bs=1M conv=fsync status=none", runs),
        "write+fsync 4 KiB": median_ms(
            f"dd if=/dev/zero of={small} bs=4k count=1 conv=fsync status=none", runs),
        "folder fsync": median_ms(f"sync {work}", runs),
    }


def grow(work, gen, tool, runs):
    """1,000 single-row inserts, one process each, into a 100,000-row database: the cost of a
    program that adds rows one at a time to a growing database."""
    db, sqlite = make(work, gen, 100000, False)
    wdb, wsq = os.path.join(work, "grow.db"), os.path.join(work, "grow.sqlite")
    out = os.path.join(work, "out.txt")

    def timed(prepare, one):
        times = []
        for _ in range(runs):
            sh(prepare)
            start = time.perf_counter()
            for i in range(1000):
                subprocess.run(one(i), check=True)
            times.append((time.perf_counter() - start) * 1000)
        return sorted(times)[len(times) // 2]

    t = timed(f"cp {db} {wdb}",
              lambda i: [tool, wdb, out, "insert", "into", "people", f"Grow{i}", "40", "Oslo", "1"])
    s = timed(f"cp {sqlite} {wsq}",
              lambda i: ["sqlite3", wsq, f"insert into people values('Grow{i}', 40, 'Oslo', 1)"])
    print("### grow: 1,000 single-row inserts, one process each, into 100,000 rows\n")
    print("| tabstore ms | sqlite3 ms | tabstore / sqlite3 | tabstore per insert ms |")
    print("|---:|---:|---:|---:|")
    print(f"| {t:.0f} | {s:.0f} | {t / s:.2f} | {t / 1000:.2f} |\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,100000,1000000")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--work", default=None)
    ap.add_argument("--grow-runs", type=int, default=3)
    a = ap.parse_args()
    tool = os.path.abspath(os.path.join(a.build, "cli/tabstore"))
    gen = os.path.abspath(os.path.join(a.build, "bench/tabstore-bench-gen"))
    work = a.work or tempfile.mkdtemp(prefix="tabstore-bench-")
    os.makedirs(work, exist_ok=True)
    sqlite_version = subprocess.run(["sqlite3", "--version"], capture_output=True,
                                    text=True).stdout.split()[0]
    print(f"Machine: {platform.machine()}, {os.cpu_count()} cores, Linux {platform.release()}; "
          f"sqlite3 {sqlite_version}; medians of {a.runs} runs after 3 warm-up runs.\n")
    for rows in [int(s) for s in a.sizes.split(",")]:
        for five in (False, True):
            db, sqlite = make(work, gen, rows, five)
            size = os.path.getsize(db)
            f = floors(db, work, a.runs)
            label = "5 tables, people first" if five else "1 table"
            print(f"### {rows:,} rows, {label} (database {size / 1e6:.2f} MB, "
                  f"sqlite3 {os.path.getsize(sqlite) / 1e6:.2f} MB)\n")
            print("Floors: " + ", ".join(f"{k} {v:.2f} ms" for k, v in f.items()) + "\n")
            print("| workload | tabstore ms | sqlite3 ms | tabstore / sqlite3 | tabstore / true "
                  "| tabstore / cp+fsync | tabstore peak MB | peak / file size | sqlite3 peak MB |")
            print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
            for name, tcmd, scmd, tprep, sprep in workloads(db, sqlite, rows, work, tool):
                t = median_ms(tcmd, a.runs, tprep)
                s = median_ms(scmd, a.runs, sprep)
                tm = peak_kb(tcmd, tprep) / 1024
                smem = peak_kb(scmd, sprep) / 1024
                print(f"| {name} | {t:.2f} | {s:.2f} | {t / s:.2f} | {t / f['true']:.2f} | "
                      f"{t / f['cp+fsync']:.2f} | {tm:.1f} | {tm * 1048576 / size:.2f} | "
                      f"{smem:.1f} |")
            print()
            sys.stdout.flush()
    grow(work, gen, tool, a.grow_runs)
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
