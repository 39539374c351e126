// tabstore._tabstore: the C API for Python, one function per call. Each returns the call's code
// (and its result), and the package around it (tabstore/__init__.py) raises tabstore.Error; texts
// cross as UTF-8 with the surrogateescape error handler, so that every byte comes back.
//
// Built on the library's C API rather than on the store's C++ classes: a Python program then
// keeps its data through the same calls, handles and durability as a C program, in the same
// shared library (one lock discipline, one reload rule), and the module needs nothing else.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tabstore/tabstore.h"

namespace py = pybind11;

namespace {

// A handle crosses into Python as the integer the library gave; the library tells a closed or
// unknown one apart itself.
tabstore* handleOf(uintptr_t handle) { return reinterpret_cast<tabstore*>(handle); }

// The bytes of a text argument: str encoded as UTF-8 with surrogateescape, or any bytes-like
// object as it is. Throws TypeError for anything else.
std::string bytesOf(py::handle value, const char* what) {
  if (PyUnicode_Check(value.ptr())) {
    py::object encoded = py::reinterpret_steal<py::object>(
        PyUnicode_AsEncodedString(value.ptr(), "utf-8", "surrogateescape"));
    if (!encoded) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(encoded.ptr()),
                       static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
  }
  if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) ||
      PyMemoryView_Check(value.ptr())) {
    return std::string(py::bytes(py::reinterpret_borrow<py::object>(value)));
  }
  throw py::type_error(std::string(what) + " must be str or bytes, not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

// Raises tabstore.BadValueError (the package's) with this message and code -1.
[[noreturn]] void raiseBadValue(const std::string& message) {
  const py::object type = py::module_::import("tabstore").attr("BadValueError");
  const py::object error = type(TABSTORE_INVALID_ARGUMENT, message);
  PyErr_SetObject(type.ptr(), error.ptr());
  throw py::error_already_set();
}

// A value to insert or filter by: a number (int or float) or a text. text keeps its bytes.
tabstore_value valueOf(py::handle value, std::string& text) {
  tabstore_value out{};
  if (PyLong_Check(value.ptr())) {
    // Numbers are doubles: an int is taken only where the double holds it exactly and every int
    // near it apart, so that what a select gives back is the same number.
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    constexpr long long kExact = 1LL << 53;
    if (overflow != 0 || n > kExact || n < -kExact) {
      raiseBadValue("the int " + std::string(py::str(value)) +
                    " is beyond 2**53: numbers are stored as floats, which would not keep it "
                    "exactly; give a float to store it rounded");
    }
    out.type = TABSTORE_NUMBER;
    out.number = static_cast<double>(n);
    return out;
  }
  if (PyFloat_Check(value.ptr())) {
    out.type = TABSTORE_NUMBER;
    out.number = PyFloat_AsDouble(value.ptr());
    if (out.number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return out;
  }
  if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr()) ||
      PyByteArray_Check(value.ptr()) || PyMemoryView_Check(value.ptr())) {
    text = bytesOf(value, "a text value");
    out.type = TABSTORE_TEXT;
    out.text = text.data();
    out.length = text.size();
    return out;
  }
  throw py::type_error("a value must be a number (float or int) or a text (str or bytes), not " +
                       std::string(py::str(value.get_type().attr("__name__"))));
}

// A name as the C API takes it: zero-terminated, so a name holding a zero byte is refused.
bool nameOf(py::handle value, const char* what, std::string& name) {
  name = bytesOf(value, what);
  return name.find('\0') == std::string::npos;
}

// Cells seen before in one select, by column: a cell equal to one already made is handed out as
// the same object (Python's str and float are immutable, so no caller can tell but by id()).
// Columns of a few names or numbers repeated over many rows then cost a lookup per cell instead
// of an object. Each cache is bounded: once full it only looks up, so a column of values that
// never repeat costs a missed lookup per cell and no more memory.
class NumberCache {
 public:
  // A new reference to a float of value, or null with the exception set.
  PyObject* get(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (slots_ == nullptr) slots_.reset(new (std::nothrow) Slot[kSlots]());
    if (slots_ == nullptr) return PyFloat_FromDouble(value);
    for (size_t i = mix(bits) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      Slot& slot = slots_[i];
      if (slot.object == nullptr) {
        PyObject* made = PyFloat_FromDouble(value);
        if (made != nullptr && used_ < kMaxUsed) {
          ++used_;
          slot = {bits, made};
          Py_INCREF(made);  // the cache's own reference
        }
        return made;
      }
      if (slot.bits == bits) {
        Py_INCREF(slot.object);
        return slot.object;
      }
    }
  }
  NumberCache() = default;
  NumberCache(const NumberCache&) = delete;
  NumberCache& operator=(const NumberCache&) = delete;
  ~NumberCache() {
    for (size_t i = 0; slots_ != nullptr && i < kSlots; ++i) Py_XDECREF(slots_[i].object);
  }

