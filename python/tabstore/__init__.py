"""tabstore databases from Python.

A tabstore database is one file of named tables, each of typed columns (numbers and texts) and
rows. This module opens such a file and selects, inserts and removes rows, and adds and removes
tables and columns, each change one durable save that interleaves safely with tabstore and
tabstore-admin runs and other handles on the same file, in this process and others::

    import tabstore

    with tabstore.open("people.db", write=True) as db:
        for name, age, city in db.select("people", where=("city", "Lon")):
            print(name, age, city)
        db.insert("people", ["Ada", 36.0, "London"])
        db.remove("people", 2)

Numbers are floats; texts are str, decoded from their bytes as UTF-8 with the surrogateescape
error handler, so that a text that is no UTF-8 keeps every byte: inserting what a select gave
stores the same bytes. A text may also be given as bytes. Failures raise a subclass of
tabstore.Error (BusyError, NotFoundError, NotADatabaseError, BadValueError, ...), whose code is
the exit status tabstore gives for the same failure and whose message says what happened.

Many changes are one save in a transaction::

    with db.transaction():
        db.insert_many("people", rows)
        db.remove("people", 0)

and rows stream one at a time, in little memory, from a cursor::

    for name, age, city in db.rows("people", where=("age", ">=", 40), limit=10):
        ...

A handle may be shared by threads (its calls take turns); outside a transaction it holds no lock
between calls, and the file's lock is waited for (timeout= seconds, 30 unless told) without
holding the interpreter's lock.
"""

from __future__ import annotations

import contextlib
import itertools
import os
from typing import (
    Any,
    Dict,
    Iterable,
    Iterator,
    List,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    Type,
    Union,
)

from . import _tabstore

__all__ = [
    "BadNameError",
    "BadValueError",
    "BusyError",
    "CannotOpenError",
    "CannotWriteError",
    "Column",
    "Database",
    "Error",
    "InvalidArgumentError",
    "NotADatabaseError",
    "NotFoundError",
    "OutOfMemoryError",
    "Rows",
    "Table",
    "open",
    "version",
    "__version__",
]

#: The library's version, "MAJOR.MINOR.PATCH".
version: str = _tabstore.version()
__version__ = version

# The codes, as tabstore's exit statuses.
INVALID_ARGUMENT = -1
BAD_TABLE_NAME = 1
NO_SUCH_TABLE_TO_REMOVE = 2
CANNOT_ADD_COLUMN = 4
NO_SUCH_COLUMN_TO_REMOVE = 5
COLUMN_NOT_FOUND = 6
CANNOT_ADD_ROW = 7
NO_SUCH_ROW_TO_REMOVE = 8
CANNOT_WRITE = 9
NOT_A_DATABASE = 10
CANNOT_OPEN = 11
NO_SUCH_TABLE = 12
NO_SUCH_COLUMN = 15
BAD_COLUMN_NAME = 16
WRONG_TYPE = 17
BUSY = 18
_ROW, _DONE = 100, 101

# How a cursor's filter compares, by the word where= gives.
_COMPARISONS = {"match": 0, "==": 1, "<": 2, "<=": 3, ">": 4, ">=": 5}

_READ, _WRITE, _CREATE = 0, 1, 2

Value = Union[float, int, str, bytes]
Cell = Union[float, str, None]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
ColumnType = Union[Type[float], Type[str], str]


class Error(Exception):
    """A call that failed. code is tabstore's exit status for the failure (see the module's
    constants); message says what happened, with the table, column, value, path and the system's
    reason where they are known; str(error) is the code's text ("012 - table does not exist"),
    followed by the message when there is one. Each kind of failure raises a subclass."""

    code: int
    message: str

    def __new__(cls, code: int = INVALID_ARGUMENT, message: Optional[str] = None) -> "Error":
        # Error(code) gives the subclass of the code, as the library raises it.
        if cls is Error:
            cls = _ERRORS.get(code, Error)
        return super().__new__(cls)

    def __init__(self, code: int = INVALID_ARGUMENT, message: Optional[str] = None) -> None:
        text = _tabstore.error_text(code)
        super().__init__(f"{text}: {message}" if message else text)
        self.code = code
        self.message = message or text[6:]


class InvalidArgumentError(Error, ValueError):
    """-1: an argument no call takes, a closed handle, a transaction begun twice or none open."""


class BadNameError(Error, ValueError):
    """1, 16: a new table's or column's name that is empty, holds a space, or is taken."""


