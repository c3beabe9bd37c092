// The cache index: "index.json" in the courseware folder, listing every verified cached file.
//
// Written form: UTF-8 without BOM, two-space pretty text, "schema" then "entries" (ascending versionId
// text), each entry's seven members in declaration order, no line end after the last brace.
//
// Replacement in steps, so that a stop at any instant leaves a loadable state: write "index.json.tmp" and
// force it to disk, delete an old "index.json.bak", rename "index.json" to the backup, rename the temporary
// file into place (putting the backup back when that fails), force the folder to disk, delete the backup.
// A reader that finds no "index.json" reads the backup.
//
// The parsed index is kept in memory under the lock and read again only when the file it came from changed
// (device, inode, size or modification time), so listing does not parse the file each time; a save leaves
// what it wrote in memory.
//
// Every read-modify-write holds a CacheIndexLock from before the load until after the save: one process-wide
// lock plus an exclusive flock on the courseware folder, so that a second instance of the program cannot
// interleave its save with ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download/commands.h"
#include "download/file_ops.h"
#include "download/texts.h"
#include "platform/contain_faults.h"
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

// The most characters (code points) of an original file name that an entry keeps.
inline constexpr std::size_t kMaxStoredNameChars = 300;
// The original file name as an entry keeps it: a longer one is cut on a character boundary, keeping its
// extension when it has a short one.
std::string stored_original_name(std::string_view name);

// The entry as a JSON object with its members in declaration order.
OrderedJson cache_entry_json(const CacheEntry& entry);
// The index file's exact text.
Result<std::string> cache_index_text(const CacheIndex& index);
// Reads an index file's text: texts::kIndexCorrupt or texts::kIndexIncompatible on failure.
Result<CacheIndex> parse_cache_index(std::string_view text);
// The same through a JSON tree, for every text; parse_cache_index reads the plain form the program writes
// without one. Both answer alike for every text (the fuzz target compares them).
Result<CacheIndex> parse_cache_index_tree(std::string_view text);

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

// The index as the file holds it (stale entries included), from memory when the file is unchanged. The caller
// may change it in place on its way to save_cached_index; a caller that changes it and does not save must
// call forget_cached_index. Both need a lock whose status() is ok.
Result<CacheIndex*> cached_cache_index(const CacheLocation& location, const CacheIndexLock& lock);
// Writes the in-memory index; on failure it is forgotten, so the next use reads the file again.
Status save_cached_index(const CacheLocation& location, const CacheIndexLock& lock);
void forget_cached_index(const CacheIndexLock& lock);
// Pruned files on their way out: a prune that deletes many files first renames them into this folder of
// the courseware folder, named by their versionId, saves the index, and has them deleted on a thread of
// their own once it has released the lock (delete_pruned_files). The first use of the index in a process
// and every prune look in it: a file whose entry the index still names (the prune stopped before its save)
// goes back to its path; anything else is deleted.
inline constexpr std::string_view kPrunedFolder = ".pruned";
std::string pruned_folder(const std::string& courseware_folder);
void sweep_pruned_files(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index);
// Deletes files that a prune has moved into the pruned-files folder after saving an index without them, on a
// thread of its own, so that the prune answers without waiting for the file system (the thread copies the
// table's unlink). A file that cannot be deleted gets the pruned file's diagnostic line on standard error;
// a stop before the end leaves the rest to the next sweep, which meanwhile leaves these files alone.
void delete_pruned_files(std::vector<std::string> paths, const FileOps& ops);
// Waits until every file handed to delete_pruned_files has been dealt with, at most `deadline`; true when
// none is left. For an orderly end and for tests.
bool wait_for_pruned_files(std::chrono::milliseconds deadline);

