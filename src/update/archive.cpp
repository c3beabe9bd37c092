/*
 * Unpacks a gzip-compressed tar package, read from an open descriptor, into dest, accepting only
 * members under versions/<version>/ and placing them relative to dest. Each header's name, type
 * and declared size is checked before anything is written for it. Regular files are created
 * exclusively, written block by block with sparse holes reproduced, then synced. The first refused
 * or failed member ends extraction, and files already written stay on disk. After the last header
 * the package must have held versions/<version>/vellora, and every folder, dest included, is
 * synced.
 */
#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace vellora::update {

namespace fs = std::filesystem;

namespace {

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

ExtractOutcome refused(std::string detail) { return {ExtractError::refused, std::move(detail)}; }

// ENOSPC and EDQUOT become disk_space with the bare message; any other errno is appended, so errno
// 13 on "create x" reads "create x (errno 13)".
ExtractOutcome os_failure(int error, const std::string& what) {
  if (error == ENOSPC || error == EDQUOT) return {ExtractError::disk_space, what};
  return {ExtractError::failed, what + " (errno " + std::to_string(error) + ")"};
}

// Splits on every '/', keeping empty pieces: "a//b/" gives {"a", "", "b", ""}, and an empty path
// gives {""}, because the loop runs while start is at most the length.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A link target may only lead down into the unpacked tree.
bool safe_link_target(std::string_view target) {
  // Only whole ".." components are refused: "a/../b" fails, while "a..b" passes.
  if (target.empty() || target.front() == '/') return false;
  for (const std::string& part : components(target)) {
    if (part == "..") return false;
  }
  return true;
}

// O_NOFOLLOW makes open fail on a link instead of syncing its target; on -1 the caller reads
// errno.
int fsync_path(const fs::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  ::close(fd);
  return rc;
}

}  // namespace

