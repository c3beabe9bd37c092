// The cache-index loader: any file content is loaded or refused with the index texts, never a crash; an
// index it loads is written back in the exact form that loads to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "download/cache_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace download = vellora::download;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vellora::Result<download::CacheIndex> index = download::parse_cache_index(text);
  if (!index) {
    if (index.error() != download::texts::kIndexCorrupt &&
        index.error() != download::texts::kIndexIncompatible)
      std::abort();
    return 0;
  }
  vellora::Result<std::string> written = download::cache_index_text(*index);
  if (!written) return 0;
  vellora::Result<download::CacheIndex> again = download::parse_cache_index(*written);
  if (!again || again->entries != index->entries || again->schema != index->schema) std::abort();
  vellora::Result<std::string> rewritten = download::cache_index_text(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