class NotFoundError(Error, LookupError):
    """2, 5, 6, 8, 12: no such table, column or row."""


class BadValueError(Error, ValueError):
    """4, 15, 17, and -1 for a value the store cannot keep: a column of another type, more values
    than columns, an int beyond 2**53, a text holding a zero byte."""


class OutOfMemoryError(Error):
    """7: memory ran out; nothing was changed."""


class CannotWriteError(Error):
    """9: a read-only handle, or a save that failed; the file holds the database as it was."""


class NotADatabaseError(Error):
    """10: the file is not a tabstore database, or is damaged."""


class CannotOpenError(Error):
    """11: the file is missing, not a regular file, not readable, or too large for the memory."""


class BusyError(Error):
    """18: another handle or program held the file's lock for longer than the timeout."""


_ERRORS: Dict[int, Type[Error]] = {
    INVALID_ARGUMENT: InvalidArgumentError,
    BAD_TABLE_NAME: BadNameError,
    BAD_COLUMN_NAME: BadNameError,
    NO_SUCH_TABLE_TO_REMOVE: NotFoundError,
    NO_SUCH_COLUMN_TO_REMOVE: NotFoundError,
    COLUMN_NOT_FOUND: NotFoundError,
    NO_SUCH_ROW_TO_REMOVE: NotFoundError,
    NO_SUCH_TABLE: NotFoundError,
    CANNOT_ADD_COLUMN: BadValueError,
    NO_SUCH_COLUMN: BadValueError,
    WRONG_TYPE: BadValueError,
    CANNOT_ADD_ROW: OutOfMemoryError,
    CANNOT_WRITE: CannotWriteError,
    NOT_A_DATABASE: NotADatabaseError,
    CANNOT_OPEN: CannotOpenError,
    BUSY: BusyError,
}


class Column(NamedTuple):
    """A column: its name and type, float for numbers and str for texts."""

    name: str
    type: Type[Union[float, str]]


class Table(NamedTuple):
    """A table: its name, its columns in order, and how many rows it has."""

    name: str
    columns: List[Column]
    rows: int


def _check(code: int, handle: int = 0) -> None:
    if code != 0:
        raise Error(code, _tabstore.errmsg(handle))


def _where(where: Any) -> Tuple[Any, int, Any]:
    """(column, comparison, value) of a where= argument: (column, value) matches as tabstore's
    select does, (column, word, value) compares as the word says."""
    if where is None:
        return None, 0, None
    if not isinstance(where, tuple) or len(where) not in (2, 3):
        raise TypeError("where is (column, value) or (column, comparison, value), not %r" % (where,))
    if len(where) == 2:
        return where[0], 0, where[1]
    column, word, value = where
    if word not in _COMPARISONS:
        raise ValueError(
            "a comparison is one of %s, not %r" % (", ".join(map(repr, _COMPARISONS)), word)
        )
    return column, _COMPARISONS[word], value


