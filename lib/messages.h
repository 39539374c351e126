// The library's messages (tabstore_errmsg): what a failed call knew of its failure, said in one
// sentence with the names, values and path involved and, where the system refused something, the
// system's own reason.
#ifndef TABSTORE_LIB_MESSAGES_H_
#define TABSTORE_LIB_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kNotAnError = "not an error";

// What a call is about: each field that it set is named in its message.
struct About {
  std::string path;
  std::string table;
  std::string column;
  int64_t row = -1;       // the row a removal named
  int64_t rows = -1;      // how many rows its table has
  int64_t values = -1;    // how many values an insert gave
  int64_t columns = -1;   // how many columns its table has
  uint32_t waitedMs = 0;  // how long a call waited for the lock
  std::string reason;     // the system's reason, or what the store knew
};

// A name or text as a message shows it: in double quotes, control bytes and quotes escaped.
std::string quoted(std::string_view text);

// The sentence for code about these things.
std::string describe(int code, const About& about);

// Why the file at path cannot be opened for reading, in the system's words: the reason of the
// failure met now (a missing file, a folder, a permission), or empty when it opens.
std::string whyUnopened(const std::string& path);

#endif  // TABSTORE_LIB_MESSAGES_H_