 private:
  static constexpr size_t kSlots = size_t{1} << 15;  // 512 KiB
  static constexpr size_t kMaxUsed = kSlots / 2;     // keeps probes short
  struct Slot {
    uint64_t bits;
    PyObject* object;
  };
  static uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    return x ^ (x >> 33);
  }
  std::unique_ptr<Slot[]> slots_;
  size_t used_ = 0;
};

class TextCache {
 public:
  // A new reference to the str of these bytes (UTF-8, surrogateescape), or null with the
  // exception set.
  PyObject* get(const char* text, size_t length) {
    if (length > kMaxLength) return decode(text, length);
    if (slots_ == nullptr) slots_.reset(new (std::nothrow) Slot[kSlots]());
    if (slots_ == nullptr) return decode(text, length);
    const std::string_view key(text, length);
    const uint64_t hash = std::hash<std::string_view>()(key);
    for (size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      Slot& slot = slots_[i];
      if (slot.object == nullptr) {
        PyObject* made = decode(text, length);
        if (made != nullptr && used_ < kMaxUsed) {
          ++used_;
          slot = {hash, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(length), made};
          keys_.append(text, length);
          Py_INCREF(made);
        }
        return made;
      }
      if (slot.hash == hash && slot.length == length &&
          std::memcmp(keys_.data() + slot.offset, text, length) == 0) {
        Py_INCREF(slot.object);
        return slot.object;
      }
    }
  }
  TextCache() = default;
  TextCache(const TextCache&) = delete;
  TextCache& operator=(const TextCache&) = delete;
  ~TextCache() {
    for (size_t i = 0; slots_ != nullptr && i < kSlots; ++i) Py_XDECREF(slots_[i].object);
  }

 private:
  static constexpr size_t kSlots = size_t{1} << 13;  // 192 KiB
  static constexpr size_t kMaxUsed = kSlots / 2;
  static constexpr size_t kMaxLength = 64;  // longer texts are made each time
  struct Slot {
    uint64_t hash;
    uint32_t offset;  // of the key in keys_
    uint32_t length;
    PyObject* object;
  };
  static PyObject* decode(const char* text, size_t length) {
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
  }
  std::unique_ptr<Slot[]> slots_;
  std::string keys_;  // at most kMaxUsed * kMaxLength bytes
  size_t used_ = 0;
};

// Makes a table's rows into tuples, with one cache of equal cells per column of each type, made
// at the first row. Must be made and dropped with the interpreter's lock held.
class RowMaker {
 public:
  // A new reference to the row as a tuple, or to (index, tuple) with withIndex; null with the
  // exception set.
  PyObject* make(uint32_t index, const tabstore_value* cells, size_t count, bool withIndex) {
    if (numbers_ == nullptr) {
      columns_ = count;  // every row of a table has its table's count of cells
      numbers_.reset(new (std::nothrow) NumberCache[count]);
      texts_.reset(new (std::nothrow) TextCache[count]);
      if (numbers_ == nullptr || texts_ == nullptr) {
        numbers_.reset();
        return PyErr_NoMemory();
      }
    }
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
    if (tuple == nullptr) return nullptr;
    for (size_t c = 0; c < count; ++c) {
      PyObject* cell = c < columns_ ? this->cell(c, cells[c]) : nullptr;
      if (cell == nullptr) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "a row of another width");
        Py_DECREF(tuple);
        return nullptr;
      }
      PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(c), cell);
    }
    // Floats, strs and None make no cycles: the collector need not follow the row (the
    // interpreter leaves such tuples too, at their first collection).
    PyObject_GC_UnTrack(tuple);
    if (!withIndex) return tuple;
    PyObject* item = Py_BuildValue("(kN)", static_cast<unsigned long>(index), tuple);
    if (item != nullptr) PyObject_GC_UnTrack(item);
    return item;
  }
  // Drops the caches' references.
  void clear() {
    numbers_.reset();
    texts_.reset();
  }

 private:
  PyObject* cell(size_t column, const tabstore_value& value) {
    switch (value.type) {
      case TABSTORE_NUMBER:
        return numbers_[column].get(value.number);
      case TABSTORE_TEXT:
        return texts_[column].get(value.text, value.length);
      default:
        Py_RETURN_NONE;
    }
  }

  std::unique_ptr<NumberCache[]> numbers_;
  std::unique_ptr<TextCache[]> texts_;
  size_t columns_ = 0;
};

