#include "download/cache_index.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "download/texts.h"
#include "platform/data_dir.h"
#include "platform/os_error.h"
#include "platform/record_decode.h"

namespace vellora::download {
namespace {

PoisonableMutex& index_mutex() {
  static PoisonableMutex mutex;
  return mutex;
}

Result<std::uint8_t> read_schema(const Json& value) {
  if (!value.is_number_integer()) return fail("schema");  // floats and strings are not a schema
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number <= 255) return static_cast<std::uint8_t>(number);
  }
  return fail("schema");
}

Status read_entry(const Json& value, const DuplicateMembers& duplicates, std::string pointer,
                  CacheEntry& entry) {
  using decode::Field;
  using decode::into;
  const std::array<Field, 7> fields{{
      {"publicationId", true, into(entry.publication_id, &decode::read_uuid)},
      {"versionId", true, into(entry.version_id, &decode::read_uuid)},
      {"originalName", true, into(entry.original_name, &decode::read_string)},
      {"sha256", true, into(entry.sha256, &decode::read_string)},
      {"sizeBytes", true, into(entry.size_bytes, &decode::read_u64)},
      {"localPath", true, into(entry.local_path, &decode::read_string)},
      {"downloadedAt", true, into(entry.downloaded_at, &decode::read_string)},
  }};
  return decode::read_record(value, "CacheEntry", fields, {&duplicates, std::move(pointer)});
}

Status read_entries(const Json& value, const DuplicateMembers& duplicates, const std::string& pointer,
                    std::map<std::string, CacheEntry>& entries) {
  if (!value.is_object()) return fail("entries");
  for (const auto& [key, member] : value.items()) {
    CacheEntry entry;
    if (Status status = read_entry(member, duplicates, pointer + "/" + json_pointer_token(key), entry);
        !status) {
      return status;
    }
    entries[key] = std::move(entry);
  }
  return {};
}

