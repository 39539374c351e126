// Windows half of the platform layer. Every path is UTF-8 and reaches the system through its wide
// (W) interfaces, so that any file or folder name works, whatever the ANSI code page holds. Files
// are opened in binary: no newline translation anywhere.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "store/platform.h"

namespace platform {

// Reaches the handle inside a File.
class Access {
 public:
  static HANDLE handle(const File& f) { return reinterpret_cast<HANDLE>(f.handle_); }
  static void adopt(File& f, HANDLE h) {
    f = File();
    f.handle_ = reinterpret_cast<intptr_t>(h);
  }
};

namespace {

// Every step that changes the file system passes through here, so a test build can fail it;
// the injected failure shows as the system error that the same real failure would give.
bool injected([[maybe_unused]] const char* what) {
#ifdef TABSTORE_FAULT_INJECTION
  if (faultinject::fail(what)) {
    ::SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT);
    return true;
  }
#endif
  return false;
}

// Readers let others rename or replace the file they read, so a save never waits for a select.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The largest piece one ReadFile or WriteFile call moves.
constexpr size_t kMaxIo = 0x40000000u;

// The wide form of a UTF-8 text; false for bytes that are not UTF-8 (or hold a zero byte), which
// name no file.
bool widen(std::string_view utf8, std::wstring& out) {
  out.clear();
  if (utf8.empty()) return true;
  if (utf8.find('\0') != std::string_view::npos || utf8.size() > INT_MAX) return false;
  const int n = static_cast<int>(utf8.size());
  const int need = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, nullptr, 0);
  if (need <= 0) return false;
  out.resize(static_cast<size_t>(need));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), n, out.data(), need) ==
         need;
}

// The UTF-8 form of a wide text (an unpaired surrogate becomes U+FFFD).
std::string narrowToUtf8(std::wstring_view wide) {
  std::string out;
  if (wide.empty() || wide.size() > INT_MAX) return out;
  const int n = static_cast<int>(wide.size());
  const int need = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  if (need <= 0) return out;
  out.resize(static_cast<size_t>(need));
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), need, nullptr, nullptr);
  return out;
}

// A path for the wide interfaces. A path that is not UTF-8 becomes one that no file can have (the
// system refuses the name with ERROR_INVALID_NAME).
struct WidePath {
  explicit WidePath(std::string_view utf8) {
    if (!widen(utf8, text)) text = L"<not UTF-8>";
  }
  const wchar_t* c_str() const { return text.c_str(); }
  std::wstring text;
};

Fault faultOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return Fault::kMissing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Fault::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_PRIVILEGE_NOT_HELD:
      return Fault::kDenied;
    case ERROR_PIPE_BUSY:
    case ERROR_BAD_PIPE:
      return Fault::kNotRegular;
    default:
      return Fault::kOther;
  }
}

// Windows counts time in 100 ns units from 1601.
constexpr uint64_t kUnitsTo1970 = 116444736000000000u;

uint64_t nanoseconds(uint64_t units) {
  return units < kUnitsTo1970 ? 0 : (units - kUnitsTo1970) * 100;
}

bool infoOf(HANDLE h, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(h, &about)) return false;
  info.id = {about.dwVolumeSerialNumber,
             (uint64_t{about.nFileIndexHigh} << 32) | about.nFileIndexLow};
  info.size = (uint64_t{about.nFileSizeHigh} << 32) | about.nFileSizeLow;
  info.links = about.nNumberOfLinks;
  FILE_BASIC_INFO times{};
  if (::GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times)) {
    info.modified = nanoseconds(static_cast<uint64_t>(times.LastWriteTime.QuadPart));
    info.changed = nanoseconds(static_cast<uint64_t>(times.ChangeTime.QuadPart));
  }
  info.regular = ::GetFileType(h) == FILE_TYPE_DISK;
  return true;
}

// A pipe or a device opens at once (or fails with ERROR_PIPE_BUSY) instead of waiting; only a
// regular file is kept.
Fault openRegular(const char* path, DWORD access, File& file, FileInfo& info) {
  const WidePath wide(path);
  HANDLE h = ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return faultOf(::GetLastError());
  File f;
  Access::adopt(f, h);
  if (::GetFileType(h) != FILE_TYPE_DISK) return Fault::kNotRegular;
  if (!infoOf(h, info)) return Fault::kOther;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fault::kNotRegular;
  // Windows refuses to write a read-only file to everyone; said here too, for systems that map
  // the attribute to permissions that a privileged user passes (wine run by root).
  if ((access & GENERIC_WRITE) && (attributes & FILE_ATTRIBUTE_READONLY)) return Fault::kDenied;
  file = std::move(f);
  return Fault::kNone;
}

