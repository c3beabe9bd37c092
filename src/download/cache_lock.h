// The cache index's lock: the location's cache state (its mutex held) plus an exclusive flock on the
// courseware folder, so that a second instance of the program cannot interleave its save with ours. Every
// read-modify-write of the index holds one from before the load until after the save, and what remembers
// under the lock (the folder check, the pruned files' sweep) is handed it.
#pragma once

#include <memory>
#include <optional>

#include "download/cache_location.h"
#include "download/cache_state.h"
#include "download/file_ops.h"
#include "platform/poison_mutex.h"
#include "platform/result.h"

namespace vellora::download {

// Held from before a load to after the save (or the last use of the loaded index). Not re-entrant.
class CacheIndexLock {
 public:
  explicit CacheIndexLock(const CacheLocation& location);
  ~CacheIndexLock();
  CacheIndexLock(const CacheIndexLock&) = delete;
  CacheIndexLock& operator=(const CacheIndexLock&) = delete;

  // Failure: the location names no cache state or the lock is poisoned (texts::kIndexUnavailable), or the
  // folder lock could not be taken.
  const Status& status() const { return status_; }
  // The location's cache state, guarded by this lock; only while status() is ok.
  CacheState& state() const { return *state_; }
  // The same, for work that goes on after the lock (it takes the state's mutex again to use it).
  const std::shared_ptr<CacheState>& shared_state() const { return state_; }

 private:
  std::shared_ptr<CacheState> state_;
  std::optional<PoisonableMutex::Guard> guard_;
  int folder_fd_ = -1;
  const FileOps* ops_ = nullptr;
  Status status_;
};

}  // namespace vellora::download
