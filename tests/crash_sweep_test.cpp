// Power cuts and crashes at every step, over the simulated disk (store/sim_disk.h): every step of
// every way a save can take, of the recovery that follows, and of the recovery of that. At each
// step the process may die (what it wrote stays, unsynced) or the power may fail (what was not
// synced is kept or lost in any of the ways the disk model allows). After each state a reader sees
// the old database or the new one, whole; the next writer finds the same, and leaves nothing beside
// it; and a power cut at any step of that writer's recovery, or after it, leaves a state of which
// all this holds again. Once the change has reported success, every state a power cut leaves is the
// new database.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifdef TABSTORE_SWEEP_ADMIN
#include <CLI/CLI.hpp>
#include <iostream>

#include "admin/admin.h"
#endif
#include "cli/commands.h"
#include "store/journal.h"
#include "store/platform.h"
#include "store/sim_disk.h"
#include "store/stored_db.h"
#include "tests/fixtures.h"

namespace {

using simdisk::Disk;

const std::string kFolder = "/data";
const std::string kPath = "/data/a.db";
const std::string kLink = "/data/link.db";
const std::string kOtherFolder = "/other";
const std::string kOtherName = "/other/b.db";

// A database and a change to it, made by a run as tabstore or tabstore-admin makes it.
struct Scenario {
  const char* name;
  std::function<void(StoredDb&)> build;  // the database before; none when null
  bool linked = false;                   // a second hard link: the save cannot rename
  std::function<int32_t()> change;       // the run that saves; its status
  bool failing = true;                   // also with each step failing
  bool large = false;                    // fewer power cuts a step, and no recovery of a recovery
  // A second hard link in another folder, through which readers and the next writer open the
  // database: the journal lies beside the name the change used, not theirs.
  bool elsewhere = false;
  int32_t saved = kNoError;  // the status with which the change reports that it saved
  bool throughLink = false;  // readers and the next writer open the second link in the folder
};

std::string imageOf(const std::function<void(StoredDb&)>& build) {
  if (!build) return {};
  StoredDb d;
  build(d);
  return d.image();
}

// The sample tables after a log table of rows long enough to span several blocks of the disk.
void withLog(StoredDb& d) {
  std::vector<std::vector<fixtures::Cell>> rows;
  for (int i = 0; i < 300; ++i) {
    rows.push_back({std::string("entry ") + std::to_string(i), static_cast<double>(i) * 0.25,
                    std::string(40, 'x')});
  }
  fixtures::addTable(d, "log", {{"what", TEXT}, {"n", NUMBER}, {"note", TEXT}}, rows);
  fixtures::addSampleTables(d);
}

// A log larger than the block in which saves write and roll back (kChunk: about 65 bytes a row),
// then the sample tables.
void withLargeLog(StoredDb& d) {
  std::vector<std::vector<fixtures::Cell>> rows;
  for (size_t i = 0; i < kChunk / 50; ++i) {
    rows.push_back({std::string("entry ") + std::to_string(i), static_cast<double>(i) * 0.25,
                    std::string(40, 'x')});
  }
  fixtures::addTable(d, "log", {{"what", TEXT}, {"n", NUMBER}, {"note", TEXT}}, rows);
  fixtures::addSampleTables(d);
}

// A tabstore run, as the tool runs it.
int32_t tabstore(const std::string& words) {
  Words all(kPath + " /data/out.txt " + words);
  return run(all);
}

#ifdef TABSTORE_SWEEP_ADMIN
// A tabstore-admin run, its messages dropped.
int32_t admin(std::vector<std::string> args) {
  CLI::App app;
  int status = 0;
  for (auto* setup : {setupCreate, setupAddColumn, setupDropTable, setupImport, setupRecover}) {
    setup(app, status);
  }
  std::vector<char*> argv{const_cast<char*>("tabstore-admin")};
  for (std::string& a : args) argv.push_back(a.data());
  std::streambuf* err = std::cerr.rdbuf(nullptr);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::Error&) {
    status = -1;
  }
  std::cerr.rdbuf(err);
  return status;
}

