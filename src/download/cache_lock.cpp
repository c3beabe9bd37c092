#include "download/cache_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "download/texts.h"
#include "platform/os_error.h"

namespace vellora::download {

CacheIndexLock::CacheIndexLock(const CacheLocation& location) : state_(location.cache) {
  if (state_ != nullptr) guard_ = state_->mutex.lock();
  if (!guard_) {
    status_ = fail(texts::kIndexUnavailable);
    return;
  }
  const Result<std::filesystem::path>& folder = location.courseware;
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

}  // namespace vellora::download
