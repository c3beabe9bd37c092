/*
 * Wraps the POSIX file calls in a table of function objects and builds small helpers on it: a
 * descriptor owner, a full-write loop, stat, folder fsync, an existence test, a diagnostic line
 * and a huge-page hint. Helpers that take a FileOps table reach the file system only through it,
 * so a substituted table changes every such call. Errors come back as errno values, with 0 for
 * success.
 */
#include "download/file_ops.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/os_error.h"

namespace vellora::download {

const FileOps& system_file_ops() {
  // A function-local static is built once, and safely on first concurrent use, so every call
  // returns the same table.
  static const FileOps ops{
      [](const std::string& path, int flags, mode_t mode) {
        // O_CLOEXEC is added to every open so that descriptors do not pass to programs started by
        // exec.
        return ::open(path.c_str(), flags | O_CLOEXEC, mode);
      },
      [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
      [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](int fd, off_t offset, off_t length) {
        return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
      },
      [](int fd, bool direct) {
        // The current status flags are read first so that switching O_DIRECT keeps the
        // descriptor's other flags.
        int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0) return -1;
        return ::fcntl(fd, F_SETFL, direct ? flags | O_DIRECT : flags & ~O_DIRECT);
      },
      [](int fd) { return ::close(fd); },
      [](const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); },
      [](const std::string& path) { return ::unlink(path.c_str()); },
      [](const std::string& path) { return ::rmdir(path.c_str()); },
      [](const std::string& path, struct stat* info) { return ::stat(path.c_str(), info); },
      [](const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode); },
  };
  return ops;
}

int FileHandle::close() {
  if (fd_ < 0) return 0;
  // The handle is emptied before the call, so a later close, reset or destructor does nothing.
  int fd = fd_;
  fd_ = -1;
  // On Linux the descriptor is gone even when close reports an error; never retry it.
  return ops_->close(fd) == 0 ? 0 : errno;
}

void FileHandle::reset() {
  if (fd_ >= 0) ops_->close(fd_);
  fd_ = -1;
}

int write_all(const FileOps& ops, int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ops.write(fd, next, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that accepts nothing would otherwise loop forever.
    if (written == 0) return EIO;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int stat_path(const FileOps& ops, const std::string& path, struct stat& info) {
  return ops.stat(path, &info) == 0 ? 0 : errno;
}

int fsync_directory(const FileOps& ops, const std::string& path) {
  int fd = ops.open(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  FileHandle handle(ops, fd);
  int result = ops.fsync(fd) == 0 ? 0 : errno;
  // A failed close is not reported; only the fsync result is returned.
  handle.close();
  return result;
}

bool path_exists(const FileOps& ops, const std::string& path) {
  struct stat info;
  return ops.stat(path, &info) == 0;
}

void report_path_error(std::string_view prefix, const std::string& path, int error) {
  std::string line = std::string(prefix) + path + ": " + os_error_text(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void prefer_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  // Begin rounds up and end rounds down to 2 MiB: data at 0x1FF000 with 4 MiB gives 0x200000 to
  // 0x400000, so one huge page.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace vellora::download
