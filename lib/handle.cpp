// One call's turn on a handle, the refresh of its database and its end.
#include "lib/handle.h"

#include <utility>

#include "store/platform.h"

RecentFind& recentFind(int which) {
  thread_local RecentFind recent[2];
  return recent[which];
}

Registry<Handle, tabstore>& handles() {
  static auto* const registry = new Registry<Handle, tabstore>(kHandleRegistry);
  return *registry;
}

Call::Call(const tabstore* token) : owned_(handles().find(token)) { enter(owned_.get()); }

Call::Call(Handle* handle) { enter(handle); }

void Call::enter(Handle* handle) {
  handle_ = handle;
  // A callback calling on the handle whose call runs it would wait for itself.
  if (handle_ == nullptr ||
      handle_->busy.load(std::memory_order_relaxed) == std::this_thread::get_id())
    return;
  turn_ = std::unique_lock<std::mutex>(handle_->turn);
  if (handle_->closed) return;
  // Read by other threads only to tell whether it is theirs; the turn orders the rest.
  handle_->busy.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (handle_->message != kNotAnError) handle_->message = kNotAnError;
  code_ = TABSTORE_OK;
}

Call::~Call() {
  // A change cut short (memory ran out on the way) lets go of the lock, and of what it did.
  if (changing_) database().unlock(false);
  if (code_ == TABSTORE_OK) handle_->busy.store(std::thread::id(), std::memory_order_relaxed);
}

int Call::fail(int code, std::string detail) {
  if (code == TABSTORE_OK || code_ != TABSTORE_OK) return code;
  if (!detail.empty()) about.reason = std::move(detail);
  if (about.path.empty()) about.path = handle_->path;
  handle_->message = describe(code, about);
  return code;
}

int refreshFailure(Call& call, StoredDb& d, bool change) {
  const int32_t latched = d.takeError();
  if (d.lockWasBusy()) {
    const uint32_t wait = call.handle().busyMs;
    call.about.waitedMs = wait == kUsualLockWait ? kLockWaitMs : wait;
    return call.fail(TABSTORE_BUSY);
  }
  const int code = latched != kNoError ? latched : TABSTORE_CANNOT_OPEN;
  if (code == TABSTORE_CANNOT_OPEN) {
    const std::string& path = call.handle().path;
    call.about.reason = d.loadProblem().empty() ? whyUnopened(path) : d.loadProblem();
  } else if (code == TABSTORE_CANNOT_WRITE && change) {
    call.about.reason = "it cannot be locked for a change";
  }
  return call.fail(code);
}

int Call::begin(bool change) {
  Handle& h = *handle_;
  if (change && !h.writable) {
    return fail(TABSTORE_CANNOT_WRITE, "the handle was opened for reading (TABSTORE_READ)");
  }
  // The transaction's lock is held, and its database is the one to read and change.
  if (h.inTransaction) return TABSTORE_OK;
  // The handle's own cursor holds the file's shared lock: a change would wait for it for ever.
  if (change && h.fileCursors > 0) {
    return fail(TABSTORE_BUSY,
                "a cursor of this handle is reading the file; finalize it, or step it to its "
                "end, before a change");
  }
  ++h.generation;  // the rows in memory may be read again
  StoredDb& d = database();
  d.setLockWait(h.busyMs);
  if (d.refresh(h.path.c_str(), change) != 1) return refreshFailure(*this, d, change);
  if (change) {
    changing_ = true;
  } else {
    d.unlock(true);
  }
  return TABSTORE_OK;
}

int Call::finish(int code, bool changed) {
  changing_ = false;
  Handle& h = *handle_;
  StoredDb& d = database();
  if (changed) ++h.generation;
  if (h.inTransaction) {
    // Saved by the commit; a change that failed half done makes the commit refuse.
    if (changed && code == TABSTORE_OK) h.transactionChanged = true;
    if (changed && code != TABSTORE_OK && h.doomed == TABSTORE_OK) h.doomed = code;
    return fail(code);
  }
  if (code == TABSTORE_OK && changed) {
    platform::clearSystemError();
    d.save(h.path.c_str());
    code = d.takeError();
    if (code != TABSTORE_OK) about.reason = platform::lastSystemError().reason;
  }
  d.unlock(code == TABSTORE_OK || !changed);
  return fail(code);
}
