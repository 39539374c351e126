/*
 * Helpers that the admin commands share: one-sentence failure reports on standard error, reasons a
 * file cannot be read taken from the platform's fault, moving names between UTF-8 and the narrow
 * code page the store keeps them in, and escaping text for a terminal. OpenDatabase wraps a store
 * database. open loads it, for change or not, and records the path that select and save then use
 * in their messages, so open must come first. Each method turns the store's takeError code into a
 * status, with a next step where one is known.
 */
#include "admin/common.h"

#include <utf8proc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "admin/admin.h"

// The period is added here, so callers pass a sentence without one.
int fail(int status, const std::string& sentence) {
  std::cerr << "tabstore-admin: " << sentence << ".\n";
  return status;
}

int storeFailure(int32_t code, const std::string& what) {
  const std::string why = code == kOutOfMemory ? "out of memory" : errorMessage(code);
  return fail(code, what + ": " + why);
}

std::string unreadable(const std::string& what, const std::string& path,
                       const platform::SystemError& why, bool pipeHint) {
  const std::string head = what + " " + displayUtf8(path) + ": ";
  // Windows refuses to open a folder as a file with "Access is denied".
  std::error_code ignored;
  const platform::Fault fault = std::filesystem::is_directory(pathOf(path), ignored)
                                    ? platform::Fault::kNotRegular
                                    : why.fault;
  // Each fault gets the system's reason plus a hint. kNone means the probe opened the file, so
  // there is no system reason to give.
  switch (fault) {
    case platform::Fault::kMissing:
      return head + displayText(why.reason) + "; check the name";
    case platform::Fault::kDenied:
      return head + displayText(why.reason) +
             "; this user may not read it (see its owner and permissions)";
    case platform::Fault::kNotRegular:
      return head + "not a regular file (a folder, a FIFO or a device)" +
             (pipeHint ? "; to read a pipe, give - and send it to standard input" : "");
    case platform::Fault::kNone:
      return head + "unable to open file";
    default:
      return head + displayText(why.reason);
  }
}

bool storedFromUtf8(std::string_view utf8, std::string& stored) {
  return platform::narrowFromUtf8(utf8, stored);
}

std::string utf8FromStored(std::string_view stored) {
  std::string utf8;
  // When the text cannot be converted, its raw bytes are returned as they are.
  if (!platform::utf8FromNarrow(stored, utf8)) utf8.assign(stored);
  return utf8;
}

