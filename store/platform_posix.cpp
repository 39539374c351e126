// POSIX half of the platform layer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "store/platform.h"
#include "store/platform_posix_access.h"

#ifdef TABSTORE_HAVE_SCHED_GETAFFINITY
#include <sched.h>
#endif
#ifdef TABSTORE_HAVE_FLISTXATTR
#include <sys/xattr.h>
#endif
#ifdef TABSTORE_HAVE_FS_IOC_GETFLAGS
#include <linux/fs.h>
#endif

namespace platform {

namespace {

// Every step that changes the file system passes through here, so a test build can fail it.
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

Fault faultOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:  // no file can have been made under that name
      return Fault::kMissing;
    case EEXIST:
      return Fault::kExists;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:  // a rename over a file that is a mount point
    case EXDEV:
      return Fault::kDenied;
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return Fault::kNotRegular;
    default:
      return Fault::kOther;
  }
}

uint64_t nanoseconds(const struct timespec& t) {
  return t.tv_sec < 0
             ? 0
             : static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

FileInfo infoOf(const struct stat& st) {
  FileInfo info;
  info.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info.size = static_cast<uint64_t>(st.st_size);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.modified = nanoseconds(st.st_mtim);
  info.changed = nanoseconds(st.st_ctim);
  info.regular = S_ISREG(st.st_mode);
  if (st.st_blksize > 0) info.block = static_cast<uint64_t>(st.st_blksize);
  return info;
}

Owner ownerOf(const struct stat& st) {
  Owner owner;
  owner.known = true;
  owner.regular = S_ISREG(st.st_mode);
  owner.user = static_cast<uint32_t>(st.st_uid);
  owner.group = static_cast<uint32_t>(st.st_gid);
  owner.mode = static_cast<uint32_t>(st.st_mode & 07777);
  owner.links = static_cast<uint64_t>(st.st_nlink);
  owner.modified = nanoseconds(st.st_mtim);
  owner.changed = nanoseconds(st.st_ctim);
  return owner;
}

#ifdef TABSTORE_HAVE_FLISTXATTR
// Whether an access list, as the system stores it (a version, then entries of a tag, permissions
// and an id), names a user or a group besides the owner, the owning group and the rest.
bool namesOthers(const char* acl, ssize_t n) {
  constexpr uint16_t kNamedUser = 0x02;
  constexpr uint16_t kNamedGroup = 0x08;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    uint16_t tag = 0;
    std::memcpy(&tag, acl + at, sizeof tag);
    if (tag == kNamedUser || tag == kNamedGroup) return true;
  }
  return false;
}

// What size an access list may take: 32 entries of 8 bytes fill most, and more names than that
// are named others all the same.
constexpr size_t kAclRead = 4 + 8 * 256;
#endif

// Whether the file at path (not followed) or open in fd has an access list naming others.
bool listedOthers([[maybe_unused]] const char* path, [[maybe_unused]] int fd) {
#ifdef TABSTORE_HAVE_FLISTXATTR
  char acl[kAclRead];
  const ssize_t n = path != nullptr ? ::lgetxattr(path, "system.posix_acl_access", acl, sizeof acl)
                                    : ::fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
  if (n < 0) return errno == ERANGE;  // too long to read: it names many
  return namesOthers(acl, n);
#else
  return false;
#endif
}

// The file's birth time where the system records it.
uint64_t birthOf([[maybe_unused]] int fd) {
#ifdef TABSTORE_HAVE_STATX
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME)) {
    return static_cast<uint64_t>(st.stx_btime.tv_sec) * 1000000000u + st.stx_btime.tv_nsec;
  }
#endif
  return 0;
}

bool infoOf(int fd, FileInfo& info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  info = infoOf(st);
  info.birth = birthOf(fd);
  return true;
}

