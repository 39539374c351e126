/*
 * Opens an import source and hands out a byte-counting read function. open comes first: "-" leaves
 * file_ closed, so reader then serves std::cin; a named file is opened and its size kept.
 */
#include <iostream>

#include "admin/common.h"
#include "admin/import.h"

int ImportInput::open(const std::string& name) {
  if (name == "-") {
    name_ = "standard input";
    return 0;
  }
  name_ = displayText(name);
  platform::FileInfo info;
  platform::clearSystemError();
  const platform::Fault opened = platform::openForRead(name.c_str(), file_, info);
  if (opened != platform::Fault::kNone) {
    platform::SystemError why = platform::lastSystemError();
    // The fault that openForRead returned replaces the one in the last system error for the
    // message.
    why.fault = opened;
    return fail(kCannotOpen, unreadable("cannot read", name, why, true));
  }
  size_ = info.size;
  return 0;
}

ImportInput::Read ImportInput::reader() {
  if (!file_.isOpen()) {
    return [this](char* buf, size_t n) -> int64_t {
      std::cin.read(buf, static_cast<std::streamsize>(n));
      // Only bad() counts as failure; a short read at the end returns gcount.
      if (std::cin.bad()) return -1;
      read_ += static_cast<uint64_t>(std::cin.gcount());
      return static_cast<int64_t>(std::cin.gcount());
    };
  }
  return [this](char* buf, size_t n) {
    const int64_t got = file_.read(buf, n);
    if (got > 0) read_ += static_cast<uint64_t>(got);
    return got;
  };
}

std::string quoted(const std::string& text) { return "\"" + displayText(text) + "\""; }