bool moveAt(HANDLE h, uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) ::CloseHandle(Access::handle(*this));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() {
  if (isOpen()) ::CloseHandle(Access::handle(*this));
}

int64_t File::read(char* buf, size_t n) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(n > kMaxIo ? kMaxIo : n);
  if (!::ReadFile(Access::handle(*this), buf, want, &got, nullptr)) return -1;
  return got;
}

// Each read names its offset rather than moving the handle's, so that threads may read one file
// at once (the handle's position still ends after what was read).
bool File::readAt(uint64_t offset, char* buf, size_t n) {
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(n > kMaxIo ? kMaxIo : n);
    if (!::ReadFile(Access::handle(*this), buf, want, &got, &at) || got == 0) return false;
    buf += got;
    n -= got;
    offset += got;
  }
  return true;
}

bool File::write(const char* buf, size_t n) {
  while (n > 0) {
    if (injected("write")) return false;
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(n > kMaxIo ? kMaxIo : n);
    if (!::WriteFile(Access::handle(*this), buf, want, &put, nullptr) || put == 0) return false;
    buf += put;
    n -= put;
  }
  return true;
}

bool File::writeAt(uint64_t offset, const char* buf, size_t n) {
  return moveAt(Access::handle(*this), offset) && write(buf, n);
}

uint64_t File::copyFrom(File& /*source*/, uint64_t /*offset*/, uint64_t /*n*/) { return 0; }

bool File::sync() {
  if (injected("sync")) return false;
  return ::FlushFileBuffers(Access::handle(*this)) != 0;
}

bool File::truncate(uint64_t size) {
  if (injected("truncate")) return false;
  HANDLE h = Access::handle(*this);
  if (::GetFileType(h) != FILE_TYPE_DISK) return true;
  return moveAt(h, size) && ::SetEndOfFile(h);
}

bool File::reserve(uint64_t n) {
  if (injected("reserve")) return false;
  if (n == 0) return true;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(n);
  if (::SetFileInformationByHandle(Access::handle(*this), FileAllocationInfo, &allocation,
                                   sizeof allocation)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_CALL_NOT_IMPLEMENTED && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER) {
    return false;
  }
  return fill(n);
}

bool File::close() {
  HANDLE h = Access::handle(*this);
  handle_ = kClosed;
  if (injected("close")) {
    ::CloseHandle(h);
    return false;
  }
  return ::CloseHandle(h) != 0;
}

bool File::info(FileInfo& out) const { return infoOf(Access::handle(*this), out); }

bool Pages::allocate(size_t n) {
  release();
  if (n == 0) return true;
  void* p = ::VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return false;
  data_ = static_cast<char*>(p);
  size_ = n;
  return true;
}

// Windows keeps a mapped file from being cut or replaced, which a save must do: the file is read.
bool Pages::load(File& file, size_t n, Use /*use*/) {
  if (!allocate(n)) return false;
  if (n > 0 && !file.readAt(0, data_, n)) {
    release();
    return false;
  }
  return true;
}

void Pages::discard(size_t begin, size_t end) {
  constexpr size_t kPage = 4096;
  const size_t from = (begin + kPage - 1) / kPage * kPage;
  const size_t to = (end < size_ ? end : size_) / kPage * kPage;
  if (to > from) ::VirtualFree(data_ + from, to - from, MEM_DECOMMIT);
}

void Pages::release() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

Fault openForRead(const char* path, File& file, FileInfo& info) {
  return openRegular(path, GENERIC_READ, file, info);
}

Fault openForUpdate(const std::string& path, File& file, FileInfo& info) {
  return openRegular(path.c_str(), GENERIC_READ | GENERIC_WRITE, file, info);
}

bool openForOutput(const char* path, File& file) {
  if (injected("create")) return false;
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  Access::adopt(file, h);
  return true;
}

Fault createExclusive(const std::string& path, File& file, bool /*privateFile*/) {
  if (injected("create")) return faultOf(::GetLastError());
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return faultOf(::GetLastError());
  Access::adopt(file, h);
  return Fault::kNone;
}

