// The cache index: "index.json" in the courseware folder, listing every verified cached file.
//
// Written form: UTF-8 without BOM, two-space pretty text, "schema" then "entries" (ascending versionId
// text), each entry's seven members in declaration order, no line end after the last brace.
//
// Replacement in steps, so that a stop at any instant leaves a loadable state: write "index.json.tmp" and
// force it to disk, delete an old "index.json.bak", rename "index.json" to the backup, rename the temporary
// file into place (putting the backup back when that fails), delete the backup, force the folder to disk.
// A reader that finds no "index.json" reads the backup.
//
// Every read-modify-write holds a CacheIndexLock from before the load until after the save: one process-wide
// lock plus an exclusive flock on the courseware folder, so that a second instance of the program cannot
// interleave its save with ours.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "download/commands.h"
#include "download/file_ops.h"
#include "download/texts.h"
#include "platform/json.h"
#include "platform/poison_mutex.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace vellora::download {

struct CacheEntry {
  Uuid publication_id;
  Uuid version_id;
  std::string original_name;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size_bytes = 0;
  std::string local_path;
  std::string downloaded_at;  // whole Unix seconds, decimal

  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

struct CacheIndex {
  std::uint8_t schema = 1;
  std::map<std::string, CacheEntry> entries;  // keyed by versionId text, ascending bytes
};

const FileOps& file_ops(const CacheLocation& location);

// The entry as a JSON object with its members in declaration order.
OrderedJson cache_entry_json(const CacheEntry& entry);
// The index file's exact text.
Result<std::string> cache_index_text(const CacheIndex& index);
// Reads an index file's text: texts::kIndexCorrupt or texts::kIndexIncompatible on failure.
Result<CacheIndex> parse_cache_index(std::string_view text);

// The courseware folder; computes only, creates nothing.
Result<std::filesystem::path> courseware_dir(const CacheLocation& location);

// Held from before a load to after the save (or the last use of the loaded index). Not re-entrant.
class CacheIndexLock {
 public:
  explicit CacheIndexLock(const CacheLocation& location);
  ~CacheIndexLock();
  CacheIndexLock(const CacheIndexLock&) = delete;
  CacheIndexLock& operator=(const CacheIndexLock&) = delete;

  // Failure: the lock is poisoned (texts::kIndexUnavailable) or the folder lock could not be taken.
  const Status& status() const { return status_; }

 private:
  std::optional<PoisonableMutex::Guard> guard_;
  int folder_fd_ = -1;
  const FileOps* ops_ = nullptr;
  Status status_;
};

// Both need a lock whose status() is ok.
Result<CacheIndex> load_cache_index(const CacheLocation& location, const CacheIndexLock& lock);
Status save_cache_index(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index);

// Whether local_path names a regular file (links followed) inside the canonical courseware folder. Anything
// else is stale: never listed, never deleted.
bool is_cached_file(const std::string& local_path, const std::string& canonical_folder);
// Whether a canonical path lies strictly below a canonical folder (component-wise: "/a/bc" is not in "/a/b").
bool is_inside(const std::string& canonical, const std::string& canonical_folder);
// realpath(3) of the folder, or empty when it does not resolve.
std::string canonical_path(const std::string& path);

// Runs body, turning an unexpected exception into the failure `text`; a lock held inside body is poisoned
// on the way out, so the next user reports it instead of trusting half-done state.
template <class T, class Body>
Result<T> contain_faults(std::string_view text, Body&& body) {
  try {
    return body();
  } catch (...) {
    return fail(std::string(text));
  }
}

}  // namespace vellora::download
