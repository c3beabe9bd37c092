// Whether the files that cache entries name are there: inside the canonical courseware folder, regular
// files, reached through no link out of it. Anything else is stale: never listed, never deleted.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "download/cache_record.h"
#include "download/cache_state.h"

namespace vellora::download {

class CacheIndexLock;

// Whether local_path names a regular file (links followed) inside the canonical courseware folder. Anything
// else is stale: never listed, never deleted.
bool is_cached_file(const std::string& local_path, const std::string& canonical_folder);

// The same question for many paths: the courseware folder is opened once and its own entries are read
// once, on the first check, in one pass (so a publication folder's kind comes from that listing, not from
// a look-up of its own); a path written below it in plain form ("<folder>/<publication>/<file>", no "." or
// ".." and no link on the way) is then answered with one fstatat from that handle. Folders further down, and
// names the listing did not hold, are looked at once per check; any other form is resolved in full as
// is_cached_file does.
class CacheFolderCheck {
 public:
  explicit CacheFolderCheck(const std::string& folder);
  // The same check, remembering across checks (under the index lock) which files it found: a file in plain
  // one-level form found before counts as there until its publication folder or the courseware folder
  // notes a change, so an unchanged cache costs no look-up per entry. Where changes cannot be noted (another
  // kind of file system, no watches left, more than 16,384 paths) every file is looked at, as without the
  // lock. Where many folders are still to be watched, the files are looked at as without the lock and a
  // thread of its own watches the folders and remembers the files after the answer.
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
  // From this many folders to watch on, a remembering check looks at the files and leaves the watches and
  // the memory to a thread of its own, after the answer.
  static constexpr std::size_t kWatchLaterFrom = 256;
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
  void remember_later(const std::vector<const std::string*>& local_paths,
                      const std::vector<std::size_t>& unknown,
                      const std::vector<std::string_view>& folder_of);
  KnownFiles* known_ = nullptr;        // the lock's, when it remembers
  std::shared_ptr<CacheState> state_;  // its owner
  std::unordered_map<std::string, Kind, TextHash, std::equal_to<>> folders_;
};
// Waits until the files that remembering checks of this state left to be remembered after their answer are
// remembered (or given up), at most `deadline`; true when none is left. For tests.
bool wait_for_remembered_files(CacheState& state, std::chrono::milliseconds deadline);

// Removes the entries whose localPath the check does not hold.
void drop_stale_entries(CacheFolderCheck& check, std::map<std::string, CacheEntry>& entries);
// Whether a canonical path lies strictly below a canonical folder (component-wise: "/a/bc" is not in "/a/b").
bool is_inside(const std::string& canonical, const std::string& canonical_folder);
// realpath(3) of the folder, or empty when it does not resolve.
std::string canonical_path(const std::string& path);

}  // namespace vellora::download