std::string_view utf8View(std::string_view stored, std::string& buffer) {
  // Computed once, on the first call. ASCII-only text is the same in both encodings, so it is
  // returned without copying.
  static const bool same = platform::narrowIsUtf8();
  if (same || std::all_of(stored.begin(), stored.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return stored;
  }
  // The result points into the caller's buffer, so it stays valid only while that buffer lives
  // unchanged.
  buffer = utf8FromStored(stored);
  return buffer;
}

bool isUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  // Empty text counts as valid. Any sequence for which utf8proc_iterate returns 0 or less makes
  // the whole text invalid.
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

const CLI::Validator& storedName() {
  // The function rewrites the option's text in place into the stored form. An empty return means
  // the name is accepted, and any other text becomes CLI11's error message. Being static, one
  // validator serves every option.
  static const CLI::Validator validator(
      [](std::string& name) -> std::string {
        std::string stored;
        if (!storedFromUtf8(name, stored)) {
          return "the name \"" + displayUtf8(name) +
                 "\" holds a character that this system's code page for text, in which databases "
                 "keep their names, does not have";
        }
        name = std::move(stored);
        return "";
      },
      "");
  return validator;
}

std::filesystem::path pathOf(const std::string& utf8) {
  // Built from char8_t, so the bytes are read as UTF-8 whatever the system's narrow code page is.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

// Stored text is turned into UTF-8 before escaping, so names kept in the code page display
// correctly.
std::string displayText(std::string_view stored) { return displayUtf8(utf8FromStored(stored)); }

std::string displayUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

template <typename NameOf>
std::string listOf(uint32_t n, NameOf nameOf) {
  // At most 20 names are written. With 25, the list ends "and 5 more". With 21, the 20 shown are
  // all joined by commas, because the last one shown is not the last name, and then "and 1 more"
  // follows.
  constexpr uint32_t kShown = 20;
  std::string out;
  for (uint32_t i = 0; i < n && i < kShown; ++i) {
    if (i > 0) out += i + 1 == n ? " and " : ", ";
    out += displayText(nameOf(i));
  }
  if (n > kShown) out += " and " + std::to_string(n - kShown) + " more";
  return out;
}

}  // namespace

platform::SystemError whyUnreadable(const std::string& path) {
  platform::File file;
  platform::FileInfo info;
  // Clearing first keeps an earlier call's error from being read as this open's reason. The fault
  // comes from this reopen and is kNone if the file opens now.
  platform::clearSystemError();
  const platform::Fault opened = platform::openForRead(path.c_str(), file, info);
  platform::SystemError why = platform::lastSystemError();
  why.fault = opened;
  return why;
}

std::string tableNames(const StoredDb& d) {
  return listOf(d.tableCount(), [&d](uint32_t i) { return d.tableAt(i).name.chars(); });
}

std::string columnNames(const table& t) {
  return listOf(t.cols.ncols, [&t](uint32_t i) { return t.cols.names[i].chars(); });
}

int OpenDatabase::open(const std::string& file, bool forChange) {
  file_ = file;
  if (forChange) {
    d.loadForChange(file.c_str());
  } else {
    d.load(file.c_str());
  }
  const int32_t code = d.takeError();
  // On kCannotOpen the file is opened again to learn why, so the message can point to the next
  // step.
  if (code == kCannotOpen) {
    const platform::SystemError why = whyUnreadable(file);
    const std::string head = "cannot load " + displayUtf8(file) + ": ";
    switch (why.fault) {
      case platform::Fault::kMissing:
        return fail(code, head + displayText(why.reason) +
                              "; check the name, or make a database with tabstore-admin create");
      case platform::Fault::kNone:
        // It opens: the store's other reasons.
        if (!d.loadProblem().empty()) return fail(code, head + displayText(d.loadProblem()));
        return fail(code, head +
                              "unable to open file: it may be larger than the memory this run may "
                              "use, or an interrupted save's journal beside it cannot be read");
      default:
        return fail(code, unreadable("cannot load", file, why));
    }
  }
  if (code == kNotADatabase) {
    // Say what to do about it: where it is damaged, and how to keep what it still holds.
    const std::string name = displayUtf8(file);
    return fail(code, "cannot load " + name + ": " + errorMessage(code) +
                          "; `tabstore-admin check " + name +
                          "` says where it is damaged, and `tabstore-admin recover " + name +
                          " NEW` writes what it still holds to NEW");
  }
  // Every other code gets the store's own message.
  if (code != kNoError) return storeFailure(code, "cannot load " + displayUtf8(file));
  return 0;
}

int OpenDatabase::select(const std::string& table) {
  d.selectTable(table.c_str());
  if (const int32_t code = d.takeError()) {
    const std::string head = "no table \"" + displayText(table) + "\" in " + displayUtf8(file_);
    if (code != kNoSuchTable) return storeFailure(code, head);
    // With no tables there is nothing to list, so add-table is suggested; otherwise up to 20 names
    // are listed.
    if (d.tableCount() == 0)
      return fail(code, head + "; it has none yet: tabstore-admin add-table adds one");
    return fail(code, head + "; its tables are " + tableNames(d));
  }
  return 0;
}

namespace {

// A failed save, with the system's reason for it and the next step.
int saveFailure(int32_t code, const std::string& what, const platform::SystemError& why,
                const std::string& after, const char* whenDenied) {
  // Only kCannotWrite gets the system's reason; when that reason is empty, the store's message is
  // used instead.
  if (code != kCannotWrite) return storeFailure(code, what);
  std::string sentence = what + ": ";
  sentence += why.reason.empty() ? errorMessage(code) : displayText(why.reason);
  sentence += after;
  // whenDenied is added only for a permission fault.
  if (why.fault == platform::Fault::kDenied) sentence += whenDenied;
  return fail(code, sentence);
}

}  // namespace

int OpenDatabase::save() {
  // Cleared first so that lastSystemError reflects only this save.
  platform::clearSystemError();
  d.save(file_.c_str());
  const platform::SystemError why = platform::lastSystemError();
  if (const int32_t code = d.takeError()) {
    return saveFailure(code, "cannot save " + displayUtf8(file_), why,
                       "; the database is as it was",
                       "; this user must be able to write it and to make new files in its folder");
  }
  return 0;
}

// Writes to a path that need not exist yet, so the hints are about its folder; a missing fault
// means the folder must exist.
int saveNew(StoredDb& d, const std::string& path) {
  platform::clearSystemError();
  d.save(path.c_str());
  const platform::SystemError why = platform::lastSystemError();
  if (const int32_t code = d.takeError()) {
    return saveFailure(code, "cannot write " + displayUtf8(path), why,
                       why.fault == platform::Fault::kMissing ? "; its folder must exist" : "",
                       "; this user must be able to make new files in its folder");
  }
  return 0;
}
