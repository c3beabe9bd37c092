// Verification of a complete partial file and its commit into the cache: size, SHA-256, the rename into
// place, the index record, and the "verifying" / "downloaded" events.
#pragma once

#include <optional>
#include <string>

#include "download/cache_record.h"
#include "download/commands.h"
#include "download/file_ops.h"
#include "platform/digest.h"
#include "platform/result.h"

namespace vellora::download {

// The partial file is the user's own and writable; a committed file is read-only.
inline constexpr mode_t kPartialMode = 0600;
inline constexpr mode_t kCommittedMode = 0400;

struct CoursewarePaths {
  std::string folder;   // courseware/<publicationId>
  std::string final;    // <folder>/<versionId>.<kind>
  std::string partial;  // <final>.part
};

// Lower-case hex SHA-256 of a whole file, read in 256 KiB blocks through one buffer. Fails with
// "无法读取下载文件：" (open) or "无法校验下载文件：" (read) followed by the system's text.
Result<std::string> hash_file_sha256(const FileOps& ops, const std::string& path);
// Feeds at most `limit` bytes from the start of the file into digest; `bytes` receives how many were read.
// The same failure texts.
Status hash_file_into(const FileOps& ops, const std::string& path, std::uint64_t limit, Sha256& digest,
                      std::uint64_t& bytes);

CacheEntry build_cache_entry(const DownloadRequest& request, const std::string& final_path);
// Load, insert under the versionId text, save: all under the index lock.
Status upsert_cache_entry(const CacheLocation& location, const CacheEntry& entry);

// Emits "courseware-download-progress" (errors of the emitter are ignored).
void emit_download_progress(const DownloadContext& context, const DownloadRequest& request,
                            std::uint64_t downloaded_bytes, std::string_view status);
std::uint8_t download_progress(std::uint64_t downloaded_bytes, std::uint64_t total_bytes);

// streamed_sha256: the digest computed while the bytes were written, when the whole partial file passed
// through this process; otherwise the file is hashed here.
Result<CacheEntry> finish_courseware_download(const DownloadContext& context, const DownloadRequest& request,
                                              const CoursewarePaths& paths,
                                              const std::optional<std::string>& streamed_sha256);

}  // namespace vellora::download
