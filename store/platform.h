// The few things that differ between POSIX and Windows, as primitives: open, create, read, write,
// sync, replace and remove files, name a file's identity, list a folder, lock a database, and hand
// over the command line. The order in which a run uses them, and what it promises, is written
// once: the lock and recovery in store/db_file.cpp, the save in store/save.cpp. Every call reports
// failure by its result; nothing here throws or prints.
//
// With TABSTORE_FAULT_INJECTION defined (test builds of the store only) every step that changes
// the file system counts itself and can be made to fail, or to end the process; see faultinject.
#ifndef TABSTORE_STORE_PLATFORM_H_
#define TABSTORE_STORE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The block in which large spans of a file are read, written and compared, so that nothing holds
// more than one block, and in which rows appended as records are kept. Over the simulated disk
// (tests and fuzzers, built with AddressSanitizer) it is smaller, so that a save of a small
// database does not map and unmap a megabyte at every run, and a test file crosses one cheaply.
#ifdef TABSTORE_SIM_DISK
inline constexpr size_t kFileBlock = size_t{64} << 10;
#else
inline constexpr size_t kFileBlock = size_t{1} << 20;
#endif

// Two paths name the same file exactly when their ids are equal: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

struct FileInfo {
  FileId id;
  uint64_t size = 0;
  uint64_t links = 0;  // names (hard links) the file has
  // When the file was made, in nanoseconds, where the system tells (0 where it does not): a file
  // that takes over the index of a removed one is born later.
  uint64_t birth = 0;
  // When its bytes (modified) and anything about it (changed) last changed, in nanoseconds since
  // 1970 as the file system stamps them (POSIX mtime and ctime; Windows' last write and change
  // times), 0 where unknown. See fileClock() for what they can tell.
  uint64_t modified = 0;
  uint64_t changed = 0;
  bool regular = true;    // false for a FIFO, a pipe, a device
  uint64_t block = 4096;  // the file system's block, in which it takes room for the file
};

// Who owns a file or folder, as POSIX tells it. Windows tells none of it (known stays false) and
// leaves to the folder's access list who may write beside a database.
struct Owner {
  bool known = false;
  bool regular = false;  // a regular file; a symbolic link is not followed
  uint32_t user = 0;
  uint32_t group = 0;
  uint32_t mode = 0;  // the permission bits, with the set-ID and sticky bits
  uint64_t links = 0;
  // An access list that names users or groups beyond the permission bits (POSIX ACL entries):
  // someone outside the owner, the group and the rest may then write.
  bool listed = false;
  // When its bytes, and anything about it (its names, owner, permissions), last changed, in
  // nanoseconds, 0 where unknown: a file whose name or owner changed after its last write was
  // changed later than it was modified.
  uint64_t modified = 0;
  uint64_t changed = 0;
};

// Why an open, a create or a replace did not happen.
enum class Fault {
  kNone,
  kMissing,     // no file of that name (or a folder on the way is missing)
  kExists,      // a create found the name taken
  kDenied,      // permissions, a read-only file or file system, a sticky folder
  kNotRegular,  // a folder, a FIFO, a device
  kBusy,        // a lock that another run held for longer than the wait allowed
  kOther,       // anything else: the disk, the system
};

