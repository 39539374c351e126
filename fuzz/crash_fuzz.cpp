// Recovery from whatever a crash leaves, over the simulated disk (store/sim_disk.h). The input
// chooses a database (bytes that must load, with at least one table), a change and whether the file
// has a second name (a save in place, under a journal, instead of a rename), the step at which the
// save is cut short, by a process death or a power cut and which of the pending changes that cut
// keeps, and then leaves the journal as it is, tears it, forges bytes into it, or puts any bytes
// in its place; leaves the database's save marker as it is, removes it, writes bytes over it, or
// moves the journal to the fixed name that a file system without markers gives it; and has the
// reader and the writer open the database through its own name or through a second name in
// another folder. A reader and the next writer never crash and always agree; with the journal and
// the marker as the save left them they see the old database or the new one whole, and the writer
// leaves nothing but the database beside it; once the run has reported success, the new one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "fuzz/fuzz_folder.h"
#include "store/journal.h"
#include "store/platform.h"
#include "store/sim_disk.h"
#include "store/stored_db.h"

namespace {

// The steps an input may cut a run at.
constexpr uint64_t kSteps = 24;

// Takes bytes off the front of the input; zeros once it runs out.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint64_t number(int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | byte();
    return v;
  }
  std::string take(size_t k) {
    k = k < n ? k : n;
    std::string s(reinterpret_cast<const char*>(p), k);
    p += k;
    n -= k;
    return s;
  }
};

std::string journalOf(const std::string& folder) {
  for (const std::string& n : simdisk::entries(folder)) {
    if (n.size() > 8 && n.compare(n.size() - 8, 8, ".journal") == 0) return folder + "/" + n;
  }
  return {};
}

// Changes the journal's bytes where they are, as a torn write or a forger with the right to write
// it would: the file keeps its identity.
void rewriteInPlace(const std::string& path, const std::string& bytes) {
  platform::File file;
  platform::FileInfo info;
  if (platform::openForUpdate(path, file, info) != platform::Fault::kNone ||
      !file.writeAt(0, bytes.data(), bytes.size()) || !file.truncate(bytes.size()) ||
      !file.sync()) {
    std::abort();
  }
}