ExtractOutcome extract_package(int fd, std::string_view version, const fs::path& dest,
                               const ExtractHooks& hooks, const ExtractLimits& limits) {
  ArchivePtr reader(archive_read_new(), archive_read_free);
  if (!reader) return {ExtractError::failed, "libarchive unavailable"};
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Reads the descriptor in 64 KiB blocks.
  if (archive_read_open_fd(reader.get(), fd, 1 << 16) != ARCHIVE_OK) {
    return refused(std::string("not a gzip tar: ") + archive_error_string(reader.get()));
  }
  const std::string top = "versions";
  const std::string own(version);
  // dest is first, so the reverse walk at the end syncs it last.
  std::vector<fs::path> folders{dest};
  std::size_t done = 0;
  std::uint64_t total = 0;  // data bytes unpacked so far, holes not counted
  bool saw_program = false;
  std::size_t members = 0;  // headers read, whatever they are

  while (true) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      const char* why = archive_error_string(reader.get());
      return refused(std::string("unreadable member: ") + (why ? why : "?"));
    }
    if (++members > limits.members)
      return refused("more than " + std::to_string(limits.members) + " members");
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr || raw_name[0] == '\0') return refused("a member without a name");
    std::string name = raw_name;
    if (name.front() == '/') return refused("absolute path " + name);
    while (name.starts_with("./")) name.erase(0, 2);
    std::vector<std::string> parts = components(name);
    // Only one trailing slash is tolerated; "dir//" keeps an empty piece and is refused as an odd
    // path.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();  // "dir/"
    for (const std::string& part : parts) {
      if (part == "..") return refused("'..' in " + name);
      if (part.empty() || part == ".") return refused("odd path " + name);
    }
    // With version "2.1", "versions/2.0/x" is refused, while the bare "versions" passes here.
    if (parts.empty() || parts[0] != top || (parts.size() >= 2 && parts[1] != own)) {
      return refused("member outside versions/" + own + ": " + name);
    }
    mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr) return refused("hard link " + name);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return refused("not a file, folder or link: " + name);
    // One- or two-part names stand for dest itself, so they must be folders and write nothing.
    if (parts.size() <= 2) {
      if (type != AE_IFDIR) return refused("not a folder: " + name);
      continue;  // "versions/" and "versions/<version>/" are dest itself
    }
    fs::path target = dest;
    for (std::size_t i = 2; i < parts.size(); ++i) target /= parts[i];

    if (type == AE_IFDIR) {
      // An existing entry is accepted, but lstat then refuses one that is not a real folder, such
      // as a link made by an earlier member.
      if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return os_failure(errno, "mkdir " + name);
      struct stat info {};
      if (::lstat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return refused("not a folder: " + name);
      folders.push_back(target);
    } else if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      if (link == nullptr || !safe_link_target(link)) return refused("link pointing outside: " + name);
      // EEXIST means an earlier member already used this name.
      if (::symlink(link, target.c_str()) != 0) {
        return errno == EEXIST ? refused("repeated member " + name) : os_failure(errno, "symlink " + name);
      }
    } else {
      // A member that says it is too big is refused before anything is written; a sparse one says its
      // full length, so its data is counted as it comes.
      if (archive_entry_size_is_set(entry) && archive_entry_sparse_count(entry) == 0) {
        // A negative size counts as 0. total never exceeds total_bytes, so the subtraction cannot
        // wrap; with total_bytes 100 and total 60, a declared 50 exceeds the 40 left and is
        // refused.
        auto declared = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
        if (declared > limits.member_bytes || declared > limits.total_bytes - total)
          return refused("member too large: " + name);
      }
      // Any execute bit gives 0755, otherwise 0644; every other permission bit is dropped.
      mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
      // O_EXCL refuses a second member with the same path, and O_NOFOLLOW refuses writing through
      // a link at that path.
      int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (out < 0)
        return errno == EEXIST ? refused("repeated member " + name) : os_failure(errno, "create " + name);
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      la_int64_t written = 0;
      std::uint64_t data = 0;  // this member's data bytes
      ExtractOutcome failure;
      while (failure.error == ExtractError::none) {
        int read = archive_read_data_block(reader.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK) {
          failure = refused("damaged member " + name);
          break;
        }
        data += size;
        total += size;
        if (data > limits.member_bytes || total > limits.total_bytes) {
          failure = refused("member too large: " + name);
          break;
        }
        // If written is 4096 and the next block starts at 8192, the file is extended with zeros to
        // 8192 and the write position moved there.
        if (offset != written) {  // a sparse hole: write it out as zeros
          if (::ftruncate(out, offset) != 0 || ::lseek(out, offset, SEEK_SET) != offset) {
            failure = os_failure(errno, "write " + name);
            break;
          }
          written = offset;
        }
        const char* bytes = static_cast<const char*>(block);
        while (size > 0) {
          ssize_t n = ::write(out, bytes, size);
          if (n < 0 && errno == EINTR) continue;
          // A write of zero bytes is reported as EIO, so the loop cannot spin forever.
          if (n <= 0) {
            failure = os_failure(n < 0 ? errno : EIO, "write " + name);
            break;
          }
          bytes += n;
          size -= static_cast<size_t>(n);
          written += n;
        }
      }
      // A sparse member may end in a hole, which no data block reaches: the member's length says where
      // the file ends.
      if (failure.error == ExtractError::none && archive_entry_size_is_set(entry) &&
          archive_entry_size(entry) > written && ::ftruncate(out, archive_entry_size(entry)) != 0) {
        // For example, a 10000-byte member whose data ends at 6000 is extended to 10000.
        failure = os_failure(errno, "write " + name);
      }
      if (failure.error == ExtractError::none && ::fsync(out) != 0)
        failure = os_failure(errno, "sync " + name);
      ::close(out);
      // A failed file is closed but not removed.
      if (failure.error != ExtractError::none) return failure;
      // Only a file directly in the version folder counts as the program.
      if (parts.size() == 3 && parts[2] == "vellora") saw_program = true;
    }
    // Folders, links and files are all counted; the skipped top folders are not.
    ++done;
    if (hooks.after_member) hooks.after_member(done);
  }
  if (!saw_program) return refused("the package holds no versions/" + own + "/vellora");
  // Folders are synced in reverse order of creation, so each new entry is made durable before its
  // parent's entry.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (fsync_path(*it, O_RDONLY | O_DIRECTORY) != 0) return os_failure(errno, "sync folder");
  }
  return {};
}

}  // namespace vellora::update
