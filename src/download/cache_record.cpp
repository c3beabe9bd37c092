#include "download/cache_record.h"

#include <array>
#include <charconv>
#include <climits>
#include <iterator>
#include <optional>

#include "download/texts.h"
#include "platform/record_decode.h"

namespace vellora::download {
namespace {

// Byte length of the first `count` characters of UTF-8 text (continuation bytes belong to their lead).
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == count) return i;
  }
  return text.size();
}

// The length of the well-formed multi-byte UTF-8 sequence at `at` (the ranges of RFC 3629), or 0.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t offset) -> unsigned {
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0u;
  };
  unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// True when the JSON writer prints the text as it stands between quotes: valid UTF-8 without a quote,
// a backslash or a control character.
bool printed_as_is(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++i;
    } else {
      std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return false;
      i += length;
    }
  }
  return true;
}

// Appends the text as the JSON writer prints it; false when it cannot be printed.
bool append_quoted(std::string& out, std::string_view text) {
  if (printed_as_is(text)) {
    out += '"';
    out += text;
    out += '"';
    return true;
  }
  Result<std::string> printed = dump_json(Json(std::string(text)));
  if (!printed) return false;
  out += *printed;
  return true;
}

std::string assemble_index_text(std::uint8_t schema, const std::vector<const std::string*>& entries) {
  std::size_t total = 64;
  for (const std::string* piece : entries) total += piece->size() + 2;
  std::string text;
  text.reserve(total);
  each_index_piece(schema, entries, [&](std::string_view piece) { text += piece; });
  return text;
}

Result<std::uint8_t> read_schema(const Json& value) {
  if (!value.is_number_integer()) return fail("schema");  // floats and strings are not a schema
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number <= 255) return static_cast<std::uint8_t>(number);
  }
  return fail("schema");
}

Status read_entry(const Json& value, const DuplicateMembers& duplicates, std::string pointer,
                  CacheEntry& entry) {
  using decode::Field;
  using decode::into;
  const std::array<Field, 7> fields{{
      {"publicationId", true, into(entry.publication_id, &decode::read_uuid)},
      {"versionId", true, into(entry.version_id, &decode::read_uuid)},
      {"originalName", true, into(entry.original_name, &decode::read_string)},
      {"sha256", true, into(entry.sha256, &decode::read_string)},
      {"sizeBytes", true, into(entry.size_bytes, &decode::read_u64)},
      {"localPath", true, into(entry.local_path, &decode::read_string)},
      {"downloadedAt", true, into(entry.downloaded_at, &decode::read_string)},
  }};
  return decode::read_record(value, "CacheEntry", fields, {&duplicates, std::move(pointer)});
}

Status read_entries(const Json& value, const DuplicateMembers& duplicates, const std::string& pointer,
                    std::map<std::string, CacheEntry>& entries) {
  if (!value.is_object()) return fail("entries");
  for (const auto& [key, member] : value.items()) {
    CacheEntry entry;
    if (Status status = read_entry(member, duplicates, pointer + "/" + json_pointer_token(key), entry);
        !status) {
      return status;
    }
    entries[key] = std::move(entry);
  }
  return {};
}

// A reader for the index file as this program writes it, straight into entries without building a JSON
// tree: most of a first listing's time went into that tree and its allocations. It takes only texts whose
// meaning is plain: the object form, every string without escapes or control characters and in valid UTF-8,
// numbers as plain digits, no member repeated, no other member. For any other text it answers nullopt,
// and the general parser reads it with every rule of the file format, so both agree on every text.
class PlainIndexReader {
 public:
  explicit PlainIndexReader(std::string_view text) : text_(text) {}

  std::optional<CacheIndex> read() {
    CacheIndex index;
    bool schema_seen = false, entries_seen = false;
    if (!take('{')) return std::nullopt;
    if (peek() == '}') return std::nullopt;  // neither member: the general reader says what is missing
    for (;;) {
      std::string_view name;
      if (!string(name) || !take(':')) return std::nullopt;
      if (name == "schema" && !schema_seen) {
        std::uint64_t schema = 0;
        if (!number(schema) || schema > 255) return std::nullopt;
        index.schema = static_cast<std::uint8_t>(schema);
        schema_seen = true;
      } else if (name == "entries" && !entries_seen) {
        if (!entries(index.entries)) return std::nullopt;
        entries_seen = true;
      } else {
        return std::nullopt;
      }
      if (take(',')) continue;
      if (!take('}')) return std::nullopt;
      break;
    }
    skip_space();
    if (at_ != text_.size() || !schema_seen || !entries_seen) return std::nullopt;
    return index;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  char peek() {
    skip_space();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }

  // A string without escapes: its bytes as they stand in the text.
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    std::size_t begin = at_;
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out = text_.substr(begin, at_ - begin);
        ++at_;
        return true;
      }
      if (c == '\\' || c < 0x20) return false;
      if (c < 0x80) {
        ++at_;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
    return false;
  }

