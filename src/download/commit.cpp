/*
 * Checks a fully transferred partial file and commits it into the cache.
 * finish_courseware_download compares the file's size with the request, then takes the digest
 * streamed during the transfer or hashes the file through hash_file_sha256 and hash_file_into. On
 * a match it replaces any older final copy, makes the file read-only, renames it into place and
 * records it with upsert_cache_entry. It brackets this with "verifying" and "downloaded" events
 * from emit_download_progress, whose percentage comes from download_progress.
 */
#include "download/commit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "download/cache_index.h"
#include "download/texts.h"
#include "platform/ascii.h"
#include "platform/digest.h"
#include "platform/os_error.h"

namespace vellora::download {
namespace {

// Each read asks for at most 256 KiB, so a 300000-byte limit reads 262144 bytes and then 37856.
constexpr std::size_t kHashBlock = 262144;

std::string unix_seconds_now() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before the epoch yields "0" rather than a negative number.
  return seconds < 0 ? "0" : std::to_string(seconds);
}

}  // namespace

Status hash_file_into(const FileOps& ops, const std::string& path, std::uint64_t limit, Sha256& digest,
                      std::uint64_t& bytes) {
  // Reset first, so that on a failed read the caller still sees how many bytes were hashed before
  // it.
  bytes = 0;
  int fd = ops.open(path, O_RDONLY, 0);
  if (fd < 0) return fail(std::string(texts::kHashOpenFailed) + last_os_error_text());
  FileHandle file(ops, fd);
  std::vector<char> buffer(kHashBlock);
  // The loop also ends at end of file, so `bytes` can fall short of `limit`; callers that need the
  // exact count must compare it.
  while (bytes < limit) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - bytes));
    ssize_t got = ops.read(fd, buffer.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(texts::kHashReadFailed) + last_os_error_text());
    }
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
    bytes += static_cast<std::uint64_t>(got);
  }
  return {};
}

Result<std::string> hash_file_sha256(const FileOps& ops, const std::string& path) {
  Sha256 digest;
  std::uint64_t bytes = 0;
  // UINT64_MAX as the limit means reading until end of file.
  if (Status status = hash_file_into(ops, path, UINT64_MAX, digest, bytes); !status) return status.failure();
  return digest.finish_hex();
}

CacheEntry build_cache_entry(const DownloadRequest& request, const std::string& final_path) {
  std::string name = stored_original_name(request.original_name);
  // The digest is stored lower-cased, the same form finish_courseware_download compares against.
  return CacheEntry{request.publication_id,      request.version_id, std::move(name),
                    ascii_lower(request.sha256), request.size_bytes, final_path,
                    unix_seconds_now()};
}

Status upsert_cache_entry(const CacheLocation& location, const CacheEntry& entry) {
  return with_cache_index(location, [&](CacheIndexTurn& turn) -> Status {
    CacheIndex& index = turn.change();
    // Entries whose files are gone leave the file with this save, as they would after a fresh load.
    drop_stale_entries(turn.check(), index.entries);
    // Keyed by the version id text, so a second commit of the same version replaces the earlier
    // record.
    index.entries[entry.version_id.to_string()] = entry;
    return turn.save();
  });
}

std::uint8_t download_progress(std::uint64_t downloaded_bytes, std::uint64_t total_bytes) {
  if (total_bytes == 0) return 0;
  // Saturates instead of overflowing, and the result is clamped to 100; 512 of 2048 bytes gives
  // 51200 / 2048 = 25.
  std::uint64_t scaled = downloaded_bytes > UINT64_MAX / 100 ? UINT64_MAX : downloaded_bytes * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, scaled / total_bytes));
}

void emit_download_progress(const DownloadContext& context, const DownloadRequest& request,
                            std::uint64_t downloaded_bytes, std::string_view status) {
  if (!context.emit) return;
  OrderedJson payload = OrderedJson::object();
  payload["publicationId"] = request.publication_id.to_string();
  payload["versionId"] = request.version_id.to_string();
  payload["downloadedBytes"] = downloaded_bytes;
  payload["totalBytes"] = request.size_bytes;
  payload["progress"] = download_progress(downloaded_bytes, request.size_bytes);
  payload["status"] = std::string(status);
  Result<std::string> text = dump_json(payload);
  // An event whose JSON cannot be produced is dropped.
  if (!text) return;
  try {
    context.emit("courseware-download-progress", *text);
  } catch (...) {
    // A failure to deliver an event never fails the download.
  }
}

Result<CacheEntry> finish_courseware_download(const DownloadContext& context, const DownloadRequest& request,
                                              const CoursewarePaths& paths,
                                              const std::optional<std::string>& streamed_sha256) {
  const FileOps& ops = file_ops(context.location);
  struct stat info;
  if (stat_path(ops, paths.partial, info) != 0) return fail(texts::kPartialMissing);
  auto size = static_cast<std::uint64_t>(info.st_size);
  // A short or long file fails here and is left untouched for a later resume.
  if (size != request.size_bytes) return fail(texts::kIncomplete);
  emit_download_progress(context, request, size, "verifying");

  std::string digest;
  // The streamed digest is used as given; the expected one is lower-cased before the comparison.
  if (streamed_sha256) {
    digest = *streamed_sha256;
  } else {
    Result<std::string> hashed = hash_file_sha256(ops, paths.partial);
    if (!hashed) return hashed.failure();
    digest = *hashed;
  }
  if (digest != ascii_lower(request.sha256)) {
    // A mismatched file is removed, so the next attempt starts from zero; the unlink result is not
    // checked.
    ops.unlink(paths.partial);
    return fail(texts::kDigestMismatch);
  }
  // If the old copy cannot be removed, the partial file is still writable and unchanged.
  if (path_exists(ops, paths.final) && ops.unlink(paths.final) != 0) {
    return fail(std::string(texts::kOldCopyNotReplaced) + last_os_error_text());
  }
  // The verified copy is read-only from here on: a presentation program opens it read-only, and nothing
  // can save over the bytes the index vouches for. Only a complete, verified partial file is ever made
  // read-only, so no later transfer has to write into one.
  const std::string not_moved(texts::kNotMovedIntoPlace);
  if (ops.chmod(paths.partial, kCommittedMode) != 0) return fail(not_moved + last_os_error_text());
  if (ops.rename(paths.partial, paths.final) != 0) {
    std::string failure = not_moved + last_os_error_text();
    // The failure text is built before this chmod so that it reports the rename's error. Restoring
    // the writable mode lets a later attempt reuse the file.
    ops.chmod(paths.partial, kPartialMode);
    return fail(failure);
  }
  // The rename must survive a power cut before the index names the file.
  fsync_directory(ops, paths.folder);

  CacheEntry entry = build_cache_entry(request, paths.final);
  // A failure here is reported even though the file already sits at its final path.
  if (Status recorded = upsert_cache_entry(context.location, entry); !recorded) return recorded.failure();
  emit_download_progress(context, request, request.size_bytes, "downloaded");
  return entry;
}

}  // namespace vellora::download
