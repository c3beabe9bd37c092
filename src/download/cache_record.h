// The cache index's records and their written forms: an entry, the index, the file's exact text and the two
// readers of it (a fast one for the plain form this program writes, and the general one for every text).
//
// Written form: UTF-8 without BOM, two-space pretty text, "schema" then "entries" (ascending versionId
// text), each entry's seven members in declaration order, no line end after the last brace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace vellora::download {

struct CacheEntry {
  Uuid publication_id;
  Uuid version_id;
  std::string original_name;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size_bytes = 0;
  std::string local_path;
  std::string downloaded_at;  // whole Unix seconds, decimal

  friend bool operator==(const CacheEntry&, const CacheEntry&) = default;
};

struct CacheIndex {
  std::uint8_t schema = 1;
  std::map<std::string, CacheEntry> entries;  // keyed by versionId text, ascending bytes
};

// The most characters (code points) of an original file name that an entry keeps.
inline constexpr std::size_t kMaxStoredNameChars = 300;
// The original file name as an entry keeps it: a longer one is cut on a character boundary, keeping its
// extension when it has a short one.
std::string stored_original_name(std::string_view name);

// The entry as a JSON object with its members in declaration order.
OrderedJson cache_entry_json(const CacheEntry& entry);
// The index file's exact text.
Result<std::string> cache_index_text(const CacheIndex& index);
// Reads an index file's text: texts::kIndexCorrupt or texts::kIndexIncompatible on failure.
Result<CacheIndex> parse_cache_index(std::string_view text);
// The same through a JSON tree, for every text; parse_cache_index reads the plain form the program writes
// without one. Both answer alike for every text (the fuzz target compares them).
Result<CacheIndex> parse_cache_index_tree(std::string_view text);

// The entry's compact text (command results), exactly as the JSON library prints cache_entry_json, appended
// to `out`; false, with `out` partly written, when a text of it cannot be printed. Built by hand, straight
// into the answer, so that a long list costs no text per entry.
bool append_entry_compact(std::string& out, const CacheEntry& entry);
// The most the compact text takes when none of its texts needs an escape (else it may take more).
std::size_t entry_compact_size_hint(const CacheEntry& entry);

// One entry's text at its place in the index file: as the JSON library prints it at two levels of nesting,
// with an indent of two spaces; built by hand so that a whole index is written in one pass.
struct EntryTexts {
  CacheEntry entry;  // what the text was made from
  std::string pretty;
  std::uint64_t round = 0;  // the last save that used it
};
Result<EntryTexts> entry_texts(const std::string& key, const CacheEntry& entry);

// The index file's text piece by piece, in order: the fixed parts and the entries' pretty texts.
template <class Piece>
void each_index_piece(std::uint8_t schema, const std::vector<const std::string*>& entries, Piece&& piece) {
  piece("{\n  \"schema\": ");
  piece(std::to_string(schema));
  piece(",\n  \"entries\": {");
  if (entries.empty()) {
    piece("}");
  } else {
    piece("\n");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) piece(",\n");
      piece(*entries[i]);
    }
    piece("\n  }");
  }
  piece("\n}");
}

}  // namespace vellora::download