// Collects the rows of a select as tuples, with the interpreter's lock taken back at the first
// row: the call waits for the file's lock and reads the file without it.
struct Rows {
  PyThreadState* released = nullptr;
  PyObject* list = nullptr;
  bool withIndex = false;
  bool failed = false;
  RowMaker maker;
  bool started = false;
  bool collecting = false;

  void takeLock() {
    if (released != nullptr) PyEval_RestoreThread(std::exchange(released, nullptr));
  }
  // Drops the caches' references while the lock is held.
  void release() {
    maker.clear();
    if (collecting) PyGC_Enable();
    collecting = false;
  }
};

int collectRow(void* context, uint32_t index, const tabstore_value* cells, size_t count) {
  Rows& rows = *static_cast<Rows*>(context);
  rows.takeLock();
  if (!rows.started) {
    rows.started = true;
    rows.collecting = PyGC_Disable();
  }
  PyObject* item = rows.maker.make(index, cells, count, rows.withIndex);
  if (item == nullptr) {
    rows.failed = true;
    return 1;
  }
  const int appended = PyList_Append(rows.list, item);
  Py_DECREF(item);
  if (appended != 0) {
    rows.failed = true;
    return 1;
  }
  return 0;
}

// (code, rows)
py::tuple selectRows(uintptr_t handle, py::handle table, py::handle column, py::handle value,
                     bool withIndex) {
  std::string tableName, columnName, text;
  if (!nameOf(table, "a table name", tableName) ||
      (!column.is_none() && !nameOf(column, "a column name", columnName))) {
    return py::make_tuple(TABSTORE_INVALID_ARGUMENT, py::list());
  }
  tabstore_value wanted{};
  if (!column.is_none()) wanted = valueOf(value, text);
  py::list list;
  Rows rows;
  rows.list = list.ptr();
  rows.withIndex = withIndex;
  rows.released = PyEval_SaveThread();
  const int code = column.is_none()
                       ? tabstore_select(handleOf(handle), tableName.c_str(), collectRow, &rows)
                       : tabstore_select_where(handleOf(handle), tableName.c_str(),
                                               columnName.c_str(), &wanted, collectRow, &rows);
  rows.takeLock();
  rows.release();
  if (rows.failed) throw py::error_already_set();
  return py::make_tuple(code, list);
}

int insertRow(uintptr_t handle, py::handle table, py::handle values) {
  std::string tableName;
  if (!nameOf(table, "a table name", tableName)) return TABSTORE_INVALID_ARGUMENT;
  const py::sequence sequence = py::reinterpret_borrow<py::sequence>(values);
  std::vector<std::string> texts(static_cast<size_t>(py::len(sequence)));
  std::vector<tabstore_value> cells(texts.size());
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = valueOf(sequence[i], texts[i]);
  py::gil_scoped_release unlocked;
  return tabstore_insert(handleOf(handle), tableName.c_str(), cells.data(), cells.size());
}

// A column type given as float or "number", str or "text".
int typeOf(py::handle type) {
  if (type.ptr() == reinterpret_cast<PyObject*>(&PyFloat_Type)) return TABSTORE_NUMBER;
  if (type.ptr() == reinterpret_cast<PyObject*>(&PyUnicode_Type)) return TABSTORE_TEXT;
  if (PyUnicode_Check(type.ptr())) {
    const std::string name = py::str(type);
    if (name == "number") return TABSTORE_NUMBER;
    if (name == "text") return TABSTORE_TEXT;
  }
  throw py::type_error("a column type must be float or \"number\", str or \"text\"");
}

