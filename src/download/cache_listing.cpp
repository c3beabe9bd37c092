#include "download/cache_listing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "download/texts.h"
#include "platform/os_error.h"

namespace vellora::download {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

void diagnostic(std::string_view prefix, const std::string& path, int error) {
  std::string line = std::string(prefix) + path + ": " + os_error_text(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The folder that held a pruned file, when it is a publication folder strictly inside the cache.
bool removable_parent(const std::string& local_path, const std::string& canonical_folder,
                      std::string& parent) {
  std::size_t slash = local_path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  parent = local_path.substr(0, slash);
  return is_inside(canonical_path(parent), canonical_folder);
}

Result<std::string> prune(const CacheLocation& location, std::uint64_t max_bytes,
                          const std::vector<Uuid>& protected_version_ids) {
  CacheIndexLock lock(location);
  if (!lock.status()) return lock.status().failure();
  Result<CacheIndex> index = load_cache_index(location, lock);
  if (!index) return index.failure();

  std::set<Uuid> protected_ids(protected_version_ids.begin(), protected_version_ids.end());
  std::uint64_t used = 0;
  std::vector<std::pair<std::string, CacheEntry>> candidates;
  for (const auto& [key, entry] : index->entries) {
    used = saturating_add(used, entry.size_bytes);
    if (!protected_ids.contains(entry.version_id)) candidates.emplace_back(key, entry);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return prune_candidate_less(a.second, b.second); });

  const FileOps& ops = file_ops(location);
  Result<std::filesystem::path> folder = courseware_dir(location);
  std::string canonical_folder = folder ? canonical_path(folder->string()) : std::string();
  std::uint64_t removed = 0;
  std::uint64_t freed = 0;
  for (const auto& [key, entry] : candidates) {
    if (used <= max_bytes) break;
    // The load kept only regular files inside the cache folder; look again right before deleting, so that
    // nothing outside it is ever touched. A file that has vanished meanwhile counts as deleted.
    if (std::string now = canonical_path(entry.local_path);
        !now.empty() && !is_inside(now, canonical_folder)) {
      continue;
    }
    if (ops.unlink(entry.local_path) != 0 && errno != ENOENT && errno != ENOTDIR) {
      diagnostic(texts::kFileNotPruned, entry.local_path, errno);
      continue;
    }
    index->entries.erase(key);
    used = used > entry.size_bytes ? used - entry.size_bytes : 0;
    freed = saturating_add(freed, entry.size_bytes);
    std::string parent;
    if (removable_parent(entry.local_path, canonical_folder, parent) && ops.rmdir(parent) != 0 &&
        errno != ENOENT && errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST) {
      diagnostic(texts::kFolderNotPruned, parent, errno);
    }
    ++removed;
  }
  if (removed > 0) {
    if (Status saved = save_cache_index(location, lock, *index); !saved) return saved.failure();
  }
  OrderedJson result = OrderedJson::object();
  result["removedEntries"] = removed;
  result["freedBytes"] = freed;
  result["usedBytes"] = used;
  return dump_json(result);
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

bool prune_candidate_less(const CacheEntry& a, const CacheEntry& b) {
  return downloaded_at_seconds(a.downloaded_at) < downloaded_at_seconds(b.downloaded_at);
}

Result<std::string> list_courseware_cache(const CacheLocation& location) {
  return contain_faults<std::string>(texts::kIndexUnavailable, [&]() -> Result<std::string> {
    CacheIndexLock lock(location);
    if (!lock.status()) return lock.status().failure();
    Result<CacheIndex> index = load_cache_index(location, lock);
    if (!index) return index.failure();
    OrderedJson list = OrderedJson::array();
    for (const auto& [key, entry] : index->entries) list.push_back(cache_entry_json(entry));
    return dump_json(list);
  });
}

Result<std::string> prune_courseware_cache(const CacheLocation& location, std::uint64_t max_bytes,
                                           const std::vector<Uuid>& protected_version_ids) {
  return contain_faults<std::string>(texts::kIndexUnavailable,
                                     [&]() { return prune(location, max_bytes, protected_version_ids); });
}

}  // namespace vellora::download
