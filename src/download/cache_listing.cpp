#include "download/cache_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "download/texts.h"

namespace vellora::download {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The folder that held a pruned file, when it is a publication folder strictly inside the cache: from the
// plain form of the path when it has one, else resolved.
bool removable_parent(const CacheFolderCheck& check, const std::string& folder, const std::string& local_path,
                      std::string& parent) {
  std::string_view relative = check.relative(local_path);
  if (!relative.empty()) {
    std::size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return false;
    parent = folder + "/" + std::string(relative.substr(0, slash));
    return true;
  }
  std::size_t slash = local_path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  parent = local_path.substr(0, slash);
  return is_inside(canonical_path(parent), check.canonical_folder());
}

// Removes what a presentation program left beside a cached file in its folder: lock and owner files named
// after the file (".~lock.<name>#", "~$<name>", ".~<name>"), left behind when the program crashed or the
// file was pruned while open. They hold the file's name after their first character; the download's own
// files (<name>, <name>.part, <name>.part.lock) begin with it and stay, as does everything else.
void remove_leftovers(const FileOps& ops, const std::string& folder, std::string_view name) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> leftovers;
  while (struct dirent* item = ::readdir(listing)) {
    std::string_view other = item->d_name;
    std::size_t at = other.find(name);
    if (at != std::string_view::npos && at > 0) leftovers.emplace_back(other);
  }
  ::closedir(listing);
  for (const std::string& leftover : leftovers) {
    std::string path = folder + "/" + leftover;
    if (ops.unlink(path) != 0 && errno != ENOENT) report_path_error(texts::kFileNotPruned, path, errno);
  }
}

// Every entry's localPath, in the index's order.
std::vector<const std::string*> local_paths(const std::vector<EntryRef>& refs) {
  std::vector<const std::string*> paths;
  paths.reserve(refs.size());
  for (const EntryRef& ref : refs) paths.push_back(&ref.entry->local_path);
  return paths;
}

constexpr std::size_t kAnswerSpareRoom = 64;

// More removals than this are moved out of the tree under the lock and deleted after it.
constexpr std::size_t kMoveOutAbove = 8;

struct Candidate {
  const std::string* key;
  const CacheEntry* entry;
  std::uint64_t downloaded_at;  // read once, not at every comparison
};