// An entry of the index and its key, in index order.
struct EntryRef {
  const std::string* key;
  const CacheEntry* entry;
};
std::vector<EntryRef> entry_refs(const CacheIndex& index);
// The compact JSON texts (as cache_entry_json would print them) of the entries whose `wanted` is 1 (nullptr
// for the others), kept beside the index and valid until their next use; looked up on several threads for
// a long index.
Result<std::vector<const std::string*>> cached_entry_texts(const CacheIndexLock& lock,
                                                           const std::vector<EntryRef>& refs,
                                                           const std::vector<std::uint8_t>& wanted);

// One diagnostic line on standard error: the prefix, the path, ": " and the error's text.
void report_path_error(std::string_view prefix, const std::string& path, int error);

// Whether local_path names a regular file (links followed) inside the canonical courseware folder. Anything
// else is stale: never listed, never deleted.
bool is_cached_file(const std::string& local_path, const std::string& canonical_folder);

// The same question for many paths: the courseware folder is opened once and its own entries are read
// once, on the first check, in one pass (so a publication folder's kind comes from that listing, not from
// a look-up of its own); a path written below it in plain form ("<folder>/<publication>/<file>", no "." or
// ".." and no link on the way) is then answered with one fstatat from that handle. Folders further down, and
// names the listing did not hold, are looked at once per check; any other form is resolved in full as
// is_cached_file does.
// A hash for tables of texts that are looked up by string_view as well.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

class CacheFolderCheck {
 public:
  explicit CacheFolderCheck(const std::string& folder);
  // The same check, remembering across checks (under the index lock) which files it found: a file in plain
  // one-level form found before counts as there until its publication folder or the courseware folder
  // notes a change, so an unchanged cache costs no look-up per entry. Where changes cannot be noted (another
  // kind of file system, no watches left, more than 16,384 paths) every file is looked at, as without the
  // lock.
  CacheFolderCheck(const std::string& folder, const CacheIndexLock& lock);
  ~CacheFolderCheck();
  CacheFolderCheck(const CacheFolderCheck&) = delete;
  CacheFolderCheck& operator=(const CacheFolderCheck&) = delete;

  bool holds(const std::string& local_path);
  // holds() for each path, in order (1 when held). A long list is split over several threads: each check
  // costs a system call, which is most of a listing's time.
  std::vector<std::uint8_t> holds_each(const std::vector<const std::string*>& local_paths);
  // From this many paths on, holds_each uses up to this many threads.
  static constexpr std::size_t kManyChecks = 2048;
  static constexpr unsigned kCheckThreads = 8;
  // The path below the folder when local_path has the plain form, else empty.
  std::string_view relative(const std::string& local_path) const;
  const std::string& canonical_folder() const { return canonical_; }

 private:
  enum class Kind { folder, link, other, unknown };
  Kind kind_of(std::string_view folder);
  // The kind from what is known, else from a look-up that is not recorded (safe on several threads).
  Kind kind_of_shared(std::string_view folder) const;
  Kind look_up_kind(std::string_view folder) const;
  template <class KindOf>
  bool holds_with(const std::string& local_path, KindOf&& kind_of) const;
  std::vector<std::uint8_t> holds_each_checked(const std::vector<const std::string*>& local_paths);
  std::vector<std::uint8_t> holds_each_remembered(const std::vector<const std::string*>& local_paths);
  void read_top_level();
  std::string folder_;
  std::string canonical_;
  int fd_ = -1;
  bool listed_ = false;
  bool remembers_ = false;
  std::unordered_map<std::string, Kind, TextHash, std::equal_to<>> folders_;
};
// Removes the entries whose localPath the check does not hold.
void drop_stale_entries(CacheFolderCheck& check, std::map<std::string, CacheEntry>& entries);
// Whether a canonical path lies strictly below a canonical folder (component-wise: "/a/bc" is not in "/a/b").
bool is_inside(const std::string& canonical, const std::string& canonical_folder);
// realpath(3) of the folder, or empty when it does not resolve.
std::string canonical_path(const std::string& path);

}  // namespace vellora::download
