#include "admin/common.h"

#include <utf8proc.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "admin/admin.h"
#include "store/platform.h"

int fail(int status, const std::string& sentence) {
  std::cerr << "tabstore-admin: " << sentence << ".\n";
  return status;
}

int storeFailure(int32_t code, const std::string& what) {
  const std::string why = code == kOutOfMemory ? "out of memory" : errorMessage(code);
  return fail(code, what + ": " + why);
}

bool readWholeFile(const std::string& path, std::string& bytes) {
  platform::File file;
  platform::FileInfo info;
  if (platform::openForRead(path.c_str(), file, info) != platform::Fault::kNone) return false;
  bytes.resize(static_cast<size_t>(info.size));
  return bytes.empty() || file.readAt(0, bytes.data(), bytes.size());
}

bool storedFromUtf8(std::string_view utf8, std::string& stored) {
  return platform::narrowFromUtf8(utf8, stored);
}

std::string utf8FromStored(std::string_view stored) {
  std::string utf8;
  if (!platform::utf8FromNarrow(stored, utf8)) utf8.assign(stored);
  return utf8;
}

std::string_view utf8View(std::string_view stored, std::string& buffer) {
  static const bool same = platform::narrowIsUtf8();
  if (same || std::all_of(stored.begin(), stored.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return stored;
  }
  buffer = utf8FromStored(stored);
  return buffer;
}

bool isUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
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
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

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

int OpenDatabase::open(const std::string& file, bool forChange) {
  file_ = file;
  if (forChange) {
    d.loadForChange(file.c_str());
  } else {
    d.load(file.c_str());
  }
  if (const int32_t code = d.takeError()) return storeFailure(code, "cannot load " + file);
  return 0;
}

int OpenDatabase::select(const std::string& table) {
  d.selectTable(table.c_str());
  if (const int32_t code = d.takeError()) {
    return storeFailure(code, "no table \"" + displayText(table) + "\" in " + file_);
  }
  return 0;
}

int OpenDatabase::save() {
  d.save(file_.c_str());
  if (const int32_t code = d.takeError()) return storeFailure(code, "cannot save " + file_);
  return 0;
}
