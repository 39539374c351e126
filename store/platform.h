// The few things that differ between POSIX and Windows: files read and written byte for byte,
// the atomic replacement of a database file, the exclusive lock a changing run holds, and the
// command tail. Every call reports failure by its result; nothing here throws or prints.
//
// With TABSTORE_FAULT_INJECTION defined (test builds of the store only) every checked step of
// writing a file counts itself and can be made to fail; see faultinject below.
#ifndef TABSTORE_STORE_PLATFORM_H_
#define TABSTORE_STORE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An open file. Move-only; closes on destruction without reporting, so writers call close().
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  [[nodiscard]] bool isOpen() const;
  // Reads up to n bytes; returns the count (0 at the end of the file) or -1 on error.
  [[nodiscard]] int64_t read(char* buf, size_t n);
  // Writes all n bytes, looping over short writes and interruptions.
  [[nodiscard]] bool write(const char* buf, size_t n);
  // Forces written data to the device.
  [[nodiscard]] bool sync();
  // Cuts a regular file to size bytes (or extends it with zeros). Pipes and devices have no size
  // to cut; for them this does nothing and succeeds.
  [[nodiscard]] bool truncate(uint64_t size);
  [[nodiscard]] bool close();

 private:
  friend bool openForRead(const char*, File&, uint64_t&);
  friend bool openForOutput(const char*, File&);
  friend class AtomicReplace;
  friend class FileLock;
#ifdef _WIN32
  void* handle_ = reinterpret_cast<void*>(-1);  // INVALID_HANDLE_VALUE
#else
  int fd_ = -1;
#endif
};

// Opens an existing regular file for reading and tells its size.
[[nodiscard]] bool openForRead(const char* path, File& file, uint64_t& size);

// Opens the file for writing from its start, creating it when it does not exist, without cutting
// it: the writer truncates to what it wrote once it is done. (Truncating to zero first makes some
// file systems, ext4 among them, start writing the file back on close.)
[[nodiscard]] bool openForOutput(const char* path, File& file);

// Replaces the file at a path as one step: the new content goes to a temporary file in the same
// folder, which commit() syncs and renames over the path. Until commit() returns true the old file
// is untouched; an AtomicReplace destroyed before that removes its temporary file. When the folder
// takes no new file (no permission to create one there) begin() falls back to rewriting the file
// in place, the only way left to save; every write is still checked.
class AtomicReplace {
 public:
  AtomicReplace() = default;
  AtomicReplace(const AtomicReplace&) = delete;
  AtomicReplace& operator=(const AtomicReplace&) = delete;
  ~AtomicReplace();

  [[nodiscard]] bool begin(const char* path);
  File& file() { return file_; }
  [[nodiscard]] bool commit();

 private:
  void abandon();

  File file_;
  std::string target_;  // the path renamed over: a symbolic link's final target
  std::string temp_;    // empty when writing in place
};

// An exclusive lock on a database file, held from before load until after save by every run that
// may change it, so concurrent runs serialize instead of losing each other's rows. Waits for the
// lock. Released on destruction and by the system when the process ends, however it ends.
// POSIX locks the file itself; Windows cannot replace a file that any process holds open, so there
// the lock is a named mutex derived from the file's full path.
class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // False when the path names no file that can be opened; the caller's load then reports it.
  [[nodiscard]] bool lock(const char* path);

 private:
#ifdef _WIN32
  void* mutex_ = nullptr;
#else
  File file_;
#endif
};

// Readies the heap for building a database from the file at path: the memory that loading it will
// need is asked for in one piece and backed by large pages where the system offers them, so that
// millions of small allocations do not each fault a page in. A hint: nothing fails.
void prepareHeapFor(const char* path);

// The process command line as the system holds it, where the system hands over one line (Windows);
// false where it hands over an argument vector instead (POSIX).
[[nodiscard]] bool nativeCommandLine(std::string& line);

}  // namespace platform

#ifdef TABSTORE_FAULT_INJECTION
namespace faultinject {
// Makes the k-th checked step from now (1-based) fail with the given error number; k = 0 disarms.
// With persist, that step and every later one fail.
void arm(uint64_t k, int err, bool persist = false);
// Makes the first step of this kind ("create", "write", "sync", "close", "link", "rename",
// "folder sync", ...) fail with the given error number.
void armStep(const char* what, int err);
void disarm();
// Steps counted since the last arm() or disarm().
uint64_t steps();
// Called by each checked step; true when that step is to fail.
bool fail(const char* what);
}  // namespace faultinject
#endif

#endif  // TABSTORE_STORE_PLATFORM_H_