// An open file. Move-only; closes on destruction without reporting, so writers call close().
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  [[nodiscard]] bool isOpen() const { return handle_ != kClosed; }
  // Reads up to n bytes; returns the count (0 at the end of the file) or -1 on error.
  [[nodiscard]] int64_t read(char* buf, size_t n);
  // Reads exactly n bytes at offset; false on an error or when the file ends first.
  [[nodiscard]] bool readAt(uint64_t offset, char* buf, size_t n);
  // Writes all n bytes at the current position, looping over short writes and interruptions.
  [[nodiscard]] bool write(const char* buf, size_t n);
  // Writes all n bytes at offset; the current position does not matter.
  [[nodiscard]] bool writeAt(uint64_t offset, const char* buf, size_t n);
  // Writes up to n bytes of source, from its offset on, at the current position, the system
  // copying them itself (sharing the blocks where the file system can). Returns how many it
  // copied; the caller writes the rest itself (all of it where the system cannot copy).
  [[nodiscard]] uint64_t copyFrom(File& source, uint64_t offset, uint64_t n);
  // Forces written data to the device.
  [[nodiscard]] bool sync();
  // Cuts a regular file to size bytes (or extends it with zeros). Pipes and devices have no size
  // to cut; for them this does nothing and succeeds.
  [[nodiscard]] bool truncate(uint64_t size);
  // Makes a file just made, and still empty, take n bytes of the file system's room (its length
  // may become n), so that removing it gives them back; false when there is not that much.
  [[nodiscard]] bool reserve(uint64_t n);
  // reserve()'s way where the file system cannot set room aside: n bytes written from the start,
  // not zeros, which a compressing or sparse file system would store in no room at all.
  [[nodiscard]] bool fill(uint64_t n);
  [[nodiscard]] bool close();
  [[nodiscard]] bool info(FileInfo& out) const;

 private:
  static constexpr intptr_t kClosed = -1;  // also Windows' INVALID_HANDLE_VALUE
  friend class Access;
  intptr_t handle_ = kClosed;  // a descriptor on POSIX, a HANDLE on Windows
};

// A thread of its own, with a small stack: the work given to one (a part of a scan) needs little,
// and a process under a limit of its address space must not spend it on stacks. Joined when it is
// destroyed.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }
  // Starts run(arg) on the thread; false when the system cannot start one.
  [[nodiscard]] bool start(void (*run)(void*), void* arg);
  // Waits for run to return, when it was started.
  void join();

 private:
  // What the thread runs, reached through this object, which does not move while it runs.
  void (*run_)(void*) = nullptr;
  void* arg_ = nullptr;
  uint64_t handle_ = 0;
  bool started_ = false;
};

// Memory for a file's image, taken from the system in one piece: pages are only backed once they
// are written, and pages whose bytes are no longer needed can be given back. Move-only.
class Pages {
 public:
  Pages() = default;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  Pages(Pages&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, false)) {}
  Pages& operator=(Pages&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
  }
  ~Pages() { release(); }

  // False when the system has no room for n bytes.
  [[nodiscard]] bool allocate(size_t n);
  // How a loaded file's bytes are used: kept for the whole run (the rows are read from them), or
  // mostly passed over once, so that discard() can give them back behind the reader; or kept by
  // a program that lets go of the file's lock while it holds them, so they must be a copy that no
  // later change of the file reaches (never mapped).
  enum class Use { kKept, kPassed, kCopied };
  // The first n bytes of file, read into allocated pages or mapped (no copy, no zeroing: the
  // file's cached pages themselves, private to this process and read-only), whichever costs less
  // for that use on this system. False when neither works. The file's bytes must stay: a file cut
  // short by another process while it is mapped raises SIGBUS (see startTool).
  [[nodiscard]] bool load(File& file, size_t n, Use use);
  // Whether the pages are the file's own, which writing into the file in place would change.
  [[nodiscard]] bool mapsFile() const { return mapped_; }
  [[nodiscard]] char* data() const { return data_; }
  // Gives back the whole pages within [data() + begin, data() + end); reading them afterwards is
  // undefined. A hint: nothing fails.
  void discard(size_t begin, size_t end);
  void release();

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

// Opens an existing regular file for reading without waiting: a FIFO or a device at the path
// gives kNotRegular at once instead of blocking until some writer appears.
[[nodiscard]] Fault openForRead(const char* path, File& file, FileInfo& info);

// Opens an existing regular file for reading and writing, checked as the system checks any open
// for writing (effective user and groups, the read-only attribute and access list on Windows).
[[nodiscard]] Fault openForUpdate(const std::string& path, File& file, FileInfo& info);

// Opens the file for writing from its start, creating it when it does not exist, without cutting
// it: the writer truncates to what it wrote once it is done. (Truncating to zero first makes some
// file systems, ext4 among them, start writing the file back on close.) A FIFO that no reader has
// open fails at once instead of waiting for one.
[[nodiscard]] bool openForOutput(const char* path, File& file);

