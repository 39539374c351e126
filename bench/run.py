#!/usr/bin/env python3
"""Times tabstore against the sqlite3 command-line shell and against the I/O floors, whole process,
and prints the results as Markdown.

Usage: bench/run.py [--sizes 1000,100000,1000000,10000000] [--runs 10] [--build build/release]
                    [--work DIR] [--conditions quiet,busy,oversubscribed] [--load-sizes 10000000]
                    [--import-sizes 1000000] [--grow-runs 3]

Needs hyperfine, sqlite3 and GNU time (Debian: hyperfine sqlite3 time). Every timing is the median
of --runs runs after warm-up runs (--large-runs for 10,000,000 rows and more); insert and remove
start every run from a fresh copy, synced, so that no run pays for writing back the copy.

Conditions: "quiet" is the machine as it is; "busy" runs 8 background processes that keep a
processor each busy and break free memory into single pages (bench/busy.cpp); "oversubscribed"
runs three times as many as there are processors. The bench starts them before the sizes in
--load-sizes are measured and stops them after, whatever happens.
"""
import argparse
import contextlib
import json
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import time

LARGE = 10_000_000


def sh(cmd, **kw):
    return subprocess.run(cmd, shell=True, check=True, **kw)


def median_ms(command, runs, prepare=None, warmup=3, fails=False):
    """fails: the command ends with a non-zero status by design (a table that is not there)."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
                "--export-json", out.name] + (["-i"] if fails else [])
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


def mem_available_mb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 4096


@contextlib.contextmanager
def background_load(busy, count):
    """count busy processes for the duration of the block; they hold together at most 40% of the
    memory available (8 GiB at most) in pages scattered across it."""
    if count == 0:
        yield
        return
    share = max(64, min(mem_available_mb() * 4 // 10, 8192) // count)
    procs = []
    try:
        for _ in range(count):
            procs.append(subprocess.Popen([busy, str(share)], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        # Each has churned through its share a few times before anything is measured.
        time.sleep(10)
        yield
    finally:
        for p in procs:
            p.send_signal(signal.SIGKILL)
        for p in procs:
            p.wait()


def make(work, gen, rows, five):
    prefix = os.path.join(work, f"p{rows}" + ("x5" if five else ""))
    if not os.path.exists(prefix + ".db"):
        sh(f"{gen} {prefix} {rows}" + (" --tables 5" if five else ""))
    sqlite = os.path.join(work, f"p{rows}.sqlite")
    if not os.path.exists(sqlite):
        sh(f"sqlite3 {sqlite} 'create table people(name text, age real, city text, score real)'"
           f" '.mode csv' '.import --skip 1 {prefix}.csv people'")
    return prefix + ".db", sqlite


def fresh_copy(src, dst, link=False):
    """A new file each run (cp over an old one would keep a hard link left by a journaled run),
    synced so that the run measured does not pay for writing the copy back."""
    return (f"sh -c 'rm -f {dst} {dst}.link && cp {src} {dst}"
            + (f" && ln {dst} {dst}.link" if link else "") + f" && sync {dst}'")


def workloads(db, sqlite, rows, work, tool):
    out, sout = os.path.join(work, "out.txt"), os.path.join(work, "sqlite-out.txt")
    wdb, wsq = os.path.join(work, "w.db"), os.path.join(work, "w.sqlite")
    mid = rows // 2
    q = lambda sql: f"sqlite3 -cmd '.output {sout}' {sqlite} \"{sql}\""
    sq_fresh = fresh_copy(sqlite, wsq)
    insert = (f"{tool} {wdb} {out} insert into people Zed 40 Oslo 12.5",
              f"sqlite3 {wsq} \"insert into people values('Zed', 40, 'Oslo', 12.5)\"")
    remove = (f"{tool} {wdb} {out} remove row {mid} from people",
              f"sqlite3 {wsq} 'delete from people where rowid = {mid + 1}'")
    return [
        ("select all", f"{tool} {db} {out} select * from people", q("select * from people"),
         None, None),
        ("select text filter", f"{tool} {db} {out} select * from people where city = ville",
         q("select * from people where instr(city, 'ville') > 0"), None, None),
        ("select number filter", f"{tool} {db} {out} select * from people where age = 42",
         q("select * from people where age = 42"), None, None),
        ("insert one row", *insert, fresh_copy(db, wdb), sq_fresh),
        ("remove middle row", *remove, fresh_copy(db, wdb), sq_fresh),
        # A second hard link makes tabstore write in place under its rollback journal.
        ("insert one row (journaled)", *insert, fresh_copy(db, wdb, True), sq_fresh),
        ("remove middle row (journaled)", *remove, fresh_copy(db, wdb, True), sq_fresh),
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


def measure(rows, five, condition, a, paths, summary):
    work, gen, tool, scan = paths["work"], paths["gen"], paths["tool"], paths["scan"]
    runs = a.large_runs if rows >= LARGE else a.runs
    db, sqlite = make(work, gen, rows, five)
    size = os.path.getsize(db)
    f = floors(db, work, runs)
    label = "5 tables, people first" if five else "1 table"
    load = os.getloadavg()
    print(f"### {rows:,} rows, {label}, {condition} (database {size / 1e6:.2f} MB, "
          f"sqlite3 {os.path.getsize(sqlite) / 1e6:.2f} MB; load average {load[0]:.1f})\n")
    print("Floors: " + ", ".join(f"{k} {v:.2f} ms" for k, v in f.items()) + "\n")
    print("| workload | tabstore ms | sqlite3 ms | tabstore / sqlite3 | tabstore / true "
          "| tabstore / cp+fsync | tabstore peak MB | peak / file size | sqlite3 peak MB |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    results = {}
    for name, tcmd, scmd, tprep, sprep in workloads(db, sqlite, rows, work, tool):
        t = median_ms(tcmd, runs, tprep)
        s = median_ms(scmd, runs, sprep)
        tm = peak_kb(tcmd, tprep) / 1024
        smem = peak_kb(scmd, sprep) / 1024
        results[name] = (t, s, tm * 1048576 / size)
        print(f"| {name} | {t:.2f} | {s:.2f} | {t / s:.2f} | {t / f['true']:.2f} | "
              f"{t / f['cp+fsync']:.2f} | {tm:.1f} | {tm * 1048576 / size:.2f} | {smem:.1f} |")
    scanned = subprocess.run([scan, db, str(runs)], capture_output=True, text=True, check=True)
    scan_ms, scan_gbs = (float(x) for x in scanned.stdout.split())
    print(f"\nScan: the validating scan alone, in memory, {scan_ms:.1f} ms ({scan_gbs:.1f} GB/s); "
          f"cat {size / (f['cat'] * 1e6):.1f} GB/s whole process; the number filter "
          f"{size / (results['select number filter'][0] * 1e6):.1f} GB/s whole process.\n")
    sys.stdout.flush()
    summary.append((rows, label, condition, f, results, scan_gbs, size))


READ_MODES = ["huge", "small", "map", "populate", "stream", "stream:1024"]


def read_strategies(paths, sizes, condition, runs):
    """Ways of bringing the file into memory (bench/read.cpp), each walking every row twice."""
    print(f"### Read strategies, {condition} (load average {os.getloadavg()[0]:.1f})\n")
    print("Milliseconds to the end of the first walk of every row (the check) / of the second "
          "(an export), medians of " + str(runs) + " runs, each a new process.\n")
    print("| rows | " + " | ".join(READ_MODES) + " |")
    print("|---|" + "--:|" * len(READ_MODES))
    for rows in sizes:
        db, _ = make(paths["work"], paths["gen"], rows, False)
        cells = []
        for mode in READ_MODES:
            got = []
            for _ in range(runs):
                r = subprocess.run([paths["read"], db, mode], capture_output=True, text=True,
                                   check=True)
                got.append([float(x) for x in r.stdout.split()])
            first = sorted(g[0] for g in got)[len(got) // 2]
            both = sorted(g[1] for g in got)[len(got) // 2]
            cells.append(f"{first:.0f} / {both:.0f}")
        print(f"| {rows:,} | " + " | ".join(cells) + " |")
    print()
    sys.stdout.flush()


def print_summary(summary):
    print("### Summary: ratios of medians, each against its peer in the same run\n")
    print("| size | condition | select all | text filter | number filter | insert | "
          "insert / cp+fsync | remove / cp+fsync | peak / file | scan GB/s | cat GB/s |")
    print("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|")
    for rows, label, condition, f, r, scan_gbs, size in summary:
        ratio = lambda w: r[w][0] / r[w][1]
        cp = f["cp+fsync"]
        peak = max(v[2] for v in r.values())
        print(f"| {rows:,}, {label} | {condition} | {ratio('select all'):.2f}x | "
              f"{ratio('select text filter'):.2f}x | {ratio('select number filter'):.2f}x | "
              f"{ratio('insert one row'):.2f}x | {r['insert one row'][0] / cp:.2f}x | "
              f"{r['remove middle row'][0] / cp:.2f}x | {peak:.2f}x | {scan_gbs:.1f} | "
              f"{size / (f['cat'] * 1e6):.1f} |")
    print()


def convert(work, gen, admin, rows, runs):
    """tabstore-admin import and export of a table of rows against sqlite3's .import and .output."""
    prefix = os.path.join(work, f"p{rows}")
    db, sqlite = make(work, gen, rows, False)
    csv = prefix + ".csv"
    wdb, wsq = os.path.join(work, "imp.db"), os.path.join(work, "imp.sqlite")
    out, sout = os.path.join(work, "exp.csv"), os.path.join(work, "sqlite-exp.csv")
    schema = "name:text age:number city:text score:number"
    cases = [
        ("import", f"{admin} import {wdb} people {csv}",
         f"sqlite3 {wsq} '.mode csv' '.import --skip 1 {csv} people'",
         f"sh -c 'rm -f {wdb} && {admin} create {wdb} --table people {schema}'",
         f"sh -c \"rm -f {wsq} && sqlite3 {wsq} "
         f"'create table people(name text, age real, city text, score real)'\""),
        ("export", f"{admin} export {db} people {out}",
         f"sqlite3 -cmd '.mode csv' -cmd '.headers on' -cmd '.output {sout}' {sqlite} "
         f"'select * from people'", None, None),
    ]
    print(f"### CSV import and export, {rows:,} rows (CSV {os.path.getsize(csv) / 1e6:.1f} MB, "
          f"database {os.path.getsize(db) / 1e6:.1f} MB)\n")
    print("| command | tabstore-admin ms | sqlite3 ms | tabstore / sqlite3 | tabstore peak MB "
          "| peak / database | sqlite3 peak MB |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, tcmd, scmd, tprep, sprep in cases:
        t = median_ms(tcmd, runs, tprep, warmup=1)
        s = median_ms(scmd, runs, sprep, warmup=1)
        tm = peak_kb(tcmd, tprep) / 1024
        smem = peak_kb(scmd, sprep) / 1024
        print(f"| {name} | {t:.0f} | {s:.0f} | {t / s:.2f} | {tm:.1f} | "
              f"{tm * 1048576 / os.path.getsize(db):.2f} | {smem:.1f} |")
    print()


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

    t = timed(f"cp {db} {wdb} && sync {wdb}",
              lambda i: [tool, wdb, out, "insert", "into", "people", f"Grow{i}", "40", "Oslo", "1"])
    s = timed(f"cp {sqlite} {wsq} && sync {wsq}",
              lambda i: ["sqlite3", wsq, f"insert into people values('Grow{i}', 40, 'Oslo', 1)"])
    print("### grow: 1,000 single-row inserts, one process each, into 100,000 rows\n")
    print("| tabstore ms | sqlite3 ms | tabstore / sqlite3 | tabstore per insert ms |")
    print("|---:|---:|---:|---:|")
    print(f"| {t:.0f} | {s:.0f} | {t / s:.2f} | {t / 1000:.2f} |\n")


def numbers(text):
    return [int(s) for s in text.split(",") if s]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="1000,100000,1000000,10000000")
    ap.add_argument("--tables", default="1,5", help="which files: 1 table, 5 tables, or both")
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--large-runs", type=int, default=5, help="runs at 10,000,000 rows and more")
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--work", default=None)
    ap.add_argument("--conditions", default="quiet,busy,oversubscribed")
    ap.add_argument("--load-sizes", default="10000000",
                    help="sizes (1 table) also measured busy and oversubscribed")
    ap.add_argument("--busy", type=int, default=8, help="processes of the busy condition")
    ap.add_argument("--import-sizes", default="1000000")
    ap.add_argument("--grow-runs", type=int, default=3, help="0 leaves the grow workload out")
    ap.add_argument("--read-sizes", default="1000000,10000000",
                    help="sizes at which the read strategies are compared in every condition")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    paths = {
        "tool": os.path.join(build, "cli/tabstore"),
        "gen": os.path.join(build, "bench/tabstore-bench-gen"),
        "scan": os.path.join(build, "bench/tabstore-bench-scan"),
        "busy": os.path.join(build, "bench/tabstore-bench-busy"),
        "admin": os.path.join(build, "admin/tabstore-admin"),
        "read": os.path.join(build, "bench/tabstore-bench-read"),
    }
    work = a.work or tempfile.mkdtemp(prefix="tabstore-bench-")
    os.makedirs(work, exist_ok=True)
    paths["work"] = work
    sqlite_version = subprocess.run(["sqlite3", "--version"], capture_output=True,
                                    text=True).stdout.split()[0]
    cores = os.cpu_count()
    print(f"Machine: {platform.machine()}, {cores} cores, Linux {platform.release()}; "
          f"sqlite3 {sqlite_version}; medians of {a.runs} runs ({a.large_runs} at "
          f"{LARGE:,} rows and more) after warm-up runs.\n")
    conditions = a.conditions.split(",")
    tables = [t == "5" for t in a.tables.split(",")]
    summary = []
    if "quiet" in conditions:
        if numbers(a.read_sizes):
            read_strategies(paths, numbers(a.read_sizes), "quiet", a.large_runs)
        for rows in numbers(a.sizes):
            for five in tables:
                measure(rows, five, "quiet", a, paths, summary)
    for condition, count in (("busy", a.busy), ("oversubscribed", 3 * cores)):
        if condition not in conditions or not (numbers(a.load_sizes) or numbers(a.read_sizes)):
            continue
        for rows in numbers(a.load_sizes) + numbers(a.read_sizes):
            make(work, paths["gen"], rows, False)  # made before the load starts
        with background_load(paths["busy"], count):
            if numbers(a.read_sizes):
                read_strategies(paths, numbers(a.read_sizes), f"{condition}, {count} processes",
                                a.large_runs)
            for rows in numbers(a.load_sizes):
                measure(rows, False, f"{condition}, {count} processes", a, paths, summary)
    for rows in numbers(a.import_sizes):
        convert(work, paths["gen"], paths["admin"], rows, a.runs)
    if a.grow_runs > 0:
        grow(work, paths["gen"], paths["tool"], a.grow_runs)
    print_summary(summary)
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
