#!/usr/bin/env python3
"""Times tabstore-admin's show and CSV export over a wide table: COLUMNS columns (text and number
in turn) and ROWS rows, built with tabstore-admin create and import, so the rows stay the file's
bytes as they are read. Each cell of a row should be read once, so the time grows with the cells,
not with the square of the columns. Prints the medians in milliseconds as Markdown; with --compare
a second tabstore-admin runs beside the first, so that both see the same machine load.

Usage: bench/wide.py [--columns 1000] [--rows 10000] [--runs 5] [--admin build/release/admin/tabstore-admin]
                     [--compare OTHER_TABSTORE_ADMIN]
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time


def build(admin, work, columns, rows):
    db = os.path.join(work, "wide.db")
    csv = os.path.join(work, "wide.csv")
    names = [f"c{i}:{'text' if i % 2 == 0 else 'number'}" for i in range(columns)]
    subprocess.run([admin, "create", db, "--table", "t"] + names, check=True)
    with open(csv, "w") as f:
        f.write(",".join(f"c{i}" for i in range(columns)) + "\n")
        for r in range(rows):
            f.write(",".join(f"w{r}x{i}" if i % 2 == 0 else str(r + i) for i in range(columns)))
            f.write("\n")
    subprocess.run([admin, "import", db, "t", csv], check=True, stderr=subprocess.DEVNULL)
    return db


def median_ms(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append((time.perf_counter() - start) * 1000)
    return sorted(times)[len(times) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--columns", type=int, default=1000)
    ap.add_argument("--rows", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--admin", default="build/release/admin/tabstore-admin")
    ap.add_argument("--compare", default=None)
    a = ap.parse_args()
    admins = [os.path.abspath(a.admin)] + ([os.path.abspath(a.compare)] if a.compare else [])
    work = tempfile.mkdtemp(prefix="tabstore-wide-")
    try:
        db = build(admins[0], work, a.columns, a.rows)
        out = os.path.join(work, "out.csv")
        print(f"### {a.columns:,} columns x {a.rows:,} rows "
              f"(database {os.path.getsize(db) / 1e6:.1f} MB), medians of {a.runs} runs\n")
        print("| tabstore-admin | " + " | ".join(["export ms", "show ms"]) + " |")
        print("|---|---:|---:|")
        for admin in admins:
            export = median_ms([admin, "export", db, "t", out], a.runs)
            show = median_ms([admin, "show", db, "t", "--limit", "0"], a.runs)
            print(f"| {admin} | {export:.0f} | {show:.0f} |")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
