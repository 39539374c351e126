// The simulated disk's model: files and folders as durable and pending state, snapshots, and the
// states a power cut may leave.
#include "store/sim_disk.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string_view>
#include <tuple>

#include "store/platform.h"

namespace simdisk {

// --- Bytes ----------------------------------------------------------------------------------

namespace {
// A block that holds nothing yet: all zeros.
const std::shared_ptr<const std::string>& emptyBlock() {
  // Every block not yet written points at this one shared, empty string; because its size is 0, a
  // read of such a block falls through to the zero fill in read, so it reads as all zeros without
  // storing any.
  static const auto block = std::make_shared<const std::string>();
  return block;
}
}  // namespace

// Copy on write: a block that any other Bytes shares, or that is still the shared empty block (the
// static above keeps one more reference to it), is first replaced by a private copy. This way a
// write never reaches a snapshot or emptyBlock's string.
std::string& Bytes::own(size_t block) {
  if (blocks_[block].use_count() != 1) {
    blocks_[block] = std::make_shared<const std::string>(*blocks_[block]);
  }
  // Only this copy holds the block now.
  return const_cast<std::string&>(*blocks_[block]);
}

// Reads block by block. The offset's block and place in it set k, the bytes taken from that block;
// for example, starting two bytes before a block's end with n 5 gives 2 bytes, then 3 from the
// next block. The range must lie inside the blocks resize made, since blocks_ is indexed
// unchecked.
void Bytes::read(uint64_t offset, char* p, size_t n) const {
  while (n > 0) {
    const auto block = static_cast<size_t>(offset / kBlock);
    const auto at = static_cast<size_t>(offset % kBlock);
    const size_t k = std::min(n, kBlock - at);
    const std::string& held = *blocks_[block];
    // A block's string holds only the bytes written so far and may be shorter than kBlock; the
    // rest of the k bytes are zeroed below.
    const size_t have = held.size() > at ? std::min(k, held.size() - at) : 0;
    if (have > 0) std::memcpy(p, held.data() + at, have);
    std::memset(p + have, 0, k - have);
    p += k;
    n -= k;
    offset += k;
  }
}

void Bytes::write(uint64_t offset, const char* p, size_t n) {
  // Growing first makes sure every block the loop indexes exists.
  if (offset + n > size_) resize(offset + n);
  while (n > 0) {
    const auto block = static_cast<size_t>(offset / kBlock);
    const auto at = static_cast<size_t>(offset % kBlock);
    const size_t k = std::min(n, kBlock - at);
    std::string& held = own(block);
    // A block grows only as far as the written bytes reach, and any gap before them is filled with
    // zeros.
    if (held.size() < at + k) held.resize(at + k, '\0');
    std::memcpy(held.data() + at, p, k);
    p += k;
    n -= k;
    offset += k;
  }
}

void Bytes::resize(uint64_t n) {
  // count is the number of blocks, rounded up: a length of kBlock + 3 needs 2 blocks, the last
  // keeping 3 bytes.
  const auto count = static_cast<size_t>((n + kBlock - 1) / kBlock);
  // Only a shrink that ends inside a block needs this trim. Whole blocks past the new end are
  // dropped by blocks_.resize, and a shrink to 0 drops every block.
  if (n < size_ && n % kBlock != 0) {
    // Bytes past the end read as zeros when the file grows again.
    const size_t keep = static_cast<size_t>(n % kBlock);
    if (blocks_[count - 1]->size() > keep) own(count - 1).resize(keep);
  }
  // Blocks added by growing all share the empty block.
  blocks_.resize(count, emptyBlock());
  size_ = n;
}

std::string Bytes::str() const {
  std::string s(static_cast<size_t>(size_), '\0');
  if (size_ > 0) read(0, s.data(), s.size());
  return s;
}

// --- Disk -----------------------------------------------------------------------------------

namespace {

std::string folderOf(const std::string& path) {
  std::string folder, name;
  platform::splitPath(path, folder, name);
  return folder;
}

std::string nameOf(const std::string& path) {
  std::string folder, name;
  platform::splitPath(path, folder, name);
  return name;
}

}  // namespace

Folder* Disk::folder(const std::string& path) {
  const auto it = folders.find(path);
  return it == folders.end() ? nullptr : &it->second;
}

// With reuseIds, the id is the smallest number from 1 up that no folder or inode holds; otherwise
// it is nextId. birth always increases, so a file that reuses a freed id still differs from the
// one before it.
std::pair<uint64_t, uint64_t> Disk::newFile() {
  uint64_t id = nextId;
  if (reuseIds) {
    std::set<uint64_t> taken;
    for (const auto& [path, f] : folders) taken.insert(f.id);
    for (const auto& [i, inode] : inodes) taken.insert(i);
    id = 1;
    while (taken.count(id) != 0) ++id;
  }
  // nextId stays past every id handed out, so a later id taken without reuse cannot collide with
  // one that was reused.
  if (id >= nextId) nextId = id + 1;
  return {id, nextBirth++};
}

// Goes by the visible names only. Null when the folder, the name or its inode is missing.
Inode* Disk::find(const std::string& path) {
  Folder* f = folder(folderOf(path));
  if (f == nullptr) return nullptr;
  const auto it = f->visible.find(nameOf(path));
  if (it == f->visible.end()) return nullptr;
  const auto inode = inodes.find(it->second);
  return inode == inodes.end() ? nullptr : &inode->second;
}

namespace {

struct State {
  Disk disk;
  std::vector<OpenFile> open;
  uint64_t generation = 1;
  bool recording = false;
  uint64_t only = 0;   // when not 0, the one step whose moment is kept
  uint64_t steps = 0;  // steps taken while recording
  // Copies of the whole disk taken by step while recording.
  std::vector<Disk> moments;
  uint32_t user = 1000;
  uint32_t group = 1000;
};

State& state() {
  static State s;
  return s;
}

// Links are counted from the visible names of every folder; durable names do not count. A name
// whose inode is gone adds nothing.
void countLinks(Disk& d) {
  for (auto& [id, inode] : d.inodes) inode.links = 0;
  for (auto& [path, folder] : d.folders) {
    for (const auto& [name, id] : folder.visible) {
      const auto it = d.inodes.find(id);
      if (it != d.inodes.end()) ++it->second.links;
    }
  }
}

}  // namespace

Disk& disk() { return state().disk; }
std::vector<OpenFile>& openFiles() { return state().open; }
uint64_t generation() { return state().generation; }

void reset() {
  Disk d;
  // The root folder "/" always exists after a reset, with the first id.
  d.folders["/"].id = d.nextId++;
  restore(d);
  // Nothing of the last disk stays allocated: a fuzzer's input that resets the disk at its end
  // frees all it allocated.
  state().open = {};
  state().moments = {};
}

void restore(const Disk& d) {
  State& s = state();
  s.disk = d;
  s.open.clear();
  // Every restore, reset included, changes generation, so a value read before a restore never
  // matches one read after it.
  ++s.generation;
}

void makeFolder(const std::string& path) {
  Folder& f = disk().folders[path];
  // A folder that already exists keeps its id; only its owner is set again, to the current user.
  if (f.id == 0) f.id = disk().nextId++;
  f.user = state().user;
  f.group = state().group;
}

void putFile(const std::string& path, const std::string& bytes) {
  Disk& d = disk();
  Folder* f = d.folder(folderOf(path));
  // No folder, no file: the call does nothing.
  if (f == nullptr) return;
  // Any file already at the path goes first, freed if nothing else names it or holds it open.
  removeFile(path);
  Inode inode;
  std::tie(inode.id, inode.birth) = d.newFile();
  inode.user = state().user;
  inode.group = state().group;
  // The bytes go to both durable and visible state with nothing pending, as if the file had
  // already been synced.
  inode.durable.write(0, bytes.data(), bytes.size());
  inode.visible = inode.durable;
  inode.links = 1;
  f->durable[nameOf(path)] = inode.id;
  f->visible[nameOf(path)] = inode.id;
  d.inodes[inode.id] = std::move(inode);
}

void hardLink(const std::string& existing, const std::string& path) {
  Disk& d = disk();
  Inode* inode = d.find(existing);
  Folder* f = d.folder(folderOf(path));
  if (inode == nullptr || f == nullptr) return;
  // Any name already at path is replaced in both views, and countLinks recounts every inode.
  f->durable[nameOf(path)] = inode->id;
  f->visible[nameOf(path)] = inode->id;
  countLinks(d);
}

void removeFile(const std::string& path) {
  Disk& d = disk();
  Folder* f = d.folder(folderOf(path));
  if (f == nullptr) return;
  f->durable.erase(nameOf(path));
  f->visible.erase(nameOf(path));
  countLinks(d);
  // A file with no name that no one holds open is gone, and its index free again.
  for (auto it = d.inodes.begin(); it != d.inodes.end();) {
    bool open = false;
    for (const OpenFile& o : state().open) open = open || (o.open && o.inode == it->first);
    it = it->second.links == 0 && !open ? d.inodes.erase(it) : std::next(it);
  }
}

bool readFile(const std::string& path, std::string& bytes) {
  const Inode* inode = disk().find(path);
  if (inode == nullptr) return false;
  bytes = inode->visible.str();
  return true;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (const Folder* f = disk().folder(folder)) {
    for (const auto& [name, id] : f->visible) names.push_back(name);
  }
  return names;
}

void runAs(uint32_t u, uint32_t g) {
  state().user = u;
  state().group = g;
}
uint32_t user() { return state().user; }
uint32_t group() { return state().group; }

// Turning recording on or off also forgets the counted steps and every moment kept.
void record(bool on) {
  state().recording = on;
  state().only = 0;
  state().steps = 0;
  state().moments.clear();
}

// Steps are counted from 1, so k = 3 keeps only the disk as it stood at the third step.
void recordStep(uint64_t k) {
  record(true);
  state().only = k;
}

uint64_t recordedSteps() { return state().steps; }

std::vector<Disk> takeMoments() { return std::exchange(state().moments, {}); }

bool step(const char* what) {
  State& s = state();
  // The moment is taken before faultinject decides whether this step fails, so it shows the disk
  // with none of the step's work.
  if (s.recording && (++s.steps == s.only || s.only == 0)) s.moments.push_back(s.disk);
  return faultinject::fail(what);
}

// --- Power cuts -----------------------------------------------------------------------------

namespace {

// Every change pending on d, in the order they were made.
std::vector<uint64_t> pendingChanges(const Disk& d) {
  // A seq shared by a file change and a folder change is listed once, so keep has one entry per
  // seq.
  std::vector<uint64_t> seqs;
  for (const auto& [id, inode] : d.inodes) {
    for (const FileOp& op : inode.pending) seqs.push_back(op.seq);
  }
  for (const auto& [path, folder] : d.folders) {
    for (const FolderOp& op : folder.pending) seqs.push_back(op.seq);
  }
  std::sort(seqs.begin(), seqs.end());
  seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
  return seqs;
}

// d after a power cut that kept the changes marked in keep (by their place in seqs), and, with
// lengthsKept, every file's length as a reader saw it, whatever became of its data.
Disk settle(const Disk& d, const std::vector<uint64_t>& seqs, const std::vector<bool>& keep,
            bool lengthsKept) {
  const auto kept = [&](uint64_t seq) {
    // seq always comes from the same disk's pending changes, so lower_bound finds its exact place
    // in seqs.
    const auto it = std::lower_bound(seqs.begin(), seqs.end(), seq);
    return keep[static_cast<size_t>(it - seqs.begin())];
  };
  Disk out = d;
  for (auto& [path, folder] : out.folders) {
    for (const FolderOp& op : folder.pending) {
      if (!kept(op.seq)) continue;
      for (const auto& [name, id] : op.names) {
        // In a folder change, id 0 stands for a name removed.
        if (id == 0) {
          folder.durable.erase(name);
        } else {
          folder.durable[name] = id;
        }
      }
    }
    folder.pending.clear();
    // After the cut, a reader sees exactly what stayed durable.
    folder.visible = folder.durable;
  }
  countLinks(out);
  for (auto it = out.inodes.begin(); it != out.inodes.end();) {
    Inode& inode = it->second;
    // A file left with no name is dropped here, whether or not some OpenFile still refers to it.
    if (inode.links == 0) {
      it = out.inodes.erase(it);
      continue;
    }
    // Kept changes are applied in the order they were made. A marker change sets or clears the
    // marker, a cut truncates, and anything else writes bytes.
    for (const FileOp& op : inode.pending) {
      if (!kept(op.seq)) continue;
      if (op.marker) {
        inode.durableMarker.reset();
        if (op.bytes) inode.durableMarker = *op.bytes;
      } else if (op.cut) {
        inode.durable.resize(op.offset);
      } else {
        inode.durable.write(op.offset, op.bytes->data(), op.bytes->size());
      }
    }
    // With lengthsKept, the length stays what a reader saw, even where the data writes were lost:
    // it is cut back, or grown with zeros.
    if (lengthsKept) inode.durable.resize(inode.visible.size());
    inode.pending.clear();
    inode.visible = inode.durable;
    inode.visibleMarker = inode.durableMarker;
    inode.overwrites = 0;
    ++it;
  }
  return out;
}

}  // namespace

std::vector<Disk> powerCuts(const Disk& d, const Cuts& cuts) {
  const std::vector<uint64_t> seqs = pendingChanges(d);
  const size_t n = seqs.size();
  std::vector<std::pair<std::vector<bool>, bool>> choices;
  // Up to cuts.every pending changes, every subset is tried, each both with and without lengths
  // kept; for n = 2 that is 8 choices. The choices that follow are always added: none kept, all
  // kept, none with lengths, each change dropped alone, then random samples.
  if (n <= static_cast<size_t>(cuts.every)) {
    for (uint64_t subset = 0; subset < (uint64_t{1} << n); ++subset) {
      std::vector<bool> keep(n);
      for (size_t i = 0; i < n; ++i) keep[i] = ((subset >> i) & 1) != 0;
      choices.push_back({keep, false});
      if (n > 0) choices.push_back({keep, true});
    }
  }
  choices.push_back({std::vector<bool>(n, false), false});
  choices.push_back({std::vector<bool>(n, true), false});
  if (n > 0) choices.push_back({std::vector<bool>(n, false), true});
  // Mixing n into the seed gives disks with different numbers of changes different draws from the
  // same seed.
  std::mt19937_64 random(cuts.seed ^ (n * 0x9e3779b97f4a7c15u));
  // Each change alone dropped; past maxEach, a sample of them.
  std::vector<size_t> each(n);
  for (size_t i = 0; i < n; ++i) each[i] = i;
  if (n > static_cast<size_t>(cuts.maxEach)) {
    std::shuffle(each.begin(), each.end(), random);
    each.resize(static_cast<size_t>(cuts.maxEach));
  }
  for (const size_t i : each) {
    std::vector<bool> keep(n, true);
    keep[i] = false;
    choices.push_back({keep, false});
  }
  for (int s = 0; s < cuts.samples && n > 1; ++s) {
    std::vector<bool> keep(n);
    for (size_t i = 0; i < n; ++i) keep[i] = (random() & 1) != 0;
    choices.push_back({keep, (random() & 1) != 0});
  }
  std::vector<Disk> out;
  std::set<uint64_t> seen;
  for (const auto& [keep, lengthsKept] : choices) {
    Disk settled = settle(d, seqs, keep, lengthsKept);
    // States that look the same to a reader, by fingerprint, are returned only once.
    if (seen.insert(fingerprint(settled)).second) out.push_back(std::move(settled));
  }
  return out;
}

Disk powerCut(const Disk& d, uint64_t choice) {
  const std::vector<uint64_t> seqs = pendingChanges(d);
  const size_t n = seqs.size();
  std::vector<bool> keep(n);
  std::mt19937_64 random(choice);
  // choice % 4 picks the mode and (choice / 4) % 2 whether lengths are kept: choice 6 keeps all
  // but one random change, with lengths kept.
  switch (choice % 4) {
    case 0:
      break;  // none kept
    case 1:
      keep.assign(n, true);
      break;
    case 2:
      keep.assign(n, true);
      if (n > 0) keep[static_cast<size_t>(random() % n)] = false;
      break;
    default:
      for (size_t i = 0; i < n; ++i) keep[i] = (random() & 1) != 0;
  }
  return settle(d, seqs, keep, (choice / 4) % 2 != 0);
}

// Only what a reader sees goes into the sum: folder paths, visible names and ids, the visible
// marker, and each file's length and bytes block by block. Durable and pending state are left out.
uint64_t fingerprint(const Disk& d) {
  // The library's string hash, which is fast even where the tests are built without optimizing.
  uint64_t sum = 0;
  const auto put = [&sum](std::string_view bytes) {
    sum = (sum ^ std::hash<std::string_view>()(bytes)) * 0x100000001b3u;
  };
  const auto putNumber = [&put](uint64_t v) {
    put(std::string_view(reinterpret_cast<const char*>(&v), sizeof v));
  };
  for (const auto& [path, folder] : d.folders) {
    put(path);
    for (const auto& [name, id] : folder.visible) {
      put(name);
      putNumber(id);
      const auto it = d.inodes.find(id);
      // A name with no inode still adds its name and id.
      if (it == d.inodes.end()) continue;
      if (it->second.visibleMarker) put(*it->second.visibleMarker);
      const Bytes& bytes = it->second.visible;
      putNumber(bytes.size());
      char block[Bytes::kBlock];
      for (uint64_t at = 0; at < bytes.size(); at += Bytes::kBlock) {
        const auto k = static_cast<size_t>(std::min<uint64_t>(Bytes::kBlock, bytes.size() - at));
        bytes.read(at, block, k);
        put(std::string_view(block, k));
      }
    }
  }
  return sum;
}

}  // namespace simdisk
