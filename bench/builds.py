#!/usr/bin/env python3
"""Times two builds of tabstore side by side, in one run, on the same files: every command of the
bench (selects, one-row changes by rename and in place), each build's runs alternating, and
prints the medians and their ratio (this build / the other) as Markdown. Each command is timed in
two passes, the builds in one order and then the other, so that a drift of the machine's load
during a pass weighs on both; the median given is the mean of a build's two.

Usage: bench/builds.py --other build-old/release [--build build/release] [--sizes 1000000]
                       [--runs 15] [--work DIR]

Needs hyperfine (Debian: hyperfine). Both builds' generator must write the same file format; the
files are made once, with this build's. Every change starts from a fresh copy, synced, as in
bench/run.py; "journaled" runs give the copy a second hard link, so that the save goes in place
under the rollback journal.
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile

from run import fresh_copy, numbers


def medians(commands, runs, prepare):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        args = ["hyperfine", "-N", "--style", "none", "--warmup", "3", "--runs", str(runs),
                "--export-json", out.name]
        for _ in commands:
            if prepare:
                args += ["--prepare", prepare]
        subprocess.run(args + commands, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return [r["median"] * 1000 for r in json.load(open(out.name))["results"]]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--other", required=True, help="the build to compare with")
    ap.add_argument("--sizes", default="1000000")
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    tools = [os.path.join(os.path.abspath(b), "cli/tabstore") for b in (a.build, a.other)]
    gen = os.path.join(os.path.abspath(a.build), "bench/tabstore-bench-gen")
    work = a.work or tempfile.mkdtemp(prefix="tabstore-builds-")
    os.makedirs(work, exist_ok=True)
    print(f"This build: {tools[0]}; the other: {tools[1]}; medians of {a.runs} runs in each of "
          "two passes, the builds' order swapped between them.\n")
    print("| rows | command | this build ms | other build ms | this / other |")
    print("|---|---|--:|--:|--:|")
    for rows in numbers(a.sizes):
        prefix = os.path.join(work, f"p{rows}")
        if not os.path.exists(prefix + ".db"):
            subprocess.run([gen, prefix, str(rows)], check=True)
        db, wdb, out = prefix + ".db", os.path.join(work, "w.db"), os.path.join(work, "out.txt")
        mid = rows // 2
        cases = [
            ("select all", "select * from people", None),
            ("select number filter", "select * from people where age = 42", None),
            ("insert one row (in place, the last table)", "insert into people Zed 40 Oslo 12.5",
             fresh_copy(db, wdb)),
            ("remove middle row (by rename)", f"remove row {mid} from people", fresh_copy(db, wdb)),
            ("insert one row (journaled)", "insert into people Zed 40 Oslo 12.5",
             fresh_copy(db, wdb, True)),
            ("remove middle row (journaled)", f"remove row {mid} from people",
             fresh_copy(db, wdb, True)),
        ]
        for name, words, prepare in cases:
            target = wdb if prepare else db
            commands = [f"{t} {target} {out} {words}" for t in tools]
            first = medians(commands, a.runs, prepare)
            second = medians(commands[::-1], a.runs, prepare)[::-1]
            mine, other = (first[0] + second[0]) / 2, (first[1] + second[1]) / 2
            print(f"| {rows:,} | {name} | {mine:.1f} | {other:.1f} | {mine / other:.2f} |")
    if not a.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
