// The courseware cache's state of one process: the index kept in memory with its entries' texts, the files
// the folder check found with the watches that say when that may have changed, and the pruned files still
// being deleted. The application state holds it (AppState::cache), every CacheLocation names it, and all but
// the pruned files are reached through a CacheIndexLock, whose process-wide half is its mutex.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "download/cache_record.h"
#include "platform/folder_watch.h"
#include "platform/poison_mutex.h"

namespace vellora::download {

// Which file was read: a later load reads it again only when one of these changed. Every save writes a new
// file and renames it into place, so the inode alone changes with each save of any process.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const struct stat& info);

// The index in memory, for one courseware folder at a time.
struct IndexMemory {
  std::string folder;
  bool valid = false;        // index mirrors the file (or the absence of both files)
  bool present = false;      // a file was read
  bool from_backup = false;  // that file was the backup
  FileStamp stamp;
  CacheIndex index;
  std::unordered_map<std::string, EntryTexts> texts;  // by key; reused while the entry is unchanged
  std::uint64_t rounds = 0;                           // look-ups of many texts so far
  bool swept = false;                                 // pruned files left by a stop were dealt with
  std::string block;                                  // the buffer a save writes the file through
};

// A hash for tables of texts that are looked up by string_view as well.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Files that checks of one courseware folder found, with the watches that say when that may have changed.
// The courseware folder is watched (a publication folder removed, renamed, replaced or changed) and so is
// each publication folder of a remembered file; any note on a folder forgets its files, lost notes or a note
// on the courseware folder itself forget all.
struct KnownFiles {
  struct Folder {
    std::string name;
    std::vector<std::string> paths;
  };
  std::shared_ptr<FolderWatch> watch;  // shared with a thread that remembers files after an answer
  std::string folder;                  // as the remembered paths spell it
  std::string canonical;
  dev_t device = 0;
  ino_t inode = 0;
  int root = -1;
  std::unordered_map<int, Folder> folders;                              // by watch id
  std::unordered_map<std::string, int, TextHash, std::equal_to<>> ids;  // publication folder name → id
  std::unordered_set<std::string, TextHash, std::equal_to<>> held;      // local paths found
  std::uint64_t notes = 0;                                              // notes drained so far
  bool remembering = false;  // a thread is watching folders and looking at files for this memory

  // A publication folder watched under `name`; a folder watched already under another name was renamed
  // since: the old name no longer leads to it, and what was found under it is looked at again.
  void watched(std::string_view name, int id);
  // A regular file found through a watched folder.
  void remember(const std::string& path, int id);
  void forget_files(int id);
  // The folder is gone, moved or replaced: its watch and its name go too.
  void drop(int id);
  void drop(std::string_view name);
  // Applies the notes since the last check of the folder open at fd (and named folder_path); false when
  // what is known cannot be used and no watch could be set up again.
  bool ready(int fd, const std::string& folder_path, const std::string& folder_canonical);
};

// Files handed to delete_pruned_files that are not dealt with yet, under their own mutex: the deleting
// threads share it, and it lives as long as the last of them.
struct PrunedFiles {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_set<std::string> pending;
};

// Work that goes on after an answer, counted so that an orderly end or a test can wait for it.
struct PendingWork {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

struct CacheState {
  PoisonableMutex mutex;  // held by every CacheIndexLock
  IndexMemory index;      // guarded by mutex
  KnownFiles files;       // guarded by mutex
  std::shared_ptr<PrunedFiles> pruned = std::make_shared<PrunedFiles>();
  PendingWork remembering;  // threads filling `files` in after an answer
};

}  // namespace vellora::download