int addTable(uintptr_t handle, py::handle table, py::handle columns) {
  std::string tableName;
  if (!nameOf(table, "a table name", tableName)) return TABSTORE_INVALID_ARGUMENT;
  std::vector<std::string> names;
  std::vector<tabstore_column> defined;
  for (py::handle column : columns) {
    const py::tuple pair = py::reinterpret_borrow<py::tuple>(column);
    if (pair.size() != 2) throw py::type_error("a column is a (name, type) pair");
    names.emplace_back();
    if (!nameOf(pair[0], "a column name", names.back())) return TABSTORE_INVALID_ARGUMENT;
    defined.push_back({nullptr, typeOf(pair[1])});
  }
  for (size_t i = 0; i < defined.size(); ++i) defined[i].name = names[i].c_str();
  py::gil_scoped_release unlocked;
  return tabstore_add_table(handleOf(handle), tableName.c_str(), defined.data(), defined.size());
}

int tableCall(int (*call)(tabstore*, const char*), uintptr_t handle, py::handle table) {
  std::string tableName;
  if (!nameOf(table, "a table name", tableName)) return TABSTORE_INVALID_ARGUMENT;
  py::gil_scoped_release unlocked;
  return call(handleOf(handle), tableName.c_str());
}

int columnCall(int (*call)(tabstore*, const char*, const char*), uintptr_t handle, py::handle table,
               py::handle column) {
  std::string tableName, columnName;
  if (!nameOf(table, "a table name", tableName) || !nameOf(column, "a column name", columnName)) {
    return TABSTORE_INVALID_ARGUMENT;
  }
  py::gil_scoped_release unlocked;
  return call(handleOf(handle), tableName.c_str(), columnName.c_str());
}

// Lists the tables as (name, [(column, type)], rows), with the interpreter's lock taken back at
// the first table.
int listTable(void* context, const char* table, const tabstore_column* columns, size_t count,
              uint32_t rows) {
  Rows& out = *static_cast<Rows*>(context);
  out.takeLock();
  PyObject* defined = PyList_New(static_cast<Py_ssize_t>(count));
  for (size_t c = 0; defined != nullptr && c < count; ++c) {
    PyObject* column = Py_BuildValue(
        "(Ns)",
        PyUnicode_DecodeUTF8(columns[c].name, static_cast<Py_ssize_t>(std::strlen(columns[c].name)),
                             "surrogateescape"),
        columns[c].type == TABSTORE_NUMBER ? "number" : "text");
    if (column == nullptr) {
      Py_CLEAR(defined);
      break;
    }
    PyList_SET_ITEM(defined, static_cast<Py_ssize_t>(c), column);
  }
  PyObject* item =
      defined == nullptr
          ? nullptr
          : Py_BuildValue("(NNk)",
                          PyUnicode_DecodeUTF8(table, static_cast<Py_ssize_t>(std::strlen(table)),
                                               "surrogateescape"),
                          defined, static_cast<unsigned long>(rows));
  if (item == nullptr || PyList_Append(out.list, item) != 0) {
    Py_XDECREF(item);
    out.failed = true;
    return 1;
  }
  Py_DECREF(item);
  return 0;
}

py::tuple listTables(uintptr_t handle) {
  py::list list;
  Rows out;
  out.list = list.ptr();
  out.released = PyEval_SaveThread();
  const int code = tabstore_tables(handleOf(handle), listTable, &out);
  out.takeLock();
  if (out.failed) throw py::error_already_set();
  return py::make_tuple(code, list);
}

