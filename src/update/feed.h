// The update feed: GET of the endpoint, HTTPS only, at most 1 MiB, redirects only within the endpoint's
// origin; then the feed's record for this platform and the version comparison.
//
// Feed: {"version": "1.8.2", "notes": "...", "pub_date": "<RFC 3339>",
//        "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64>", "size": 123}}}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace vellora::update {

inline constexpr std::string_view kPlatform = "linux-x86_64";
inline constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;
inline constexpr int kMaxFeedRedirects = 5;

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string pub_date;  // as given; empty when absent
  std::string url;
  std::string signature;              // Base64 of the signature file
  std::optional<std::uint64_t> size;  // the package's size when the feed gives it
  Json raw;                           // the whole feed record
};

// Decodes a feed body for one platform. Failures are the updater's texts (a missing platform sorts as
// "not found").
Result<UpdateOffer> decode_feed(std::string_view body, std::string_view platform = kPlatform);

struct FeedSource {
  std::string endpoint;
  long timeout_ms = 15000;
  std::string extra_ca_file;  // test builds only
};

// The offer when the feed's version is newer than current_version (or, with allow_downgrades, merely
// different); nullopt when there is nothing to install.
Result<std::optional<UpdateOffer>> check_for_update(const FeedSource& source,
                                                    std::string_view current_version,
                                                    bool allow_downgrades = false,
                                                    std::string_view platform = kPlatform);

// "https://host[:port]" of an https URL, host in lower case and the default port left out; empty when the
// text is no https URL.
std::string https_origin_of(std::string_view url);

}  // namespace vellora::update
