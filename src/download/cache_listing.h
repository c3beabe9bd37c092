// Listing the cache and pruning it to a byte budget.
#pragma once

#include "download/cache_index.h"

namespace vellora::download {

// A downloadedAt as whole seconds, the order in which a prune removes entries. A text that is not an
// optional "+" and decimal digits fitting 64 bits counts as 0, so such entries go first.
std::uint64_t downloaded_at_seconds(std::string_view text);

}  // namespace vellora::download