// Opens without waiting (a FIFO would otherwise block until a writer comes), then insists on a
// regular file. O_NONBLOCK means nothing to reads and writes of regular files.
Fault openRegular(const char* path, int flags, File& file, FileInfo& info) {
  const int fd = openRetrying(path, flags | O_NONBLOCK);
  if (fd < 0) return faultOf(errno);
  File f;
  Access::adopt(f, fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fault::kOther;
  if (!S_ISREG(st.st_mode)) return Fault::kNotRegular;
  if (!infoOf(fd, info)) return Fault::kOther;
  file = std::move(f);
  return Fault::kNone;
}

#ifdef TABSTORE_HAVE_FS_IOC_GETFLAGS
// The file's inode flags (no dump, no atime updates, ...), 0 where the file system keeps none.
long flagsOf(int fd) {
  long flags = 0;
  return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : 0;
}
#endif

#ifdef TABSTORE_HAVE_FLISTXATTR
// The extended attributes of a file, names and values, in the order the system lists them.
bool attributesOf(int fd, std::string& out) {
  out.clear();
  ssize_t n = ::flistxattr(fd, nullptr, 0);
  if (n < 0) return errno == ENOTSUP;  // no attributes where the file system has none
  std::string names(static_cast<size_t>(n), '\0');
  n = ::flistxattr(fd, names.data(), names.size());
  if (n < 0) return false;
  names.resize(static_cast<size_t>(n));
  for (size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    // A save's own marker goes with the save: a new file need not carry it.
    if (std::strcmp(name, kMarkerName) == 0) continue;
    const ssize_t len = ::fgetxattr(fd, name, nullptr, 0);
    if (len < 0) return false;
    std::string value(static_cast<size_t>(len), '\0');
    if (len > 0 && ::fgetxattr(fd, name, value.data(), value.size()) != len) return false;
    out.append(name).append(1, '\0').append(std::to_string(len)).append(1, '\0').append(value);
  }
  return true;
}
#endif

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (isOpen()) ::close(static_cast<int>(handle_));
}