  // One well-formed multi-byte UTF-8 sequence at the cursor.
  bool utf8_sequence() {
    std::size_t length = utf8_sequence_length(text_, at_);
    at_ += length;
    return length != 0;
  }

  // Plain digits without a leading zero (or "0"), within 64 bits.
  bool number(std::uint64_t& out) {
    skip_space();
    std::size_t begin = at_;
    std::uint64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      if (value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
      ++at_;
    }
    std::size_t length = at_ - begin;
    if (length == 0 || (length > 1 && text_[begin] == '0')) return false;
    // A fraction or an exponent makes it another kind of number.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
    out = value;
    return true;
  }

  bool uuid(Uuid& out) {
    std::string_view text;
    if (!string(text)) return false;
    Result<Uuid> parsed = parse_uuid(text);
    if (!parsed) return false;
    out = *parsed;
    return true;
  }
  bool text(std::string& out) {
    std::string_view view;
    if (!string(view)) return false;
    out.assign(view);
    return true;
  }

  bool entries(std::map<std::string, CacheEntry>& out) {
    if (!take('{')) return false;
    if (take('}')) return true;
    for (;;) {
      std::string_view key;
      if (!string(key) || !take(':')) return false;
      CacheEntry entry;
      if (!entry_object(entry)) return false;
      // The file lists its keys in ascending order, so each goes at the end; a repeated key is left to the
      // general reader.
      if (out.empty() || std::prev(out.end())->first < key) {
        out.emplace_hint(out.end(), std::string(key), std::move(entry));
      } else if (!out.emplace(std::string(key), std::move(entry)).second) {
        return false;
      }
      if (take(',')) continue;
      return take('}');
    }
  }

