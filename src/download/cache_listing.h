// Listing the cache and pruning it to a byte budget.
#pragma once

#include "download/cache_index.h"

namespace vellora::download {

// Whether a was downloaded before b. A downloadedAt that is not an optional "+" and decimal digits fitting
// 64 bits counts as 0, so such entries go first.
bool prune_candidate_less(const CacheEntry& a, const CacheEntry& b);
std::uint64_t downloaded_at_seconds(std::string_view text);

}  // namespace vellora::download
