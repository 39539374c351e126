#!/usr/bin/env python3
"""Checks that the durability tests can fail: makes each fault below, one at a time, in the
durability code of a built tree, rebuilds what the tests need, and runs the durability tests,
which must fail for every fault. The sources are put back after each (and on any exit), and the
build is brought back to them at the end.

Usage: tests/mutants.py [--build build/dev] [--only NAME] [--tests REGEX] [--list]

--tests runs only the tests that CTest's REGEX names (to see what one test alone catches).

A fault the tests do not catch ends this with status 1 and names it. This is a check that the
tests see what they promise to see, not a count of tests.
"""
import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The tests that guard durability: the crash sweep and power cuts over the simulated disk, saves
# stopped and failing at every step on a real disk, recovery, the journal's rules, the users'
# journals, the crash fuzz replay, the select's output and the salvage of damaged files.
TESTS = ("CrashSweep|PowerLoss|SaveStops|SaveFaults|RecoveryFaults|Recovery\\.|Journal\\.|"
         "DbMarker|JournalsOnPosix|fuzz_replay_crash|Export\\.|Recover|Salvage|CheckFile|Outputs")
TARGETS = ["tabstore", "sim_tests", "unit_tests", "tool_tests", "crash_replay"]

# name, file, the text as it stands, the text with the fault.
MUTANTS = [
    ("no folder sync after the rename of a save", "store/save.cpp",
     "    return doneIf(platform::syncFolder(place.folder));\n  }\n  FileInfo now;",
     "    return SaveResult::kDone;\n  }\n  FileInfo now;"),
    ("no folder sync after the rename that creates a new database", "store/save.cpp",
     "      platform::replace(tempPath, place.target) != Fault::kNone) {\n    temp = File();\n"
     "    (void)platform::removeFile(tempPath);\n    return SaveResult::kFailed;\n  }\n"
     "  return doneIf(platform::syncFolder(place.folder));",
     "      platform::replace(tempPath, place.target) != Fault::kNone) {\n    temp = File();\n"
     "    (void)platform::removeFile(tempPath);\n    return SaveResult::kFailed;\n  }\n"
     "  return SaveResult::kDone;"),
    ("no folder sync after a new file is placed", "store/save.cpp",
     "  return platform::syncFolder(place.folder) ? Fault::kNone : Fault::kOther;",
     "  return Fault::kNone;"),
    ("a journal applied without comparing the database identity it names", "store/journal.cpp",
     "if (j.index != info.id.index || (j.birth != 0 && info.birth != 0 && j.birth != info.birth) ||",
     "if ("),
    ("the database not synced before its journal goes", "store/save.cpp",
     "  if (!written || !db.sync()) {", "  if (!written) {"),
    ("the rollback not synced", "store/journal.cpp",
     "  return cut && db.sync();", "  return cut;"),
    ("the journal's checksum not checked", "store/journal.cpp",
     "  return decodeFixed64(trailer) == j.fileSum;", "  return true;"),
    ("the journal never synced", "store/save.cpp",
     "  if (!journal.sync() || !journal.close() || !platform::syncFolder(place.folder) ||",
     "  if (!journal.close() || !platform::syncFolder(place.folder) ||"),
    ("the journal's folder not synced", "store/save.cpp",
     "  if (!journal.sync() || !journal.close() || !platform::syncFolder(place.folder) ||",
     "  if (!journal.sync() || !journal.close() ||"),
    ("the marker not synced before the database changes", "store/save.cpp",
     "      (marked && !db.sync())) {", "      false) {"),
    ("no marker set", "store/save.cpp",
     "                 platform::writeMarker(db, encodeMarker(marker)) != platform::Marker::kHeld)) {",
     "                 false)) {"),
    ("a marked journal taken without its identity", "store/journal.cpp",
     "  return journal.regular && info.regular && info.id == m.journalId && sameBirth &&",
     "  return journal.regular && info.regular && sameBirth &&"),
    ("a marked journal others may write", "store/journal.cpp",
     "  const bool makerAlone = !journal.known || (journal.mode & 022) == 0;",
     "  const bool makerAlone = true;"),
    ("a journal at the fixed name with a second name", "store/journal.cpp",
     "  if (journal.links != 1 || (journal.mode & 022) != 0 || journal.listed ||",
     "  if ((journal.mode & 022) != 0 || journal.listed ||"),
    ("a journal at the fixed name linked there after its last write", "store/journal.cpp",
     "      journal.changed != journal.modified) {", "      false) {"),
    ("a group from a folder that an access list opens", "store/journal.cpp",
     "  return !folderGaveGroup || (folder.known && (folder.mode & 02) == 0 && !folder.listed);",
     "  return !folderGaveGroup || (folder.known && (folder.mode & 02) == 0);"),
    ("a marker that opens any file", "store/db_file.cpp",
     "  return m.journalId.volume == info.id.volume && isJournalName(name, info) &&",
     "  return true ||"),
    ("a finished journal removed before the database is durable", "store/db_file.cpp",
     "    if (repair.isOpen() && repair.sync() && platform::removeFile(jpath)) forget();",
     "    if (repair.isOpen() && platform::removeFile(jpath)) forget();"),
    ("a salvage that accepts a wrong row id", "store/salvage_reader.h",
     "  if (!has(at, kRowHeader) || u32(at) != id || u32(at + 4) != h.ncols()) return false;",
     "  if (!has(at, kRowHeader) || (u32(at) != id && false) || u32(at + 4) != h.ncols()) "
     "return false;"),
    ("the select's lines without CR", "store/query.h",
     'inline constexpr std::string_view kLineEnd = "\\r\\n";',
     'inline constexpr std::string_view kLineEnd = "\\n";'),
]


def build(build_dir):
    r = subprocess.run(["cmake", "--build", build_dir, "--target", *TARGETS],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        sys.exit("the build failed:\n" + r.stdout[-4000:])


def tests_fail(build_dir, tests):
    r = subprocess.run(["ctest", "--test-dir", build_dir, "-R", tests, "-j", str(os.cpu_count()),
                        "--stop-on-failure", "--timeout", "300"],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    failed = [line.split(" - ")[1].split(" (")[0] for line in r.stdout.splitlines()
              if " - " in line and ("(Failed)" in line or "(Timeout)" in line
                                    or "(Subprocess aborted)" in line)]
    return r.returncode != 0, failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build/dev"))
    ap.add_argument("--only", default=None)
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--tests", default=TESTS)
    a = ap.parse_args()
    mutants = [m for m in MUTANTS if a.only is None or a.only in m[0]]
    if a.list:
        for m in mutants:
            print(m[0])
        return
    survivors = []
    start = time.time()
    for name, rel, old, new in mutants:
        path = os.path.join(ROOT, rel)
        text = open(path).read()
        if text.count(old) != 1:
            sys.exit(f"{name}: the code it changes is not in {rel} exactly once; update this list")
        try:
            open(path, "w").write(text.replace(old, new))
            build(a.build)
            failed, which = tests_fail(a.build, a.tests)
        finally:
            open(path, "w").write(text)
        print(f"{'killed' if failed else 'SURVIVED'}: {name}"
              + (f" (by {', '.join(which[:3])})" if which else ""), flush=True)
        if not failed:
            survivors.append(name)
    build(a.build)
    print(f"{len(mutants) - len(survivors)} of {len(mutants)} faults caught in "
          f"{time.time() - start:.0f} s")
    if survivors:
        sys.exit("faults the tests do not catch: " + "; ".join(survivors))


if __name__ == "__main__":
    main()
