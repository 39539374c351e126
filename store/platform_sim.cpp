// The platform layer over the simulated disk (store/sim_disk.h), compiled in place of the POSIX or
// Windows half into store_sim, the library that the crash tests and the fuzzers link. The store's
// code is the same; only these primitives differ, so release builds carry no indirection and the
// tests reach every step of a save without touching a real disk.
//
// It behaves as POSIX does where the store relies on it: a file's identity, hard links, exclusive
// creation, atomic rename within a folder, locks that belong to an open file, permission bits.
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "store/platform.h"
#include "store/sim_disk.h"

namespace platform {

// Gives this file's functions the raw handle inside a File and lets them install a new one; every
// open file here is reached through it.
class Access {
 public:
  static intptr_t handle(const File& f) { return f.handle_; }
  // Assigning an empty File first runs the move assignment, which closes any slot f still held, so
  // adopting a new handle never leaves an earlier slot marked open.
  static void adopt(File& f, intptr_t h) {
    f = File();
    f.handle_ = h;
  }
};

namespace {

using simdisk::Folder;
using simdisk::Inode;
using simdisk::OpenFile;

simdisk::Disk& disk() { return simdisk::disk(); }

// A handle is the slot of an open file, in the generation of the disk it was opened on.
constexpr uint64_t kSlots = uint64_t{1} << 20;

// A handle is generation * kSlots + slot. For generation 3 and slot 5 that is 3 * 1048576 + 5 =
// 3145733, which divides back to 3 and leaves 5. A negative handle, one from another generation,
// one past the table, or one naming a closed slot all give null.
OpenFile* slotOf(intptr_t h) {
  std::vector<OpenFile>& open = simdisk::openFiles();
  if (h < 0 || static_cast<uint64_t>(h) / kSlots != simdisk::generation()) return nullptr;
  const auto slot = static_cast<size_t>(static_cast<uint64_t>(h) % kSlots);
  return slot < open.size() && open[slot].open ? &open[slot] : nullptr;
}

OpenFile* openOf(const File& f) { return slotOf(Access::handle(f)); }

// Null both for a dead handle and for an inode no longer in the disk's table, so callers check one
// pointer.
Inode* inodeOf(const File& f) {
  const OpenFile* o = openOf(f);
  if (o == nullptr) return nullptr;
  const auto it = disk().inodes.find(o->inode);
  return it == disk().inodes.end() ? nullptr : &it->second;
}

// Scans every slot, so a file whose last name is gone still counts as present while any slot holds
// it open.
bool isOpen(uint64_t inode) {
  for (const OpenFile& o : simdisk::openFiles()) {
    if (o.open && o.inode == inode) return true;
  }
  return false;
}

// Reuses the lowest closed slot before growing the table. The new slot starts at position zero,
// open, with no lock (lock 0 is what acquire reads as unlocked).
void adoptNew(File& file, uint64_t inode, bool writable) {
  std::vector<OpenFile>& open = simdisk::openFiles();
  size_t h = 0;
  while (h < open.size() && open[h].open) ++h;
  if (h == open.size()) open.emplace_back();
  open[h] = OpenFile{inode, 0, true, writable, 0};
  Access::adopt(file, static_cast<intptr_t>(simdisk::generation() * kSlots + h));
}

// Overwriting the slot with a default OpenFile also drops its lock, so a lock lasts exactly as
// long as the open file; a stale handle is ignored.
void closeHandle(intptr_t h) {
  if (OpenFile* o = slotOf(h)) *o = OpenFile();
}

// With blocks of B bytes, 0 stays 0, 1 becomes B, B stays B and B + 1 becomes 2B.
uint64_t roundUp(uint64_t n) {
  constexpr uint64_t kBlock = simdisk::Bytes::kBlock;
  return (n + kBlock - 1) / kBlock * kBlock;
}

// Room taken by the files that have a name or are open.
uint64_t used() {
  // Each file counts the larger of its size and its reservation, in whole blocks, plus the
  // copy-on-write blocks taken since its last sync (sync sets overwrites back to zero).
  uint64_t total = 0;
  for (const auto& [id, inode] : disk().inodes) {
    if (inode.links > 0 || isOpen(id)) {
      total += roundUp(std::max(inode.visible.size(), inode.reserved)) + inode.overwrites;
    }
  }
  return total;
}

bool roomFor(uint64_t more) {
  // A room of UINT64_MAX means the disk has no limit. A failure sets ENOSPC, which lastSystemError
  // reports as kOther.
  if (more == 0 || disk().room == UINT64_MAX) return true;
  if (used() + more <= disk().room) return true;
  errno = ENOSPC;
  return false;
}

// Writes n bytes at offset as the system does: into what a reader sees now, and as pending
// changes a block each, which a power cut keeps or drops one by one.
bool put(Inode& inode, uint64_t offset, const char* p, size_t n) {
  const uint64_t size = inode.visible.size();
  const uint64_t end = offset + n;
  const uint64_t have = roundUp(std::max(size, inode.reserved));
  // Only blocks past what the file already covers are new. With blocks of B bytes, an empty file
  // written with 10 bytes at offset B - 5 ends at B + 5, so it needs 2B.
  const uint64_t more = roundUp(end) > have ? roundUp(end) - have : 0;
  uint64_t copied = 0;
  // On a copy-on-write disk, overwriting existing bytes takes fresh blocks for the overlapped
  // range until the next sync.
  if (disk().copyOnWrite && offset < size) copied = roundUp(std::min(end, size) - offset);
  // Room is checked before anything changes, so a write refused for space leaves the inode as it
  // was.
  if (!roomFor(more + copied)) return false;
  inode.overwrites += copied;
  inode.visible.write(offset, p, n);
  constexpr uint64_t kBlock = simdisk::Bytes::kBlock;
  // Splits the write into pieces that never cross a block boundary. Offset B - 5 with 10 bytes
  // gives 5 bytes, then 5 at offset B. Each piece has its own sequence number, so a power cut can
  // keep one and drop the other.
  while (n > 0) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, kBlock - offset % kBlock));
    inode.pending.push_back(
        {disk().nextSeq++, false, offset, std::make_shared<const std::string>(p, k)});
    p += k;
    n -= k;
    offset += k;
  }
  return true;
}