Status read_whole_file(const FileOps& ops, const std::string& path, std::string& text) {
  int fd = ops.open(path, O_RDONLY, 0);
  if (fd < 0) return fail(last_os_error_text());
  FileHandle file(ops, fd);
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t got = ops.read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (got == 0) return {};
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

const FileOps& file_ops(const CacheLocation& location) {
  return location.file_ops ? *location.file_ops : system_file_ops();
}

OrderedJson cache_entry_json(const CacheEntry& entry) {
  OrderedJson json = OrderedJson::object();
  json["publicationId"] = entry.publication_id.to_string();
  json["versionId"] = entry.version_id.to_string();
  json["originalName"] = entry.original_name;
  json["sha256"] = entry.sha256;
  json["sizeBytes"] = entry.size_bytes;
  json["localPath"] = entry.local_path;
  json["downloadedAt"] = entry.downloaded_at;
  return json;
}

Result<std::string> cache_index_text(const CacheIndex& index) {
  OrderedJson entries = OrderedJson::object();
  for (const auto& [key, entry] : index.entries) entries[key] = cache_entry_json(entry);
  OrderedJson json = OrderedJson::object();
  json["schema"] = index.schema;
  json["entries"] = std::move(entries);
  return dump_json_pretty(json);
}

Result<CacheIndex> parse_cache_index(std::string_view text) {
  DuplicateMembers duplicates;
  std::optional<Json> value = parse_json(text, &duplicates);
  if (!value) return fail(texts::kIndexCorrupt);
  CacheIndex index;
  // The entries' members sit under "/entries/<key>" in the object form and "/1/<key>" in the array form.
  std::string entries_pointer = value->is_array() ? "/1" : "/entries";
  const std::array<decode::Field, 2> fields{{
      {"schema", true, decode::into(index.schema, &read_schema)},
      {"entries", true,
       [&](const Json& entries) {
         return read_entries(entries, duplicates, entries_pointer, index.entries);
       }},
  }};
  if (!decode::read_record(*value, "CacheIndex", fields, {&duplicates, ""}))
    return fail(texts::kIndexCorrupt);
  if (index.schema != 1) return fail(texts::kIndexIncompatible);
  return index;
}

Result<std::filesystem::path> courseware_dir(const CacheLocation& location) {
  Result<std::filesystem::path> data = resolve_data_dir(location.app_id, location.env);
  if (!data) return fail(std::string(texts::kCoursewareDirUnresolved) + data.error());
  return *data / "courseware";
}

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

CacheIndexLock::CacheIndexLock(const CacheLocation& location) {
  guard_ = index_mutex().lock();
  if (!guard_) {
    status_ = fail(texts::kIndexUnavailable);
    return;
  }
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return;  // the load or save reports it
  ops_ = &file_ops(location);
  int fd = ops_->open(folder->string(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    // No folder: nothing on disk to protect; the load answers empty and a save fails by itself.
    if (errno != ENOENT && errno != ENOTDIR)
      status_ = fail(std::string(texts::kIndexUnreadable) + last_os_error_text());
    return;
  }
  folder_fd_ = fd;
  while (::flock(folder_fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    status_ = fail(std::string(texts::kIndexUnreadable) + last_os_error_text());
    break;
  }
}

CacheIndexLock::~CacheIndexLock() {
  // Closing the descriptor releases the flock.
  if (folder_fd_ >= 0) ops_->close(folder_fd_);
}

Result<CacheIndex> load_cache_index(const CacheLocation& location, const CacheIndexLock& lock) {
  if (!lock.status()) return lock.status().failure();
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return folder.failure();
  const FileOps& ops = file_ops(location);
  std::string index_path = (*folder / "index.json").string();
  std::string backup_path = (*folder / "index.json.bak").string();

  std::string chosen;
  if (path_exists(ops, index_path)) {
    chosen = index_path;
  } else if (path_exists(ops, backup_path)) {
    chosen = backup_path;
  } else {
    return CacheIndex{};
  }
  std::string text;
  if (Status read = read_whole_file(ops, chosen, text); !read)
    return fail(std::string(texts::kIndexUnreadable) + read.error());
  Result<CacheIndex> index = parse_cache_index(text);
  if (!index) return index;

  std::string canonical_folder = canonical_path(folder->string());
  std::erase_if(index->entries,
                [&](const auto& item) { return !is_cached_file(item.second.local_path, canonical_folder); });
  return index;
}

Status save_cache_index(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index) {
  if (!lock.status()) return lock.status().failure();
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return folder.failure();
  const FileOps& ops = file_ops(location);
  std::string folder_path = folder->string();
  std::string index_path = (*folder / "index.json").string();
  std::string temporary_path = (*folder / "index.json.tmp").string();
  std::string backup_path = (*folder / "index.json.bak").string();

  Result<std::string> text = cache_index_text(index);
  if (!text) return fail(texts::kIndexNotSerialised);

  const std::string save_failed(texts::kIndexNotSaved);
  int fd = ops.open(temporary_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return fail(save_failed + last_os_error_text());
  FileHandle temporary(ops, fd);
  if (int error = write_all(ops, fd, text->data(), text->size()))
    return fail(save_failed + os_error_text(error));
  if (ops.fsync(fd) != 0) return fail(save_failed + last_os_error_text());
  if (int error = temporary.close()) return fail(save_failed + os_error_text(error));

  const std::string update_failed(texts::kIndexNotReplaced);
  if (path_exists(ops, backup_path) && ops.unlink(backup_path) != 0) {
    return fail(update_failed + last_os_error_text());
  }
  if (path_exists(ops, index_path) && ops.rename(index_path, backup_path) != 0) {
    return fail(update_failed + last_os_error_text());
  }
  if (ops.rename(temporary_path, index_path) != 0) {
    std::string first = last_os_error_text();
    if (path_exists(ops, backup_path)) ops.rename(backup_path, index_path);
    return fail(update_failed + first);
  }
  fsync_directory(ops, folder_path);
  if (path_exists(ops, backup_path)) ops.unlink(backup_path);
  fsync_directory(ops, folder_path);
  return {};
}

}  // namespace vellora::download