  bool entry_object(CacheEntry& entry) {
    if (!take('{')) return false;
    unsigned seen = 0;
    for (;;) {
      std::string_view name;
      if (!string(name) || !take(':')) return false;
      unsigned bit = 0;
      bool read = false;
      if (name == "publicationId") {
        bit = 1;
        read = uuid(entry.publication_id);
      } else if (name == "versionId") {
        bit = 2;
        read = uuid(entry.version_id);
      } else if (name == "originalName") {
        bit = 4;
        read = text(entry.original_name);
      } else if (name == "sha256") {
        bit = 8;
        read = text(entry.sha256);
      } else if (name == "sizeBytes") {
        bit = 16;
        read = number(entry.size_bytes);
      } else if (name == "localPath") {
        bit = 32;
        read = text(entry.local_path);
      } else if (name == "downloadedAt") {
        bit = 64;
        read = text(entry.downloaded_at);
      }
      if (!read || (seen & bit) != 0) return false;
      seen |= bit;
      if (take(',')) continue;
      return take('}') && seen == 127;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

namespace {

constexpr std::array<std::string_view, 7> kMemberNames{"publicationId", "versionId", "originalName", "sha256",
                                                       "sizeBytes",     "localPath", "downloadedAt"};

// The text of a UUID between quotes, as Uuid::to_string spells it, without a string of its own.
void append_quoted_uuid(std::string& out, const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  char text[38];
  std::size_t at = 0;
  text[at++] = '"';
  for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kHex[uuid.bytes[i] >> 4];
    text[at++] = kHex[uuid.bytes[i] & 0x0F];
  }
  text[at++] = '"';
  out.append(text, at);
}

// Appends the members' values as printed, calling between(i) before the i-th; false when a text of the
// entry cannot be printed.
template <class Between>
bool append_members(std::string& out, const CacheEntry& entry, Between&& between) {
  between(0);
  append_quoted_uuid(out, entry.publication_id);
  between(1);
  append_quoted_uuid(out, entry.version_id);
  between(2);
  if (!append_quoted(out, entry.original_name)) return false;
  between(3);
  if (!append_quoted(out, entry.sha256)) return false;
  between(4);
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, entry.size_bytes);
  out.append(digits, static_cast<std::size_t>(end - digits));
  between(5);
  if (!append_quoted(out, entry.local_path)) return false;
  between(6);
  return append_quoted(out, entry.downloaded_at);
}

}  // namespace

std::size_t entry_compact_size_hint(const CacheEntry& entry) {
  // The names with their quotes and colons, six commas, the braces, two quoted UUIDs, the longest number
  // and the quotes of four texts.
  constexpr std::size_t kFixed = 91 + 6 + 2 + 2 * 38 + 20 + 4 * 2;
  return kFixed + entry.original_name.size() + entry.sha256.size() + entry.local_path.size() +
         entry.downloaded_at.size();
}

bool append_entry_compact(std::string& out, const CacheEntry& entry) {
  out += '{';
  bool printed = append_members(out, entry, [&](std::size_t i) {
    if (i > 0) out += ',';
    out += '"';
    out += kMemberNames[i];
    out += "\":";
  });
  out += '}';
  return printed;
}

Result<EntryTexts> entry_texts(const std::string& key, const CacheEntry& entry) {
  EntryTexts made{entry, {}};
  std::string& pretty = made.pretty;
  pretty.reserve(entry_compact_size_hint(entry) + key.size() + 100);
  pretty += "    ";
  if (!append_quoted(pretty, key)) return fail(texts::kIndexNotSerialised);
  pretty += ": {";
  bool printed = append_members(pretty, entry, [&](std::size_t i) {
    pretty += i > 0 ? ",\n      \"" : "\n      \"";
    pretty += kMemberNames[i];
    pretty += "\": ";
  });
  if (!printed) return fail(texts::kIndexNotSerialised);
  pretty += "\n    }";
  return made;
}

std::string stored_original_name(std::string_view name) {
  if (utf8_prefix_bytes(name, kMaxStoredNameChars) == name.size()) return std::string(name);
  std::size_t dot = name.rfind('.');
  std::string_view extension =
      dot != std::string_view::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
  std::string_view stem = name.substr(0, name.size() - extension.size());
  return std::string(stem.substr(0, utf8_prefix_bytes(stem, kMaxStoredNameChars - extension.size()))) +
         std::string(extension);
}

OrderedJson cache_entry_json(const CacheEntry& entry) {
  OrderedJson json = OrderedJson::object();
  json["publicationId"] = entry.publication_id.to_string();
  json["versionId"] = entry.version_id.to_string();
  json["originalName"] = entry.original_name;
  json["sha256"] = entry.sha256;
  json["sizeBytes"] = entry.size_bytes;
  json["localPath"] = entry.local_path;
  json["downloadedAt"] = entry.downloaded_at;
  return json;
}

Result<std::string> cache_index_text(const CacheIndex& index) {
  std::vector<EntryTexts> made;
  made.reserve(index.entries.size());
  for (const auto& [key, entry] : index.entries) {
    Result<EntryTexts> texts = entry_texts(key, entry);
    if (!texts) return texts.failure();
    made.push_back(std::move(*texts));
  }
  std::vector<const std::string*> pieces;
  pieces.reserve(made.size());
  for (const EntryTexts& texts : made) pieces.push_back(&texts.pretty);
  return assemble_index_text(index.schema, pieces);
}

Result<CacheIndex> parse_cache_index(std::string_view text) {
  if (std::optional<CacheIndex> plain = PlainIndexReader(text).read()) {
    if (plain->schema != 1) return fail(texts::kIndexIncompatible);
    return std::move(*plain);
  }
  return parse_cache_index_tree(text);
}

Result<CacheIndex> parse_cache_index_tree(std::string_view text) {
  DuplicateMembers duplicates;
  std::optional<Json> value = parse_json(text, &duplicates);
  if (!value) return fail(texts::kIndexCorrupt);
  CacheIndex index;
  // The entries' members sit under "/entries/<key>" in the object form and "/1/<key>" in the array form.
  std::string entries_pointer = value->is_array() ? "/1" : "/entries";
  const std::array<decode::Field, 2> fields{{
      {"schema", true, decode::into(index.schema, &read_schema)},
      {"entries", true,
       [&](const Json& entries) {
         return read_entries(entries, duplicates, entries_pointer, index.entries);
       }},
  }};
  if (!decode::read_record(*value, "CacheIndex", fields, {&duplicates, ""}))
    return fail(texts::kIndexCorrupt);
  if (index.schema != 1) return fail(texts::kIndexIncompatible);
  return index;
}

}  // namespace vellora::download