// Binds names in a folder to an inode, or unbinds them (inode 0), in one step.
void bind(Folder& folder, std::vector<std::pair<std::string, uint64_t>> names) {
  for (const auto& [name, id] : names) {
    const auto old = folder.visible.find(name);
    if (old != folder.visible.end()) {
      const auto it = disk().inodes.find(old->second);
      if (it != disk().inodes.end()) --it->second.links;
    }
    if (id == 0) {
      folder.visible.erase(name);
    } else {
      folder.visible[name] = id;
      ++disk().inodes[id].links;
    }
  }
  folder.pending.push_back({disk().nextSeq++, std::move(names)});
}

// Both follow splitPath below: "a.db" gives folder "/" and name "a.db"; "/x/a.db" gives "/x" and
// "a.db".
std::string folderOf(const std::string& path) {
  std::string folder, name;
  splitPath(path, folder, name);
  return folder;
}

std::string nameOf(const std::string& path) {
  std::string folder, name;
  splitPath(path, folder, name);
  return name;
}

// bit is one permission bit of the "other" class, such as 2 for write, shifted into the owner or
// group class. The first class that matches decides. With mode 0640 and bit 2, the owner passes
// (0640 & 0200) and a group member fails (0640 & 020 is 0). User 0 passes everything.
bool permits(uint32_t owner, uint32_t group, uint32_t mode, uint32_t bit) {
  const uint32_t user = simdisk::user();
  if (user == 0) return true;
  if (user == owner) return (mode & (bit << 6)) != 0;
  if (group == simdisk::group()) return (mode & (bit << 3)) != 0;
  return (mode & bit) != 0;
}

// Creating a name needs a folder that takes new files and write permission on that folder.
bool mayCreateIn(const Folder& folder) {
  return folder.takesNewFiles && permits(folder.user, folder.group, folder.mode, 2);
}

// A path that names a folder is kNotRegular. A missing parent folder or a missing name is
// kMissing.
Fault lookUp(const std::string& path, Inode*& inode) {
  if (disk().folder(path) != nullptr) return Fault::kNotRegular;
  if (disk().folder(folderOf(path)) == nullptr) return Fault::kMissing;
  inode = disk().find(path);
  return inode == nullptr ? Fault::kMissing : Fault::kNone;
}

// Write permission is checked only when opening for writing. The slot is adopted into a local File
// first, so if info fails its destructor closes the slot and the caller's file is untouched.
Fault openRegular(const std::string& path, bool writable, File& file, FileInfo& info) {
  Inode* inode = nullptr;
  if (const Fault fault = lookUp(path, inode); fault != Fault::kNone) return fault;
  if (writable && !permits(inode->user, inode->group, inode->mode, 2)) return Fault::kDenied;
  File f;
  adoptNew(f, inode->id, writable);
  if (!f.info(info)) return Fault::kOther;
  file = std::move(f);
  return Fault::kNone;
}

}  // namespace

