// The update package's download: streamed into a private temporary file in the data folder, held to the
// feed's size and to a ceiling of its own (the feed is not signed, so its size bounds nothing), then checked
// against its minisign signature. Only a verified file is kept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"
#include "update/feed.h"
#include "update/minisign.h"

namespace vellora::update {

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;  // once, at the answer's headers
  std::function<void(std::uint64_t chunk_length)> progress;                  // per chunk written
  std::function<void()> finished;  // transfer complete, before the check
};

// The largest package this program could be, with room; whatever the feed or the answer says.
inline constexpr std::uint64_t kMaxPackageBytes = 512ull << 20;
// Free space the download leaves on the data folder's file system for everything else.
inline constexpr std::uint64_t kFreeSpaceMargin = 64ull << 20;

struct DownloadOptions {
  long timeout_ms = 600000;
  std::string extra_ca_file;                           // test builds only
  std::uint64_t max_package_bytes = kMaxPackageBytes;  // tests lower it
  // Test only: the free bytes of the folder's file system; empty = statvfs.
  std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)> free_bytes;
};

// Downloads offer.url into folder (created, mode 0700) and verifies it with key. Answers the verified file's
// path; on any failure nothing is left behind.
Result<std::filesystem::path> download_package(const UpdateOffer& offer, const MinisignPublicKey& key,
                                               const std::filesystem::path& folder,
                                               const DownloadOptions& options, const DownloadEvents& events);

// Opens a downloaded package and checks it again against its signature; answers the open descriptor
// (positioned at the start) for the install to read the same bytes that were checked.
Result<int> open_verified_package(const std::filesystem::path& file, const UpdateOffer& offer,
                                  const MinisignPublicKey& key);

}  // namespace vellora::update
