// The file-system calls of the courseware cache, behind a small table so that tests can make one of them
// fail (or stop the process) at a chosen point; tests run as root, where permissions cannot be used for that.
// Every member behaves like its POSIX namesake: -1 with errno set on failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora::download {

struct FileOps {
  std::function<int(const std::string& path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<ssize_t(int fd, void* data, std::size_t size)> read;
  std::function<int(int fd)> fsync;
  // Starts writing a range of the file to disk without waiting (sync_file_range), so that a later fsync
  // has little left to do. A failure changes nothing and is ignored by callers.
  std::function<int(int fd, off_t offset, off_t length)> start_writeback;
  // Turns writing past the page cache (O_DIRECT) on or off for an open descriptor; EINVAL where the file
  // system cannot.
  std::function<int(int fd, bool direct)> set_direct;
  std::function<int(int fd)> close;
  std::function<int(const std::string& from, const std::string& to)> rename;
  std::function<int(const std::string& path)> unlink;
  std::function<int(const std::string& path)> rmdir;
  std::function<int(const std::string& path, struct stat* info)> stat;  // follows symbolic links
  std::function<int(const std::string& path, mode_t mode)> chmod;
};

// The real calls.
const FileOps& system_file_ops();

// Owns one descriptor opened through a FileOps table; closes it through the same table.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(const FileOps& ops, int fd) : ops_(&ops), fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& other) noexcept : ops_(other.ops_), fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = other.ops_;
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; 0 or the errno of a failed close.
  int close();

 private:
  void reset();
  const FileOps* ops_ = nullptr;
  int fd_ = -1;
};

// Writes all of data, looping over partial writes. 0, or the errno of the failure (EIO for a write that
// accepted nothing).
int write_all(const FileOps& ops, int fd, const void* data, std::size_t size);

// stat through the table: 0, or the errno of the failure.
int stat_path(const FileOps& ops, const std::string& path, struct stat& info);

// Forces a folder's entries (renames, new files) to disk. Failures are ignored by callers that only want
// durability beyond what the operation itself promises.
int fsync_directory(const FileOps& ops, const std::string& path);

bool path_exists(const FileOps& ops, const std::string& path);

// One diagnostic line on standard error: the prefix, the path, ": " and the error's text.
void report_path_error(std::string_view prefix, const std::string& path, int error);

// Asks for huge pages under a large buffer that is about to be written: filling one fresh page at a time
// costs a fault per 4 KiB, which on some virtual machines is most of the time a long listing takes. Only
// the whole 2 MiB pages inside the buffer are marked; where huge pages are off this changes nothing.
void prefer_huge_pages(char* data, std::size_t size);

}  // namespace vellora::download