// The source is left closed, so only one File ever closes a given slot.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) closeHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (isOpen()) closeHandle(handle_);
}

// Reads from the slot's own position. With size 10, position 8 and n 5 it returns 2 bytes; at or
// past the end it returns 0.
int64_t File::read(char* buf, size_t n) {
  OpenFile* o = openOf(*this);
  const Inode* inode = inodeOf(*this);
  if (o == nullptr || inode == nullptr) return -1;
  const uint64_t size = inode->visible.size();
  const uint64_t k = o->position >= size ? 0 : std::min<uint64_t>(n, size - o->position);
  if (k > 0) inode->visible.read(o->position, buf, static_cast<size_t>(k));
  o->position += k;
  return static_cast<int64_t>(k);
}

// All or nothing, and the position does not move. The check compares n with size - offset, so a
// large offset plus n cannot wrap around.
bool File::readAt(uint64_t offset, char* buf, size_t n) {
  const Inode* inode = inodeOf(*this);
  if (inode == nullptr || offset > inode->visible.size() || n > inode->visible.size() - offset) {
    return false;
  }
  if (n > 0) inode->visible.read(offset, buf, n);
  return true;
}

// The position advances only after the whole write succeeds.
bool File::write(const char* buf, size_t n) {
  OpenFile* o = openOf(*this);
  if (o == nullptr || !writeAt(o->position, buf, n)) return false;
  o->position += n;
  return true;
}

// A zero-length write returns before simdisk::step, so it is never counted as a step. A write that
// the step stops changes nothing.
bool File::writeAt(uint64_t offset, const char* buf, size_t n) {
  if (n == 0) return true;
  if (simdisk::step("write")) return false;
  const OpenFile* o = openOf(*this);
  Inode* inode = inodeOf(*this);
  if (o == nullptr || inode == nullptr || !o->writable) {
    errno = EBADF;
    return false;
  }
  return put(*inode, offset, buf, n);
}

// Reads straight from the source's inode and writes at this file's position. A source shorter than
// asked gives fewer bytes: with size 100, offset 90 and n 50 it copies 10. A failed write returns
// 0.
uint64_t File::copyFrom(File& source, uint64_t offset, uint64_t n) {
  const Inode* from = inodeOf(source);
  if (from == nullptr || offset >= from->visible.size()) return 0;
  const uint64_t k = std::min(n, from->visible.size() - offset);
  std::string bytes(static_cast<size_t>(k), '\0');
  from->visible.read(offset, bytes.data(), bytes.size());
  return write(bytes.data(), bytes.size()) ? k : 0;
}

// Makes the contents and the marker durable and forgets pending blocks and copy-on-write charges.
// Names stay pending until syncFolder.
bool File::sync() {
  if (simdisk::step("sync")) return false;
  Inode* inode = inodeOf(*this);
  if (inode == nullptr) return false;
  inode->durable = inode->visible;
  inode->durableMarker = inode->visibleMarker;
  inode->pending.clear();
  inode->overwrites = 0;
  return true;
}

// Shrinking always fits. Growing needs room only for the blocks beyond what the size or the
// reservation already holds. The cut is recorded as a pending entry so that a power cut can drop
// it.
bool File::truncate(uint64_t size) {
  if (simdisk::step("truncate")) return false;
  const OpenFile* o = openOf(*this);
  Inode* inode = inodeOf(*this);
  if (o == nullptr || inode == nullptr || !o->writable) return false;
  const uint64_t old = inode->visible.size();
  if (size > old && !roomFor(roundUp(size) - roundUp(std::max(old, inode->reserved)))) {
    return false;
  }
  inode->visible.resize(size);
  inode->pending.push_back({disk().nextSeq++, true, size, nullptr});
  return true;
}

// A reservation only ever grows, and used() charges it like written bytes.
bool File::reserve(uint64_t n) {
  if (simdisk::step("reserve")) return false;
  Inode* inode = inodeOf(*this);
  if (inode == nullptr) return false;
  const uint64_t have = roundUp(std::max(inode->visible.size(), inode->reserved));
  if (roundUp(n) > have && !roomFor(roundUp(n) - have)) return false;
  inode->reserved = std::max(inode->reserved, n);
  return true;
}

