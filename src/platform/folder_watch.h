// Change notes for folders (Linux inotify): which watched folders had an entry removed, renamed, put in
// place by a rename or changed in its attributes since the last look, or were moved, removed or changed in
// their own attributes. Used to know that files found earlier are
// still there without looking at each of them again.
#pragma once

#include <functional>
#include <string_view>

namespace vellora {

class FolderWatch {
 public:
  FolderWatch();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // False when the kernel gave no notification handle: nothing can be watched.
  bool ok() const { return fd_ >= 0; }
  // A watch on the folder at path, which must be a folder itself, not a link to one (unless follow); the
  // same id for a folder watched already. -1 when it cannot be watched (not a folder, no more watches).
  int add(const char* path, bool follow = false) const;
  void remove(int id) const;
  // Calls noted(id, name) for each note since the last call, in order: name is the entry's name within the
  // folder, or empty for a note on the folder itself (moved, removed, changed, its watch ended). False when
  // notes were lost (the kernel's queue overflowed, or it could not be read): then every watched folder must
  // be taken as changed.
  bool drain(const std::function<void(int id, std::string_view name)>& noted) const;

 private:
  int fd_ = -1;
};

// Whether the open file's file system is a local one whose every change passes through this kernel, so that
// its notes are complete (not so for network or layered file systems).
bool notes_are_complete(int fd);

}  // namespace vellora