// A cursor's rows, fetched a batch at a time: (code, rows), code 0 while more may come,
// TABSTORE_DONE at the end, or the code of a failure. The interpreter's lock is let go for the
// first step, which waits for the file's lock and checks the file; the rows are made with it held,
// with the same caches of equal cells as a select.
class Cursor {
 public:
  Cursor(uintptr_t handle, py::handle table, py::handle column, int op, py::handle value,
         uint64_t limit, bool withIndex)
      : withIndex_(withIndex) {
    std::string tableName, columnName, text;
    if (!nameOf(table, "a table name", tableName) ||
        (!column.is_none() && !nameOf(column, "a column name", columnName))) {
      prepared_ = TABSTORE_INVALID_ARGUMENT;
      return;
    }
    tabstore_value wanted{};
    if (!column.is_none()) wanted = valueOf(value, text);
    prepared_ = tabstore_prepare(handleOf(handle), tableName.c_str(),
                                 column.is_none() ? nullptr : columnName.c_str(), op,
                                 column.is_none() ? nullptr : &wanted, limit, &cursor_);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() { close(); }

  [[nodiscard]] int prepared() const { return prepared_; }

  py::tuple fetch(size_t most) {
    py::list rows;
    if (prepared_ != TABSTORE_OK) return py::make_tuple(prepared_, rows);
    if (cursor_ == nullptr) return py::make_tuple(TABSTORE_DONE, rows);
    for (size_t n = 0; n < most; ++n) {
      int code;
      if (!started_) {
        started_ = true;
        py::gil_scoped_release unlocked;
        code = tabstore_step(cursor_);
      } else {
        code = tabstore_step(cursor_);
      }
      if (code != TABSTORE_ROW) {
        close();
        return py::make_tuple(code, rows);
      }
      size_t count = 0;
      const tabstore_value* cells = tabstore_cursor_cells(cursor_, &count);
      const uint32_t index = withIndex_ ? tabstore_cursor_index(cursor_) : 0;
      PyObject* item = maker_.make(index, cells, count, withIndex_);
      if (item == nullptr) throw py::error_already_set();
      const int appended = PyList_Append(rows.ptr(), item);
      Py_DECREF(item);
      if (appended != 0) throw py::error_already_set();
    }
    return py::make_tuple(TABSTORE_OK, rows);
  }

  // Finalizes the cursor, letting go of the file; again does nothing.
  int close() {
    if (cursor_ == nullptr) return TABSTORE_OK;
    tabstore_cursor* cursor = std::exchange(cursor_, nullptr);
    return tabstore_finalize(cursor);
  }

 private:
  bool withIndex_;
  int prepared_ = TABSTORE_OK;
  tabstore_cursor* cursor_ = nullptr;
  bool started_ = false;
  RowMaker maker_;
};

// Inserts every row of rows (an iterable of sequences) in one transaction, or in the one open:
// (code, index of the row that failed or -1, what the failure said). A transaction begun here is
// committed when every row went in and rolled back otherwise.
py::tuple insertMany(uintptr_t handle, py::handle table, py::handle rows) {
  std::string tableName;
  if (!nameOf(table, "a table name", tableName)) {
    return py::make_tuple(TABSTORE_INVALID_ARGUMENT, -1, "a table name holding a zero byte");
  }
  tabstore* db = handleOf(handle);
  const bool own = tabstore_in_transaction(db) == 0;
  if (own) {
    int begun;
    {
      py::gil_scoped_release unlocked;
      begun = tabstore_begin(db);
    }
    if (begun != TABSTORE_OK) return py::make_tuple(begun, -1, std::string(tabstore_errmsg(db)));
  }
  std::vector<std::string> texts;
  std::vector<tabstore_value> cells;
  long index = 0;
  int code = TABSTORE_OK;
  try {
    for (py::handle row : rows) {
      if (!PySequence_Check(row.ptr()) || PyUnicode_Check(row.ptr()) || PyBytes_Check(row.ptr())) {
        throw py::type_error("a row is a sequence of values, not " +
                             std::string(py::str(row.get_type().attr("__name__"))));
      }
      const py::sequence values = py::reinterpret_borrow<py::sequence>(row);
      const size_t n = static_cast<size_t>(py::len(values));
      texts.resize(std::max(texts.size(), n));
      cells.resize(n);
      for (size_t i = 0; i < n; ++i) cells[i] = valueOf(values[i], texts[i]);
      code = tabstore_insert(db, tableName.c_str(), cells.data(), cells.size());
      if (code != TABSTORE_OK) break;
      ++index;
    }
  } catch (...) {
    if (own) tabstore_rollback(db);
    throw;
  }
  if (code != TABSTORE_OK) {
    std::string message = tabstore_errmsg(db);
    if (own) tabstore_rollback(db);
    return py::make_tuple(code, index, message);
  }
  if (own) {
    py::gil_scoped_release unlocked;
    code = tabstore_commit(db);
  }
  return py::make_tuple(code, -1, std::string(tabstore_errmsg(db)));
}

// A call on the handle alone that may wait for the file's lock or save: the code.
int handleCall(int (*call)(tabstore*), uintptr_t handle) {
  py::gil_scoped_release unlocked;
  return call(handleOf(handle));
}

}  // namespace

