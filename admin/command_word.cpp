/*
 * Decides whether a command line names a known command and, when it does not, suggests the
 * commands a mistyped word was most likely meant as. checkCommandWord takes the first argument not
 * starting with '-' and accepts an exact match. Otherwise it asks nearestCommands, which tries
 * prefixes first and then edit distance, lowering the word but comparing the commands as given.
 */
#include "admin/command_word.h"

#include <algorithm>
#include <cstddef>

#include "admin/admin.h"
#include "admin/common.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lowered(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), lower);
  return s;
}

// Edits from a to b: insertions, deletions, substitutions and swaps of neighbours.
size_t editDistance(const std::string& a, const std::string& b) {
  const size_t n = a.size();
  const size_t m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

// Joins with ", " and puts last before the final name: a, b, c with " or " gives "a, b or c".
std::string listed(const std::vector<std::string>& names, const char* last) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += i + 1 == names.size() ? last : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> nearestCommands(const std::string& word,
                                         const std::vector<std::string>& commands) {
  const std::string w = lowered(word);
  std::vector<std::string> found;
  // A single letter is never taken as a prefix, so "s" does not suggest "show". Prefix matches
  // keep the commands' order.
  if (w.size() >= 2) {
    for (const std::string& c : commands) {
      if (c.compare(0, w.size(), w) == 0) found.push_back(c);
    }
    if (!found.empty()) return found;
  }
  // A third of the letters, at least one and at most three, may be wrong; a word far longer than
  // any command is near none.
  if (w.size() > 64) return found;
  // "imprt" has 5 letters, so one edit is allowed, and 12 letters or more allow three. best starts
  // above allowed, so only commands within it are kept, and every tie is kept.
  const size_t allowed = std::clamp<size_t>(w.size() / 3, 1, 3);
  size_t best = allowed + 1;
  for (const std::string& c : commands) {
    const size_t d = editDistance(w, c);
    if (d < best) {
      best = d;
      found.clear();
    }
    if (d == best) found.push_back(c);
  }
  return found;
}

int checkCommandWord(int argc, const char* const* argv, const std::vector<std::string>& commands) {
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help" || word == "--version") asked = true;
    // The first word not starting with '-' decides the result; later words are never looked at.
    if (!word.empty() && word[0] == '-') continue;
    if (std::find(commands.begin(), commands.end(), word) != commands.end()) return 0;
    const std::vector<std::string> near = nearestCommands(word, commands);
    std::vector<std::string> shown;
    for (const std::string& c : near) shown.push_back("\"" + c + "\"");
    if (near.empty()) {
      return fail(kUsage, "\"" + displayText(word) + "\" is not a command; the commands are " +
                              listed(commands, " and "));
    }
    return fail(kUsage, "\"" + displayText(word) + "\" is not a command; did you mean " +
                            listed(shown, " or ") + "? (tabstore-admin --help lists them all)");
  }
  if (asked) return 0;
  return fail(kUsage, "a command is needed: " + listed(commands, " or ") +
                          " (tabstore-admin --help says what each does)");
}
