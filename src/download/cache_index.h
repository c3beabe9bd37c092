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
// Every read-modify-write holds a CacheIndexLock (cache_lock.h) from before the load until after the save.
// The listing, the prune and the commit go through one entry point, with_cache_index, which takes the lock
// and the kept index and hands them to a body of theirs; the index calls nothing of theirs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/cache_lock.h"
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
  friend class CacheIndexTurn;
  CacheIndexEdit(const CacheLocation& location, const CacheIndexLock& lock, CacheIndex& index)
      : location_(&location), lock_(&lock), index_(&index) {}
  const CacheLocation* location_;
  const CacheIndexLock* lock_;
  CacheIndex* index_;
  bool open_ = true;
};

// The index as cached_cache_index gives it, to change and save. Needs a lock whose status() is ok.
Result<CacheIndexEdit> edit_cached_index(const CacheLocation& location, const CacheIndexLock& lock);

// One turn of the index under its lock, from with_cache_index: the kept index as the file holds it (stale
// entries included), the folder check that remembers under the lock, and the same index opened for a
// change. Lives within the body it is handed to.
class CacheIndexTurn {
 public:
  CacheIndexTurn(const CacheIndexTurn&) = delete;
  CacheIndexTurn& operator=(const CacheIndexTurn&) = delete;

  const CacheIndexLock& lock() const { return lock_; }
  // The courseware folder, as the index's entries spell their paths.
  const std::string& folder() const { return folder_; }
  // The kept index; change() opens this same index for a change.
  const CacheIndex& index() const { return *index_; }
  // The check of `folder()` under the lock, made on first use.
  CacheFolderCheck& check();
  // The kept index to change; save() writes it and ends the change. A turn that ends with a change open and
  // no save that succeeded forgets the kept index, as an edit does.
  CacheIndex& change();
  Status save();

 private:
  friend Status with_cache_index(const CacheLocation& location,
                                 const std::function<Status(CacheIndexTurn&)>& body);
  CacheIndexTurn(const CacheLocation& location, const CacheIndexLock& lock, CacheIndex& index);
  const CacheLocation& location_;
  const CacheIndexLock& lock_;
  std::string folder_;
  CacheIndex* index_;
  std::optional<CacheFolderCheck> check_;
  std::optional<CacheIndexEdit> edit_;
};

// The index's read-modify-write: takes the lock and the kept index, runs `body` with them and releases the
// lock when it returns, with its answer. Fails without running it when the lock or the read fails.
Status with_cache_index(const CacheLocation& location, const std::function<Status(CacheIndexTurn&)>& body);

// An entry of the index and its key, in index order.
struct EntryRef {
  const std::string* key;
  const CacheEntry* entry;
};
std::vector<EntryRef> entry_refs(const CacheIndex& index);

}  // namespace vellora::download
