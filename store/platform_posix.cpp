// POSIX half of the platform layer.
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "store/platform.h"

namespace platform {

namespace {

// Every step that writes to the file system passes through here, so a test build can fail it.
bool injected([[maybe_unused]] const char* what) {
#ifdef TABSTORE_FAULT_INJECTION
  return faultinject::fail(what);
#else
  return false;
#endif
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a path finally names: a symbolic link is followed, so that the link survives a save and
// its target gets the new content. A path that names nothing yet is its own target.
std::string finalTarget(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) != nullptr) return resolved;
  }
  return path;
}

bool syncFolder(const std::string& folder) {
  if (injected("folder sync")) return false;
  const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::atomic<unsigned> tempCounter{0};

std::string siblingName(const std::string& target, const char* kind) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + base + "." + kind + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(tempCounter++);
}

}  // namespace

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

bool File::isOpen() const { return fd_ >= 0; }

int64_t File::read(char* buf, size_t n) {
  ssize_t got;
  do {
    got = ::read(fd_, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool File::write(const char* buf, size_t n) {
  while (n > 0) {
    if (injected("write")) return false;
    const ssize_t put = ::write(fd_, buf, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool File::sync() {
  if (injected("sync")) return false;
  return ::fsync(fd_) == 0;
}

bool File::truncate(uint64_t size) {
  if (injected("truncate")) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::close() {
  const int fd = fd_;
  fd_ = -1;
  if (injected("close")) {
    ::close(fd);
    return false;
  }
  // After a failed close() the descriptor is gone on Linux and may be on other systems: never
  // retry it.
  return ::close(fd) == 0;
}

bool openForRead(const char* path, File& file, uint64_t& size) {
  File f;
  f.fd_ = openRetrying(path, O_RDONLY);
  struct stat st {};
  if (f.fd_ < 0 || ::fstat(f.fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<uint64_t>(st.st_size);
  file = std::move(f);
  return true;
}

bool openForOutput(const char* path, File& file) {
  File f;
  f.fd_ = injected("create") ? -1 : openRetrying(path, O_WRONLY | O_CREAT, 0666);
  if (f.fd_ < 0) return false;
  file = std::move(f);
  return true;
}

AtomicReplace::~AtomicReplace() { abandon(); }

void AtomicReplace::abandon() {
  file_ = File();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

bool AtomicReplace::begin(const char* path) {
  abandon();
  target_ = finalTarget(path);
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return false;

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = siblingName(target_, "tmp");
    const int fd =
        injected("create") ? -1 : openRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      file_.fd_ = fd;
      temp_ = std::move(temp);
      if (exists && (injected("chmod") || ::fchmod(fd, st.st_mode & 07777) != 0)) {
        abandon();
        return false;
      }
      return true;
    }
    if (errno == EEXIST) continue;
    if (errno != EACCES && errno != EPERM) return false;
    // The folder takes no new file. Rewriting in place is the only way left to save; the file is
    // truncated to the new size only after every byte is written.
    if (!exists || injected("open in place")) return false;
    file_.fd_ = openRetrying(target_.c_str(), O_WRONLY);
    return file_.isOpen();
  }
  return false;
}

bool AtomicReplace::commit() {
  if (!file_.isOpen()) return false;
  if (temp_.empty()) {
    const off_t end = ::lseek(file_.fd_, 0, SEEK_CUR);
    if (end < 0 || !file_.truncate(static_cast<uint64_t>(end))) return false;
    return file_.sync() && file_.close();
  }
  if (!file_.sync() || !file_.close()) {
    abandon();
    return false;
  }
  // Keep the old file under a second name until the rename is durable, so that a folder that
  // fails to sync can still be given its old content back. A new file has nothing to keep, and a
  // file system without hard links saves without that second chance.
  std::string old = siblingName(target_, "old");
  if (injected("link") || ::link(target_.c_str(), old.c_str()) != 0) {
    const int err = errno;
    if (err != ENOENT && err != EPERM && err != EXDEV && err != EMLINK && err != ENOTSUP &&
        err != EOPNOTSUPP) {
      abandon();
      return false;
    }
    old.clear();
  }
  if (injected("rename") || ::rename(temp_.c_str(), target_.c_str()) != 0) {
    if (!old.empty()) ::unlink(old.c_str());
    abandon();
    return false;
  }
  temp_.clear();
  if (!syncFolder(folderOf(target_))) {
    // Put back what was there: the old file, or no file at all.
    if (old.empty()) {
      ::unlink(target_.c_str());
    } else {
      ::rename(old.c_str(), target_.c_str());
    }
    return false;
  }
  if (!old.empty()) ::unlink(old.c_str());
  return true;
}

FileLock::~FileLock() = default;  // closing the descriptor releases the lock

bool FileLock::lock(const char* path) {
  for (;;) {
    File f;
    f.fd_ = openRetrying(path, O_RDONLY);
    if (!f.isOpen()) return false;
    int rc;
    do {
      rc = ::flock(f.fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    // A save replaces the file by rename: a run that waited may hold the lock of a file that is no
    // longer at the path, and must lock the one that is.
    struct stat held {
    }, now{};
    if (::fstat(f.fd_, &held) != 0) return false;
    if (::stat(path, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      file_ = std::move(f);
      return true;
    }
  }
}

void prepareHeapFor(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return;
  // A loaded database takes up to about four times its file's size, in small allocations and in
  // row arrays that a change replaces; the reader and writer add their blocks.
  const auto bytes = static_cast<size_t>(st.st_size) * 4 + (size_t{128} << 10);
  constexpr size_t kHuge = size_t{2} << 20;
  // Extend the heap's top by the whole amount and give it back to the allocator; allocations, row
  // arrays and file blocks included, are then carved from it, and what is freed stays in it. A
  // large heap is marked for huge pages; a small one is faulted in with one call.
  ::mallopt(M_TRIM_THRESHOLD, INT32_MAX);
  ::mallopt(M_MMAP_THRESHOLD, INT32_MAX);
  void* block = ::malloc(bytes);
  if (block == nullptr) return;
  const bool large = bytes >= 4 * kHuge;
  const uintptr_t align = large ? kHuge : static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<uintptr_t>(block);
  const uintptr_t start = (first + align - 1) & ~(align - 1);
  const uintptr_t end = (first + bytes) & ~(align - 1);
  if (end > start) {
    ::madvise(reinterpret_cast<void*>(start), end - start,
              large ? MADV_HUGEPAGE : MADV_POPULATE_WRITE);
  }
  ::free(block);
}

bool nativeCommandLine(std::string& /*line*/) { return false; }

}  // namespace platform
