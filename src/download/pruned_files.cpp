/*
 * Deletes courseware files that a prune has moved into the pruned-files folder, on detached
 * threads, and sweeps that folder for leftovers. A shared set of pending paths, guarded by a mutex
 * and signalled by a condition variable, ties the pieces together. delete_pruned_files fills the
 * set before starting threads, each thread erases paths as it handles them and then notifies,
 * wait_for_pruned_files blocks until the set is empty, and the sweep skips any path still in it.
 * The sweep either moves a leftover back to the path its index entry names or unlinks it.
 */
#include "download/pruned_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "download/cache_lock.h"
#include "download/cache_state.h"
#include "download/folder_check.h"
#include "download/texts.h"

namespace vellora::download {
namespace {

bool deletion_pending(PrunedFiles& deletions, const std::string& path) {
  std::lock_guard<std::mutex> guard(deletions.mutex);
  return deletions.pending.contains(path);
}

void delete_now(PrunedFiles& deletions, const std::vector<std::string>& paths,
                const std::function<int(const std::string& path)>& unlink) {
  for (const std::string& path : paths) {
    // A file already gone (ENOENT) counts as done; any other failure is reported, but the path
    // still leaves the pending set, so a waiter is not held up by it.
    if (unlink(path) != 0 && errno != ENOENT) report_path_error(texts::kFileNotPruned, path, errno);
    std::lock_guard<std::mutex> guard(deletions.mutex);
    deletions.pending.erase(path);
  }
  deletions.changed.notify_all();
}

}  // namespace

void delete_pruned_files(CacheState& state, std::vector<std::string> paths, const FileOps& ops) {
  // Shared with the threads: the state may go before they end.
  std::shared_ptr<PrunedFiles> shared = state.pruned;
  PrunedFiles& deletions = *shared;
  {
    std::lock_guard<std::mutex> guard(deletions.mutex);
    // Paths are marked pending before any thread starts, so a sweep running meanwhile leaves them
    // alone and a waiter cannot see an empty set too early.
    deletions.pending.insert(paths.begin(), paths.end());
  }
  std::function<int(const std::string& path)> unlink = ops.unlink;
  // Many files go on a few threads: most of a deletion is the file system freeing the file's blocks, which
  // several deletions can wait for at once.
  constexpr std::size_t kPerThread = 256;
  constexpr std::size_t kMostThreads = 4;
  // One thread per 256 paths, at least one and at most four: 100 paths give 1 thread, 600 give 2,
  // 5000 give 4.
  std::size_t threads = std::clamp<std::size_t>(paths.size() / kPerThread, 1, kMostThreads);
  // Ceiling division: 601 paths on 2 threads give shares of 301 and 300; with no paths, share is 0
  // and the loop never runs.
  std::size_t share = (paths.size() + threads - 1) / threads;
  for (std::size_t begin = 0; begin < paths.size(); begin += share) {
    auto end = static_cast<std::ptrdiff_t>(std::min(paths.size(), begin + share));
    std::vector<std::string> part(std::make_move_iterator(paths.begin() + static_cast<std::ptrdiff_t>(begin)),
                                  std::make_move_iterator(paths.begin() + end));
    try {
      // Capturing the shared_ptr by value keeps PrunedFiles alive until the detached thread ends.
      std::thread([shared, part, unlink] { delete_now(*shared, part, unlink); }).detach();
    } catch (const std::system_error&) {
      delete_now(deletions, part, unlink);  // no thread to be had: here and now
    }
  }
}

bool wait_for_pruned_files(CacheState& state, std::chrono::milliseconds deadline) {
  PrunedFiles& deletions = *state.pruned;
  std::unique_lock<std::mutex> guard(deletions.mutex);
  return deletions.changed.wait_for(guard, deadline, [&] { return deletions.pending.empty(); });
}

std::string pruned_folder(const std::string& folder) { return folder + "/" + std::string(kPrunedFolder); }

void sweep_pruned_files(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index) {
  if (!lock.status()) return;
  const Result<std::filesystem::path>& folder = location.courseware;
  if (!folder) return;
  const FileOps& ops = file_ops(location);
  std::string trash = pruned_folder(folder->string());
  DIR* listing = ::opendir(trash.c_str());
  if (listing == nullptr) return;
  // The listing is closed before any rename or unlink, so those changes never disturb the readdir
  // walk.
  std::vector<std::string> names;
  while (struct dirent* item = ::readdir(listing)) {
    std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  CacheFolderCheck check(folder->string());
  for (const std::string& name : names) {
    std::string moved = trash + "/" + name;
    if (deletion_pending(*lock.state().pruned, moved)) continue;  // out of the index already, on its way out
    // A prune that stopped before saving the index: the entry still names the file, so it goes back.
    Result<Uuid> version = parse_uuid(name);
    auto found = version ? index.entries.find(version->to_string()) : index.entries.end();
    if (found != index.entries.end()) {
      const CacheEntry& entry = found->second;
      struct stat info;
      // Restores only when the folder check yields a relative path for the entry, nothing exists
      // at that path now, and the moved file is a regular file (lstat, so a link does not count)
      // of exactly the recorded size; anything else falls through to deletion.
      if (!check.relative(entry.local_path).empty() && !path_exists(ops, entry.local_path) &&
          ::lstat(moved.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          static_cast<std::uint64_t>(info.st_size) == entry.size_bytes) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(entry.local_path).parent_path(), ignored);
        if (ops.rename(moved, entry.local_path) == 0) continue;
      }
    }
    if (ops.unlink(moved) != 0 && errno != ENOENT) report_path_error(texts::kFileNotPruned, moved, errno);
  }
}

}  // namespace vellora::download