namespace {

// Whether a file has named data streams besides its content, which a replacement would lack. File
// systems that cannot tell have none.
bool hasNamedStreams(HANDLE h) {
  alignas(8) char buf[4096];
  if (!::GetFileInformationByHandleEx(h, FileStreamInfo, buf, sizeof buf)) {
    return ::GetLastError() == ERROR_MORE_DATA;
  }
  return reinterpret_cast<const FILE_STREAM_INFO*>(buf)->NextEntryOffset != 0;
}

struct SecurityOf {
  explicit SecurityOf(HANDLE h) {
    ok =
        ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          &owner, nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS;
  }
  SecurityOf(const SecurityOf&) = delete;
  SecurityOf& operator=(const SecurityOf&) = delete;
  ~SecurityOf() {
    if (descriptor != nullptr) ::LocalFree(descriptor);
  }
  bool protectedDacl() const {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    return ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
           (control & SE_DACL_PROTECTED) != 0;
  }
  bool sameAs(const SecurityOf& other) const {
    if (!ok || !other.ok || !::EqualSid(owner, other.owner)) return false;
    if (dacl == nullptr || other.dacl == nullptr) return dacl == other.dacl;
    return dacl->AclSize == other.dacl->AclSize &&
           std::memcmp(dacl, other.dacl, dacl->AclSize) == 0;
  }

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  bool ok = false;
};

}  // namespace

// What ReplaceFile would carry over, carried over by hand, so that the replacement itself can be
// one atomic rename: ReplaceFile is several steps, between which the name can be missing.
bool makeLike(File& copy, File& original) {
  HANDLE to = Access::handle(copy);
  HANDLE from = Access::handle(original);
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(from, FileBasicInfo, &basic, sizeof basic)) return false;
  constexpr DWORD kCannotCopy = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_ENCRYPTED |
                                FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_REPARSE_POINT;
  if ((basic.FileAttributes & kCannotCopy) != 0 || hasNamedStreams(from)) return false;
  const SecurityOf want(from);
  if (!want.ok || injected("owner")) return false;
  const DWORD protection = want.protectedDacl() ? PROTECTED_DACL_SECURITY_INFORMATION
                                                : UNPROTECTED_DACL_SECURITY_INFORMATION;
  if (::SetSecurityInfo(to, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protection, nullptr,
                        nullptr, want.dacl, nullptr) != ERROR_SUCCESS ||
      !SecurityOf(to).sameAs(want)) {
    return false;  // another owner, which only a privileged user could give the copy
  }
  FILE_BASIC_INFO attributes{};
  attributes.FileAttributes =
      basic.FileAttributes == 0 ? FILE_ATTRIBUTE_NORMAL : basic.FileAttributes;
  return !injected("mode") &&
         ::SetFileInformationByHandle(to, FileBasicInfo, &attributes, sizeof attributes);
}

uint32_t permissionsOf(const File& /*file*/) { return 0; }

void restorePermissions(File& /*file*/, uint32_t /*permissions*/) {}

void shareLike(File& /*journal*/, File& /*original*/) {}

Owner ownerOf(const std::string& path) {
  Owner owner;
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  owner.regular = attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  owner.links = 1;
  return owner;
}

Owner ownerOf(const File& file) {
  Owner owner;
  FileInfo info;
  owner.regular = infoOf(Access::handle(file), info) && info.regular;
  owner.links = info.links;
  return owner;
}

uint32_t effectiveUser() { return 0; }

// Named streams would hold a marker, but a file with one cannot be replaced by rename with all it
// carries, and not every volume keeps them: the journal is found by its fixed name here, and the
// folder's access list decides who may put one there.
Marker readMarker(const File& /*file*/, std::string& /*value*/) { return Marker::kUnsupported; }

Marker writeMarker(File& /*file*/, std::string_view /*value*/) { return Marker::kUnsupported; }

bool removeMarker(File& /*file*/) { return true; }

uint64_t randomNumber() {
  try {
    std::random_device source;
    return (uint64_t{source()} << 32) ^ source();
  } catch (...) {
    return ::GetTickCount64() ^ (uint64_t{::GetCurrentProcessId()} << 40);
  }
}

bool idOf(const std::string& path, FileId& id) {
  // Backup semantics open a folder as well; no access is asked for, so none is refused.
  HANDLE h = ::CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FileInfo info;
  const bool known = infoOf(h, info);
  ::CloseHandle(h);
  id = info.id;
  return known;
}