PYBIND11_MODULE(_tabstore, m) {
  m.doc() = "The tabstore C API, one function per call; use the tabstore package instead.";
  m.def(
      "version", [] { return std::string(tabstore_version()); }, "The library's version.");
  m.def(
      "error_text", [](int code) { return std::string(tabstore_error_text(code)); },
      "The text of a code.");
  m.def(
      "open",
      [](py::handle path, int flags, int ms) {
        std::string name;
        if (!nameOf(path, "a path", name)) return py::make_tuple(TABSTORE_INVALID_ARGUMENT, 0);
        tabstore* db = nullptr;
        int code;
        {
          py::gil_scoped_release unlocked;
          code = tabstore_open_with_timeout(name.c_str(), flags, ms, &db);
        }
        return py::make_tuple(code, reinterpret_cast<uintptr_t>(db));
      },
      py::arg("path"), py::arg("flags"), py::arg("ms") = -1,
      "(code, handle) for the file at path (bytes or str), waiting ms for its lock.");
  m.def(
      "close",
      [](uintptr_t handle) {
        py::gil_scoped_release unlocked;
        return tabstore_close(handleOf(handle));
      },
      "Closes a handle; the code.");
  m.def("select", &selectRows, py::arg("handle"), py::arg("table"), py::arg("column"),
        py::arg("value"), py::arg("with_index"),
        "(code, rows): rows of a table, all (column None) or where column matches value.");
  m.def("insert", &insertRow, "Appends a row; the code.");
  m.def(
      "remove",
      [](uintptr_t handle, py::handle table, uint32_t row) {
        std::string tableName;
        if (!nameOf(table, "a table name", tableName)) return TABSTORE_INVALID_ARGUMENT;
        py::gil_scoped_release unlocked;
        return tabstore_remove(handleOf(handle), tableName.c_str(), row);
      },
      "Removes a row; the code.");
  m.def("add_table", &addTable, "Adds a table with (name, type) columns; the code.");
  m.def(
      "drop_table", [](uintptr_t h, py::handle t) { return tableCall(tabstore_drop_table, h, t); },
      "Removes a table; the code.");
  m.def(
      "add_column",
      [](uintptr_t handle, py::handle table, py::handle column, py::handle type) {
        std::string tableName, columnName;
        if (!nameOf(table, "a table name", tableName) ||
            !nameOf(column, "a column name", columnName)) {
          return TABSTORE_INVALID_ARGUMENT;
        }
        const int kind = typeOf(type);
        py::gil_scoped_release unlocked;
        return tabstore_add_column(handleOf(handle), tableName.c_str(), columnName.c_str(), kind);
      },
      "Adds a column; the code.");
  m.def(
      "drop_column",
      [](uintptr_t h, py::handle t, py::handle c) {
        return columnCall(tabstore_drop_column, h, t, c);
      },
      "Removes a column; the code.");
  m.def("tables", &listTables, "(code, [(name, [(column, type)], rows)]).");
  m.def(
      "errmsg", [](uintptr_t handle) { return std::string(tabstore_errmsg(handleOf(handle))); },
      "What the handle's last failed call said (0: this thread's last failed open).");
  m.def(
      "busy_timeout",
      [](uintptr_t handle, int ms) { return tabstore_busy_timeout(handleOf(handle), ms); },
      "Sets how long calls wait for the file's lock; the code.");
  m.def(
      "begin", [](uintptr_t h) { return handleCall(tabstore_begin, h); },
      "Begins a transaction; the code.");
  m.def(
      "commit", [](uintptr_t h) { return handleCall(tabstore_commit, h); },
      "Commits the transaction; the code.");
  m.def(
      "rollback", [](uintptr_t h) { return handleCall(tabstore_rollback, h); },
      "Rolls the transaction back; the code.");
  m.def(
      "in_transaction", [](uintptr_t h) { return tabstore_in_transaction(handleOf(h)) != 0; },
      "Whether a transaction is open.");
  m.def("insert_many", &insertMany,
        "(code, failed row or -1, message): inserts rows in one transaction, or the one open.");
  py::class_<Cursor>(m, "Cursor")
      .def(py::init<uintptr_t, py::handle, py::handle, int, py::handle, uint64_t, bool>())
      .def("fetch", &Cursor::fetch, "(code, rows): up to n rows; code 101 at the end.")
      .def("close", &Cursor::close, "Finalizes the cursor; the code.");
}
