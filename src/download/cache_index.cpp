#include "download/cache_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "download/texts.h"
#include "platform/os_error.h"
#include "platform/parallel.h"

namespace vellora::download {

std::shared_ptr<CacheState> make_cache_state() { return std::make_shared<CacheState>(); }

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{info.st_dev, info.st_ino, info.st_size, static_cast<std::int64_t>(info.st_mtim.tv_sec),
                   info.st_mtim.tv_nsec};
}

std::vector<EntryRef> entry_refs(const CacheIndex& index) {
  std::vector<EntryRef> refs;
  refs.reserve(index.entries.size());
  for (const auto& [key, entry] : index.entries) refs.push_back({&key, &entry});
  return refs;
}

namespace {

// Writes the index text to `fd` through a block buffer, without putting the whole text together first,
// and starts each block's way to disk at once so that the final flush has little left to wait for.
class IndexWriter {
 public:
  IndexWriter(const FileOps& ops, int fd, std::string& block) : ops_(ops), fd_(fd), block_(block) {
    block_.clear();
    block_.reserve(kBlock);
  }
  void add(std::string_view piece) {
    if (error_ != 0) return;
    if (block_.size() + piece.size() > kBlock) flush();
    if (piece.size() >= kBlock) {
      emit(piece.data(), piece.size());
    } else {
      block_ += piece;
    }
  }
  // 0, or the errno of the first failed write.
  int finish() {
    flush();
    return error_;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  void flush() {
    if (!block_.empty()) emit(block_.data(), block_.size());
    block_.clear();
  }
  void emit(const char* data, std::size_t size) {
    if (error_ != 0) return;
    error_ = write_all(ops_, fd_, data, size);
    if (error_ == 0 && ops_.start_writeback) {
      ops_.start_writeback(fd_, static_cast<off_t>(offset_), static_cast<off_t>(size));
    }
    offset_ += size;
  }
  const FileOps& ops_;
  int fd_;
  std::string& block_;
  std::size_t offset_ = 0;
  int error_ = 0;
};

// The kept texts of the entries, marked as used in a new round: looked up on several threads for a long
// index (the table is only read there, and each thread marks its own entries), then made again where an
// entry is new or has changed, on several threads for a long index (as the first save of a process finds
// them all missing), and put into the table on this one (adding to it leaves the others where they are).
Result<std::vector<EntryTexts*>> kept_texts(IndexMemory& kept, const std::vector<EntryRef>& refs) {
  const std::uint64_t round = ++kept.rounds;
  std::vector<EntryTexts*> found(refs.size(), nullptr);
  parallel_ranges(refs.size(), CacheFolderCheck::kManyChecks / 2, CacheFolderCheck::kCheckThreads,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) {
                      auto at = kept.texts.find(*refs[i].key);
                      if (at == kept.texts.end() || at->second.entry != *refs[i].entry) continue;
                      at->second.round = round;
                      found[i] = &at->second;
                    }
                  });
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (found[i] == nullptr) missing.push_back(i);
  }
  std::vector<std::optional<Result<EntryTexts>>> made(missing.size());
  parallel_ranges(missing.size(), CacheFolderCheck::kManyChecks / 2, CacheFolderCheck::kCheckThreads,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k < end; ++k) {
                      const EntryRef& ref = refs[missing[k]];
                      made[k].emplace(entry_texts(*ref.key, *ref.entry));
                    }
                  });
  for (std::size_t k = 0; k < missing.size(); ++k) {
    Result<EntryTexts>& texts = *made[k];
    if (!texts) return texts.failure();
    EntryTexts& kept_entry =
        kept.texts.insert_or_assign(*refs[missing[k]].key, std::move(*texts)).first->second;
    kept_entry.round = round;
    found[missing[k]] = &kept_entry;
  }
  return found;
}

// The entries' pretty texts in index order, through the kept texts: only new or changed entries are
// printed again, and the texts of entries that have left the index are dropped.
Result<std::vector<const std::string*>> index_pieces_from_memory(IndexMemory& kept, const CacheIndex& index) {
  Result<std::vector<EntryTexts*>> texts = kept_texts(kept, entry_refs(index));
  if (!texts) {
    kept.texts.clear();
    return texts.failure();
  }
  std::vector<const std::string*> pieces;
  pieces.reserve(texts->size());
  for (const EntryTexts* made : *texts) pieces.push_back(&made->pretty);
  // Dropping other nodes leaves the pointers to these texts valid.
  if (kept.texts.size() > pieces.size()) {
    std::erase_if(kept.texts, [round = kept.rounds](const auto& item) { return item.second.round != round; });
  }
  return pieces;
}