int32_t tool(const std::string& tail) {
  Words words(tail);
  return run(words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t change = in.byte();
  const uint8_t flags = in.byte();
  const uint64_t cutChoice = in.number(8);
  const uint8_t step = in.byte();
  const size_t imageLength = static_cast<size_t>(in.number(2)) % 8192;

  std::string old = in.take(imageLength);
  {
    StoredDb d;
    if (d.loadImage(old.data(), old.size()) != 1 || d.tableCount() == 0) return 0;
    old = d.image();
  }

  // The change: a row removed from, or one inserted into, the last table (the current one), named
  // by its position so that any name works.
  StoredDb loaded;
  (void)loaded.loadImage(old.data(), old.size());
  const std::string table(loaded.tableAt(loaded.tableCount() - 1).name.chars());
  if (table.empty() || table.find_first_of(" \t\r\n") != std::string::npos) return 0;
  const std::string command =
      (change & 1) != 0 ? "remove row " + std::to_string(change >> 1) + " from " + table
                        : "insert into " + table + " x" + std::to_string(change) + " 1.5 y";

  const FuzzFolder fuzz;
  const std::string& folder = fuzz.path();
  const std::string path = folder + "/a.db";
  simdisk::putFile(path, old);
  const bool linked = (flags & 1) != 0;
  if (linked) simdisk::hardLink(path, folder + "/b.db");
  // A second name in another folder, through which the reader and the writer come.
  const bool elsewhere = (flags & 0x40) != 0;
  const std::string other = "/other/c.db";
  if (elsewhere) {
    simdisk::makeFolder("/other");
    simdisk::hardLink(path, other);
  }
  const std::string via = elsewhere ? other : path;
  // The run is cut short before its step k + 1 (a save takes up to about 16): only that moment is
  // kept. A k past the run's last step stands for its end.
  const uint64_t k = step % kSteps;
  simdisk::recordStep(k + 1);
  const int32_t status = tool(path + " /o.txt " + command);
  std::vector<simdisk::Disk> moment = simdisk::takeMoments();
  simdisk::record(false);
  std::string fresh;
  if (!simdisk::readFile(path, fresh)) std::abort();  // the change's own run lost the database

  if (!moment.empty()) simdisk::restore(moment.front());
  if ((flags & 2) != 0) simdisk::restore(simdisk::powerCut(simdisk::disk(), cutChoice));

  // What becomes of the journal: left, torn, forged, or another file's.
  const std::string journal = journalOf(folder);
  const int tamper = (flags >> 2) & 3;
  bool tampered = false;
  if (!journal.empty() && tamper != 0) {
    std::string bytes;
    if (!simdisk::readFile(journal, bytes)) std::abort();
    if (tamper == 1 && !bytes.empty()) {
      // Forged: input bytes written over it at a chosen place.
      const size_t at = static_cast<size_t>(in.number(2)) % bytes.size();
      const std::string over = in.take(64);
      bytes.replace(at, std::min(over.size(), bytes.size() - at), over);
      rewriteInPlace(journal, bytes);
    } else if (tamper == 2) {
      bytes.resize(static_cast<size_t>(in.number(2)) % (bytes.size() + 1));  // torn
      rewriteInPlace(journal, bytes);
    } else {
      simdisk::putFile(journal, in.take(in.n));  // another file, of any bytes, at its name
    }
    tampered = true;
  }
  // What becomes of the marker: left, removed, written over, or gone with the journal moved to the
  // fixed name (as a file system without markers, or an earlier version, leaves it).
  const int marking = (flags >> 4) & 3;
  if (simdisk::Inode* db = simdisk::disk().find(path); db != nullptr && marking != 0) {
    if (marking == 2 && db->visibleMarker) {
      std::string& bytes = *db->visibleMarker;
      const size_t at = static_cast<size_t>(in.number(2)) % (bytes.size() + 1);
      const std::string over = in.take(16);
      bytes.replace(at, std::min(over.size(), bytes.size() - at), over);
    } else {
      db->visibleMarker.reset();
    }
    db->durableMarker = db->visibleMarker;
    if (marking == 3 && !journal.empty()) {
      platform::File file;
      platform::FileInfo info;
      std::string bytes;
      if (platform::openForRead(path.c_str(), file, info) != platform::Fault::kNone ||
          !simdisk::readFile(journal, bytes)) {
        std::abort();
      }
      simdisk::removeFile(journal);
      simdisk::putFile(fixedJournalPath(folder, info), bytes);
    }
    tampered = true;
  }

  bool read = false;
  int32_t readCode = 0;
  std::string seen;
  {
    StoredDb reader;  // its lock goes with it
    read = reader.load(via.c_str()) == 1;
    readCode = reader.takeError();
    if (read) seen = reader.image();
  }
  if (!tampered && (!read || (seen != old && seen != fresh))) std::abort();
  // Cut after the run ended: once it reported success, no power cut takes the change back.
  if (!tampered && moment.empty() && status == 0 && seen != fresh) std::abort();

  bool opened = false;
  int32_t writeCode = 0;
  std::string settled;
  {
    StoredDb writer;  // its lock goes with it
    opened = writer.loadForChange(via.c_str()) == 1;
    writeCode = writer.takeError();
    if (opened) settled = writer.image();
  }
  if (opened != read || (read && settled != seen) || (!read && writeCode != readCode)) {
    std::abort();  // the next writer disagrees with the reader
  }
  if (opened) {
    // What the writer settled on is on disk, and only the database is left beside it. A tampered
    // journal may have been taken for one torn before its save began and the file left as the
    // crash left it: new rows over the old length, or old rows with a new row past their end. The
    // format passes over bytes after the last table, so there the file need only read as the
    // writer's image.
    std::string after;
    if (!simdisk::readFile(path, after)) std::abort();
    if (after != seen) {
      StoredDb onDisk;
      if (!tampered || onDisk.loadImage(after.data(), after.size()) != 1 ||
          onDisk.image() != seen) {
        std::abort();
      }
    }
    // A killed save's temporary files lie beside the name it used, where only a writer through
    // that name looks for them.
    if (elsewhere) StoredDb().loadForChange(path.c_str());
    const std::vector<std::string> left = simdisk::entries(folder);
    const std::vector<std::string> want =
        linked ? std::vector<std::string>{"a.db", "b.db"} : std::vector<std::string>{"a.db"};
    if (!tampered && left != want) std::abort();
    if (elsewhere && simdisk::entries("/other") != std::vector<std::string>{"c.db"}) std::abort();
  }
  return 0;
}
