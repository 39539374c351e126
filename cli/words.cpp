#include "cli/words.h"

#include "store/platform.h"

HString substring(const HString& text, uint32_t start, uint32_t end) {
  HString part(end - start);
  for (uint32_t i = start; i < end; ++i) part.at(i - start) = text.charAt(i);
  return part;
}

HString nextWord(HString& tail) {
  const uint32_t n = tail.length();
  uint32_t start = 0;
  while (start < n && tail.charAt(start) == ' ') ++start;
  if (start == n) return HString();  // nothing but spaces: the tail stays as it is
  uint32_t end = start;
  while (end < n && tail.charAt(end) != ' ') ++end;
  HString word = substring(tail, start, end);
  tail = end < n ? substring(tail, end + 1, n) : HString();
  return word;
}

std::string tailFromCommandLine(const char* line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const char* p = line;
  while (blank(*p)) ++p;
  if (*p == '"') {
    ++p;
    while (*p != 0 && *p != '"' && *p != '\t') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != 0 && !blank(*p)) ++p;
  }
  while (blank(*p)) ++p;
  return p;
}

HString commandTail(int argc, char** argv) {
  std::string line;
  if (platform::nativeCommandLine(line)) return HString(tailFromCommandLine(line.c_str()).c_str());
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return HString(tail.c_str());
}
