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
stores the same bytes. A text may also be given as bytes. Failures raise tabstore.Error, whose
code is the exit status tabstore gives for the same failure.

A handle may be shared by threads (its calls take turns); it holds no lock between calls, and
the file's lock is waited for without holding the interpreter's lock.
"""

from __future__ import annotations

import os
from typing import List, NamedTuple, Optional, Sequence, Tuple, Type, Union

from . import _tabstore

__all__ = [
    "Column",
    "Database",
    "Error",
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

_READ, _WRITE, _CREATE = 0, 1, 2

Value = Union[float, int, str, bytes]
Cell = Union[float, str, None]
Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
ColumnType = Union[Type[float], Type[str], str]


class Error(Exception):
    """A call that failed. code is tabstore's exit status for the failure (see the module's
    constants), and str(error) its text, "012 - table does not exist"."""

    code: int

    def __init__(self, code: int) -> None:
        super().__init__(_tabstore.error_text(code))
        self.code = code


class Column(NamedTuple):
    """A column: its name and type, float for numbers and str for texts."""

    name: str
    type: Type[Union[float, str]]


class Table(NamedTuple):
    """A table: its name, its columns in order, and how many rows it has."""

    name: str
    columns: List[Column]
    rows: int


def _check(code: int) -> None:
    if code != 0:
        raise Error(code)


class Database:
    """An open database file. Use it as a context manager, or call close().

    The handle keeps what it read of the file and reads the file again only when it changed
    since; every method locks the file for its own length only.
    """

    def __init__(self, path: Path, write: bool = False, create: bool = False) -> None:
        """Opens the database at path for selects (and for changes with write=True). With
        create=True an empty database (no tables) is made first where no file is at path; a file
        that is there is never replaced. Raises Error: 11 when the file cannot be read, 10 when it
        is not a database, 9 when create cannot make it."""
        self._handle = 0
        self.path = os.fspath(path)
        flags = _CREATE if create else _WRITE if write else _READ
        code, handle = _tabstore.open(os.fsencode(self.path), flags)
        _check(code)
        self._handle = handle

    def close(self) -> None:
        """Closes the handle; closing it again does nothing. Other calls then raise Error(-1)."""
        handle, self._handle = self._handle, 0
        if handle:
            _check(_tabstore.close(handle))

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
        _check(code)
        return rows

    def insert(self, table: str, values: Sequence[Value]) -> None:
        """Appends a row: value k goes to column k (a float or int to a number column, a str or
        bytes to a text column); columns left without a value get 0 or the empty text. The row
        is added whole or not at all, and saved before this returns.

        Raises Error: 12 no such table, 15 more values than columns, 17 a value of the other type
        than its column, -1 a text holding a zero byte, 9 a read-only handle or a failed save."""
        _check(_tabstore.insert(self._handle, table, values))

    def remove(self, table: str, row: int) -> None:
        """Removes the row at index row (from 0); the rows after it move up one.

        Raises Error: 12 no such table, 8 no row at that index, 9 a read-only handle or a failed
        save."""
        if not 0 <= row <= 0xFFFFFFFF:
            raise Error(NO_SUCH_ROW_TO_REMOVE)
        _check(_tabstore.remove(self._handle, table, row))

    def tables(self) -> List[Table]:
        """Every table, in file order, with its columns and row count."""
        code, tables = _tabstore.tables(self._handle)
        _check(code)
        return [
            Table(name, [Column(c, float if t == "number" else str) for c, t in columns], rows)
            for name, columns, rows in tables
        ]

    def add_table(self, table: str, columns: Sequence[Tuple[str, ColumnType]] = ()) -> None:
        """Adds a table with (name, type) columns, type float or "number", str or "text". Names
        are one word, not empty, and not taken (ignoring ASCII letter case).

        Raises Error: 1 a bad table name, 16 a bad column name, 9 a read-only handle or a failed
        save."""
        _check(_tabstore.add_table(self._handle, table, list(columns)))

    def drop_table(self, table: str) -> None:
        """Removes a table and its rows. Raises Error: 2 no such table, 9."""
        _check(_tabstore.drop_table(self._handle, table))

    def add_column(self, table: str, column: str, type: ColumnType) -> None:
        """Appends a column; every row gets its empty cell. Raises Error: 12, 16 a bad name, 4 a
        table of 65535 columns, 9."""
        _check(_tabstore.add_column(self._handle, table, column, type))

    def drop_column(self, table: str, column: str) -> None:
        """Removes a column and its cell from every row. Raises Error: 12, 5 no such column, 9."""
        _check(_tabstore.drop_column(self._handle, table, column))


def open(path: Path, write: bool = False, create: bool = False) -> Database:
    """Opens a database file: tabstore.open("people.db") for selects, write=True for changes too,
    create=True to make an empty database where no file is. See Database."""
    return Database(path, write=write, create=create)
