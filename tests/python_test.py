"""The tabstore Python module: reading, changing, texts that are no UTF-8, every error, and
tabstore runs, other processes and threads on the same file."""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tabstore

TOOL = os.environ["TABSTORE_EXE"]
EXAMPLE = os.path.join(os.environ["TABSTORE_EXAMPLES"], "people.db")
PEOPLE = [
    ("Ada", 36.0, "London"),
    ("Grace", 45.5, "Arlington"),
    ("Linus", 28.0, "Helsinki"),
    ("Margaret", 33.0, "Boston"),
    ("Ken", 41.0, "Berkeley"),
]



# Every code's text, spelled out as tabstore gives it.
TEXTS = {
    -1: "-01 - required argument missing or not valid",
    0: "000 - no error",
    1: "001 - unable to add table: invalid name",
    2: "002 - unable to remove table: table does not exist",
    3: "003 - no current table",
    4: "004 - unable to add column",
    5: "005 - unable to remove column: column does not exist",
    6: "006 - unable to find column: column does not exist",
    7: "007 - unable to add row",
    8: "008 - unable to remove row: row does not exist",
    9: "009 - unable to open file for writing",
    10: "010 - not a valid database file",
    11: "011 - unable to open file: file may not exist",
    12: "012 - table does not exist",
    13: "013 - unable to get type: column does not exist",
    14: "014 - row does not exist",
    15: "015 - column does not exist",
    16: "016 - invalid column name",
    17: "017 - wrong variable type used",
}