Fault replace(const std::string& from, const std::string& to) {
  // A reader or a virus scanner that holds the old file without sharing deletion makes the move
  // fail for a moment; it is tried again for about a second.
  const WidePath source(from);
  const WidePath target(to);
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (injected("replace")) return faultOf(::GetLastError());
    if (::MoveFileExW(source.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Fault::kNone;
    }
    error = ::GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
    ::Sleep(10);
  }
  return faultOf(error);
}

Fault placeNew(const std::string& from, const std::string& to) {
  if (injected("replace") ||
      !::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return faultOf(::GetLastError());
  }
  return Fault::kNone;
}

bool removeFile(const std::string& path) {
  if (injected("remove")) return false;
  return ::DeleteFileW(WidePath(path).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool syncFolder(const std::string& /*folder*/) { return !injected("folder sync"); }

bool removedFileLosesNameAtOnce() { return false; }

std::string absolutePath(const char* path) {
  const WidePath wide(path);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD got = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (got == 0 || got >= n) return path;
  full.resize(got);
  return narrowToUtf8(full);
}

bool finalPath(const char* path, std::string& out) {
  const WidePath wide(path);
  HANDLE h = ::CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Nothing there yet is its own final path; a link that leads nowhere is not.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;
    }
    out = path;
    return true;
  }
  std::wstring buf(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED);
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return false;
  out = narrowToUtf8(std::wstring_view(buf.data(), n));
  if (out.rfind("\\\\?\\UNC\\", 0) == 0) {
    out = "\\\\" + out.substr(8);
  } else if (out.rfind("\\\\?\\", 0) == 0) {
    out = out.substr(4);
  }
  return true;
}

