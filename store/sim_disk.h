// A disk in memory, behind the platform layer of the store_sim library (store/platform_sim.cpp),
// for tests and fuzzing: what a power cut may leave of every file and folder at any step.
//
// Per file it keeps the bytes that the last sync made durable and the writes and cuts made since;
// per folder the entries that its last sync made durable and the creations, renames and removals
// since. A power cut keeps any subset of what is pending, and may keep a file's new length without
// its data, as ext4, xfs and btrfs may. A process that dies keeps all of it: the system still holds
// it. A Disk is a value; copies share file blocks, so a snapshot at every step costs little.
//
// Paths are absolute, with '/' between names; there are no links but hard links.
#ifndef TABSTORE_STORE_SIM_DISK_H_
#define TABSTORE_STORE_SIM_DISK_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace simdisk {

// A file's bytes, in blocks shared between copies.
class Bytes {
 public:
  [[nodiscard]] uint64_t size() const { return size_; }
  // REQUIRES: offset + n <= size().
  void read(uint64_t offset, char* p, size_t n) const;
  // Extends with zeros where offset lies past the end.
  void write(uint64_t offset, const char* p, size_t n);
  void resize(uint64_t n);
  [[nodiscard]] std::string str() const;

  static constexpr size_t kBlock = 4096;

 private:
  std::string& own(size_t block);

  // Up to kBlock bytes each, a block's bytes past its string zeros, so that a small file takes
  // little memory; none holds bytes past size_.
  std::vector<std::shared_ptr<const std::string>> blocks_;
  uint64_t size_ = 0;
};

// A write or a cut not yet synced; a write never crosses a block boundary, since the system writes
// dirty pages back one by one.
struct FileOp {
  uint64_t seq = 0;
  bool cut = false;
  uint64_t offset = 0;  // of the write; the new length of a cut
  std::shared_ptr<const std::string> bytes;
  bool marker = false;  // a marker set to bytes, or removed (no bytes)
};

struct Inode {
  uint64_t id = 0;
  uint64_t birth = 0;
  uint32_t user = 0;
  uint32_t group = 0;
  uint32_t mode = 0644;
  uint64_t links = 0;  // names in the folders as a reader sees them
  Bytes durable;
  Bytes visible;
  // The file's marker (platform::readMarker), durable with its next sync as its bytes are.
  std::optional<std::string> durableMarker;
  std::optional<std::string> visibleMarker;
  bool listed = false;  // an access list names others besides the permission bits
  std::vector<FileOp> pending;
  uint64_t reserved = 0;    // room set aside for the file (File::reserve)
  uint64_t overwrites = 0;  // bytes copied on write since the last sync (a copy-on-write disk)
};

// A change of folder entries not yet synced: names bound to an inode, or unbound (inode 0). A
// rename is one change of two names, atomic as the system makes it.
struct FolderOp {
  uint64_t seq = 0;
  std::vector<std::pair<std::string, uint64_t>> names;
};

struct Folder {
  uint64_t id = 0;
  uint32_t user = 0;
  uint32_t group = 0;
  uint32_t mode = 0755;
  bool listed = false;
  bool takesNewFiles = true;
  std::map<std::string, uint64_t> durable;
  std::map<std::string, uint64_t> visible;
  std::vector<FolderOp> pending;
};

struct Disk {
  std::map<std::string, Folder> folders;
  std::unordered_map<uint64_t, Inode> inodes;
  uint64_t nextId = 1;
  uint64_t nextSeq = 1;
  uint64_t nextBirth = 1;
  // A new file takes the lowest index no file or folder has, as file systems hand out the index of
  // a removed file again; otherwise every file gets an index never used before. Births always grow.
  bool reuseIds = false;
  // The index and the birth time of a new file.
  [[nodiscard]] std::pair<uint64_t, uint64_t> newFile();
  uint64_t nextRandom = 1;     // platform::randomNumber() draws from it, so runs repeat exactly
  uint64_t room = UINT64_MAX;  // bytes the files may take up
  bool copyOnWrite = false;    // an overwrite takes new room until the file is synced

  [[nodiscard]] Folder* folder(const std::string& path);
  // The inode a path names as a reader sees it, or null.
  [[nodiscard]] Inode* find(const std::string& path);
};

// The disk the platform layer works on.
Disk& disk();

// What the running process holds: an open file and its lock. Forgotten by reset() and restore().
struct OpenFile {
  uint64_t inode = 0;
  uint64_t position = 0;
  bool open = false;
  bool writable = false;
  int lock = 0;  // 0 none, 1 shared, 2 exclusive
};
std::vector<OpenFile>& openFiles();
// Counts reset() and restore(): a file opened before one of them is closed by it.
uint64_t generation();

// An empty disk with the folder "/", taken as a whole; open files and recorded moments are
// forgotten.
void reset();
void restore(const Disk& d);

// Set-up, all durable at once.
void makeFolder(const std::string& path);
void putFile(const std::string& path, const std::string& bytes);
void hardLink(const std::string& existing, const std::string& path);
void removeFile(const std::string& path);
// What a reader finds now; false when there is no file.
[[nodiscard]] bool readFile(const std::string& path, std::string& bytes);
// The names in a folder as a reader sees them, sorted.
[[nodiscard]] std::vector<std::string> entries(const std::string& folder);

// The user the platform layer runs as (root is 0), and the group of the files it makes.
void runAs(uint32_t user, uint32_t group);
uint32_t user();
uint32_t group();

// While recording, the disk is kept as it was before each step that changes it: the states in
// which a crash at that step leaves it.
void record(bool on);
[[nodiscard]] std::vector<Disk> takeMoments();
// Records the disk before the k-th step only (counting from 1), the one state a crash there leaves,
// without a copy at every other step; takeMoments() then holds it, or nothing when the run took
// fewer steps. Ended by record(false).
void recordStep(uint64_t k);
// The steps taken since recording began.
[[nodiscard]] uint64_t recordedSteps();

// How a power cut is taken: the subsets of what is pending that it may keep. With at most
// `every` changes pending, every subset, each with and without new lengths kept without their data;
// with more, a sample: none, all, each change alone dropped, and seeded random subsets.
struct Cuts {
  uint64_t seed = 1;
  int samples = 8;   // random subsets besides none, all, and each change alone dropped
  int maxEach = 64;  // at most this many of the "each alone dropped"
  int every = 6;
};
// The disks a power cut at d may leave, all durable, each once.
[[nodiscard]] std::vector<Disk> powerCuts(const Disk& d, const Cuts& cuts);
// One of them, chosen by a number (for a fuzzer): which changes it keeps, and whether new lengths
// are kept without their data.
[[nodiscard]] Disk powerCut(const Disk& d, uint64_t choice);
// A digest of what a reader finds on d, to tell states apart.
[[nodiscard]] uint64_t fingerprint(const Disk& d);

// Called by the platform layer before each step that changes the disk; true when the step must
// fail (the fault-injection seam), with errno set.
bool step(const char* what);

}  // namespace simdisk

#endif  // TABSTORE_STORE_SIM_DISK_H_