# The exception each code raises.
CLASSES = {
    -1: tabstore.InvalidArgumentError,
    1: tabstore.BadNameError,
    2: tabstore.NotFoundError,
    4: tabstore.BadValueError,
    5: tabstore.NotFoundError,
    6: tabstore.NotFoundError,
    7: tabstore.OutOfMemoryError,
    8: tabstore.NotFoundError,
    9: tabstore.CannotWriteError,
    10: tabstore.NotADatabaseError,
    11: tabstore.CannotOpenError,
    12: tabstore.NotFoundError,
    15: tabstore.BadValueError,
    16: tabstore.BadNameError,
    17: tabstore.BadValueError,
    18: tabstore.BusyError,
}


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class TabstoreTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tabstore-python-")
        self.path = os.path.join(self.dir, "people.db")
        shutil.copyfile(EXAMPLE, self.path)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def tool(self, *words):
        """Runs tabstore on the database; its exit status and, for a select, the output's bytes."""
        out = os.path.join(self.dir, "out.txt")
        status = subprocess.run([TOOL, self.path, out, *words]).returncode
        if not os.path.exists(out):
            return status, None
        with open(out, "rb") as f:
            return status, f.read()

    # --- reading ---------------------------------------------------------------------------

    def test_reads_rows_tables_and_filters(self):
        with tabstore.open(self.path) as db:
            self.assertEqual(db.select("people"), PEOPLE)
            self.assertEqual(db.select("PEOPLE", where=("city", "on")), [PEOPLE[0], PEOPLE[1], PEOPLE[3]])
            self.assertEqual(db.select("people", where=("city", b"Lon")), [PEOPLE[0]])
            self.assertEqual(db.select("people", where=("city", "lon")), [])
            self.assertEqual(db.select("people", where=("age", 45.5)), [PEOPLE[1]])
            self.assertEqual(db.select("people", where=("age", 41)), [PEOPLE[4]])
            self.assertEqual(db.select("people", where=("age", float("nan"))), [])
            self.assertEqual(
                db.select("people", where=("city", "o"), with_index=True)[-1], (3, PEOPLE[3])
            )
            name, age, city = db.select("people")[0]
            self.assertIsInstance(age, float)
            self.assertEqual(
                db.tables(),
                [
                    tabstore.Table(
                        "people",
                        [("name", str), ("age", float), ("city", str)],
                        5,
                    ),
                    tabstore.Table("pets", [("name", str), ("kind", str), ("owner", str)], 2),
                ],
            )
        self.assertRegex(tabstore.__version__, r"^\d+\.\d+\.\d+$")

    def test_large_selects_give_every_cell_as_stored(self):
        # A table written as the file format lays it out, with more distinct texts and numbers
        # than a select keeps to hand out again, texts longer than it keeps, and numbers equal
        # as floats but not in their bits (0.0 and -0.0), and NaN.
        def text(b):
            return struct.pack("<I", len(b)) + b

        n = 40_000
        texts = [(b"t%d" % (i % 9000)) * (1 + i % 11) + (b"\xff" if i % 7 == 0 else b"") for i in range(n)]
        numbers = [(-0.0 if i % 2 else 0.0) if i % 5 == 0 else i / 8 for i in range(n)]
        numbers[3] = float("nan")
        rows = b"".join(
            struct.pack("<II", i, 3)
            + struct.pack("<I", 1) + text(texts[i])
            + struct.pack("<Id", 0, numbers[i])
            + struct.pack("<I", 1) + text(texts[i % 3])
            for i in range(n)
        )
        path = os.path.join(self.dir, "large.db")
        with open(path, "wb") as f:
            f.write(b"VORSKALD<QARN>v1.0" + struct.pack("<II", 1, 0) + text(b"t") + struct.pack("<H", 3)
                    + struct.pack("<I", 1) + text(b"a") + struct.pack("<I", 0) + text(b"b")
                    + struct.pack("<I", 1) + text(b"c") + struct.pack("<I", n) + rows)
        with tabstore.open(path) as db:
            for where in (None, ("b", 0.0)):
                got = db.select("t", where=where)
                want = [(texts[i].decode("utf-8", "surrogateescape"), numbers[i],
                         texts[i % 3].decode("utf-8", "surrogateescape"))
                        for i in range(n) if where is None or numbers[i] == 0.0]
                self.assertEqual(len(got), len(want))
                for g, w in zip(got, want):
                    if g != w and not (math.isnan(g[1]) and math.isnan(w[1])):
                        self.fail(f"{g!r} != {w!r}")
                    self.assertEqual(math.copysign(1, g[1]), math.copysign(1, w[1]))
                    self.assertIs(type(g[1]), float)

    # --- changing ---------------------------------------------------------------------------

    def test_changes_are_saved_and_tabstore_sees_them(self):
        with tabstore.open(self.path, write=True) as db:
            db.insert("people", ["Barbara", 52, "Pitts burgh\nPA"])
            db.remove("people", 1)
            db.insert("people", ["Solo"])
            self.assertEqual(db.select("people")[-2:], [("Barbara", 52.0, "Pitts burgh\nPA"), ("Solo", 0.0, "")])
        status, out = self.tool("select", "all", "from", "people")
        self.assertEqual(status, 0)
        self.assertEqual(
            out,
            b"Ada 36 London\r\nLinus 28 Helsinki\r\nMargaret 33 Boston\r\nKen 41 Berkeley\r\n"
            b"Barbara 52 Pitts burgh\r\nPA\r\nSolo 0 \r\n",
        )

    def test_texts_that_are_no_utf8_keep_every_byte(self):
        raw = b"\xff\xfe caf\xc3\xa9 \x80"
        with tabstore.open(self.path, write=True) as db:
            db.insert("people", [raw, 1.0, "Zo\u00eb"])
            name, _, city = db.select("people")[-1]
            self.assertEqual(name, raw.decode("utf-8", "surrogateescape"))
            self.assertEqual(name, "\udcff\udcfe caf\u00e9 \udc80")
            self.assertEqual(city, "Zo\u00eb")
            # What a select gave goes back as the same bytes.
            db.insert("people", [name, 2.0, city])
            self.assertEqual(db.select("people", where=("name", "\udcff"))[-1], (name, 2.0, city))
        status, out = self.tool("select", "all", "from", "people", "where", "age", "=", "2")
        self.assertEqual((status, out), (0, raw + b" 2 Zo\xc3\xab\r\n"))

    def test_create_and_schema_changes(self):
        path = os.path.join(self.dir, "new.db")
        with self.assertRaises(tabstore.Error) as missing:
            tabstore.open(path, write=True)
        self.assertEqual(missing.exception.code, tabstore.CANNOT_OPEN)
        with tabstore.open(path, create=True) as db:
            self.assertEqual(db.tables(), [])
            db.add_table("pets", [("kind", str), ("legs", "number")])
            db.insert("pets", ["cat", 4])
            db.add_column("pets", "name", "text")
            db.drop_column("pets", "legs")
            db.add_table("empty")
            db.drop_table("EMPTY")
            self.assertEqual(db.tables(), [tabstore.Table("pets", [("kind", str), ("name", str)], 1)])
            self.assertEqual(db.select("pets"), [("cat", "")])
        # A file that is there is opened, never replaced.
        with tabstore.open(path, create=True) as db:
            self.assertEqual(db.select("pets"), [("cat", "")])

    # --- errors -----------------------------------------------------------------------------

    def test_every_error_has_its_code_and_changes_nothing(self):
        with open(self.path, "rb") as f:
            before = f.read()
        db = tabstore.open(self.path, write=True)
        reader = tabstore.open(self.path)
        cases = [
            (lambda: db.select("nothing"), tabstore.NO_SUCH_TABLE),
            (lambda: db.select("people", where=("email", "x")), tabstore.COLUMN_NOT_FOUND),
            (lambda: db.select("people", where=("age", "x")), tabstore.WRONG_TYPE),
            (lambda: db.select("people", where=("city", 3)), tabstore.WRONG_TYPE),
            (lambda: db.insert("nothing", []), tabstore.NO_SUCH_TABLE),
            (lambda: db.insert("people", ["a", 1, "b", "c"]), tabstore.NO_SUCH_COLUMN),
            (lambda: db.insert("people", [1]), tabstore.WRONG_TYPE),
            (lambda: db.insert("people", ["a", "b"]), tabstore.WRONG_TYPE),
            (lambda: db.insert("people", ["a\0b"]), tabstore.INVALID_ARGUMENT),
            (lambda: db.insert("peo\0ple", ["a"]), tabstore.INVALID_ARGUMENT),
            (lambda: db.remove("people", 5), tabstore.NO_SUCH_ROW_TO_REMOVE),
            (lambda: db.remove("people", -1), tabstore.NO_SUCH_ROW_TO_REMOVE),
            (lambda: db.remove("people", 2**40), tabstore.NO_SUCH_ROW_TO_REMOVE),
            (lambda: db.add_table("people"), tabstore.BAD_TABLE_NAME),
            (lambda: db.add_table("a b"), tabstore.BAD_TABLE_NAME),
            (lambda: db.add_table("t", [("x", str), ("X", float)]), tabstore.BAD_COLUMN_NAME),
            (lambda: db.add_column("people", "", str), tabstore.BAD_COLUMN_NAME),
            (lambda: db.drop_table("nothing"), tabstore.NO_SUCH_TABLE_TO_REMOVE),
            (lambda: db.drop_column("people", "email"), tabstore.NO_SUCH_COLUMN_TO_REMOVE),
            (lambda: reader.insert("people", ["a"]), tabstore.CANNOT_WRITE),
            (lambda: reader.remove("people", 0), tabstore.CANNOT_WRITE),
            (lambda: reader.add_table("t"), tabstore.CANNOT_WRITE),
            (lambda: tabstore.open(os.path.join(self.dir, "missing.db")), tabstore.CANNOT_OPEN),
            (lambda: tabstore.open(self.dir), tabstore.CANNOT_OPEN),
        ]
        for call, code in cases:
            with self.subTest(code=code), self.assertRaises(CLASSES[code]) as raised:
                call()
            self.assertIs(type(raised.exception), CLASSES[code])
            self.assertEqual(raised.exception.code, code)
            # The code's text, then what happened.
            self.assertTrue(str(raised.exception).startswith(TEXTS[code] + ": "), str(raised.exception))
            self.assertNotIn("may not exist", raised.exception.message)
        for code, text in TEXTS.items():
            self.assertEqual(str(tabstore.Error(code)), text)
            self.assertIsInstance(tabstore.Error(code), CLASSES.get(code, tabstore.Error))
        # Python values of no kind the store knows are refused as Python refuses them.
        for call in (lambda: db.insert("people", [None]), lambda: db.select(3),
                     lambda: db.add_table("t", [("x", int)])):
            with self.assertRaises(TypeError):
                call()
        with open(self.path, "rb") as f:
            self.assertEqual(f.read(), before)

        junk = os.path.join(self.dir, "junk.db")
        with open(junk, "wb") as f:
            f.write(b"not a database")
        with self.assertRaises(tabstore.Error) as raised:
            tabstore.open(junk)
        self.assertEqual(raised.exception.code, tabstore.NOT_A_DATABASE)
        self.assertIsInstance(raised.exception, tabstore.NotADatabaseError)

        reader.close()
        db.close()
        db.close()  # closing again does nothing
        with self.assertRaises(tabstore.Error) as raised:
            db.select("people")
        self.assertEqual(raised.exception.code, tabstore.INVALID_ARGUMENT)

    def test_values_and_arguments_are_checked(self):
        with tabstore.open(self.path, write=True) as db:
            self.assertRegex(repr(db), r"^<tabstore.Database '.*people.db' \(write\)>$")
            db.insert("people", ["Exact", 2**53, "x"])
            db.insert("people", ["Negative", -(2**53), "x"])
            self.assertEqual(db.select("people")[-2:], [("Exact", 2.0**53, "x"), ("Negative", -(2.0**53), "x")])
            for big in (2**53 + 1, 2**64, -(2**53) - 1, 10**400):
                with self.subTest(big=big), self.assertRaises(tabstore.BadValueError) as raised:
                    db.insert("people", ["Big", big, "x"])
                self.assertIsInstance(raised.exception, ValueError)
                self.assertIn("2**53", raised.exception.message)
            wrong = [
                (lambda: db.remove("people", "1"), "row is an int"),
                (lambda: db.remove("people", 1.0), "row is an int"),
                (lambda: db.insert("people", "Ada"), "values are a sequence"),
                (lambda: db.insert_many("people", ["Ada"]), "a row is a sequence"),
                (lambda: db.rows("people", limit="3"), "limit is an int"),
                (lambda: db.rows("people", where="city"), "where is"),
                (lambda: setattr(db, "timeout", "1"), "timeout is a number"),
            ]
            for call, said in wrong:
                with self.subTest(said=said), self.assertRaises(TypeError) as raised:
                    call()
                self.assertIn(said, str(raised.exception))
            for call in (lambda: db.rows("people", where=("age", "~", 1)),
                         lambda: setattr(db, "timeout", -1)):
                with self.assertRaises(ValueError):
                    call()
            self.assertEqual(len(db.select("people")), 7)
        self.assertIn("(closed)", repr(db))

    def test_a_transaction_is_one_save_or_none(self):
        before = file_bytes(self.path)
        other = tabstore.open(self.path, timeout=0)
        with tabstore.open(self.path, write=True) as db:
            with db.transaction():
                self.assertTrue(db.in_transaction)
                self.assertIn("in a transaction", repr(db))
                db.insert_many("people", ((f"n{i}", i, "here") for i in range(1000)))
                db.remove("people", 0)
                self.assertEqual(len(db.select("people")), 1004)
                self.assertEqual(file_bytes(self.path), before)
                with self.assertRaises(tabstore.BusyError) as raised:
                    other.select("people")
                self.assertEqual(raised.exception.code, tabstore.BUSY)
                self.assertIn("is locked", raised.exception.message)
                with self.assertRaises(tabstore.BusyError):
                    tabstore.open(self.path, timeout=0.02)
                with self.assertRaises(tabstore.InvalidArgumentError):
                    with db.transaction():
                        pass
            self.assertFalse(db.in_transaction)
            status, out = self.tool("select", "all", "from", "people")
            self.assertEqual((status, out.count(b"\r\n")), (0, 1004))
            self.assertEqual(len(other.select("people")), 1004)
            after = file_bytes(self.path)

            # An exception in the block, or a row refused by insert_many, saves nothing.
            with self.assertRaises(KeyError):
                with db.transaction():
                    db.insert_many("people", [["gone", 1, "x"]] * 10)
                    db.drop_table("people")
                    raise KeyError("stop")
            with self.assertRaises(tabstore.BadValueError) as raised:
                db.insert_many("people", [["a", 1, "b"], ["c", 2, "d"], ["e", "f"]])
            self.assertIn("row 2: value 1 is a text", raised.exception.message)
            self.assertEqual(file_bytes(self.path), after)
            self.assertEqual(len(db.select("people")), 1004)
        other.close()

    def test_a_killed_transaction_leaves_the_old_database_or_the_new(self):
        with tabstore.open(self.path, write=True) as db:
            db.add_table("log", [("n", float)])
        child = (
            "import sys, tabstore\n"
            "db = tabstore.open(sys.argv[1], write=True)\n"
            "n = len(db.select('log'))\n"
            "while True:\n"
            "    with db.transaction():\n"
            "        db.insert_many('log', [[float(n + i)] for i in range(50)])\n"
            "        if sys.argv[2] == 'hang':\n"
            "            db.insert_many('log', [[-1.0]] * 1000000)\n"
            "    n += 50\n"
        )
        for round in range(12):
            mode = "hang" if round % 4 == 3 else "commit"
            before = file_bytes(self.path)
            proc = subprocess.Popen([sys.executable, "-c", child, self.path, mode], env=os.environ)
            time.sleep(0.3 + 0.02 * round)
            proc.kill()
            proc.wait()
            with tabstore.open(self.path, write=True) as db:
                log = [n for (n,) in db.select("log")]
                self.assertEqual(log, [float(i) for i in range(len(log))])
                self.assertEqual(len(log) % 50, 0)
                if mode == "hang" and len(log) == len(before):
                    self.assertEqual(file_bytes(self.path), before)
                db.insert_many("log", [[float(len(log) + i)] for i in range(50)])
        self.assertEqual(sorted(os.listdir(self.dir)), ["people.db"])

    def test_rows_stream_filter_and_stop(self):
        cases = [
            (None, None, PEOPLE),
            (None, 2, PEOPLE[:2]),
            (("city", "on"), None, [PEOPLE[0], PEOPLE[1], PEOPLE[3]]),
            (("city", "==", "London"), None, [PEOPLE[0]]),
            (("city", "==", b"Lon"), None, []),
            (("age", "<", 36), None, [PEOPLE[2], PEOPLE[3]]),
            (("age", "<=", 36), None, [PEOPLE[0], PEOPLE[2], PEOPLE[3]]),
            (("age", ">", 36.5), None, [PEOPLE[1], PEOPLE[4]]),
            (("AGE", ">=", 41), 1, [PEOPLE[1]]),
            (("age", "==", 28), None, [PEOPLE[2]]),
            (("age", "match", 28), None, [PEOPLE[2]]),
            (("age", ">", float("nan")), None, []),
            (None, 0, []),
        ]
        with tabstore.open(self.path, write=True) as db:
            for where, limit, want in cases:
                with self.subTest(where=where, limit=limit):
                    self.assertEqual(list(db.rows("people", where, limit=limit)), want)
            self.assertEqual(list(db.rows("people", ("city", "on"), with_index=True))[-1], (3, PEOPLE[3]))
            for where, error in [(("email", "x"), tabstore.NotFoundError),
                                 (("age", "x"), tabstore.BadValueError),
                                 (("city", "<", "x"), tabstore.InvalidArgumentError)]:
                with self.subTest(where=where), self.assertRaises(error):
                    list(db.rows("people", where))
            with self.assertRaises(tabstore.NotFoundError):
                list(db.rows("staff"))
            # Stopped early, the cursor holds the file until it is closed (rows come in batches:
            # a table of more than one).
            db.add_table("many", [("n", float)])
            db.insert_many("many", [[float(i)] for i in range(1000)])
            with db.rows("many") as rows:
                for row in rows:
                    break
                with self.assertRaises(tabstore.BusyError):
                    db.insert("people", ["Edsger", 72, "Austin"])
            db.insert("people", ["Edsger", 72, "Austin"])
            db.drop_table("many")
            # Inside a transaction it reads the transaction's rows.
            with db.transaction():
                db.remove("people", 0)
                self.assertEqual(next(iter(db.rows("people"))), PEOPLE[1])
            self.assertEqual(len(list(db.rows("people"))), 5)

    def test_a_million_rows_stream_in_little_memory(self):
        big = os.path.join(self.dir, "big.db")
        with tabstore.open(big, create=True) as db:
            db.add_table("big", [("name", str), ("n", float), ("city", str)])
            db.insert_many("big", ((f"name{i % 1000}", float(i), "London") for i in range(1000000)))
        child = (
            "import resource, sys, tabstore\n"
            "db = tabstore.open(sys.argv[1])\n"
            "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
            "count = total = 0\n"
            "for name, n, city in db.rows('big'):\n"
            "    count += 1\n"
            "    total += n\n"
            "early = sum(1 for _ in db.rows('big', ('n', '>=', 10.0), limit=100))\n"
            "grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before\n"
            "print(count, int(total), early, grew)\n"
        )
        out = subprocess.run([sys.executable, "-c", child, big], env=os.environ,
                             capture_output=True, text=True, check=True).stdout.split()
        self.assertEqual(out[:3], ["1000000", str(999999 * 1000000 // 2), "100"])
        if "TABSTORE_SANITIZED" not in os.environ:
            self.assertLess(int(out[3]), 32 * 1024, "KiB grown while 1,000,000 rows were read")

    # --- other processes and threads -------------------------------------------------------

    def test_a_handle_sees_other_processes_changes(self):
        with tabstore.open(self.path) as db:
            self.assertEqual(len(db.select("people")), 5)
            self.assertEqual(self.tool("insert", "into", "people", "Barbara", "52", "Pittsburgh")[0], 0)
            self.assertEqual(db.select("people")[-1], ("Barbara", 52.0, "Pittsburgh"))
            self.assertEqual(self.tool("remove", "row", "0", "from", "people")[0], 0)
            self.assertEqual(db.select("people")[0], PEOPLE[1])

    def test_interleaves_with_tabstore_runs_and_threads(self):
        out = os.path.join(self.dir, "out.txt")
        runs = []
        threads = []
        with tabstore.open(self.path, write=True) as db:
            def insert_from_thread(first):
                for n in range(first, first + 20):
                    db.insert("people", ["thread", 1000 + n])

            for t in range(2):
                threads.append(threading.Thread(target=insert_from_thread, args=(100 + 20 * t,)))
                threads[-1].start()
            for n in range(30):
                if n % 3 == 0:
                    runs.append(subprocess.Popen([TOOL, self.path, out, "insert", "into", "people", "tool", str(1200 + n)]))
                db.insert("people", ["library", 1000 + n])
            for t in threads:
                t.join()
            self.assertEqual([r.wait() for r in runs], [0] * len(runs))
            ages = sorted(age for _, age, _ in db.select("people")[5:])
        expected = sorted([1000 + n for n in range(30)] + [1100 + n for n in range(40)] +
                          [1200 + n for n in range(0, 30, 3)])
        self.assertEqual(ages, expected)


if __name__ == "__main__":
    unittest.main()