// A database torn short of its end, outside the database's folder, for tabstore-admin recover to
// read: the new database it writes lacks the rows of the last table.
void putTornLog(const std::string& path) {
  std::string torn = imageOf(withLog);
  torn.resize(torn.size() - 10);
  simdisk::putFile(path, torn);
}
#endif

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all = {
      {"rename", withLog, false, [] { return tabstore("remove row 3 from log"); }},
      {"journal", withLog, true, [] { return tabstore("remove row 3 from log"); }},
      {"journal grows", withLog, true, [] { return tabstore("insert into log added 1 note"); }},
      {"journal large", withLargeLog, true, [] { return tabstore("remove row 3 from log"); }, false,
       true},
      {"append", withLog, false, [] { return tabstore("insert into pets dog 4"); }},
      {"append linked, read through the link", withLog, true,
       [] { return tabstore("insert into pets dog 4"); }, true, false, false, kNoError, true},
      {"journal, read through another folder", withLog, false,
       [] { return tabstore("remove row 3 from log"); }, true, false, true},
      {"append, read through another folder", withLog, false,
       [] { return tabstore("insert into pets dog 4"); }, true, false, true},
#ifdef TABSTORE_SWEEP_ADMIN
      {"admin add-column", withLog, true,
       [] {
         return admin({"add-column", kPath, "log", "extra:number"});
       }},
      {"admin drop-table", withLog, false,
       [] {
         return admin({"drop-table", kPath, "empty"});
       }},
      {"admin import", withLog, false,
       [] {
         simdisk::putFile("/in.csv", "kind,legs\r\ncat,4\r\nbird,2\r\n");
         return admin({"import", kPath, "pets", "/in.csv"});
       }},
      {"admin create", nullptr, false,
       [] {
         return admin({"create", kPath, "--table", "t", "a:text", "b:number"});
       }},
      {"admin recover", nullptr, false,
       [] {
         // --force: recover's check that NEW is absent asks the real file system.
         putTornLog("/torn.db");
         return admin({"recover", "/torn.db", kPath, "--force"});
       },
       true, false, false, kRecoveredWithLoss},
      {"admin recover over a database", withLog, false,
       [] {
         putTornLog("/torn.db");
         return admin({"recover", "/torn.db", kPath, "--force"});
       },
       true, false, false, kRecoveredWithLoss},
#endif
      // A new database made only where none is (a library handle's open that creates).
      {"create where none is", nullptr, false,
       [] {
         StoredDb d;
         withLog(d);
         return d.createFile(kPath.c_str()) == 1 ? kNoError : d.takeError();
       }},
#ifndef TABSTORE_SWEEP_ADMIN
      {"create", nullptr, false,
       [] {
         StoredDb d;
         withLog(d);
         d.save(kPath.c_str());
         return d.takeError();
       }},
#endif
  };
  return all;
}

class Sweep {
 public:
  explicit Sweep(const Scenario& s) : s_(s), old_(imageOf(s.build)) {
    if (s.large) {
      cuts_.samples = 2;
      cuts_.maxEach = 4;
      deepest_ = 1;
    }
  }

