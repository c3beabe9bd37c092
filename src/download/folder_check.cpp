#include "download/folder_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "download/cache_lock.h"
#include "platform/folder_watch.h"
#include "platform/parallel.h"

namespace vellora::download {

std::string canonical_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return {};
  return resolved;
}

bool is_inside(const std::string& canonical, const std::string& canonical_folder) {
  if (canonical_folder.empty() || canonical.size() <= canonical_folder.size() + 1) return false;
  if (canonical.compare(0, canonical_folder.size(), canonical_folder) != 0) return false;
  // The root folder "/" ends in the separator already.
  return canonical_folder.back() == '/' || canonical[canonical_folder.size()] == '/';
}

bool is_cached_file(const std::string& local_path, const std::string& canonical_folder) {
  std::string canonical = canonical_path(local_path);
  if (!is_inside(canonical, canonical_folder)) return false;
  struct stat info;
  return ::stat(canonical.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

CacheFolderCheck::CacheFolderCheck(const std::string& folder)
    : folder_(folder), canonical_(canonical_path(folder)) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

CacheFolderCheck::CacheFolderCheck(const std::string& folder, const CacheIndexLock& lock)
    : CacheFolderCheck(folder) {
  known_ = &lock.state().files;
  state_ = lock.shared_state();
}

CacheFolderCheck::~CacheFolderCheck() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view CacheFolderCheck::relative(const std::string& local_path) const {
  if (fd_ < 0 || folder_.empty() || folder_.back() == '/' || local_path.size() <= folder_.size() + 1 ||
      local_path.compare(0, folder_.size(), folder_) != 0 || local_path[folder_.size()] != '/') {
    return {};
  }
  std::string_view rest = std::string_view(local_path).substr(folder_.size() + 1);
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return {};
    start = end + 1;
  }
  return rest;
}

// The folder's own entries with the kinds the listing gives; a file system that gives none leaves the
// name to a look-up of its own.
void CacheFolderCheck::read_top_level() {
  listed_ = true;
  int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (struct dirent* item = ::readdir(listing)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    Kind kind = item->d_type == DT_DIR       ? Kind::folder
                : item->d_type == DT_LNK     ? Kind::link
                : item->d_type == DT_UNKNOWN ? Kind::unknown
                                             : Kind::other;
    folders_.emplace(name, kind);
  }
  ::closedir(listing);
}

CacheFolderCheck::Kind CacheFolderCheck::look_up_kind(std::string_view folder) const {
  struct stat info;
  if (::fstatat(fd_, std::string(folder).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
  return S_ISDIR(info.st_mode) ? Kind::folder : S_ISLNK(info.st_mode) ? Kind::link : Kind::other;
}

CacheFolderCheck::Kind CacheFolderCheck::kind_of(std::string_view folder) {
  // Only names directly in the folder come from the listing.
  if (!listed_ && folder.find('/') == std::string_view::npos) read_top_level();
  auto known = folders_.find(folder);
  if (known != folders_.end() && known->second != Kind::unknown) return known->second;
  // Deeper folders, names that appeared after the listing, and kinds the listing did not give.
  Kind kind = look_up_kind(folder);
  if (known != folders_.end()) {
    known->second = kind;
  } else {
    folders_.emplace(folder, kind);
  }
  return kind;
}

CacheFolderCheck::Kind CacheFolderCheck::kind_of_shared(std::string_view folder) const {
  auto known = folders_.find(folder);
  if (known != folders_.end() && known->second != Kind::unknown) return known->second;
  return look_up_kind(folder);
}

template <class KindOf>
bool CacheFolderCheck::holds_with(const std::string& local_path, KindOf&& kind_of) const {
  std::string_view rest = relative(local_path);
  if (rest.empty()) return is_cached_file(local_path, canonical_);
  // Every folder on the way must be a real folder, not a link, for the plain answer to be the canonical one.
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
       slash = rest.find('/', slash + 1)) {
    Kind kind = kind_of(rest.substr(0, slash));
    if (kind == Kind::link) return is_cached_file(local_path, canonical_);
    if (kind == Kind::other) return false;
  }
  struct stat info;
  if (::fstatat(fd_, local_path.c_str() + (local_path.size() - rest.size()), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (S_ISLNK(info.st_mode)) return is_cached_file(local_path, canonical_);
  return S_ISREG(info.st_mode);
}

bool CacheFolderCheck::holds(const std::string& local_path) {
  return holds_with(local_path, [this](std::string_view folder) { return kind_of(folder); });
}

namespace {

// A longer list is looked at file by file on every check, and nothing is remembered for it: each watched
// folder holds kernel memory, and watches are shared by all of the user's programs.
constexpr std::size_t kMostRememberedFiles = 16384;

}  // namespace

void KnownFiles::watched(std::string_view name, int id) {
  auto earlier = folders.find(id);
  if (earlier != folders.end()) {
    // The watch itself is the same and stays.
    forget_files(id);
    auto named = ids.find(earlier->second.name);
    if (named != ids.end() && named->second == id) ids.erase(named);
  }
  ids.emplace(std::string(name), id);
  folders[id].name = std::string(name);
}

void KnownFiles::remember(const std::string& path, int id) {
  if (held.insert(path).second) folders[id].paths.push_back(path);
}

void KnownFiles::forget_files(int id) {
  auto folder = folders.find(id);
  if (folder == folders.end()) return;
  for (const std::string& path : folder->second.paths) held.erase(path);
  folder->second.paths.clear();
}

void KnownFiles::drop(int id) {
  auto folder = folders.find(id);
  if (folder == folders.end()) return;
  forget_files(id);
  auto named = ids.find(folder->second.name);
  if (named != ids.end() && named->second == id) ids.erase(named);
  folders.erase(folder);
  watch->remove(id);
}

void KnownFiles::drop(std::string_view name) {
  auto named = ids.find(name);
  if (named != ids.end()) drop(named->second);
}

bool KnownFiles::ready(int fd, const std::string& folder_path, const std::string& folder_canonical) {
  struct stat info;
  if (fd < 0 || folder_canonical.empty() || ::fstat(fd, &info) != 0) {
    *this = KnownFiles{};
    return false;
  }
  if (watch && folder == folder_path && canonical == folder_canonical && device == info.st_dev &&
      inode == info.st_ino) {
    bool moved = false;
    bool complete = watch->drain([&](int id, std::string_view name) {
      ++notes;
      if (id == root) {
        if (name.empty())
          moved = true;
        else
          drop(name);
      } else if (name.empty()) {
        drop(id);
      } else {
        forget_files(id);
      }
    });
    if (complete && !moved) return true;
  }
  *this = KnownFiles{};
  if (!notes_are_complete(fd)) return false;
  watch = std::make_shared<FolderWatch>();
  // The folder this check opened, whatever its path names by now.
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  root = watch->add(self.c_str(), true);
  if (root < 0) {
    *this = KnownFiles{};
    return false;
  }
  folder = folder_path;
  canonical = folder_canonical;
  device = info.st_dev;
  inode = info.st_ino;
  return true;
}

namespace {

// A file to remember after an answer: its path, where its publication folder's name ends in it, and that
// folder's watch when it had one already.
struct LaterFile {
  std::string path;
  std::size_t name_begin = 0, name_end = 0;
  int id = -1;
};

// What a thread found for a memory: the folders it watched and the files it found through them.
struct LaterFound {
  std::vector<std::pair<std::string, int>> watched;
  std::vector<std::pair<std::string, int>> files;
};

void finish_remembering(CacheState& state) {
  {
    std::lock_guard<std::mutex> guard(state.remembering.mutex);
    --state.remembering.running;
  }
  state.remembering.changed.notify_all();
}

// The thread's part: each folder is watched before its files are looked at, as a check does it, so that a
// change after the look is noted. The memory takes what was found only when it is still the one the files
// were handed over from and drained no note since (a note drained meanwhile might have been about these
// folders, before they were known there); else it is dropped, and a later check looks again.
void remember_files(const std::shared_ptr<CacheState>& state, const std::shared_ptr<FolderWatch>& watch,
                    int fd, const std::string& folder, const std::vector<LaterFile>& files,
                    std::uint64_t notes, std::size_t room) {
  // Not before the lock is released: the answer is made first.
  if (!state->mutex.lock()) {
    ::close(fd);
    finish_remembering(*state);
    return;
  }
  LaterFound found;
  std::unordered_map<std::string_view, int> ids;
  for (const LaterFile& file : files) {
    std::string_view name =
        std::string_view(file.path).substr(file.name_begin, file.name_end - file.name_begin);
    int id = file.id;
    if (id < 0) {
      auto known = ids.find(name);
      if (known != ids.end()) {
        id = known->second;
      } else if (found.watched.size() < room) {
        std::string path = folder + "/" + std::string(name);
        id = watch->add(path.c_str());
        ids.emplace(name, id);
        if (id >= 0) found.watched.emplace_back(std::string(name), id);
      }
    }
    struct stat info;
    if (id >= 0 && ::fstatat(fd, file.path.c_str() + file.name_begin, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode)) {
      found.files.emplace_back(file.path, id);
    }
  }
  ::close(fd);
  if (std::optional<PoisonableMutex::Guard> guard = state->mutex.lock()) {
    KnownFiles& known = state->files;
    if (known.watch == watch && known.remembering) {
      known.remembering = false;
      if (known.notes == notes) {
        for (const auto& [name, id] : found.watched) known.watched(name, id);
        for (const auto& [path, id] : found.files) known.remember(path, id);
      }
    }
  }
  finish_remembering(*state);
}

}  // namespace

void CacheFolderCheck::remember_later(const std::vector<const std::string*>& local_paths,
                                      const std::vector<std::size_t>& unknown,
                                      const std::vector<std::string_view>& folder_of) {
  KnownFiles& known = *known_;
  std::vector<LaterFile> files;
  files.reserve(unknown.size());
  const std::size_t name_begin = folder_.size() + 1;
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    if (folder_of[k].empty()) continue;  // not in plain one-level form: never remembered
    auto id = known.ids.find(folder_of[k]);
    files.push_back(LaterFile{*local_paths[unknown[k]], name_begin, name_begin + folder_of[k].size(),
                              id == known.ids.end() ? -1 : id->second});
  }
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (files.empty() || fd < 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::size_t room =
      known.folders.size() < kMostRememberedFiles ? kMostRememberedFiles - known.folders.size() : 0;
  {
    std::lock_guard<std::mutex> guard(state_->remembering.mutex);
    ++state_->remembering.running;
  }
  known.remembering = true;
  try {
    std::thread([state = state_, watch = known.watch, fd, folder = folder_, files = std::move(files),
                 notes = known.notes, room] {
      remember_files(state, watch, fd, folder, files, notes, room);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: nothing is remembered this time.
    known.remembering = false;
    ::close(fd);
    finish_remembering(*state_);
  }
}

bool wait_for_remembered_files(CacheState& state, std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> guard(state.remembering.mutex);
  return state.remembering.changed.wait_for(guard, deadline, [&] { return state.remembering.running == 0; });
}

std::vector<std::uint8_t> CacheFolderCheck::holds_each(const std::vector<const std::string*>& local_paths) {
  if (known_ != nullptr && local_paths.size() <= kMostRememberedFiles) {
    if (known_->ready(fd_, folder_, canonical_)) return holds_each_remembered(local_paths);
  } else if (known_ != nullptr) {
    *known_ = KnownFiles{};  // its watches go
  }
  return holds_each_checked(local_paths);
}

std::vector<std::uint8_t> CacheFolderCheck::holds_each_remembered(
    const std::vector<const std::string*>& local_paths) {
  KnownFiles& known = *known_;
  std::vector<std::uint8_t> held(local_paths.size(), 0);
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < local_paths.size(); ++i) {
    if (known.held.contains(*local_paths[i])) {
      held[i] = 1;
    } else {
      unknown.push_back(i);
    }
  }
  if (unknown.empty()) return held;
  // The publication folder of each path in plain one-level form ("<folder>/<publication>/<file>"); a folder
  // is watched before its files are looked at, so that a change after the look is noted.
  std::vector<std::string_view> folder_of(unknown.size());
  std::vector<std::string_view> rest_of(unknown.size());  // the path below the folder, up to its end
  std::vector<std::string_view> to_watch;
  std::unordered_set<std::string_view> asked;
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    std::string_view rest = relative(*local_paths[unknown[k]]);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) continue;
    folder_of[k] = rest.substr(0, slash);
    rest_of[k] = rest;
    if (!known.ids.contains(folder_of[k]) && known.folders.size() + to_watch.size() < kMostRememberedFiles &&
        asked.insert(folder_of[k]).second) {
      to_watch.push_back(folder_of[k]);
    }
  }
  if (known.remembering || to_watch.size() >= kWatchLaterFrom) {
    // Many folders to watch, as on the first check of a process: the files are looked at now and
    // remembered after the answer, on a thread of its own, so that the answer does not wait for the watches.
    parallel_ranges(unknown.size(), kManyChecks / 2, kCheckThreads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        held[unknown[k]] = holds_with(*local_paths[unknown[k]],
                                      [this](std::string_view folder) { return kind_of_shared(folder); });
      }
    });
    if (!known.remembering) remember_later(local_paths, unknown, folder_of);
    return held;
  }
  std::vector<int> new_ids(to_watch.size(), -1);
  parallel_ranges(to_watch.size(), kManyChecks / 2, kCheckThreads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      std::string path = folder_ + "/" + std::string(to_watch[j]);
      new_ids[j] = known.watch->add(path.c_str());
    }
  });
  for (std::size_t j = 0; j < to_watch.size(); ++j) {
    if (new_ids[j] >= 0) known.watched(to_watch[j], new_ids[j]);
  }
  // A regular file reached through a watched folder is remembered; every other answer is looked up as
  // without memory, and not kept.
  std::vector<int> remembered(unknown.size(), -1);
  parallel_ranges(unknown.size(), kManyChecks / 2, kCheckThreads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::string& path = *local_paths[unknown[k]];
      if (!folder_of[k].empty()) {
        auto id = known.ids.find(folder_of[k]);
        struct stat info;
        // rest_of[k] runs to the end of the path's text, so it is terminated.
        if (id != known.ids.end() && ::fstatat(fd_, rest_of[k].data(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
          held[unknown[k]] = 1;
          remembered[k] = id->second;
          continue;
        }
      }
      held[unknown[k]] = holds_with(path, [this](std::string_view folder) { return kind_of_shared(folder); });
    }
  });
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    if (remembered[k] >= 0) known.remember(*local_paths[unknown[k]], remembered[k]);
  }
  return held;
}

