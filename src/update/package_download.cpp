/*
 * Downloads a package into a private folder, streams it into a temporary file made with mkostemp,
 * and keeps the file only after its minisign signature checks. The handler's callbacks enforce the
 * feed's size, a ceiling and the free disk space as headers and body arrive, and record why they
 * stopped in flags; after perform, the first flag set, in a fixed order, becomes the failure.
 * PendingFile ties the temporary file's life to that outcome. open_verified_package reopens a
 * saved file, verifies it again and rewinds it for unpacking.
 */
#include "update/package_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/http_client.h"
#include "update/texts.h"
#include "update/transfer_failure.h"

namespace vellora::update {

namespace fs = std::filesystem;

namespace {

Failure write_failure(int error) {
  if (error == ENOSPC || error == EDQUOT) return fail(std::string(texts::kDiskSpace));
  return fail(std::string(texts::kCannotSave) + std::to_string(error) + ")");
}

bool write_all(int fd, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    // Partial writes are continued; a write of zero bytes is reported as EIO.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::uint64_t> statvfs_free_bytes(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, times the fragment size in bytes.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The free space is checked again after this many bytes of body.
constexpr std::uint64_t kSpaceCheckStep = 1ull << 20;

// Removes the temporary file unless it was kept.
struct PendingFile {
  fs::path path;
  int fd = -1;
  bool keep = false;
  // path is set only after mkostemp succeeds, so a failed open unlinks nothing.
  ~PendingFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

Result<std::filesystem::path> download_package(const UpdateOffer& offer, const MinisignPublicKey& key,
                                               const fs::path& folder, const DownloadOptions& options,
                                               const DownloadEvents& events) {
  // The signature is decoded before any file or connection is made, so a malformed one fails
  // early.
  Result<MinisignSignature> signature = decode_signature(offer.signature);
  if (!signature) return signature.failure();
  const std::uint64_t ceiling = options.max_package_bytes;
  if (offer.size && *offer.size > ceiling) return fail(std::string(texts::kTooLarge));

  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return write_failure(error.value());
  ::chmod(folder.c_str(), 0700);
  std::string pattern = (folder / ("vellora-" + offer.version + ".tar.gz.XXXXXX")).string();
  PendingFile file;
  // mkostemp replaces the six X's in place and creates the file exclusively, with O_CLOEXEC.
  file.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (file.fd < 0) return write_failure(errno);
  file.path = pattern;

  HttpClientConfig config;
  config.connect_timeout_ms = std::min(options.timeout_ms, 20000L);
  config.total_timeout_ms = options.timeout_ms;
  config.follow_redirects = true;
  config.extra_ca_file = options.extra_ca_file;
  auto client = HttpClient::create(config);
  if (!client) return fail(std::string(texts::kNetwork));

  auto free_bytes = [&]() -> std::optional<std::uint64_t> {
    return options.free_bytes ? options.free_bytes(folder) : statvfs_free_bytes(folder);
  };
  // Room for what is still to come plus the margin; an unknown free space is not held against the download.
  auto room_for = [&](std::uint64_t bytes) {
    std::optional<std::uint64_t> free = free_bytes();
    // With a margin M, 10 bytes to come need at least 10 + M free; if free space cannot be read,
    // the check passes.
    return !free || *free >= bytes + kFreeSpaceMargin;
  };

  std::uint64_t received = 0;
  std::uint64_t checked_at = 0;  // body bytes at the last free-space check
  int write_error = 0;
  bool too_large = false;
  bool over_ceiling = false;
  bool no_space = false;
  HttpStreamHandler handler;
  handler.on_headers = [&](long status, const std::vector<HttpHeader>& headers) {
    // A non-2xx answer stops the transfer; its status is reported after perform.
    if (status < 200 || status > 299) return false;
    std::optional<std::uint64_t> length;
    if (const HttpHeader* header = find_header(headers, "content-length")) {
      try {
        // A Content-Length that std::stoull cannot parse is treated as absent.
        length = std::stoull(header->value);
      } catch (...) {
        length.reset();
      }
    }
    // A length unequal to the feed's size is a wrong size, even when it is smaller.
    if (length && offer.size && *length != *offer.size) {
      too_large = true;
      return false;
    }
    if (length && *length > ceiling) {
      over_ceiling = true;
      return false;
    }
    if (!room_for(length ? *length : offer.size.value_or(0))) {
      no_space = true;
      return false;
    }
    if (events.started) events.started(length ? length : offer.size);
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    if (offer.size && received + chunk.size() > *offer.size) {
      too_large = true;
      return false;
    }
    if (received + chunk.size() > ceiling) {
      over_ceiling = true;
      return false;
    }
    // The space check runs before the write that crosses each 1 MiB since the last check, and then
    // needs only the margin free.
    if (received - checked_at >= kSpaceCheckStep) {
      checked_at = received;
      if (!room_for(0)) {
        no_space = true;
        return false;
      }
    }
    if (!write_all(file.fd, chunk, write_error)) return false;
    received += chunk.size();
    if (events.progress) events.progress(chunk.size());
    return true;
  };
  HttpRequest request;
  request.url = offer.url;
  HttpResponse response = (*client)->perform(request, &handler);

  // The flags are checked before response.error, so a transfer that a callback stopped reports the
  // callback's reason rather than a transfer failure.
  if (write_error != 0) return write_failure(write_error);
  if (no_space) return fail(std::string(texts::kDiskSpace));
  if (over_ceiling) return fail(std::string(texts::kTooLarge));
  if (too_large) return fail(std::string(texts::kWrongSize));
  if (response.headers_complete && response.status == 404) return fail(std::string(texts::kNotFound));
  if (response.headers_complete && (response.status < 200 || response.status > 299)) {
    return fail(std::string(texts::kHttpStatus) + std::to_string(response.status));
  }
  if (response.error != HttpError::none) return fail(std::string(transfer_failure_text(response.error)));
  // A download that ends early against the feed's size fails here; without a size, any length up
  // to the ceiling is accepted.
  if (offer.size && received != *offer.size) return fail(std::string(texts::kWrongSize));
  if (::fsync(file.fd) != 0) return write_failure(errno);
  if (events.finished) events.finished();

  // verify_file reads from offset 0; keep is set only on success, so a file that fails is
  // unlinked.
  if (Status verified = verify_file(file.fd, key, *signature); !verified) return verified.failure();
  file.keep = true;
  return file.path;
}

Result<int> open_verified_package(const fs::path& path, const UpdateOffer& offer,
                                  const MinisignPublicKey& key) {
  Result<MinisignSignature> signature = decode_signature(offer.signature);
  if (!signature) return signature.failure();
  // O_NOFOLLOW refuses a path whose last component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(std::string(texts::kUnreadable));
  if (Status verified = verify_file(fd, key, *signature); !verified) {
    ::close(fd);
    return verified.failure();
  }
  // verify_file leaves the offset at the end, so it is rewound for the reader; the caller owns the
  // returned descriptor.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return fail(std::string(texts::kUnreadable));
  }
  return fd;
}

}  // namespace vellora::update
