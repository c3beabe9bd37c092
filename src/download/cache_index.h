// The cache index: "index.json" in the courseware folder, listing every verified cached file (its records
// and written form: cache_record.h).
//
// Replacement in steps, so that a stop at any instant leaves a loadable state: write "index.json.tmp" and
// force it to disk, delete an old "index.json.bak", rename "index.json" to the backup, rename the temporary
// file into place (putting the backup back when that fails), force the folder to disk, delete the backup.
// A reader that finds no "index.json" reads the backup.
//
// The parsed index is kept in memory (in the location's CacheState) and read again only when the file it
// came from changed (device, inode, size or modification time), so listing does not parse the file each
// time; a save leaves what it wrote in memory.
//
// Every read-modify-write holds a CacheIndexLock from before the load until after the save: the state's
// mutex plus an exclusive flock on the courseware folder, so that a second instance of the program cannot
// interleave its save with ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/cache_record.h"
#include "download/cache_state.h"
#include "download/commands.h"
#include "download/file_ops.h"
#include "download/folder_check.h"
#include "download/pruned_files.h"
#include "download/texts.h"
#include "platform/contain_faults.h"
#include "platform/json.h"
#include "platform/poison_mutex.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace vellora::download {

const FileOps& file_ops(const CacheLocation& location);

// The courseware folder; computes only, creates nothing.
Result<std::filesystem::path> courseware_dir(const CacheLocation& location);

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

// Both need a lock whose status() is ok. The load leaves out stale entries.
Result<CacheIndex> load_cache_index(const CacheLocation& location, const CacheIndexLock& lock);
Status save_cache_index(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index);

// The index as the file holds it (stale entries included), from memory when the file is unchanged; valid
// while the lock is held and no edit of it is open. Needs a lock whose status() is ok.
Result<const CacheIndex*> cached_cache_index(const CacheLocation& location, const CacheIndexLock& lock);

// The kept index opened for a change, from edit_cached_index: save() writes it and keeps what it wrote in
// memory. An edit that ends without a save that succeeded forgets the kept index, so that the next use
// reads the file again and never sees a change the file did not get. Lives within its lock's scope.
class CacheIndexEdit {
 public:
  CacheIndexEdit(CacheIndexEdit&& other) noexcept;
  CacheIndexEdit& operator=(CacheIndexEdit&&) = delete;
  CacheIndexEdit(const CacheIndexEdit&) = delete;
  ~CacheIndexEdit();

  CacheIndex& index() const { return *index_; }
  CacheIndex* operator->() const { return index_; }
  // Writes the index; on failure the kept index is forgotten. Ends the edit either way.
  Status save();

 private:
  friend Result<CacheIndexEdit> edit_cached_index(const CacheLocation& location, const CacheIndexLock& lock);
  CacheIndexEdit(const CacheLocation& location, const CacheIndexLock& lock, CacheIndex& index)
      : location_(&location), lock_(&lock), index_(&index) {}
  const CacheLocation* location_;
  const CacheIndexLock* lock_;
  CacheIndex* index_;
  bool open_ = true;
};

// The index as cached_cache_index gives it, to change and save. Needs a lock whose status() is ok.
Result<CacheIndexEdit> edit_cached_index(const CacheLocation& location, const CacheIndexLock& lock);

// An entry of the index and its key, in index order.
struct EntryRef {
  const std::string* key;
  const CacheEntry* entry;
};
std::vector<EntryRef> entry_refs(const CacheIndex& index);

}  // namespace vellora::download
