// A folder for tabstore-admin runs, with a small shop database on demand.
#ifndef TABSTORE_TESTS_ADMIN_FIXTURE_H_
#define TABSTORE_TESTS_ADMIN_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures.h"
#include "tests/run_tool.h"

namespace fixtures {

inline ProgramResult admin(const std::vector<std::string>& args, const RunOptions& options = {}) {
  return runProgram(TABSTORE_ADMIN, args, options);
}

class Admin : public ::testing::Test {
 protected:
  std::string db() const { return dir.file("shop.db"); }
  // Creates shop.db: people (name text, age number), pets (kind text).
  void createShop() {
    const auto r = admin({"create", db(), "--table", "people", "name:text", "age:number", "--table",
                          "pets", "kind:TEXT"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string select(const std::string& table) {
    EXPECT_EQ(runTool({db(), dir.file("out.txt"), "select", "*", "from", table}), 0);
    return readFile(dir.file("out.txt"));
  }
  TempDir dir;
};

}  // namespace fixtures

#endif  // TABSTORE_TESTS_ADMIN_FIXTURE_H_
