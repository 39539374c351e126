#!/usr/bin/env python3
"""Measures the claims about time that tests must not time: that work grows linearly with its
input (a command line of many words, a check of many table names), as the ratio of the times at
two sizes against the ratio of the sizes, and that a run blocked by a lock held elsewhere gives up
after the documented half minute, as the ratio of its wait to 30 s. Prints Markdown.

Usage: bench/limits.py [--build build/release] [--runs 5] [--no-lock]

Needs flock (util-linux) for the held lock.
"""
import argparse
import os
import statistics
import struct
import subprocess
import tempfile
import time

MAGIC = b"VORSKALD<QARN>v1.0"


def le32(v):
    return struct.pack("<I", v)


def text(s):
    b = s.encode()
    return le32(len(b)) + b


def sample_db():
    """One table, pets (kind text, legs number), with one row."""
    cols = b"\x02\x00" + le32(1) + text("kind") + le32(0) + text("legs")
    row = le32(0) + le32(2) + le32(1) + text("cat") + le32(0) + struct.pack("<d", 4.0)
    return MAGIC + le32(1) + le32(0) + text("pets") + cols + le32(1) + row


def names_db(n):
    """n empty tables with different names, and one equal to the first but for letter case."""
    out = [MAGIC, le32(n + 1)]
    for i in range(n):
        out.append(le32(0) + text(f"table{i}") + b"\x00\x00" + le32(0))
    out.append(le32(0) + text("TABLE0") + b"\x00\x00" + le32(0))
    return b"".join(out)


def median_s(args, runs, expect=None):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        r = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
        if expect is not None and r.returncode != expect:
            raise SystemExit(f"{args[0]} ended {r.returncode}, not {expect}")
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/release")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-lock", action="store_true")
    a = ap.parse_args()
    tool = os.path.join(os.path.abspath(a.build), "cli/tabstore")
    admin = os.path.join(os.path.abspath(a.build), "admin/tabstore-admin")
    work = tempfile.mkdtemp(prefix="tabstore-limits-")
    db = os.path.join(work, "a.db")
    out = os.path.join(work, "out.txt")
    print("| claim | small | large | size ratio | time ratio | linear? |")
    print("|---|--:|--:|--:|--:|---|")

    def row(claim, small, large, t_small, t_large):
        ratio = t_large / t_small
        print(f"| {claim} | {small:,} ({t_small * 1000:.1f} ms) | {large:,} ({t_large * 1000:.1f} ms)"
              f" | {large / small:.0f} | {ratio:.1f} | {'yes' if ratio < 2 * large / small else 'no'}"
              " |")

    # Surplus value words after an insert's values: the run reads every word once.
    open(db, "wb").write(sample_db())
    times = []
    for n in (25_000, 100_000):
        words = [tool, db, out, "insert", "into", "pets", "dog", "4"] + ["123456789"] * n
        times.append(median_s(words, a.runs, expect=15))
    row("tabstore reads a long command line", 25_000, 100_000, *times)
    # Names compared ignoring case by check: one pass, not each with every earlier one.
    times = []
    for n in (50_000, 200_000):
        open(db, "wb").write(names_db(n))
        times.append(median_s([admin, "check", db], a.runs))
    row("tabstore-admin check compares table names", 50_000, 200_000, *times)

    if not a.no_lock:
        open(db, "wb").write(sample_db())
        holder = subprocess.Popen(["flock", db, "sleep", "45"])
        time.sleep(0.5)
        waited = median_s([tool, db, out, "insert", "into", "pets", "dog", "4"], 1, expect=9)
        holder.kill()
        holder.wait()
        print(f"\nA change blocked by a lock held elsewhere gave up after {waited:.2f} s: "
              f"{waited / 30:.3f}x the documented 30 s.")


if __name__ == "__main__":
    main()