// Creates a file that must not exist yet. A private file is readable by its owner only until
// makeLike() gives it its final permissions; otherwise it gets what any new file gets.
[[nodiscard]] Fault createExclusive(const std::string& path, File& file, bool privateFile);

// Gives copy the owner, group and permissions of original and checks that it carries the same
// extended attributes (access lists among them); on Windows the attributes, access list and owner,
// and no named streams. False when copy cannot be made so, in which case putting copy in
// original's place would change what its users see.
[[nodiscard]] bool makeLike(File& copy, File& original);

// Gives a journal of original the group and read permissions of original as far as the system
// lets it, so that whoever may read the database may read its journal. Never fails.
void shareLike(File& journal, File& original);

// The file's permission bits (0 on Windows), and the means to put them back after writing into the
// file cleared a set-user-ID or set-group-ID bit, as the system does to a writer without the
// privilege to keep them. Restoring is a hint: it fails for anyone but the file's owner.
[[nodiscard]] uint32_t permissionsOf(const File& file);
void restorePermissions(File& file, uint32_t permissions);

// The owner of what path names (a symbolic link itself, not what it leads to), or of an open file;
// known is false where the system does not tell or nothing is there.
[[nodiscard]] Owner ownerOf(const std::string& path);
[[nodiscard]] Owner ownerOf(const File& file);
// The user this process acts as (0 for root; 0 on Windows, which does not tell by number).
[[nodiscard]] uint32_t effectiveUser();

// A short value kept with a file itself, not in its bytes, that only a process that may write the
// file can set or remove: the extended attribute user.tabstore.save on POSIX. A save in place
// keeps one on the database while it writes (store/journal.h), so that every name of the file
// leads to the save's journal and only a writer of the database can vouch for one. Where the file
// system keeps no such values (FAT, some network file systems; Windows here), kUnsupported.
enum class Marker { kNone, kHeld, kUnsupported, kFailed };
[[nodiscard]] Marker readMarker(const File& file, std::string& value);
// kHeld once set; the change is durable with the file's next sync.
[[nodiscard]] Marker writeMarker(File& file, std::string_view value);
// True when the file holds no marker afterwards.
[[nodiscard]] bool removeMarker(File& file);
// The attribute's name, which a save by rename does not compare between the old file and the new.
inline constexpr char kMarkerName[] = "user.tabstore.save";

// A number no other process can foresee, for names that no one else may take first.
[[nodiscard]] uint64_t randomNumber();

// The identity of whatever path names, a folder too, links followed; false when nothing is there.
[[nodiscard]] bool idOf(const std::string& path, FileId& id);

// Puts the file at from in place of the file at to, in one step, or just moves it there when no
// file is at to.
[[nodiscard]] Fault replace(const std::string& from, const std::string& to);

// Gives the file at from the name to, in one step, unless a file is at to already: then kExists,
// and nothing changes.
[[nodiscard]] Fault placeNew(const std::string& from, const std::string& to);

[[nodiscard]] bool removeFile(const std::string& path);
// Whether a removed file that is still open loses its name at once (POSIX), rather than keeping
// it, pending, until it is closed (Windows may).
[[nodiscard]] bool removedFileLosesNameAtOnce();

// Makes the folder's entries (a create, a rename, a removal) durable. A folder that this user may
// enter but not read (a drop box) cannot be opened to be synced: its entries become durable when
// the system writes them back, and this succeeds. Windows keeps its folder entries durable itself;
// there this does nothing.
[[nodiscard]] bool syncFolder(const std::string& folder);

// The path with every symbolic link resolved: the file that a save must change so that links to it
// stay links. A path that names nothing is its own final path; false for a link that leads nowhere
// or round in a circle.
[[nodiscard]] bool finalPath(const char* path, std::string& out);

// The path made absolute against the current folder, nothing else resolved (a link stays a link);
// the path as it is when the current folder cannot be told.
[[nodiscard]] std::string absolutePath(const char* path);

