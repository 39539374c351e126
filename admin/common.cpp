#include "admin/common.h"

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

std::string displayText(std::string_view text) {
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