// The handle is cleared and the slot closed even when the step reports failure, so a failed close
// still gives up the slot and its lock.
bool File::close() {
  const intptr_t h = handle_;
  handle_ = kClosed;
  const bool failed = simdisk::step("close");
  closeHandle(h);
  return !failed;
}

// The first part of the id is always 1 on this disk; the second is the inode's id.
bool File::info(FileInfo& out) const {
  const Inode* inode = inodeOf(*this);
  if (inode == nullptr) return false;
  out.id = {1, inode->id};
  out.size = inode->visible.size();
  out.links = inode->links;
  out.birth = inode->birth;
  return true;
}

// A plain heap array: mapped_ stays false, and release frees it with delete[].
bool Pages::allocate(size_t n) {
  release();
  if (n == 0) return true;
  data_ = new (std::nothrow) char[n];
  size_ = data_ != nullptr ? n : 0;
  return data_ != nullptr;
}

// The use is ignored; the file is always copied into memory.
bool Pages::load(File& file, size_t n, Use /*use*/) {
  if (!allocate(n)) return false;
  if (n > 0 && !file.readAt(0, data_, n)) {
    release();
    return false;
  }
  return true;
}

void Pages::discard(size_t /*begin*/, size_t /*end*/) {}

void Pages::release() {
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

Fault openForRead(const char* path, File& file, FileInfo& info) {
  return openRegular(path, false, file, info);
}

Fault openForUpdate(const std::string& path, File& file, FileInfo& info) {
  return openRegular(path, true, file, info);
}

// An existing file is opened for writing as it is, not cut. A new one is owned by the current user
// with mode 0644, and is named in a single bind.
bool openForOutput(const char* path, File& file) {
  if (simdisk::step("create")) return false;
  Inode* inode = nullptr;
  const Fault fault = lookUp(path, inode);
  if (fault == Fault::kNone) {
    if (!permits(inode->user, inode->group, inode->mode, 2)) return false;
    adoptNew(file, inode->id, true);
    return true;
  }
  Folder* folder = disk().folder(folderOf(path));
  if (fault != Fault::kMissing || folder == nullptr || !mayCreateIn(*folder)) return false;
  Inode made;
  std::tie(made.id, made.birth) = disk().newFile();
  made.user = simdisk::user();
  made.group = simdisk::group();
  made.mode = 0644;
  const uint64_t id = made.id;
  disk().inodes[id] = std::move(made);
  bind(*folder, {{nameOf(path), id}});
  adoptNew(file, id, true);
  return true;
}

// Fails with kExists when the name is bound or a folder sits at the path. privateFile gives mode
// 0600 in place of 0644.
Fault createExclusive(const std::string& path, File& file, bool privateFile) {
  if (simdisk::step("create")) return Fault::kOther;
  Folder* folder = disk().folder(folderOf(path));
  if (folder == nullptr) return Fault::kMissing;
  if (folder->visible.count(nameOf(path)) > 0 || disk().folder(path) != nullptr) {
    return Fault::kExists;
  }
  if (!mayCreateIn(*folder)) return Fault::kDenied;
  Inode made;
  std::tie(made.id, made.birth) = disk().newFile();
  made.user = simdisk::user();
  made.group = simdisk::group();
  made.mode = privateFile ? 0600 : 0644;
  const uint64_t id = made.id;
  disk().inodes[id] = std::move(made);
  bind(*folder, {{nameOf(path), id}});
  adoptNew(file, id, true);
  return Fault::kNone;
}

// The owner changes only when it differs, and only for user 0 or when the original already belongs
// to the caller's user and group. The owner and the mode are separate steps, so either one can be
// stopped alone.
bool makeLike(File& copy, File& original) {
  Inode* to = inodeOf(copy);
  const Inode* from = inodeOf(original);
  if (to == nullptr || from == nullptr) return false;
  if (to->user != from->user || to->group != from->group) {
    if (simdisk::step("owner")) return false;
    const bool mayGive =
        simdisk::user() == 0 || (from->user == simdisk::user() && from->group == simdisk::group());
    if (!mayGive) return false;
    to->user = from->user;
    to->group = from->group;
  }
  if (simdisk::step("mode")) return false;
  to->mode = from->mode;
  return true;
}

// The journal keeps owner read and write only and copies just the original's group and other read
// bits: 0664 gives 0644, and 0640 gives 0640.
void shareLike(File& journal, File& original) {
  Inode* to = inodeOf(journal);
  const Inode* from = inodeOf(original);
  if (to == nullptr || from == nullptr) return;
  if (simdisk::user() == 0 || from->group == simdisk::group()) to->group = from->group;
  to->mode = 0600 | (from->mode & 0044);
}

uint32_t permissionsOf(const File& file) {
  const Inode* inode = inodeOf(file);
  return inode == nullptr ? 0 : inode->mode;
}

void restorePermissions(File& file, uint32_t permissions) {
  if (Inode* inode = inodeOf(file)) inode->mode = permissions;
}

// A folder is checked first and reports one link. A path that names nothing gives a default Owner.
Owner ownerOf(const std::string& path) {
  Owner owner;
  if (const Folder* folder = disk().folder(path)) {
    owner = {true, false, folder->user, folder->group, folder->mode, 1, folder->listed};
  } else if (const Inode* inode = disk().find(path)) {
    owner = {true, true, inode->user, inode->group, inode->mode, inode->links, inode->listed};
  }
  return owner;
}

Owner ownerOf(const File& file) {
  const Inode* inode = inodeOf(file);
  if (inode == nullptr) return {};
  return {true, true, inode->user, inode->group, inode->mode, inode->links, inode->listed};
}

uint32_t effectiveUser() { return simdisk::user(); }

Marker readMarker(const File& file, std::string& value) {
  const Inode* inode = inodeOf(file);
  if (inode == nullptr) return Marker::kFailed;
  if (!inode->visibleMarker) return Marker::kNone;
  value = *inode->visibleMarker;
  return Marker::kHeld;
}

namespace {

// As the system allows it: to a process that may write the file.
bool setMarker(File& file, const std::string* value) {
  if (simdisk::step("marker")) return false;
  const OpenFile* o = openOf(file);
  Inode* inode = inodeOf(file);
  if (o == nullptr || inode == nullptr || !permits(inode->user, inode->group, inode->mode, 2)) {
    errno = EACCES;
    return false;
  }
  if (value == nullptr && !inode->visibleMarker) return true;
  if (value != nullptr) {
    inode->visibleMarker = *value;
  } else {
    inode->visibleMarker.reset();
  }
  inode->pending.push_back({disk().nextSeq++, false, 0,
                            value ? std::make_shared<const std::string>(*value) : nullptr, true});
  return true;
}

}  // namespace

Marker writeMarker(File& file, std::string_view value) {
  const std::string v(value);
  return setMarker(file, &v) ? Marker::kHeld : Marker::kFailed;
}

bool removeMarker(File& file) { return setMarker(file, nullptr); }

// Each call advances the disk's counter, so the sequence repeats whenever that counter starts from
// the same value.
uint64_t randomNumber() { return (disk().nextRandom++) * 0x9e3779b97f4a7c15u; }

bool idOf(const std::string& path, FileId& id) {
  if (const Folder* folder = disk().folder(path)) {
    id = {1, folder->id};
    return true;
  }
  const Inode* inode = disk().find(path);
  if (inode == nullptr) return false;
  id = {1, inode->id};
  return true;
}

// Only within one folder. Replacing a name with itself succeeds with no change. Otherwise the new
// name and the removal of the old one share one pending entry, and any file the target name held
// loses a link.
Fault replace(const std::string& from, const std::string& to) {
  if (simdisk::step("replace")) return Fault::kOther;
  Folder* folder = disk().folder(folderOf(from));
  if (folder == nullptr || folderOf(to) != folderOf(from)) return Fault::kDenied;
  const auto it = folder->visible.find(nameOf(from));
  if (it == folder->visible.end()) return Fault::kMissing;
  if (!permits(folder->user, folder->group, folder->mode, 2)) return Fault::kDenied;
  const uint64_t id = it->second;
  if (nameOf(from) != nameOf(to)) bind(*folder, {{nameOf(to), id}, {nameOf(from), 0}});
  return Fault::kNone;
}

// Like replace, but it refuses to overwrite an existing name and reports kExists.
Fault placeNew(const std::string& from, const std::string& to) {
  if (simdisk::step("replace")) return Fault::kOther;
  Folder* folder = disk().folder(folderOf(from));
  if (folder == nullptr || folderOf(to) != folderOf(from)) return Fault::kDenied;
  const auto it = folder->visible.find(nameOf(from));
  if (it == folder->visible.end()) return Fault::kMissing;
  if (folder->visible.count(nameOf(to)) != 0) return Fault::kExists;
  if (!permits(folder->user, folder->group, folder->mode, 2)) return Fault::kDenied;
  const uint64_t id = it->second;
  bind(*folder, {{nameOf(to), id}, {nameOf(from), 0}});
  return Fault::kNone;
}

// A name that is already absent counts as removed.
bool removeFile(const std::string& path) {
  if (simdisk::step("remove")) return false;
  Folder* folder = disk().folder(folderOf(path));
  if (folder == nullptr || folder->visible.count(nameOf(path)) == 0) return true;
  if (!permits(folder->user, folder->group, folder->mode, 2)) return false;
  bind(*folder, {{nameOf(path), 0}});
  return true;
}

bool removedFileLosesNameAtOnce() { return true; }

// Makes the folder's names durable; file contents need File::sync.
bool syncFolder(const std::string& path) {
  if (simdisk::step("folder sync")) return false;
  Folder* folder = disk().folder(path);
  if (folder == nullptr) return false;
  folder->durable = folder->visible;
  folder->pending.clear();
  return true;
}

// No links are resolved; the path is returned as given.
bool finalPath(const char* path, std::string& out) {
  out = path;
  return true;
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = "/";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (folder == "/") return "/" + name;
  return folder + "/" + name;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  return simdisk::entries(folder);
}

size_t maxNameLength(const std::string& /*folder*/) { return 255; }

uint64_t processId() { return 4242; }

// Paths on the simulated disk are absolute.
std::string absolutePath(const char* path) { return path; }

// The disk stamps no times.
uint64_t fileClock() { return 0; }

// Move assignment leaves file closed, and pin takes over its slot.
void pinIdentity(File& file, File& pin) { pin = std::move(file); }

FileLock::~FileLock() { release(); }

void FileLock::release() {
  // Closing the slot clears its lock flag through closeHandle.
  file_ = File();  // closing the file lets go of its lock
  held_ = false;
}

// Nothing else runs while this process waits: a lock held elsewhere is never let go, and the wait
// ends at once as if it had run out.
Fault FileLock::acquire(File& file, const FileInfo& /*info*/, bool exclusive, uint32_t /*waitMs*/) {
  release();
  OpenFile* mine = openOf(file);
  if (mine == nullptr) return Fault::kOther;
  // Locks belong to slots, so another File in this same process on the same inode conflicts too.
  // An exclusive request conflicts with any lock; a shared one conflicts only with an exclusive
  // lock (2).
  for (const OpenFile& other : simdisk::openFiles()) {
    if (&other != mine && other.open && other.inode == mine->inode && other.lock != 0 &&
        (exclusive || other.lock == 2)) {
      return Fault::kBusy;
    }
  }
  // The lock stays in the slot, which file_ now owns, so release or destruction ends it.
  mine->lock = exclusive ? 2 : 1;
  file_ = std::move(file);
  held_ = true;
  exclusive_ = exclusive;
  return Fault::kNone;
}

void prepareHeapFor(const char* /*path*/) {}

void startTool(int /*vanished*/) {}

void binaryStandardStreams() {}

bool nativeCommandLine(std::string& /*line*/, std::string& /*full*/) { return false; }

bool nativeArguments(std::vector<std::string>& /*args*/) { return false; }

// The simulated disk treats narrow strings as UTF-8, so both directions copy bytes unchanged.
bool narrowFromUtf8(std::string_view utf8, std::string& out) {
  out.assign(utf8);
  return true;
}

bool utf8FromNarrow(std::string_view narrow, std::string& out) {
  out.assign(narrow);
  return true;
}

bool narrowIsUtf8() { return true; }

// errno 0 gives an empty SystemError. Codes not listed, such as the ENOSPC set by roomFor, become
// kOther, each with the standard message for its code.
SystemError lastSystemError() {
  const int err = errno;
  if (err == 0) return {};
  Fault fault = Fault::kOther;
  if (err == ENOENT || err == ENOTDIR) fault = Fault::kMissing;
  if (err == EEXIST) fault = Fault::kExists;
  if (err == EACCES || err == EPERM || err == EROFS) fault = Fault::kDenied;
  return {fault, std::generic_category().message(err)};
}

void clearSystemError() { errno = 0; }

}  // namespace platform

namespace platform {

// No terminal on the simulated disk.
bool standardErrorIsTerminal() { return false; }

// One: a scan over the simulated disk runs on its caller's thread unless a test asks for more.
uint32_t processorCount() { return 1; }

}  // namespace platform
