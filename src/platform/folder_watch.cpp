/*
 * Wraps one non-blocking inotify descriptor: add and remove manage watches on folders, drain reads
 * every queued note and hands each one to a callback, and the destructor closes the descriptor,
 * which ends all watches. notes_are_complete checks, by file system type, whether a folder's notes
 * can be relied on.
 */
#include "platform/folder_watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace vellora {
namespace {

// Creations are left out: a file that is known can only be replaced by removing it or renaming over it.
constexpr std::uint32_t kNotes =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

int FolderWatch::add(const char* path, bool follow) const {
  if (fd_ < 0) return -1;
  // IN_ONLYDIR makes a watch on a non-folder fail; IN_DONT_FOLLOW, unless follow is set, makes a
  // symbolic link fail instead of watching its target.
  std::uint32_t mask = kNotes | IN_ONLYDIR | (follow ? 0 : IN_DONT_FOLLOW);
  return ::inotify_add_watch(fd_, path, mask);
}

void FolderWatch::remove(int id) const {
  if (fd_ >= 0 && id >= 0) ::inotify_rm_watch(fd_, id);
}

bool FolderWatch::drain(const std::function<void(int id, std::string_view name)>& noted) const {
  if (fd_ < 0) return false;
  alignas(inotify_event) char buffer[64 * 1024];
  bool complete = true;
  while (true) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the queue is empty, so the loop ends here; any other read error counts as lost
    // notes.
    if (n < 0) return complete && errno == EAGAIN;
    if (n == 0) return false;
    // A record is a fixed header plus event.len name bytes padded with NULs, so strnlen trims the
    // name and at moves past the padding to the next record.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (event.mask & IN_Q_OVERFLOW) {
        complete = false;
        continue;
      }
      bool about_self = (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
      noted(event.wd, about_self || event.len == 0 ? std::string_view()
                                                   : std::string_view(name, ::strnlen(name, event.len)));
    }
  }
}

bool notes_are_complete(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // F2FS
      return true;
    default:
      return false;
  }
}

}  // namespace vellora
