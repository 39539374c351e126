// The library's handles: what a tabstore* stands for, the registry that tells an open handle from
// any other pointer, and Call, one call's turn on a handle. A call brings the handle's database in
// step with the file under the file's lock, or, inside a transaction, works on the transaction's
// database under the lock the transaction holds; a change is saved at its end, or at the commit.
#ifndef TABSTORE_LIB_HANDLE_H_
#define TABSTORE_LIB_HANDLE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/messages.h"
#include "store/db_file.h"
#include "store/stored_db.h"
#include "tabstore/tabstore.h"

struct Cursor;
struct FileScan;

struct Handle {
  std::mutex turn;                      // one call at a time
  std::atomic<std::thread::id> busy{};  // the thread whose call holds turn
  bool closed = false;
  bool writable = false;
  std::string path;
  std::unique_ptr<StoredDb> database;
  // How long a call waits for the file's lock: kUsualLockWait until tabstore_busy_timeout.
  uint32_t busyMs = kUsualLockWait;
  // A transaction: open, whether a change was made in it, and the code of a change that failed
  // half done (memory ran out), which makes the commit refuse.
  bool inTransaction = false;
  bool transactionChanged = false;
  int doomed = TABSTORE_OK;
  // Counts every change of the database in memory and every read of the file, so that a cursor
  // stepping through the rows in memory knows when to find its place again.
  uint64_t generation = 0;
  // The last whole check of the file (by tabstore_open or a cursor): its tables' headers, where
  // their rows lie, and the file's stamp then. A cursor that finds the file unchanged since, as
  // the stamp tells, reads its rows from there without checking the file again.
  std::shared_ptr<FileScan> checked;
  // Cursors that hold the file's shared lock while they read it; a change must wait for them.
  uint32_t fileCursors = 0;
  std::vector<std::weak_ptr<Cursor>> cursors;
  // What the last call that failed said (tabstore_errmsg).
  std::string message = kNotAnError;
};

// Objects handed out as tokens: a number that is never handed out twice, so that a closed handle
// or a finalized cursor, or any pointer that is none, is told apart from a live one without
// touching memory that may be gone.
// The object a thread found last in a registry, good while no object of that registry was taken
// since: a program that calls one handle or steps one cursor over and over finds it without the
// registry's lock. One per registry (which) and thread; kept out of the template so that one
// translation unit defines the thread's storage.
struct RecentFind {
  const void* token = nullptr;
  uint64_t taken = 0;
  std::shared_ptr<void> object;
};
RecentFind& recentFind(int which);

template <typename T, typename Token>
class Registry {
 public:
  explicit Registry(int which) : which_(which) {}

  Token* add(std::shared_ptr<T> object) {
    const std::lock_guard<std::mutex> hold(mutex_);
    next_ += 16;  // never 0, and aligned like an object would be
    objects_.emplace(next_, std::move(object));
    return reinterpret_cast<Token*>(next_);
  }
  std::shared_ptr<T> find(const Token* token) {
    RecentFind& recent = recentFind(which_);
    if (token != nullptr && token == recent.token && recent.taken == taken_.load()) {
      return std::static_pointer_cast<T>(recent.object);
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = objects_.find(reinterpret_cast<uintptr_t>(token));
    if (found == objects_.end()) return nullptr;
    recent.token = token;
    recent.taken = taken_.load();
    recent.object = found->second;
    return found->second;
  }
  // The object, without a share of it: for a caller that reads it and keeps nothing, and whose
  // caller may not end it meanwhile.
  T* peek(const Token* token) {
    const RecentFind& recent = recentFind(which_);
    if (token != nullptr && token == recent.token && recent.taken == taken_.load()) {
      return static_cast<T*>(recent.object.get());
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = objects_.find(reinterpret_cast<uintptr_t>(token));
    return found == objects_.end() ? nullptr : found->second.get();
  }
  std::shared_ptr<T> take(const Token* token) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto found = objects_.find(reinterpret_cast<uintptr_t>(token));
    if (found == objects_.end()) return nullptr;
    std::shared_ptr<T> object = std::move(found->second);
    objects_.erase(found);
    ++taken_;  // every thread's recent find is looked up again
    return object;
  }

 private:
  const int which_;
  std::mutex mutex_;
  std::unordered_map<uintptr_t, std::shared_ptr<T>> objects_;
  uintptr_t next_ = 0;
  std::atomic<uint64_t> taken_{0};
};

// Which RecentFind each registry uses.
inline constexpr int kHandleRegistry = 0;
inline constexpr int kCursorRegistry = 1;

// The open handles. Lives as long as the process: a call in another thread may still be running
// while it exits.
Registry<Handle, tabstore>& handles();

// One call on a handle: its turn, taken for the call's length. code() is TABSTORE_OK when the call
// may go on. A call that fails says why in the handle's message: fail() with the detail, or from
// what `about` holds.
class Call {
 public:
  explicit Call(const tabstore* token);
  // A call on a handle that the caller keeps alive for the call's length (a cursor's).
  explicit Call(Handle* handle);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  [[nodiscard]] int code() const { return code_; }
  StoredDb& database() { return *handle_->database; }
  Handle& handle() { return *handle_; }
  // The handle, shared. REQUIRES: the call was made on a token.
  [[nodiscard]] std::shared_ptr<Handle> share() const { return owned_; }

  // Brings the database in step with the file under its lock: shared for a read, which is let go
  // at once (what is read is the handle's own copy), exclusive for a change, held until finish().
  // Inside a transaction the database is the transaction's and the lock is held already.
  int begin(bool change);
  // Ends a change: code is what it came to; changed: the database in memory was changed, and is
  // therefore the file's only if the change was saved (at once, or by the transaction's commit).
  int finish(int code, bool changed);
  // Keeps the exclusive lock that begin(true) took past the call's end (a transaction's).
  void keepLock() { changing_ = false; }
  // Ends the call with code, the handle's message saying detail (or, when empty, what `about`
  // tells).
  int fail(int code, std::string detail = {});

  // What the call is about, for its message.
  About about;

 private:
  // Takes the handle's turn: code() is TABSTORE_OK when the call may go on.
  void enter(Handle* handle);

  std::shared_ptr<Handle> owned_;  // kept for the call when it was made on a token
  Handle* handle_ = nullptr;
  std::unique_lock<std::mutex> turn_;
  int code_ = TABSTORE_INVALID_ARGUMENT;
  bool changing_ = false;  // begin(true) took the exclusive lock; finish() lets it go
};

// The store latches 7 when memory runs out, and small allocations on the way throw.
template <typename Fn>
int guarded(Fn fn) {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return TABSTORE_CANNOT_ADD_ROW;
  }
}

// The code and message of a lock, load or refresh of the database that failed: 18 where the wait
// for the lock ran out, else what the store latched (11 when it latched nothing).
int refreshFailure(Call& call, StoredDb& d, bool change);

#endif  // TABSTORE_LIB_HANDLE_H_