// The part under the lock, a turn of the index. Files moved out of the tree are added to `moved`, for the
// caller to delete; `answer` receives the prune's answer.
Status prune_turn(CacheIndexTurn& turn, const CacheLocation& location, std::uint64_t max_bytes,
                  const std::vector<Uuid>& protected_version_ids, std::vector<std::string>& moved,
                  std::string& answer) {
  const CacheIndex& index = turn.index();
  sweep_pruned_files(location, turn.lock(), index);
  const std::string& folder = turn.folder();
  CacheFolderCheck& check = turn.check();

  std::set<Uuid> protected_ids(protected_version_ids.begin(), protected_version_ids.end());
  std::uint64_t used = 0;
  std::vector<std::string> stale;
  std::vector<Candidate> candidates;
  std::vector<EntryRef> refs = entry_refs(index);
  std::vector<std::uint8_t> held = check.holds_each(local_paths(refs));
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const CacheEntry& entry = *refs[i].entry;
    if (!held[i]) {
      stale.push_back(*refs[i].key);
      continue;
    }
    used = saturating_add(used, entry.size_bytes);
    if (!protected_ids.contains(entry.version_id))
      candidates.push_back({refs[i].key, &entry, downloaded_at_seconds(entry.downloaded_at)});
  }
  // Oldest first, in index order among equal times.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.downloaded_at < b.downloaded_at; });

  std::size_t planned = 0;
  for (std::uint64_t left = used; planned < candidates.size() && left > max_bytes; ++planned) {
    std::uint64_t size = candidates[planned].entry->size_bytes;
    left = left > size ? left - size : 0;
  }
  const FileOps& ops = file_ops(location);
  const std::string trash = pruned_folder(folder);
  bool move_out = planned > kMoveOutAbove && (::mkdir(trash.c_str(), 0700) == 0 || errno == EEXIST);

  std::uint64_t freed = 0;
  std::vector<std::string> removed;
  for (const Candidate& candidate : candidates) {
    if (used <= max_bytes) break;
    const CacheEntry& entry = *candidate.entry;
    bool gone = false;
    if (move_out) {
      std::string target = trash + "/" + entry.version_id.to_string();
      if (ops.rename(entry.local_path, target) == 0) {
        moved.push_back(std::move(target));
        gone = true;
      } else {
        gone = errno == ENOENT || errno == ENOTDIR;  // a file that has vanished counts as deleted
      }
    }
    if (!gone && ops.unlink(entry.local_path) != 0 && errno != ENOENT && errno != ENOTDIR) {
      report_path_error(texts::kFileNotPruned, entry.local_path, errno);
      continue;
    }
    removed.push_back(*candidate.key);
    used = used > entry.size_bytes ? used - entry.size_bytes : 0;
    freed = saturating_add(freed, entry.size_bytes);
    std::string parent;
    if (removable_parent(check, folder, entry.local_path, parent)) {
      int result = ops.rmdir(parent);
      if (result != 0 && (errno == ENOTEMPTY || errno == EEXIST)) {
        // Another version, a partial download, or what a presentation program left beside this file.
        std::string_view name = entry.local_path;
        remove_leftovers(ops, parent, name.substr(name.rfind('/') + 1));
        result = ops.rmdir(parent);
      }
      if (result != 0 && errno != ENOENT && errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST)
        report_path_error(texts::kFolderNotPruned, parent, errno);
    }
  }
  if (!removed.empty()) {
    // The same kept index, opened for the change: nothing but files was touched since it was read.
    CacheIndex& changed = turn.change();
    for (const std::string& key : stale) changed.entries.erase(key);
    for (const std::string& key : removed) changed.entries.erase(key);
    if (Status saved = turn.save(); !saved) {
      // The deleted files stay deleted.
      for (const std::string& path : moved) ops.unlink(path);
      moved.clear();
      return saved;
    }
  }
  OrderedJson result = OrderedJson::object();
  result["removedEntries"] = static_cast<std::uint64_t>(removed.size());
  result["freedBytes"] = freed;
  result["usedBytes"] = used;
  Result<std::string> text = dump_json(result);
  if (!text) return text.failure();
  answer = std::move(*text);
  return {};
}

Result<std::string> prune(const CacheLocation& location, std::uint64_t max_bytes,
                          const std::vector<Uuid>& protected_version_ids) {
  std::vector<std::string> moved;
  std::string answer;
  Status pruned = with_cache_index(location, [&](CacheIndexTurn& turn) {
    return prune_turn(turn, location, max_bytes, protected_version_ids, moved, answer);
  });
  // Out of the tree and out of the saved index: deleting them needs neither the lock nor the caller.
  if (!moved.empty()) delete_pruned_files(*location.cache, std::move(moved), file_ops(location));
  if (!pruned) return pruned.failure();
  return answer;
}

}  // namespace

std::uint64_t downloaded_at_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::string> list_courseware_cache(const CacheLocation& location) {
  return contain_faults<std::string>(texts::kIndexUnavailable, [&]() -> Result<std::string> {
    std::string list;
    Status listed = with_cache_index(location, [&](CacheIndexTurn& turn) -> Status {
      std::vector<EntryRef> refs = entry_refs(turn.index());
      std::vector<std::uint8_t> held = turn.check().holds_each(local_paths(refs));
      std::size_t size = 2;
      for (std::size_t i = 0; i < refs.size(); ++i) {
        if (held[i]) size += entry_compact_size_hint(*refs[i].entry) + 1;
      }
      // Spare room at the end, so that the reply's envelope goes around the answer without a copy of it.
      list.reserve(size + kAnswerSpareRoom);
      prefer_huge_pages(list.data(), list.capacity());
      list += '[';
      for (std::size_t i = 0; i < refs.size(); ++i) {
        if (!held[i]) continue;
        if (list.size() > 1) list += ',';
        if (!append_entry_compact(list, *refs[i].entry)) return fail(texts::kIndexNotSerialised);
      }
      list += ']';
      return {};
    });
    if (!listed) return listed.failure();
    return list;
  });
}

Result<std::string> prune_courseware_cache(const CacheLocation& location, std::uint64_t max_bytes,
                                           const std::vector<Uuid>& protected_version_ids) {
  return contain_faults<std::string>(texts::kIndexUnavailable,
                                     [&]() { return prune(location, max_bytes, protected_version_ids); });
}

}  // namespace vellora::download