def _milliseconds(seconds: Any) -> int:
    """A timeout in seconds as the library's milliseconds."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)):
        raise TypeError("timeout is a number of seconds, not %s" % type(seconds).__name__)
    if not 0 <= seconds <= 2**31 // 1000:
        raise ValueError("timeout is from 0 to %d seconds, not %r" % (2**31 // 1000, seconds))
    return int(seconds * 1000)


class Rows:
    """The rows of a cursor, read as they are iterated, a batch at a time, in little memory (a
    block of the file and a batch of tuples), until the end, the limit, or close(). While it is
    reading outside a transaction the cursor holds the file's shared lock: writers wait for it,
    and a change through the same handle raises BusyError; close() it (or use it as a context
    manager) to stop early. Iterating it again goes on where it stopped."""

    _BATCH = 512

    def __init__(self, database: "Database", cursor: Any) -> None:
        self._database = database
        self._cursor = cursor

    def _batches(self) -> Iterator[List[Any]]:
        handle = self._database._handle
        fetch = self._cursor.fetch
        batch_size = self._BATCH
        while True:
            code, batch = fetch(batch_size)
            yield batch
            if code == _DONE:
                return
            if code != 0:
                raise Error(code, _tabstore.errmsg(handle))

    def __iter__(self) -> Iterator[Any]:
        # The rows of each batch are handed out by the interpreter's own loop, not one call each.
        return itertools.chain.from_iterable(self._batches())

    def close(self) -> None:
        """Stops the cursor and lets go of the file; iterating it then gives nothing more."""
        self._cursor.close()

    def __enter__(self) -> "Rows":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Database:
    """An open database file. Use it as a context manager, or call close().

    The handle keeps what it read of the file and reads the file again only when it changed
    since; every method locks the file for its own length only.
    """

    def __init__(
        self, path: Path, write: bool = False, create: bool = False, timeout: float = 30.0
    ) -> None:
        """Opens the database at path for selects (and for changes with write=True). With
        create=True an empty database (no tables) is made first where no file is at path; a file
        that is there is never replaced. Raises Error: 11 when the file cannot be read, 10 when it
        is not a database, 9 when create cannot make it, 18 when the file stayed locked for
        longer than timeout seconds (which every later call waits for the lock at most too)."""
        self._handle = 0
        self.path = os.fspath(path)
        self._writable = bool(write or create)
        flags = _CREATE if create else _WRITE if write else _READ
        ms = _milliseconds(timeout)
        code, handle = _tabstore.open(os.fsencode(self.path), flags, ms)
        _check(code)
        self._handle = handle
        self._timeout = timeout

    @property
    def timeout(self) -> float:
        """How long, in seconds, a call waits for the file's lock before it raises BusyError."""
        return self._timeout

    @timeout.setter
    def timeout(self, seconds: float) -> None:
        _check(_tabstore.busy_timeout(self._handle, _milliseconds(seconds)), self._handle)
        self._timeout = seconds

    def __repr__(self) -> str:
        state = "closed" if not self._handle else "write" if self._writable else "read"
        if self._handle and _tabstore.in_transaction(self._handle):
            state += ", in a transaction"
        return "<tabstore.Database %r (%s)>" % (self.path, state)

    def close(self) -> None:
        """Closes the handle; closing it again does nothing. Other calls then raise Error(-1)."""
        handle, self._handle = self._handle, 0
        if handle:
            _check(_tabstore.close(handle), handle)

    def __enter__(self) -> "Database":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", 0):
            _tabstore.close(self._handle)

    def select(
        self,
        table: str,
        where: Optional[Tuple[str, Value]] = None,
        *,
        with_index: bool = False,
    ) -> List[Tuple[Cell, ...]]:
        """The rows of a table, in order, each a tuple with one cell per column: float for a
        number, str for a text, None for a cell the row lacks (only in files made elsewhere).

        where=(column, value) keeps the rows whose cell matches as tabstore's select matches: a
        text value (str or bytes) those whose text contains it, bytes exactly and case counting;
        a number those equal to it. With with_index=True each item is (index, row), index being
        what remove() takes. Within one select, equal cells of a column may be one object
        (str and float are immutable: only id() tells).

        Raises Error: 12 no such table, 6 no such column, 17 a value of the other type than its
        column, and 11 or 10 when the file cannot be read again.
        """
        if where is None:
            code, rows = _tabstore.select(self._handle, table, None, None, with_index)
        else:
            column, value = where
            code, rows = _tabstore.select(self._handle, table, column, value, with_index)
        _check(code, self._handle)
        return rows

    def rows(
        self,
        table: str,
        where: Optional[Tuple[Any, ...]] = None,
        *,
        limit: Optional[int] = None,
        with_index: bool = False,
    ) -> Rows:
        """The rows of a table as they are read, for a for loop: select()'s rows one at a time,
        in little memory whatever the table's size (see Rows).

        where=(column, value) matches as select() does; where=(column, word, value) compares:
        "==" a text or number equal to the value, "<", "<=", ">", ">=" a number cell against a
        number, "match" as (column, value). limit: at most that many rows. Errors (no such table
        or column, a value of the other type, BusyError) are raised by the iteration."""
        column, comparison, value = _where(where)
        if limit is not None:
            if isinstance(limit, bool) or not isinstance(limit, int):
                raise TypeError("limit is an int, not %s" % type(limit).__name__)
            if limit < 0:
                raise ValueError("limit is 0 or more, not %d" % limit)
        cursor = _tabstore.Cursor(
            self._handle, table, column, comparison, value, limit or 0, with_index
        )
        code, _ = cursor.fetch(0)
        _check(code, self._handle)
        if limit == 0:
            cursor.close()
        return Rows(self, cursor)

    @contextlib.contextmanager
    def transaction(self) -> Iterator["Database"]:
        """Makes the changes of the with block one save: the file's exclusive lock is held from
        its start, the changes are seen by this handle's selects at once and by no one else until
        the block ends, when they are saved together, durably. An exception in the block rolls
        them all back (and is raised on); so does a failed save, which raises its Error. Raises
        InvalidArgumentError when a transaction of this handle is open already, BusyError when
        the lock stayed held elsewhere past the timeout."""
        _check(_tabstore.begin(self._handle), self._handle)
        try:
            yield self
        except BaseException:
            _tabstore.rollback(self._handle)
            raise
        _check(_tabstore.commit(self._handle), self._handle)

    @property
    def in_transaction(self) -> bool:
        """Whether a transaction of this handle is open."""
        return bool(self._handle) and _tabstore.in_transaction(self._handle)

    def insert_many(self, table: str, rows: Iterable[Sequence[Value]]) -> None:
        """Appends every row, in order, as insert() does each: in one save (a transaction of its
        own), or in the transaction that is open. All of them or, on any failure, none (the
        transaction that is open then goes on without them only if it was begun here: an Error
        inside an open transaction leaves the rows inserted before it, and the with block decides).

        Raises what insert() raises; the message names the row that failed."""
        code, failed, message = _tabstore.insert_many(self._handle, table, rows)
        if code != 0:
            if failed >= 0:
                message = "row %d: %s" % (failed, message)
            raise Error(code, message)

    def insert(self, table: str, values: Sequence[Value]) -> None:
        """Appends a row: value k goes to column k (a float or int to a number column, a str or
        bytes to a text column); columns left without a value get 0 or the empty text. The row
        is added whole or not at all, and saved before this returns.

        Raises Error: 12 no such table, 15 more values than columns, 17 a value of the other type
        than its column, -1 a text holding a zero byte or an int beyond 2**53, 9 a read-only
        handle or a failed save (every one a subclass of Error)."""
        if isinstance(values, (str, bytes)) or not isinstance(values, Sequence):
            raise TypeError("values are a sequence (list or tuple), not %s" % type(values).__name__)
        _check(_tabstore.insert(self._handle, table, values), self._handle)

    def remove(self, table: str, row: int) -> None:
        """Removes the row at index row (from 0); the rows after it move up one.

        Raises Error: 12 no such table, 8 no row at that index, 9 a read-only handle or a failed
        save."""
        if isinstance(row, bool) or not isinstance(row, int):
            raise TypeError("row is an int, the row's index from 0, not %s" % type(row).__name__)
        if not 0 <= row <= 0xFFFFFFFF:
            raise Error(NO_SUCH_ROW_TO_REMOVE, "there is no row %d in table %r" % (row, table))
        _check(_tabstore.remove(self._handle, table, row), self._handle)

    def tables(self) -> List[Table]:
        """Every table, in file order, with its columns and row count."""
        code, tables = _tabstore.tables(self._handle)
        _check(code, self._handle)
        return [
            Table(name, [Column(c, float if t == "number" else str) for c, t in columns], rows)
            for name, columns, rows in tables
        ]

    def add_table(self, table: str, columns: Sequence[Tuple[str, ColumnType]] = ()) -> None:
        """Adds a table with (name, type) columns, type float or "number", str or "text". Names
        are one word, not empty, and not taken (ignoring ASCII letter case).

        Raises Error: 1 a bad table name, 16 a bad column name, 9 a read-only handle or a failed
        save."""
        _check(_tabstore.add_table(self._handle, table, list(columns)), self._handle)

    def drop_table(self, table: str) -> None:
        """Removes a table and its rows. Raises Error: 2 no such table, 9."""
        _check(_tabstore.drop_table(self._handle, table), self._handle)

    def add_column(self, table: str, column: str, type: ColumnType) -> None:
        """Appends a column; every row gets its empty cell. Raises Error: 12, 16 a bad name, 4 a
        table of 65535 columns, 9."""
        _check(_tabstore.add_column(self._handle, table, column, type), self._handle)

    def drop_column(self, table: str, column: str) -> None:
        """Removes a column and its cell from every row. Raises Error: 12, 5 no such column, 9."""
        _check(_tabstore.drop_column(self._handle, table, column), self._handle)


def open(
    path: Path, write: bool = False, create: bool = False, timeout: float = 30.0
) -> Database:
    """Opens a database file: tabstore.open("people.db") for selects, write=True for changes too,
    create=True to make an empty database where no file is; timeout: how many seconds a call
    waits for the file's lock before it raises BusyError. See Database."""
    return Database(path, write=write, create=create, timeout=timeout)