// The folder of a path (the current folder when it names none) and the name within it.
void splitPath(const std::string& path, std::string& folder, std::string& name);
// A name in a folder made by splitPath.
[[nodiscard]] std::string joinPath(const std::string& folder, const std::string& name);

// Names of the entries of a folder; empty when it cannot be read.
[[nodiscard]] std::vector<std::string> folderEntries(const std::string& folder);

// The longest name the folder takes, at most 255.
[[nodiscard]] size_t maxNameLength(const std::string& folder);

[[nodiscard]] uint64_t processId();

// The clock that file times are stamped from, as it stood at its last tick, in nanoseconds since
// 1970: every change made from now on is stamped no earlier than this, and a stamp later than it
// was taken finer than the tick. (Linux 6.13 and later stamp the first change after anyone looked
// at a file's times finer than the tick on ext4, xfs, btrfs and tmpfs, so that the change shows.)
[[nodiscard]] uint64_t fileClock();

// Keeps the identity of the open file from passing to another file while pin holds it. POSIX
// does not give the index of a file that is still open to a new one, so pin is the open file;
// Windows' file index carries a count that changes when the index is reused, and a file held open
// there could not be replaced, so pin stays closed and file is closed.
void pinIdentity(File& file, File& pin);

// A lock on a database file, held by a run until it is released or destroyed. Writers hold it
// exclusively from before their load until after their save; readers share it while they read.
// Released by the system when the process ends, however it ends. One attempt: whoever takes it
// checks afterwards that the path still names the file locked (store/db_file.cpp). A wait is
// bounded: a holder that is stopped, or never lets go, makes it end with Fault::kBusy.
//
// POSIX locks the file itself with flock(). Windows cannot replace a file that any process holds
// open, so there the lock is a named mutex named after the file's identity (volume serial number
// and file index), which two paths to one file share; one process holds it at a time, shared or
// not. A mutex belongs to the thread that waited for it, and that thread may take it again at
// once; so the process's hold of a lock is kept by a thread of its own, and within the process
// the locks are told apart as flock() tells them: shared ones side by side, an exclusive one
// alone. A lock may then be let go by any thread (a library's transaction ends on whichever thread
// commits it), and a thread's second exclusive lock waits for its first as another process's
// would. A process that ends lets go of its mutexes.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Locks the file open in file, whose identity info gives, waiting for the lock at most waitMs
  // milliseconds; on POSIX the lock keeps the file open. Fault::kNone once the lock is held.
  [[nodiscard]] Fault acquire(File& file, const FileInfo& info, bool exclusive, uint32_t waitMs);
  void release();
  [[nodiscard]] bool held() const { return held_; }
  [[nodiscard]] bool exclusive() const { return held_ && exclusive_; }

 private:
  File file_;                             // POSIX only
  [[maybe_unused]] intptr_t keeper_ = 0;  // Windows only: the thread that holds the mutex
  bool held_ = false;
  bool exclusive_ = false;
};

// Readies the heap for building a database from the file at path: the memory that loading it
// will need is asked for in one piece and backed by large pages where the system offers them, so
// that millions of small allocations do not each fault a page in. A hint: nothing fails.
void prepareHeapFor(const char* path);

// Sets the process up for a tool: a failed write reports itself through its result instead of
// ending the process (over a file-size limit, SIGXFSZ; into a pipe or FIFO whose reader went away,
// SIGPIPE), and a database file cut short by another process while it is mapped (SIGBUS) ends the
// process at once with exit status vanished, silently, before anything was written over it.
void startTool(int vanished);

// Makes the standard streams carry bytes as they are: Windows would otherwise turn every LF written
// into CR LF, doubling the CR of the CSV that tabstore-admin writes there, and end what it reads at
// the first Ctrl-Z.
void binaryStandardStreams();

// Why the last call of this thread that failed did, as the system tells it: the kind of failure and
// the system's own words ("Permission denied", "No space left on device"). To be taken right after
// the failure: any later call may replace it. kNone and no words when nothing failed since
// clearSystemError(). The operation's own result says whether it failed; this only says why.
struct SystemError {
  Fault fault = Fault::kNone;
  std::string reason;
};
[[nodiscard]] SystemError lastSystemError();
void clearSystemError();

