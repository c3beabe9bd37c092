/*
 * Carries the single-instance lock file and listening socket across an execv. Before the exec, the
 * process scans /proc/self/fd for which of its descriptors are that file and socket, clears
 * close-on-exec on them and names them in the environment; if the exec fails, both steps are
 * undone. After the exec, adopt_inherited_instance reads and removes the variable, checks each
 * descriptor against the instance's paths, takes the flock without blocking and wraps the pair in
 * an InstanceLock.
 */
#include "shell/instance_handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vellora::shell {

namespace fs = std::filesystem;

namespace {

// Same device and inode means the descriptor's open file is the one now at that path; a removed or
// replaced path gives false.
bool same_file(int fd, const fs::path& path) {
  struct stat by_fd {};
  struct stat by_path {};
  return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
         by_fd.st_ino == by_path.st_ino;
}

// A descriptor counts only when it is a Unix-domain socket in listening state (SO_ACCEPTCONN)
// bound to exactly that path.
bool listening_at(int fd, const fs::path& path) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sun_family != AF_UNIX) {
    return false;
  }
  int accepting = 0;
  socklen_t size = sizeof accepting;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size) != 0 || accepting == 0) return false;
  // The compare is bounded by sun_path's size, since a full-length path need not be
  // NUL-terminated.
  return std::strncmp(address.sun_path, path.c_str(), sizeof address.sun_path) == 0;
}

// The open descriptors of this process that are the instance's lock file and listening socket.
void find_instance_fds(const InstancePaths& paths, int& lock_fd, int& socket_fd) {
  lock_fd = -1;
  socket_fd = -1;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return;
  // The directory stream's own descriptor is listed too and is skipped; "." and ".." fail the
  // whole-number parse.
  int own = ::dirfd(folder);
  while (dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    int n = static_cast<int>(fd);
    // The first match of each kind wins, and each stays -1 when nothing matches.
    if (lock_fd < 0 && same_file(n, paths.lock)) lock_fd = n;
    if (socket_fd < 0 && listening_at(n, paths.socket)) socket_fd = n;
  }
  ::closedir(folder);
}

// Only FD_CLOEXEC is set or cleared and other descriptor flags are kept; a negative fd does
// nothing.
void set_cloexec(int fd, bool on) {
  if (fd < 0) return;
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
}

}  // namespace

Status exec_keeping_instance(const fs::path& program, const InstancePaths& paths,
                             const std::vector<std::string>& arguments) {
  int lock_fd = -1;
  int socket_fd = -1;
  find_instance_fds(paths, lock_fd, socket_fd);
  // Without the lock nothing is handed over and the variable is not set. A missing socket travels
  // as -1, e.g. "5,-1".
  if (lock_fd >= 0) {
    set_cloexec(lock_fd, false);
    set_cloexec(socket_fd, false);
    std::string value = std::to_string(lock_fd) + "," + std::to_string(socket_fd);
    ::setenv(kInheritedInstanceVariable, value.c_str(), 1);
  }
  std::string path = program.string();
  // The arguments are copied so argv can point into mutable strings; argv[0] is the program path.
  std::vector<std::string> words = arguments;
  std::vector<char*> argv{path.data()};
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  // errno is saved before the restoring calls can change it.
  int error = errno;
  ::unsetenv(kInheritedInstanceVariable);
  // The process is put back as it was: variable removed and both descriptors close-on-exec again.
  set_cloexec(lock_fd, true);
  set_cloexec(socket_fd, true);
  return fail("exec " + path + ": " + std::strerror(error));
}

std::unique_ptr<InstanceLock> adopt_inherited_instance(const InstancePaths& paths) {
  const char* value = ::getenv(kInheritedInstanceVariable);
  if (value == nullptr) return nullptr;
  // The text is copied before unsetenv can invalidate getenv's pointer, and the variable is gone
  // on every path below.
  std::string text = value;
  ::unsetenv(kInheritedInstanceVariable);
  int lock_fd = -1;
  int socket_fd = -1;
  // Both numbers must parse. A negative lock fd is refused, while a negative socket fd is accepted
  // and means none.
  if (std::sscanf(text.c_str(), "%d,%d", &lock_fd, &socket_fd) != 2 || lock_fd < 0) return nullptr;
  // The lock is ours exactly when it is the lock file and our open file already holds it.
  if (!same_file(lock_fd, paths.lock) || ::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
  // A socket that does not check out is dropped instead of refusing the whole hand-over.
  if (socket_fd >= 0 && !listening_at(socket_fd, paths.socket)) socket_fd = -1;
  set_cloexec(lock_fd, true);
  set_cloexec(socket_fd, true);
  // Close-on-exec is set again so processes the new image starts do not inherit the pair.
  return std::make_unique<InstanceLock>(lock_fd, socket_fd, paths.socket);
}

}  // namespace vellora::shell