// A file's bytes in a buffer of their own, left unfilled where not read.
struct FileText {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
};

Status read_whole_file(const FileOps& ops, const std::string& path, FileText& text) {
  int fd = ops.open(path, O_RDONLY, 0);
  if (fd < 0) return fail(last_os_error_text());
  FileHandle file(ops, fd);
  // Read straight into a buffer sized by the file once: no copy, no regrowing, and no zeroing first (the
  // pages are written once, by the read).
  struct stat info;
  std::size_t expected =
      ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::size_t capacity = 0;
  text.size = 0;
  for (;;) {
    if (capacity < text.size + 65536) {
      std::size_t grown = std::max(text.size + 65536, expected + 1);
      auto larger = std::unique_ptr<char[]>(new char[grown]);
      prefer_huge_pages(larger.get(), grown);
      if (text.size > 0) std::memcpy(larger.get(), text.data.get(), text.size);
      text.data = std::move(larger);
      capacity = grown;
    }
    ssize_t got = ops.read(fd, text.data.get() + text.size, capacity - text.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (got == 0) return {};
    text.size += static_cast<std::size_t>(got);
  }
}

// The replacement steps of the header; `stamp` receives the new file's identity.
Status write_index_file(const CacheLocation& location, std::uint8_t schema,
                        const std::vector<const std::string*>& entries, std::string& block,
                        FileStamp& stamp) {
  const Result<std::filesystem::path>& folder = location.courseware;
  if (!folder) return folder.failure();
  const FileOps& ops = file_ops(location);
  std::string folder_path = folder->string();
  std::string index_path = (*folder / "index.json").string();
  std::string temporary_path = (*folder / "index.json.tmp").string();
  std::string backup_path = (*folder / "index.json.bak").string();

  const std::string save_failed(texts::kIndexNotSaved);
  int fd = ops.open(temporary_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return fail(save_failed + last_os_error_text());
  FileHandle temporary(ops, fd);
  IndexWriter writer(ops, fd, block);
  each_index_piece(schema, entries, [&](std::string_view piece) { writer.add(piece); });
  if (int error = writer.finish()) return fail(save_failed + os_error_text(error));
  if (ops.fsync(fd) != 0) return fail(save_failed + last_os_error_text());
  // Renames keep the inode, size and modification time: this is the identity index.json will have.
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(save_failed + last_os_error_text());
  stamp = stamp_of(info);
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
  // The new name must be on disk before the backup goes; a backup whose removal is lost in a stop is
  // harmless (it is read only when no index file exists, and the next save deletes it).
  fsync_directory(ops, folder_path);
  if (path_exists(ops, backup_path)) ops.unlink(backup_path);
  return {};
}

// Writes `index` and keeps it in memory as what the file now holds; on failure the memory is forgotten.
Status save_index(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index) {
  if (!lock.status()) return lock.status().failure();
  const Result<std::filesystem::path>& folder = location.courseware;
  if (!folder) return folder.failure();
  IndexMemory& kept = lock.state().index;
  if (kept.folder != folder->string()) {
    kept = IndexMemory{};
    kept.folder = folder->string();
  }
  Result<std::vector<const std::string*>> pieces = index_pieces_from_memory(kept, index);
  bool in_place = &index == &kept.index;
  kept.valid = false;
  if (!pieces) return fail(texts::kIndexNotSerialised);
  FileStamp stamp;
  if (Status written = write_index_file(location, index.schema, *pieces, kept.block, stamp); !written)
    return written;
  if (!in_place) kept.index = index;
  kept.present = true;
  kept.from_backup = false;
  kept.stamp = stamp;
  kept.valid = true;
  return {};
}

// The kept index, read again when the file changed.
Result<CacheIndex*> kept_index(const CacheLocation& location, const CacheIndexLock& lock) {
  if (!lock.status()) return lock.status().failure();
  const Result<std::filesystem::path>& folder = location.courseware;
  if (!folder) return folder.failure();
  const FileOps& ops = file_ops(location);
  IndexMemory& kept = lock.state().index;
  if (kept.folder != folder->string()) {
    kept = IndexMemory{};
    kept.folder = folder->string();
  }
  std::string index_path = (*folder / "index.json").string();
  std::string backup_path = (*folder / "index.json.bak").string();

  struct stat info;
  std::string chosen;
  bool from_backup = false;
  if (ops.stat(index_path, &info) == 0) {
    chosen = index_path;
  } else if (ops.stat(backup_path, &info) == 0) {
    chosen = backup_path;
    from_backup = true;
  }
  if (chosen.empty()) {
    if (!kept.valid || kept.present) {
      kept.index = CacheIndex{};
      kept.present = false;
      kept.valid = true;
    }
  } else if (!kept.valid || !kept.present || kept.from_backup != from_backup ||
             kept.stamp != stamp_of(info)) {
    kept.valid = false;
    FileText text;
    if (Status read = read_whole_file(ops, chosen, text); !read)
      return fail(std::string(texts::kIndexUnreadable) + read.error());
    Result<CacheIndex> parsed = parse_cache_index(text.view());
    if (!parsed) return parsed.failure();
    kept.index = std::move(*parsed);
    kept.present = true;
    kept.from_backup = from_backup;
    kept.stamp = stamp_of(info);
    kept.valid = true;
  }
  if (!kept.swept) {
    kept.swept = true;
    sweep_pruned_files(location, lock, kept.index);
  }
  return &kept.index;
}

}  // namespace

Result<const CacheIndex*> cached_cache_index(const CacheLocation& location, const CacheIndexLock& lock) {
  Result<CacheIndex*> kept = kept_index(location, lock);
  if (!kept) return kept.failure();
  return static_cast<const CacheIndex*>(*kept);
}

Result<CacheIndexEdit> edit_cached_index(const CacheLocation& location, const CacheIndexLock& lock) {
  Result<CacheIndex*> kept = kept_index(location, lock);
  if (!kept) return kept.failure();
  return CacheIndexEdit(location, lock, **kept);
}

CacheIndexEdit::CacheIndexEdit(CacheIndexEdit&& other) noexcept
    : location_(other.location_),
      lock_(other.lock_),
      index_(other.index_),
      open_(std::exchange(other.open_, false)) {}

CacheIndexEdit::~CacheIndexEdit() {
  if (open_) lock_->state().index.valid = false;
}

Status CacheIndexEdit::save() {
  if (!open_) return fail(texts::kIndexUnavailable);
  open_ = false;
  return save_index(*location_, *lock_, *index_);
}

CacheIndexTurn::CacheIndexTurn(const CacheLocation& location, const CacheIndexLock& lock, CacheIndex& index)
    : location_(location), lock_(lock), folder_(location.courseware->string()), index_(&index) {}

CacheFolderCheck& CacheIndexTurn::check() {
  if (!check_) check_.emplace(folder_, lock_);
  return *check_;
}

CacheIndex& CacheIndexTurn::change() {
  if (!edit_) edit_.emplace(CacheIndexEdit(location_, lock_, *index_));
  return edit_->index();
}

Status CacheIndexTurn::save() {
  change();
  return edit_->save();
}

Status with_cache_index(const CacheLocation& location, const std::function<Status(CacheIndexTurn&)>& body) {
  CacheIndexLock lock(location);
  if (!lock.status()) return lock.status();
  Result<CacheIndex*> kept = kept_index(location, lock);
  if (!kept) return kept.failure();
  CacheIndexTurn turn(location, lock, **kept);
  return body(turn);
}

Result<CacheIndex> load_cache_index(const CacheLocation& location, const CacheIndexLock& lock) {
  Result<const CacheIndex*> cached = cached_cache_index(location, lock);
  if (!cached) return cached.failure();
  CacheIndex index = **cached;
  CacheFolderCheck check(lock.state().index.folder, lock);
  drop_stale_entries(check, index.entries);
  return index;
}

Status save_cache_index(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index) {
  return save_index(location, lock, index);
}

}  // namespace vellora::download