  // Runs the change on a fresh disk, recording it, and checks every state it may leave; then
  // again with each of its steps failing, once and from then on, which sends the save back.
  ::testing::AssertionResult run() {
    int32_t status = 0;
    std::vector<Disk> moments = record(0, false, status);
    if (status != s_.saved || !simdisk::readFile(kPath, new_) || new_ == old_) {
      return ::testing::AssertionFailure() << "the change did not save (" << status << ")";
    }
    steps_ = moments.size() - 1;
    if (auto r = check(moments, true); !r) return r;
    for (uint64_t failing = 1; s_.failing && failing <= steps_; ++failing) {
      for (const bool persist : {false, true}) {
        moments = record(failing, persist, status);
        if (auto r = check(moments, status == s_.saved); !r) {
          return r << " (step " << failing << (persist ? " and all after it" : "") << " failing)";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  [[nodiscard]] uint64_t states() const { return states_; }
  [[nodiscard]] uint64_t steps() const { return steps_; }

 private:
  // The disk before each step of the change, and after its last, with the given step failing.
  std::vector<Disk> record(uint64_t failing, bool persist, int32_t& status) {
    simdisk::reset();
    simdisk::makeFolder(kFolder);
    if (!old_.empty()) simdisk::putFile(kPath, old_);
    if (s_.linked) simdisk::hardLink(kPath, kLink);
    if (s_.elsewhere) {
      simdisk::makeFolder(kOtherFolder);
      simdisk::hardLink(kPath, kOtherName);
    }
    simdisk::record(true);
    faultinject::arm(failing, EIO, persist);
    status = s_.change();
    faultinject::disarm();
    std::vector<Disk> moments = simdisk::takeMoments();
    simdisk::record(false);
    moments.push_back(simdisk::disk());
    return moments;
  }

  // The last moment is the disk after the change ended: when it reported success, that state and
  // every state a power cut then leaves hold the new database.
  ::testing::AssertionResult check(const std::vector<Disk>& moments, bool reportedDone) {
    for (size_t k = 0; k < moments.size(); ++k) {
      const bool done = reportedDone && k + 1 == moments.size();
      // The process dies at step k: what it wrote is still pending.
      if (auto r = settles(moments[k], 0, done); !r) return r << " (died at step " << k << ")";
      for (const Disk& cut : simdisk::powerCuts(moments[k], cuts_)) {
        if (auto r = settles(cut, 1, done); !r) {
          return r << " (power cut at step " << k
                   << (done ? ", after the run reported success" : "") << ")";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  // What a reader finds at d: the old image, the new one, or no file (the empty old image of a
  // create), as a pointer to old_ or new_.
  // The name through which readers and the next writer open the database.
  [[nodiscard]] const std::string& path() const {
    return s_.elsewhere ? kOtherName : s_.throughLink ? kLink : kPath;
  }

  ::testing::AssertionResult read(const Disk& d, const std::string*& seen) const {
    simdisk::restore(d);
    StoredDb reader;
    const int32_t loaded = reader.load(path().c_str());
    const int32_t code = reader.takeError();
    if (loaded != 1) {
      if (old_.empty() && code == kCannotOpen && simdisk::disk().find(path()) == nullptr) {
        seen = &old_;
        return ::testing::AssertionSuccess();
      }
      return ::testing::AssertionFailure() << "a reader fails with " << code;
    }
    const std::string image = reader.image();
    seen = image == old_ ? &old_ : image == new_ ? &new_ : nullptr;
    if (seen == nullptr) return ::testing::AssertionFailure() << "a reader sees neither database";
    return ::testing::AssertionSuccess();
  }

  std::vector<std::string> entries(const std::string& image) const {
    if (image.empty()) return {};
    if (s_.linked) return {"a.db", "link.db"};
    return {"a.db"};
  }

  ::testing::AssertionResult settles(const Disk& d, int depth, bool mustBeNew = false) {
    if (mustBeNew) {
      const std::string* seen = nullptr;
      if (auto r = read(d, seen); !r) return r;
      if (seen != &new_) {
        return ::testing::AssertionFailure() << "the run reported success and the state is the old "
                                                "database";
      }
    }
    // A durable state already checked as deep or deeper needs no second look.
    if (depth > 0) {
      const auto [it, added] = checked_.try_emplace(simdisk::fingerprint(d), depth);
      if (!added && it->second <= depth) return ::testing::AssertionSuccess();
      it->second = depth;
    }
    ++states_;
    const std::string* seen = nullptr;
    if (auto r = read(d, seen); !r) return r;
    simdisk::restore(d);
    simdisk::record(true);
    {
      StoredDb writer;
      const int32_t loaded = writer.loadForChange(path().c_str());
      const int32_t code = writer.takeError();
      if (seen->empty() ? code != kCannotOpen : (loaded != 1 || writer.image() != *seen)) {
        simdisk::record(false);
        return ::testing::AssertionFailure()
               << "the next writer disagrees with the reader (" << code << ")";
      }
    }
    std::vector<Disk> moments = simdisk::takeMoments();
    simdisk::record(false);
    // Where there is no database, the next writer creates it (as the scenario did, whose every
    // step is checked already), and the one after opens it.
    const std::string& after = seen->empty() ? new_ : *seen;
    if (seen->empty()) {
      StoredDb made;
      (void)made.loadImage(new_.data(), new_.size());
      made.save(kPath.c_str());
      StoredDb next;
      if (made.takeError() != kNoError || next.loadForChange(kPath.c_str()) != 1) {
        return ::testing::AssertionFailure() << "the database cannot be created again";
      }
    }
    // A killed save's temporary files are named after the name it used, and only a writer through
    // that name looks for them.
    if (s_.elsewhere || s_.throughLink) StoredDb().loadForChange(kPath.c_str());
    std::string bytes;
    if ((simdisk::readFile(kPath, bytes) ? bytes : std::string()) != after) {
      return ::testing::AssertionFailure() << "the next writer leaves another file";
    }
    if (simdisk::entries(kFolder) != entries(after) ||
        (s_.elsewhere && simdisk::entries(kOtherFolder) != std::vector<std::string>{"b.db"})) {
      std::string names;
      for (const std::string& n : simdisk::entries(kFolder)) names += n + " ";
      for (const std::string& n : simdisk::entries(kOtherFolder)) names += n + " ";
      return ::testing::AssertionFailure() << "left in the folders: " << names;
    }
    simdisk::restore(simdisk::disk());  // forgets the files the writer held open
    {
      std::string marker;
      platform::File file;
      platform::FileInfo info;
      if (platform::openForRead(kPath.c_str(), file, info) == platform::Fault::kNone &&
          platform::readMarker(file, marker) == platform::Marker::kHeld) {
        return ::testing::AssertionFailure() << "the next writer leaves the save's marker";
      }
    }
    if (depth >= deepest_) return ::testing::AssertionSuccess();
    moments.push_back(simdisk::disk());
    for (size_t k = 0; k < moments.size(); ++k) {
      for (const Disk& cut : simdisk::powerCuts(moments[k], cuts_)) {
        if (auto r = settles(cut, depth + 1); !r) {
          return r << " (power cut at step " << k << " of the recovery)";
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

  const Scenario& s_;
  std::string old_;
  std::string new_;
  simdisk::Cuts cuts_;
  int deepest_ = 2;                  // a power cut in the recovery of a power cut in a recovery
  std::map<uint64_t, int> checked_;  // durable states, by fingerprint, and the depth they had
  uint64_t states_ = 0;
  uint64_t steps_ = 0;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class CrashSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashSweep, EveryStateAPowerCutOrACrashLeavesIsTheOldDatabaseOrTheNewOne) {
  Sweep sweep(GetParam());
  EXPECT_TRUE(sweep.run());
  std::printf("%s: %llu steps, %llu crash states checked\n", GetParam().name,
              static_cast<unsigned long long>(sweep.steps()),
              static_cast<unsigned long long>(sweep.states()));
}

INSTANTIATE_TEST_SUITE_P(EveryWay, CrashSweep, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
