// Windows half of the platform layer. Names arrive as bytes (from GetCommandLineA), so every call
// is the A form. Files are opened in binary: no newline translation anywhere.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "store/platform.h"

namespace platform {

namespace {

// Every step that writes to the file system passes through here, so a test build can fail it;
// the injected failure shows as the system error that the same real failure would give.
bool injected([[maybe_unused]] const char* what) {
#ifdef TABSTORE_FAULT_INJECTION
  if (faultinject::fail(what)) {
    ::SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT);
    return true;
  }
#endif
  return false;
}

HANDLE handleOf(void* h) { return static_cast<HANDLE>(h); }

// Readers let others rename or replace the file they read, so a save never waits for a select.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openHandle(const char* path, DWORD access, DWORD disposition, DWORD share) {
  return ::CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::atomic<unsigned> tempCounter{0};

std::string siblingName(const std::string& target, const char* kind) {
  const size_t slash = target.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + base + "." + kind + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(tempCounter++);
}

}  // namespace

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) ::CloseHandle(handleOf(handle_));
    handle_ = other.handle_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

File::~File() {
  if (isOpen()) ::CloseHandle(handleOf(handle_));
}

bool File::isOpen() const { return handleOf(handle_) != INVALID_HANDLE_VALUE; }

int64_t File::read(char* buf, size_t n) {
  DWORD got = 0;
  const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  if (!::ReadFile(handleOf(handle_), buf, want, &got, nullptr)) return -1;
  return got;
}

bool File::write(const char* buf, size_t n) {
  while (n > 0) {
    if (injected("write")) return false;
    DWORD put = 0;
    const DWORD want = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!::WriteFile(handleOf(handle_), buf, want, &put, nullptr) || put == 0) return false;
    buf += put;
    n -= put;
  }
  return true;
}

bool File::sync() {
  if (injected("sync")) return false;
  return ::FlushFileBuffers(handleOf(handle_)) != 0;
}

bool File::truncate(uint64_t size) {
  if (injected("truncate")) return false;
  if (::GetFileType(handleOf(handle_)) != FILE_TYPE_DISK) return true;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFilePointerEx(handleOf(handle_), at, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(handleOf(handle_));
}

bool File::close() {
  HANDLE h = handleOf(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  if (injected("close")) {
    ::CloseHandle(h);
    return false;
  }
  return ::CloseHandle(h) != 0;
}

bool openForRead(const char* path, File& file, uint64_t& size) {
  File f;
  f.handle_ = openHandle(path, GENERIC_READ, OPEN_EXISTING, kShareAll);
  LARGE_INTEGER bytes{};
  if (!f.isOpen() || !::GetFileSizeEx(handleOf(f.handle_), &bytes) ||
      ::GetFileType(handleOf(f.handle_)) != FILE_TYPE_DISK) {
    return false;
  }
  size = static_cast<uint64_t>(bytes.QuadPart);
  file = std::move(f);
  return true;
}

bool openForOutput(const char* path, File& file) {
  File f;
  f.handle_ = injected("create") ? INVALID_HANDLE_VALUE
                                 : openHandle(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
  if (!f.isOpen()) return false;
  file = std::move(f);
  return true;
}

AtomicReplace::~AtomicReplace() { abandon(); }

void AtomicReplace::abandon() {
  file_ = File();
  if (!temp_.empty()) ::DeleteFileA(temp_.c_str());
  temp_.clear();
}

bool AtomicReplace::begin(const char* path) {
  abandon();
  target_ = path;
  const DWORD attributes = ::GetFileAttributesA(path);
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = siblingName(target_, "tmp");
    HANDLE h = injected("create") ? INVALID_HANDLE_VALUE
                                  : openHandle(temp.c_str(), GENERIC_WRITE, CREATE_NEW, 0);
    if (h != INVALID_HANDLE_VALUE) {
      file_.handle_ = h;
      temp_ = std::move(temp);
      return true;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    if (error != ERROR_ACCESS_DENIED) return false;
    // The folder takes no new file: rewriting in place is the only way left to save. The file is
    // cut to the new size only after every byte is written.
    if (!exists || injected("open in place")) return false;
    file_.handle_ = openHandle(target_.c_str(), GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
    return file_.isOpen();
  }
  return false;
}

bool AtomicReplace::commit() {
  if (!file_.isOpen()) return false;
  if (temp_.empty()) {
    LARGE_INTEGER end{};
    if (!::SetFilePointerEx(handleOf(file_.handle_), LARGE_INTEGER{}, &end, FILE_CURRENT) ||
        !file_.truncate(static_cast<uint64_t>(end.QuadPart))) {
      return false;
    }
    return file_.sync() && file_.close();
  }
  if (!file_.sync() || !file_.close()) {
    abandon();
    return false;
  }
  // The replacement is written through to disk before the call returns. A reader or antivirus
  // scanner that holds the old file without sharing deletion makes the move fail for a moment.
  bool moved = false;
  for (int attempt = 0; attempt < 200 && !moved; ++attempt) {
    if (injected("rename")) break;
    moved = ::MoveFileExA(temp_.c_str(), target_.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!moved) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) break;
      ::Sleep(10);
    }
  }
  if (!moved) {
    abandon();
    return false;
  }
  temp_.clear();
  return true;
}

FileLock::~FileLock() {
  if (mutex_ != nullptr) {
    ::ReleaseMutex(handleOf(mutex_));
    ::CloseHandle(handleOf(mutex_));
  }
}

bool FileLock::lock(const char* path) {
  char full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(path, sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full || ::GetFileAttributesA(full) == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  // File names compare without case, so the name folds it. Two paths that hash alike only make
  // their runs wait for each other.
  uint64_t hash = 14695981039346656037ull;
  for (const char* p = full; *p != 0; ++p) {
    char c = *p == '/' ? '\\' : *p;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  const std::string name = "tabstore-lock-" + std::to_string(hash);
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
  if (mutex == nullptr) mutex = ::CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
  if (mutex == nullptr) return false;
  // WAIT_ABANDONED: the last holder ended without releasing it, and the lock is ours now.
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(mutex);
    return false;
  }
  mutex_ = mutex;
  return true;
}

void prepareHeapFor(const char* /*path*/) {}

bool nativeCommandLine(std::string& line) {
  line = ::GetCommandLineA();
  return true;
}

}  // namespace platform