std::vector<std::uint8_t> CacheFolderCheck::holds_each_checked(
    const std::vector<const std::string*>& local_paths) {
  std::vector<std::uint8_t> held(local_paths.size(), 0);
  if (local_paths.size() < kManyChecks || fd_ < 0) {
    for (std::size_t i = 0; i < local_paths.size(); ++i) held[i] = holds(*local_paths[i]);
    return held;
  }
  // Without the folder's listing: reading a large folder costs more than one look-up per publication
  // folder spread over the threads, and the threads then only read what this check knows.
  parallel_ranges(
      local_paths.size(), kManyChecks / 2, kCheckThreads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          held[i] =
              holds_with(*local_paths[i], [this](std::string_view folder) { return kind_of_shared(folder); });
        }
      });
  return held;
}

void drop_stale_entries(CacheFolderCheck& check, std::map<std::string, CacheEntry>& entries) {
  std::vector<const std::string*> paths;
  paths.reserve(entries.size());
  for (const auto& [key, entry] : entries) paths.push_back(&entry.local_path);
  std::vector<std::uint8_t> held = check.holds_each(paths);
  std::size_t i = 0;
  for (auto item = entries.begin(); item != entries.end(); ++i) {
    item = held[i] ? std::next(item) : entries.erase(item);
  }
}

}  // namespace vellora::download