void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    const bool drive = path.size() >= 2 && path[1] == ':';
    folder = drive ? path.substr(0, 2) : ".";
    name = drive ? path.substr(2) : path;
    return;
  }
  // "C:\a.db" lives in "C:\", not in "C:" (which is the current folder of drive C).
  const bool root = slash == 0 || (slash == 2 && path[1] == ':');
  folder = path.substr(0, root ? slash + 1 : slash);
  name = path.substr(slash + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':')) {
    return folder + name;
  }
  return folder + "\\" + name;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  HANDLE h = ::FindFirstFileW(WidePath(joinPath(folder, "*")).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = narrowToUtf8(found.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  return names;
}

size_t maxNameLength(const std::string& /*folder*/) { return 255; }

uint64_t processId() { return ::GetCurrentProcessId(); }

// The system time as of its last tick, which is what file times are stamped from.
uint64_t fileClock() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return nanoseconds((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

void pinIdentity(File& file, File& pin) {
  file = File();
  pin = File();
}

namespace {

// The thread that waits for a lock's named mutex and holds it, for a FileLock of any thread.
// The FileLock asks (request) and waits for the answer (done); one question at a time.
struct LockKeeper {
  enum class Ask : uint8_t { kAcquire, kRelease, kStop };
  HANDLE thread = nullptr;
  HANDLE request = nullptr;
  HANDLE done = nullptr;
  Ask ask = Ask::kAcquire;
  std::wstring name;
  DWORD waitMs = 0;
  Fault result = Fault::kNone;
  HANDLE mutex = nullptr;  // held by the keeper's thread

  void acquire() {
    HANDLE m = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
    if (m == nullptr) m = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    if (m == nullptr) {
      result = Fault::kOther;
      return;
    }
    // WAIT_ABANDONED: the last holder ended without releasing it, and the lock is ours now.
    const DWORD waited = ::WaitForSingleObject(m, waitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      ::CloseHandle(m);
      result = waited == WAIT_TIMEOUT ? Fault::kBusy : Fault::kOther;
      return;
    }
    mutex = m;
    result = Fault::kNone;
  }
  void release() {
    if (mutex == nullptr) return;
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    mutex = nullptr;
  }

  static unsigned __stdcall run(void* self) {
    auto& k = *static_cast<LockKeeper*>(self);
    for (;;) {
      ::WaitForSingleObject(k.request, INFINITE);
      const Ask ask = k.ask;
      if (ask == Ask::kAcquire) {
        k.acquire();
      } else {
        k.release();
      }
      ::SetEvent(k.done);
      if (ask == Ask::kStop) return 0;
    }
  }

  // Asks the keeper's thread and waits for it to be done.
  void put(Ask what) {
    ask = what;
    ::SetEvent(request);
    ::WaitForSingleObject(done, INFINITE);
  }

  // A keeper with its thread running, or null.
  static LockKeeper* start() {
    auto keeper = std::make_unique<LockKeeper>();
    keeper->request = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    keeper->done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (keeper->request == nullptr || keeper->done == nullptr) {
      keeper->closeEvents();
      return nullptr;
    }
    const uintptr_t thread = ::_beginthreadex(nullptr, 64 << 10, &LockKeeper::run, keeper.get(),
                                              STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0) {
      keeper->closeEvents();
      return nullptr;
    }
    keeper->thread = reinterpret_cast<HANDLE>(thread);
    return keeper.release();
  }
  static void stop(LockKeeper* keeper) {
    keeper->put(Ask::kStop);
    ::WaitForSingleObject(keeper->thread, INFINITE);
    ::CloseHandle(keeper->thread);
    keeper->closeEvents();
    std::unique_ptr<LockKeeper> gone(keeper);
  }
  void closeEvents() {
    if (request != nullptr) ::CloseHandle(request);
    if (done != nullptr) ::CloseHandle(done);
    request = done = nullptr;
  }
};

// The locks this process holds, by name: one named mutex each, held by a keeper thread of the
// lock's own for as long as any FileLock of the process holds the lock. Shared locks of one file
// are held side by side within the process, as flock() holds them; an exclusive lock waits for
// every other, in the process (here) and in other processes (the mutex).
struct HeldLock {
  std::unique_ptr<LockKeeper, void (*)(LockKeeper*)> keeper{nullptr, &LockKeeper::stop};
  bool taking = true;  // its keeper is waiting for the mutex
  bool exclusive = false;
  uint32_t shared = 0;
};

struct HeldLocks {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::wstring, HeldLock> byName;
};

HeldLocks& heldLocks() {
  static auto* const locks = new HeldLocks;  // lives as long as the process
  return *locks;
}

// What a FileLock holds: the lock's name.
struct LockHold {
  std::wstring name;
};

LockHold* holdOf(intptr_t hold) { return reinterpret_cast<LockHold*>(hold); }

}  // namespace

FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (keeper_ != 0) {
    std::unique_ptr<LockHold> hold(holdOf(keeper_));
    keeper_ = 0;
    HeldLocks& locks = heldLocks();
    std::unique_lock<std::mutex> guard(locks.mutex);
    const auto found = locks.byName.find(hold->name);
    if (found != locks.byName.end()) {
      HeldLock& held = found->second;
      if (held.exclusive || --held.shared == 0) {
        // The last holder in the process: the keeper lets go of the mutex and ends.
        held.keeper->put(LockKeeper::Ask::kRelease);
        locks.byName.erase(found);
      }
    }
    locks.changed.notify_all();
  }
  held_ = false;
}

Fault FileLock::acquire(File& /*file*/, const FileInfo& info, bool exclusive, uint32_t waitMs) {
  release();
  wchar_t hex[40];
  wsprintfW(hex, L"%08lx-%08lx%08lx", static_cast<unsigned long>(info.id.volume),
            static_cast<unsigned long>(info.id.index >> 32),
            static_cast<unsigned long>(info.id.index & 0xffffffffu));
  auto hold = std::make_unique<LockHold>();
  hold->name = std::wstring(L"tabstore-lock-") + hex;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
  HeldLocks& locks = heldLocks();
  std::unique_lock<std::mutex> guard(locks.mutex);
  for (;;) {
    const auto found = locks.byName.find(hold->name);
    if (found == locks.byName.end()) break;
    HeldLock& held = found->second;
    if (!held.taking && !held.exclusive && !exclusive) {
      ++held.shared;  // beside the process's other shared holders
      keeper_ = reinterpret_cast<intptr_t>(hold.release());
      held_ = true;
      exclusive_ = false;
      return Fault::kNone;
    }
    if (locks.changed.wait_until(guard, until) == std::cv_status::timeout &&
        locks.byName.count(hold->name) != 0) {
      return Fault::kBusy;
    }
  }
  // No holder in the process: a keeper waits for the mutex, the others in the process wait for it.
  HeldLock& held = locks.byName[hold->name];
  held.keeper.reset(LockKeeper::start());
  if (!held.keeper) {
    locks.byName.erase(hold->name);
    locks.changed.notify_all();
    return Fault::kOther;
  }
  LockKeeper& keeper = *held.keeper;
  keeper.name = hold->name;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  keeper.waitMs = static_cast<DWORD>(std::max<int64_t>(0, left.count()));
  guard.unlock();
  keeper.put(LockKeeper::Ask::kAcquire);
  guard.lock();
  HeldLock& now = locks.byName[hold->name];
  if (keeper.result != Fault::kNone) {
    const Fault fault = keeper.result;
    locks.byName.erase(hold->name);
    locks.changed.notify_all();
    return fault;
  }
  now.taking = false;
  now.exclusive = exclusive;
  now.shared = exclusive ? 0 : 1;
  locks.changed.notify_all();
  keeper_ = reinterpret_cast<intptr_t>(hold.release());
  held_ = true;
  exclusive_ = exclusive;
  return Fault::kNone;
}

void prepareHeapFor(const char* /*path*/) {}

void startTool(int /*vanished*/) {}

void binaryStandardStreams() {
  (void)::_setmode(_fileno(stdin), _O_BINARY);
  (void)::_setmode(_fileno(stdout), _O_BINARY);
  (void)::_setmode(_fileno(stderr), _O_BINARY);
}

SystemError lastSystemError() {
  const DWORD error = ::GetLastError();
  if (error == ERROR_SUCCESS) return {};
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason = n > 0 ? std::string(text, n) : "error " + std::to_string(error);
  if (text != nullptr) ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return {faultOf(error), reason};
}

void clearSystemError() { ::SetLastError(ERROR_SUCCESS); }

bool standardErrorIsTerminal() { return ::_isatty(_fileno(stderr)) != 0; }

bool nativeCommandLine(std::string& line, std::string& full) {
  line = ::GetCommandLineA();
  full = narrowToUtf8(::GetCommandLineW());
  return true;
}

bool nativeArguments(std::vector<std::string>& args) {
  // The system's own splitting, from shell32, loaded from the system folder only when a program
  // asks: tabstore itself never does, and starts without it.
  HMODULE shell = ::LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell == nullptr) return false;
  using Split = LPWSTR*(WINAPI*)(LPCWSTR, int*);
  const auto split = reinterpret_cast<Split>(
      reinterpret_cast<void*>(::GetProcAddress(shell, "CommandLineToArgvW")));
  int n = 0;
  LPWSTR* wide = split != nullptr ? split(::GetCommandLineW(), &n) : nullptr;
  if (wide == nullptr) {
    ::FreeLibrary(shell);
    return false;
  }
  args.clear();
  for (int i = 1; i < n; ++i) args.push_back(narrowToUtf8(wide[i]));
  ::LocalFree(wide);
  ::FreeLibrary(shell);
  return true;
}

bool narrowFromUtf8(std::string_view utf8, std::string& out) {
  out.clear();
  std::wstring wide;
  if (!widen(utf8, wide)) return false;
  if (wide.empty()) return true;
  const int n = static_cast<int>(wide.size());
  // No best-fit replacements: a character the code page lacks is refused, not changed.
  BOOL replaced = FALSE;
  const int need = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0,
                                         nullptr, &replaced);
  if (need <= 0 || replaced) return false;
  out.resize(static_cast<size_t>(need));
  return ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, out.data(), need,
                               nullptr, &replaced) == need &&
         !replaced;
}