// Whether standard error is a terminal (a person watching), so that a long job may show progress.
[[nodiscard]] bool standardErrorIsTerminal();

// The process command line as the system holds it, where the system hands over one line (Windows):
// line in the ANSI code page, as programs made for that line have always read it, and full in
// UTF-8, which alone names every file (a name outside the code page has its characters replaced
// in line). False where the system hands over an argument vector instead (POSIX).
[[nodiscard]] bool nativeCommandLine(std::string& line, std::string& full);

// The program's arguments after its name in UTF-8, where the argument vector main receives loses
// characters (Windows: it is in the ANSI code page); false where that vector is what to use.
[[nodiscard]] bool nativeArguments(std::vector<std::string>& args);

// Text as the system's narrow interfaces carry it, which is how databases store text: the ANSI
// code page on Windows (docs/file-format.md), UTF-8 elsewhere, where both conversions are the
// identity.
// The narrow form of a UTF-8 text; false when the text is not UTF-8 or holds a character that the
// code page has no exact counterpart for.
[[nodiscard]] bool narrowFromUtf8(std::string_view utf8, std::string& out);
// The UTF-8 form of a narrow text; false when the bytes are not text in the code page.
[[nodiscard]] bool utf8FromNarrow(std::string_view narrow, std::string& out);
// Whether narrow text is UTF-8 already, so that both conversions are the identity.
[[nodiscard]] bool narrowIsUtf8();

}  // namespace platform

#ifdef TABSTORE_FAULT_INJECTION
namespace faultinject {
// The status with which a process stopped by stopAt() ends.
inline constexpr int kStopped = 86;
// Makes the k-th checked step from now (1-based) fail with the given error number; k = 0 disarms.
// With persist, that step and every later one fail.
void arm(uint64_t k, int err, bool persist = false);
// Ends the process at the k-th checked step from now, before the step does anything, as a kill or
// a power cut would: no clean-up runs.
void stopAt(uint64_t k);
// How long runs of this process wait for a database's lock: ms, or the usual wait (0 restores it).
void setLockWait(uint32_t ms);
uint32_t lockWait(uint32_t usual);
// How many threads a scan of a large file uses, with parts as small as a few hundred bytes so that
// a small test file is cut too; 0 restores the usual.
void setScanThreads(uint32_t n);
uint32_t scanThreads(uint32_t usual);
uint64_t scanPartBytes(uint64_t usual);
// Makes the nth step (from 1) of this kind ("create", "write", "sync", "close", "replace",
// "remove", "folder sync", "truncate", "owner", "reserve", ...) fail with the given error number.
void armStep(const char* what, int err, uint64_t nth = 1);
void disarm();
// Steps counted since the last arm() or disarm().
uint64_t steps();
// Keeps the kind of every step taken from now on (a new list), or stops keeping them; and the
// kinds kept, in order.
void trace(bool on);
const std::vector<std::string>& traced();
// Called by each checked step; true when that step is to fail.
bool fail(const char* what);
}  // namespace faultinject
#endif

namespace platform {
// How long a run waits for a database's lock: usual, or, in a test build, what the test set.
inline uint32_t lockWait(uint32_t usual) {
#ifdef TABSTORE_FAULT_INJECTION
  return faultinject::lockWait(usual);
#else
  return usual;
#endif
}

// The processors this process may run on (at least 1); over the simulated disk, 1.
uint32_t processorCount();

// How many threads a scan of a large file may use, and the fewest bytes worth one: usual, or, in
// a test build, what the test set.
inline uint32_t scanThreads(uint32_t usual) {
#ifdef TABSTORE_FAULT_INJECTION
  return faultinject::scanThreads(usual);
#else
  return usual;
#endif
}
inline uint64_t scanPartBytes(uint64_t usual) {
#ifdef TABSTORE_FAULT_INJECTION
  return faultinject::scanPartBytes(usual);
#else
  return usual;
#endif
}
}  // namespace platform

#endif  // TABSTORE_STORE_PLATFORM_H_