int64_t File::read(char* buf, size_t n) {
  ssize_t got;
  do {
    got = ::read(Access::fd(*this), buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool File::readAt(uint64_t offset, char* buf, size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(Access::fd(*this), buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool File::write(const char* buf, size_t n) {
  while (n > 0) {
    if (injected("write")) return false;
    const ssize_t put = ::write(Access::fd(*this), buf, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool File::writeAt(uint64_t offset, const char* buf, size_t n) {
  while (n > 0) {
    if (injected("write")) return false;
    const ssize_t put = ::pwrite(Access::fd(*this), buf, n, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += put;
    n -= static_cast<size_t>(put);
    offset += static_cast<uint64_t>(put);
  }
  return true;
}

uint64_t File::copyFrom([[maybe_unused]] File& source, [[maybe_unused]] uint64_t offset,
                        [[maybe_unused]] uint64_t n) {
  uint64_t copied = 0;
#ifdef TABSTORE_HAVE_COPY_FILE_RANGE
  auto from = static_cast<off_t>(offset);
  while (copied < n) {
    if (injected("write")) break;
    const ssize_t put = ::copy_file_range(Access::fd(source), &from, Access::fd(*this), nullptr,
                                          static_cast<size_t>(n - copied), 0);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    copied += static_cast<uint64_t>(put);
  }
#endif
  return copied;
}

bool File::sync() {
  if (injected("sync")) return false;
  int rc;
  do {
    rc = ::fsync(Access::fd(*this));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::truncate(uint64_t size) {
  if (injected("truncate")) return false;
  struct stat st {};
  if (::fstat(Access::fd(*this), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  int rc;
  do {
    rc = ::ftruncate(Access::fd(*this), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool File::reserve(uint64_t n) {
  if (injected("reserve")) return false;
  if (n == 0) return true;
  const int fd = Access::fd(*this);
#ifdef TABSTORE_HAVE_POSIX_FALLOCATE
  int rc;
  do {
    rc = ::posix_fallocate(fd, 0, static_cast<off_t>(n));
  } while (rc == EINTR);
  if (rc == 0) return true;
  if (rc != EINVAL && rc != EOPNOTSUPP) {
    errno = rc;
    return false;
  }
#endif
  return fill(n);
}

bool File::close() {
  const int fd = Access::fd(*this);
  handle_ = kClosed;
  if (injected("close")) {
    ::close(fd);
    return false;
  }
  // After a failed close() the descriptor is gone on Linux and may be on other systems: never
  // retry it.
  return ::close(fd) == 0;
}

bool File::info(FileInfo& out) const { return infoOf(Access::fd(*this), out); }

Fault openForRead(const char* path, File& file, FileInfo& info) {
  return openRegular(path, O_RDONLY, file, info);
}

Fault openForUpdate(const std::string& path, File& file, FileInfo& info) {
  return openRegular(path.c_str(), O_RDWR, file, info);
}

bool openForOutput(const char* path, File& file) {
  if (injected("create")) return false;
  const int fd = openRetrying(path, O_WRONLY | O_CREAT | O_NONBLOCK, 0666);
  if (fd < 0) return false;
  Access::adopt(file, fd);
  // Writes wait again, as they should into a FIFO whose reader is slow.
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

Fault createExclusive(const std::string& path, File& file, bool privateFile) {
  if (injected("create")) return faultOf(errno);
  const int fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, privateFile ? 0600 : 0666);
  if (fd < 0) return faultOf(errno);
  Access::adopt(file, fd);
  return Fault::kNone;
}

bool makeLike(File& copy, File& original) {
  struct stat want {
  }, have{};
  const int to = Access::fd(copy);
  if (::fstat(Access::fd(original), &want) != 0 || ::fstat(to, &have) != 0) return false;
  if (have.st_uid != want.st_uid || have.st_gid != want.st_gid) {
    // Only root may give a file away; anyone may pass it to a group of theirs.
    if (injected("owner") || ::fchown(to, want.st_uid, want.st_gid) != 0) return false;
  }
  // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
  if (injected("mode") || ::fchmod(to, want.st_mode & 07777) != 0) return false;
  if (::fstat(to, &have) != 0 || have.st_uid != want.st_uid || have.st_gid != want.st_gid ||
      (have.st_mode & 07777) != (want.st_mode & 07777)) {
    return false;  // the system dropped a bit it would not let this user set
  }
#ifdef TABSTORE_HAVE_FLISTXATTR
  std::string wanted, had;
  if (!attributesOf(Access::fd(original), wanted) || !attributesOf(to, had) || wanted != had) {
    return false;
  }
#endif
#ifdef TABSTORE_HAVE_FS_IOC_GETFLAGS
  if (flagsOf(Access::fd(original)) != flagsOf(to)) return false;
#endif
  return true;
}

uint32_t permissionsOf(const File& file) {
  struct stat st {};
  return ::fstat(Access::fd(file), &st) == 0 ? static_cast<uint32_t>(st.st_mode & 07777) : 0;
}

void restorePermissions(File& file, uint32_t permissions) {
  if (permissionsOf(file) != permissions) (void)::fchmod(Access::fd(file), permissions);
}

void shareLike(File& journal, File& original) {
  struct stat st {};
  if (::fstat(Access::fd(original), &st) != 0) return;
  (void)::fchown(Access::fd(journal), static_cast<uid_t>(-1), st.st_gid);
  // Readable as the database is; writable by its maker alone.
  (void)::fchmod(Access::fd(journal), 0600 | (st.st_mode & 0044));
}

Owner ownerOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Owner();
  Owner owner = ownerOf(st);
  owner.listed = !S_ISLNK(st.st_mode) && listedOthers(path.c_str(), -1);
  return owner;
}

Owner ownerOf(const File& file) {
  struct stat st {};
  if (::fstat(Access::fd(file), &st) != 0) return Owner();
  Owner owner = ownerOf(st);
  owner.listed = listedOthers(nullptr, Access::fd(file));
  return owner;
}

uint32_t effectiveUser() { return static_cast<uint32_t>(::geteuid()); }

Marker readMarker(const File& file, std::string& value) {
#ifdef TABSTORE_HAVE_FLISTXATTR
  char buf[8192];
  const ssize_t n = ::fgetxattr(Access::fd(file), kMarkerName, buf, sizeof buf);
  if (n >= 0) {
    value.assign(buf, static_cast<size_t>(n));
    return Marker::kHeld;
  }
  if (errno == ENODATA) return Marker::kNone;
  if (errno == ENOTSUP || errno == EOPNOTSUPP) return Marker::kUnsupported;
  return Marker::kFailed;
#else
  (void)file;
  (void)value;
  return Marker::kUnsupported;
#endif
}

Marker writeMarker(File& file, std::string_view value) {
#ifdef TABSTORE_HAVE_FLISTXATTR
  if (injected("marker")) return Marker::kFailed;
  if (::fsetxattr(Access::fd(file), kMarkerName, value.data(), value.size(), 0) == 0) {
    return Marker::kHeld;
  }
  return errno == ENOTSUP || errno == EOPNOTSUPP ? Marker::kUnsupported : Marker::kFailed;
#else
  (void)file;
  (void)value;
  return Marker::kUnsupported;
#endif
}

bool removeMarker(File& file) {
#ifdef TABSTORE_HAVE_FLISTXATTR
  if (injected("marker")) return false;
  return ::fremovexattr(Access::fd(file), kMarkerName) == 0 || errno == ENODATA ||
         errno == ENOTSUP || errno == EOPNOTSUPP;
#else
  (void)file;
  return true;
#endif
}

uint64_t randomNumber() {
  try {
    std::random_device source;
    return (uint64_t{source()} << 32) ^ source();
  } catch (...) {
    // No source of the system's: the clock and the process, which a stranger cannot time finely.
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 40);
  }
}

bool idOf(const std::string& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = infoOf(st).id;
  return true;
}

Fault replace(const std::string& from, const std::string& to) {
  if (injected("replace") || ::rename(from.c_str(), to.c_str()) != 0) return faultOf(errno);
  return Fault::kNone;
}

Fault placeNew(const std::string& from, const std::string& to) {
  // A second name, which the system refuses where a file is, then the first name away.
  if (injected("replace") || ::link(from.c_str(), to.c_str()) != 0) return faultOf(errno);
  (void)::unlink(from.c_str());
  return Fault::kNone;
}

bool removeFile(const std::string& path) {
  if (injected("remove")) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool removedFileLosesNameAtOnce() { return true; }

bool syncFolder(const std::string& folder) {
  if (injected("folder sync")) return false;
  const int fd = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno == EACCES;
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  return rc == 0;
}

std::string absolutePath(const char* path) {
  if (path[0] == '/') return path;
  std::string folder(256, '\0');
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return path;
    folder.resize(folder.size() * 2);
  }
  folder.resize(std::strlen(folder.c_str()));
  return folder + (folder == "/" ? "" : "/") + path;
}

bool finalPath(const char* path, std::string& out) {
  struct stat st {};
  if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) {
    out = path;
    return true;
  }
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) == nullptr) return false;
  out = resolved;
  return true;
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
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
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  ::closedir(dir);
  return names;
}

size_t maxNameLength(const std::string& folder) {
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 && n < 255 ? static_cast<size_t>(n) : 255;
}

uint64_t processId() { return static_cast<uint64_t>(::getpid()); }

uint64_t fileClock() {
  struct timespec now {};
#ifdef CLOCK_REALTIME_COARSE
  // Linux stamps files from this clock (or finer, after a look at the file's times).
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return nanoseconds(now);
#else
  // Elsewhere the stamping clock's tick is not known: a second earlier is surely past it.
  ::clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t fine = nanoseconds(now);
  return fine > 1000000000u ? fine - 1000000000u : 0;
#endif
}

void pinIdentity(File& file, File& pin) { pin = std::move(file); }

FileLock::~FileLock() { release(); }

void FileLock::release() {
  file_ = File();  // closing the descriptor releases the lock
  held_ = false;
}

// flock() waits without end or not at all: the lock is asked for without waiting, again and again
// at growing intervals of a few milliseconds, until the wait runs out.
Fault FileLock::acquire(File& file, const FileInfo& /*info*/, bool exclusive, uint32_t waitMs) {
  release();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
  std::chrono::milliseconds pause(1);
  constexpr std::chrono::milliseconds kLongestPause(10);
  while (::flock(Access::fd(file), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Fault::kOther;
    const Clock::time_point now = Clock::now();
    if (now >= until) return Fault::kBusy;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, until - now));
    pause = std::min(pause * 2, kLongestPause);
  }
  file_ = std::move(file);
  held_ = true;
  exclusive_ = exclusive;
  return Fault::kNone;
}

namespace {
int vanishedStatus = 1;
void endVanished(int /*signal*/) { ::_exit(vanishedStatus); }
}  // namespace

void startTool(int vanished) {
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  vanishedStatus = vanished;
  struct sigaction on {};
  on.sa_handler = endVanished;
  ::sigaction(SIGBUS, &on, nullptr);
}

void binaryStandardStreams() {}

SystemError lastSystemError() {
  const int err = errno;
  if (err == 0) return {};
  return {faultOf(err), std::generic_category().message(err)};
}

void clearSystemError() { errno = 0; }

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool nativeCommandLine(std::string& /*line*/, std::string& /*full*/) { return false; }

bool nativeArguments(std::vector<std::string>& /*args*/) { return false; }

bool narrowFromUtf8(std::string_view utf8, std::string& out) {
  out.assign(utf8);
  return true;
}

bool utf8FromNarrow(std::string_view narrow, std::string& out) {
  out.assign(narrow);
  return true;
}

bool narrowIsUtf8() { return true; }

uint32_t processorCount() {
#ifdef TABSTORE_HAVE_SCHED_GETAFFINITY
  // The processors this process is allowed, which a container or taskset may make fewer than the
  // machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace platform
