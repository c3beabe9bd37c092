// Command bodies of the courseware download and the local cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credential_store.h"
#include "download/cache_location.h"
#include "platform/data_dir.h"
#include "platform/events.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace vellora::download {

struct DownloadRequest {
  Uuid publication_id;
  Uuid version_id;
  std::string original_name;
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

// The cache's state of one process (the index kept in memory, the folder check's memory, the pruned files
// being deleted); the application state holds it.
struct CacheState;
std::shared_ptr<CacheState> make_cache_state();

// Hands a file to a program registered for one of the content types (in order of preference); the failure
// is the opener's own text.
using Opener =
    std::function<Status(const std::filesystem::path& file, const std::vector<std::string>& content_types)>;

// Process-wide download state: the active and pause sets and the download client, built on first use.
struct DownloadState;

struct DownloadSettings {
  std::string api_origin;
  std::string extra_ca_file;  // test only
  // How long a transfer waits for the answer's head before it fails as unreachable; 0 = the download
  // client's connect time-out plus 30 s. Tests shorten it.
  long head_timeout_ms = 0;
  // How long the body may bring no byte before the transfer fails as broken off; 0 = 30 s. Tests shorten it.
  long body_stall_ms = 0;
};

std::shared_ptr<DownloadState> make_download_state(DownloadSettings settings);

struct DownloadContext {
  CacheLocation location;
  DownloadState* state = nullptr;
  auth::CredentialStore* credentials = nullptr;
  EventEmitter emit;  // "courseware-download-progress"
};

Result<std::string> download_courseware(const DownloadContext& context, const DownloadRequest& request);
Status pause_courseware_download(DownloadState& state, const Uuid& publication_id);
Status resume_courseware_download(DownloadState& state, const Uuid& publication_id);

Result<std::string> list_courseware_cache(const CacheLocation& location);
Result<std::string> prune_courseware_cache(const CacheLocation& location, std::uint64_t max_bytes,
                                           const std::vector<Uuid>& protected_version_ids);
Status open_courseware(const CacheLocation& location, std::string_view path, const Opener& opener);

}  // namespace vellora::download