bool narrowIsUtf8() { return ::GetACP() == CP_UTF8; }

bool utf8FromNarrow(std::string_view narrow, std::string& out) {
  out.clear();
  if (narrow.empty()) return true;
  if (narrow.size() > INT_MAX) return false;
  const int n = static_cast<int>(narrow.size());
  const int need =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), n, nullptr, 0);
  if (need <= 0) return false;
  std::wstring wide(static_cast<size_t>(need), L'\0');
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), n, wide.data(), need) !=
      need) {
    return false;
  }
  out = narrowToUtf8(wide);
  return true;
}

namespace {
// Enough for the work a thread is given, which recurses nowhere.
constexpr unsigned kStack = 512u << 10;
}  // namespace

bool Thread::start(void (*run)(void*), void* arg) {
  if (started_) return false;
  run_ = run;
  arg_ = arg;
  const uintptr_t thread = ::_beginthreadex(
      nullptr, kStack,
      [](void* self) -> unsigned {
        const auto* t = static_cast<const Thread*>(self);
        t->run_(t->arg_);
        return 0;
      },
      this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) return false;
  handle_ = thread;
  started_ = true;
  return true;
}

void Thread::join() {
  if (!started_) return;
  const auto thread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle_));
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  started_ = false;
}

uint32_t processorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

}  // namespace platform
