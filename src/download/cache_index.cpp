#include "download/cache_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "download/texts.h"
#include "platform/data_dir.h"
#include "platform/folder_watch.h"
#include "platform/os_error.h"
#include "platform/parallel.h"
#include "platform/record_decode.h"

namespace vellora::download {

std::vector<EntryRef> entry_refs(const CacheIndex& index) {
  std::vector<EntryRef> refs;
  refs.reserve(index.entries.size());
  for (const auto& [key, entry] : index.entries) refs.push_back({&key, &entry});
  return refs;
}

namespace {

PoisonableMutex& index_mutex() {
  static PoisonableMutex mutex;
  return mutex;
}

// Which file was read: a later load reads it again only when one of these changed. Every save writes a new
// file and renames it into place, so the inode alone changes with each save of any process.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_seconds = 0;
  long mtime_nanoseconds = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const struct stat& info) {
  return FileStamp{info.st_dev, info.st_ino, info.st_size, static_cast<std::int64_t>(info.st_mtim.tv_sec),
                   info.st_mtim.tv_nsec};
}

// One entry's two written forms: compact (command results) and pretty at its place in the index file.
struct EntryTexts {
  CacheEntry entry;  // what the texts were made from
  std::string compact;
  std::string pretty;
  std::uint64_t round = 0;  // the last look-up of many texts that used these
};

// The index in memory, for one courseware folder at a time; guarded by the index lock.
struct IndexMemory {
  std::string folder;
  bool valid = false;        // index mirrors the file (or the absence of both files)
  bool present = false;      // a file was read
  bool from_backup = false;  // that file was the backup
  FileStamp stamp;
  CacheIndex index;
  std::unordered_map<std::string, EntryTexts> texts;  // by key; reused while the entry is unchanged
  std::uint64_t rounds = 0;                           // look-ups of many texts so far
  bool swept = false;                                 // pruned files left by a stop were dealt with
  std::string block;                                  // the buffer a save writes the file through
};

IndexMemory& memory() {
  static IndexMemory kept;
  return kept;
}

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

// The written forms, exactly as the JSON library prints the entry compact and, at two levels of nesting,
// with an indent of two spaces; built by hand so that a whole index is written in one pass.
// The pretty form is made only when asked for: a listing needs the compact one alone.
Result<EntryTexts> entry_texts(const std::string& key, const CacheEntry& entry, bool with_pretty = true) {
  // The members' values as printed, each once.
  std::string values;
  values.reserve(entry.original_name.size() + entry.sha256.size() + entry.local_path.size() +
                 entry.downloaded_at.size() + key.size() + 2 * 38 + 40);
  std::array<std::size_t, 8> ends{};
  const std::string publication = entry.publication_id.to_string();
  const std::string version = entry.version_id.to_string();
  const std::string size = std::to_string(entry.size_bytes);
  values += '"';
  values += publication;
  values += '"';
  ends[0] = values.size();
  values += '"';
  values += version;
  values += '"';
  ends[1] = values.size();
  if (!append_quoted(values, entry.original_name)) return fail(texts::kIndexNotSerialised);
  ends[2] = values.size();
  if (!append_quoted(values, entry.sha256)) return fail(texts::kIndexNotSerialised);
  ends[3] = values.size();
  values += size;
  ends[4] = values.size();
  if (!append_quoted(values, entry.local_path)) return fail(texts::kIndexNotSerialised);
  ends[5] = values.size();
  if (!append_quoted(values, entry.downloaded_at)) return fail(texts::kIndexNotSerialised);
  ends[6] = values.size();
  if (!append_quoted(values, key)) return fail(texts::kIndexNotSerialised);
  ends[7] = values.size();
  auto value = [&](std::size_t i) {
    std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(values).substr(begin, ends[i] - begin);
  };
  static constexpr std::array<std::string_view, 7> kNames{
      "publicationId", "versionId", "originalName", "sha256", "sizeBytes", "localPath", "downloadedAt"};
  EntryTexts made{entry, {}, {}};
  made.compact.reserve(ends[6] + 120);
  made.compact += '{';
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (i > 0) made.compact += ',';
    made.compact += '"';
    made.compact += kNames[i];
    made.compact += "\":";
    made.compact += value(i);
  }
  made.compact += '}';
  if (!with_pretty) return made;
  made.pretty.reserve(ends[7] + 220);
  made.pretty += "    ";
  made.pretty += value(7);
  made.pretty += ": {";
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    made.pretty += i > 0 ? ",\n      \"" : "\n      \"";
    made.pretty += kNames[i];
    made.pretty += "\": ";
    made.pretty += value(i);
  }
  made.pretty += "\n    }";
  return made;
}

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

std::string assemble_index_text(std::uint8_t schema, const std::vector<const std::string*>& entries) {
  std::size_t total = 64;
  for (const std::string* piece : entries) total += piece->size() + 2;
  std::string text;
  text.reserve(total);
  each_index_piece(schema, entries, [&](std::string_view piece) { text += piece; });
  return text;
}

// Writes the index text to `fd` through a block buffer, without putting the whole text together first,
// and starts each block's way to disk at once so that the final flush has little left to wait for.
class IndexWriter {
 public:
  IndexWriter(const FileOps& ops, int fd, std::string& block) : ops_(ops), fd_(fd), block_(block) {
    block_.clear();
    block_.reserve(kBlock);
  }
  void add(std::string_view piece) {
    if (error_ != 0) return;
    if (block_.size() + piece.size() > kBlock) flush();
    if (piece.size() >= kBlock) {
      emit(piece.data(), piece.size());
    } else {
      block_ += piece;
    }
  }
  // 0, or the errno of the first failed write.
  int finish() {
    flush();
    return error_;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 20;
  void flush() {
    if (!block_.empty()) emit(block_.data(), block_.size());
    block_.clear();
  }
  void emit(const char* data, std::size_t size) {
    if (error_ != 0) return;
    error_ = write_all(ops_, fd_, data, size);
    if (error_ == 0 && ops_.start_writeback) {
      ops_.start_writeback(fd_, static_cast<off_t>(offset_), static_cast<off_t>(size));
    }
    offset_ += size;
  }
  const FileOps& ops_;
  int fd_;
  std::string& block_;
  std::size_t offset_ = 0;
  int error_ = 0;
};

// The kept texts of the entries whose `wanted` is 1 (all when there is no `wanted`; nullptr for the others),
// marked as used in a new round: looked up on several threads for a long index (the table is only read
// there, and each thread marks its own entries), then made again one by one where an entry is new or has
// changed or lacks the pretty form a save needs (adding to the table leaves the others where they are).
// Without `wanted` the texts are for a save, and their pretty forms are made too.
Result<std::vector<EntryTexts*>> kept_texts(IndexMemory& kept, const std::vector<EntryRef>& refs,
                                            const std::vector<std::uint8_t>* wanted) {
  const std::uint64_t round = ++kept.rounds;
  const bool pretty = wanted == nullptr;
  std::vector<EntryTexts*> found(refs.size(), nullptr);
  parallel_ranges(refs.size(), CacheFolderCheck::kManyChecks / 2, CacheFolderCheck::kCheckThreads,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t i = begin; i < end; ++i) {
                      if (wanted != nullptr && !(*wanted)[i]) continue;
                      auto at = kept.texts.find(*refs[i].key);
                      if (at == kept.texts.end() || at->second.entry != *refs[i].entry ||
                          (pretty && at->second.pretty.empty()))
                        continue;
                      at->second.round = round;
                      found[i] = &at->second;
                    }
                  });
  // The missing texts are printed on several threads for a long index (as the first listing of a process
  // finds them all missing), then put into the table on this one.
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (found[i] == nullptr && (wanted == nullptr || (*wanted)[i])) missing.push_back(i);
  }
  std::vector<std::optional<Result<EntryTexts>>> made(missing.size());
  parallel_ranges(missing.size(), CacheFolderCheck::kManyChecks / 2, CacheFolderCheck::kCheckThreads,
                  [&](std::size_t begin, std::size_t end) {
                    for (std::size_t k = begin; k < end; ++k) {
                      const EntryRef& ref = refs[missing[k]];
                      made[k].emplace(entry_texts(*ref.key, *ref.entry, pretty));
                    }
                  });
  for (std::size_t k = 0; k < missing.size(); ++k) {
    Result<EntryTexts>& texts = *made[k];
    if (!texts) return texts.failure();
    EntryTexts& kept_entry =
        kept.texts.insert_or_assign(*refs[missing[k]].key, std::move(*texts)).first->second;
    kept_entry.round = round;
    found[missing[k]] = &kept_entry;
  }
  return found;
}

// The entries' pretty texts in index order, through the kept texts: only new or changed entries are
// printed again, and the texts of entries that have left the index are dropped.
Result<std::vector<const std::string*>> index_pieces_from_memory(IndexMemory& kept, const CacheIndex& index) {
  Result<std::vector<EntryTexts*>> texts = kept_texts(kept, entry_refs(index), nullptr);
  if (!texts) {
    kept.texts.clear();
    return texts.failure();
  }
  std::vector<const std::string*> pieces;
  pieces.reserve(texts->size());
  for (const EntryTexts* made : *texts) pieces.push_back(&made->pretty);
  // Dropping other nodes leaves the pointers to these texts valid.
  if (kept.texts.size() > pieces.size()) {
    std::erase_if(kept.texts, [round = kept.rounds](const auto& item) { return item.second.round != round; });
  }
  return pieces;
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

Status read_whole_file(const FileOps& ops, const std::string& path, std::string& text) {
  int fd = ops.open(path, O_RDONLY, 0);
  if (fd < 0) return fail(last_os_error_text());
  FileHandle file(ops, fd);
  // Read straight into the text, sized by the file once: no copy through a buffer, no regrowing.
  struct stat info;
  std::size_t expected =
      ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  std::size_t filled = 0;
  for (;;) {
    if (text.size() < filled + 65536) text.resize(std::max(filled + 65536, expected + 1));
    ssize_t got = ops.read(fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      text.resize(filled);
      return fail(last_os_error_text());
    }
    if (got == 0) {
      text.resize(filled);
      return {};
    }
    filled += static_cast<std::size_t>(got);
  }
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

const FileOps& file_ops(const CacheLocation& location) {
  return location.file_ops ? *location.file_ops : system_file_ops();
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

Result<std::filesystem::path> courseware_dir(const CacheLocation& location) {
  Result<std::filesystem::path> data = resolve_data_dir(location.app_id, location.env);
  if (!data) return fail(std::string(texts::kCoursewareDirUnresolved) + data.error());
  return *data / "courseware";
}

std::string canonical_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return {};
  return resolved;
}

void report_path_error(std::string_view prefix, const std::string& path, int error) {
  std::string line = std::string(prefix) + path + ": " + os_error_text(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool is_inside(const std::string& canonical, const std::string& canonical_folder) {
  if (canonical_folder.empty() || canonical.size() <= canonical_folder.size() + 1) return false;
  if (canonical.compare(0, canonical_folder.size(), canonical_folder) != 0) return false;
  // The root folder "/" ends in the separator already.
  return canonical_folder.back() == '/' || canonical[canonical_folder.size()] == '/';
}

bool is_cached_file(const std::string& local_path, const std::string& canonical_folder) {
  std::string canonical = canonical_path(local_path);
  if (!is_inside(canonical, canonical_folder)) return false;
  struct stat info;
  return ::stat(canonical.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

CacheFolderCheck::CacheFolderCheck(const std::string& folder)
    : folder_(folder), canonical_(canonical_path(folder)) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

CacheFolderCheck::CacheFolderCheck(const std::string& folder, const CacheIndexLock&)
    : CacheFolderCheck(folder) {
  remembers_ = true;
}

CacheFolderCheck::~CacheFolderCheck() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view CacheFolderCheck::relative(const std::string& local_path) const {
  if (fd_ < 0 || folder_.empty() || folder_.back() == '/' || local_path.size() <= folder_.size() + 1 ||
      local_path.compare(0, folder_.size(), folder_) != 0 || local_path[folder_.size()] != '/') {
    return {};
  }
  std::string_view rest = std::string_view(local_path).substr(folder_.size() + 1);
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return {};
    start = end + 1;
  }
  return rest;
}

// The folder's own entries with the kinds the listing gives; a file system that gives none leaves the
// name to a look-up of its own.
void CacheFolderCheck::read_top_level() {
  listed_ = true;
  int listing_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (struct dirent* item = ::readdir(listing)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    Kind kind = item->d_type == DT_DIR       ? Kind::folder
                : item->d_type == DT_LNK     ? Kind::link
                : item->d_type == DT_UNKNOWN ? Kind::unknown
                                             : Kind::other;
    folders_.emplace(name, kind);
  }
  ::closedir(listing);
}

CacheFolderCheck::Kind CacheFolderCheck::look_up_kind(std::string_view folder) const {
  struct stat info;
  if (::fstatat(fd_, std::string(folder).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
  return S_ISDIR(info.st_mode) ? Kind::folder : S_ISLNK(info.st_mode) ? Kind::link : Kind::other;
}

CacheFolderCheck::Kind CacheFolderCheck::kind_of(std::string_view folder) {
  // Only names directly in the folder come from the listing.
  if (!listed_ && folder.find('/') == std::string_view::npos) read_top_level();
  auto known = folders_.find(folder);
  if (known != folders_.end() && known->second != Kind::unknown) return known->second;
  // Deeper folders, names that appeared after the listing, and kinds the listing did not give.
  Kind kind = look_up_kind(folder);
  if (known != folders_.end()) {
    known->second = kind;
  } else {
    folders_.emplace(folder, kind);
  }
  return kind;
}

CacheFolderCheck::Kind CacheFolderCheck::kind_of_shared(std::string_view folder) const {
  auto known = folders_.find(folder);
  if (known != folders_.end() && known->second != Kind::unknown) return known->second;
  return look_up_kind(folder);
}

template <class KindOf>
bool CacheFolderCheck::holds_with(const std::string& local_path, KindOf&& kind_of) const {
  std::string_view rest = relative(local_path);
  if (rest.empty()) return is_cached_file(local_path, canonical_);
  // Every folder on the way must be a real folder, not a link, for the plain answer to be the canonical one.
  for (std::size_t slash = rest.find('/'); slash != std::string_view::npos;
       slash = rest.find('/', slash + 1)) {
    Kind kind = kind_of(rest.substr(0, slash));
    if (kind == Kind::link) return is_cached_file(local_path, canonical_);
    if (kind == Kind::other) return false;
  }
  struct stat info;
  if (::fstatat(fd_, local_path.c_str() + (local_path.size() - rest.size()), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (S_ISLNK(info.st_mode)) return is_cached_file(local_path, canonical_);
  return S_ISREG(info.st_mode);
}

bool CacheFolderCheck::holds(const std::string& local_path) {
  return holds_with(local_path, [this](std::string_view folder) { return kind_of(folder); });
}

namespace {

// A longer list is looked at file by file on every check, and nothing is remembered for it: each watched
// folder holds kernel memory, and watches are shared by all of the user's programs.
constexpr std::size_t kMostRememberedFiles = 16384;

// Files that checks of one courseware folder found, with the watches that say when that may have changed;
// guarded by the index lock. The courseware folder is watched (a publication folder removed, renamed,
// replaced or changed) and so is each publication folder of a remembered file; any note on a folder
// forgets its files, lost notes or a note on the courseware folder itself forget all.
struct KnownFiles {
  struct Folder {
    std::string name;
    std::vector<std::string> paths;
  };
  std::unique_ptr<FolderWatch> watch;
  std::string folder;  // as the remembered paths spell it
  std::string canonical;
  dev_t device = 0;
  ino_t inode = 0;
  int root = -1;
  std::unordered_map<int, Folder> folders;                              // by watch id
  std::unordered_map<std::string, int, TextHash, std::equal_to<>> ids;  // publication folder name → id
  std::unordered_set<std::string, TextHash, std::equal_to<>> held;      // local paths found

  void forget_files(int id) {
    auto folder = folders.find(id);
    if (folder == folders.end()) return;
    for (const std::string& path : folder->second.paths) held.erase(path);
    folder->second.paths.clear();
  }
  // The folder is gone, moved or replaced: its watch and its name go too.
  void drop(int id) {
    auto folder = folders.find(id);
    if (folder == folders.end()) return;
    forget_files(id);
    auto named = ids.find(folder->second.name);
    if (named != ids.end() && named->second == id) ids.erase(named);
    folders.erase(folder);
    watch->remove(id);
  }
  void drop(std::string_view name) {
    auto named = ids.find(name);
    if (named != ids.end()) drop(named->second);
  }
  // Applies the notes since the last check of the folder open at fd (and named folder_path); false when
  // what is known cannot be used and no watch could be set up again.
  bool ready(int fd, const std::string& folder_path, const std::string& folder_canonical) {
    struct stat info;
    if (fd < 0 || folder_canonical.empty() || ::fstat(fd, &info) != 0) {
      *this = KnownFiles{};
      return false;
    }
    if (watch && folder == folder_path && canonical == folder_canonical && device == info.st_dev &&
        inode == info.st_ino) {
      bool moved = false;
      bool complete = watch->drain([&](int id, std::string_view name) {
        if (id == root) {
          if (name.empty())
            moved = true;
          else
            drop(name);
        } else if (name.empty()) {
          drop(id);
        } else {
          forget_files(id);
        }
      });
      if (complete && !moved) return true;
    }
    *this = KnownFiles{};
    if (!notes_are_complete(fd)) return false;
    watch = std::make_unique<FolderWatch>();
    // The folder this check opened, whatever its path names by now.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    root = watch->add(self.c_str(), true);
    if (root < 0) {
      *this = KnownFiles{};
      return false;
    }
    folder = folder_path;
    canonical = folder_canonical;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
  }
};

KnownFiles& known_files() {
  static KnownFiles known;
  return known;
}

}  // namespace

std::vector<std::uint8_t> CacheFolderCheck::holds_each(const std::vector<const std::string*>& local_paths) {
  if (remembers_ && local_paths.size() <= kMostRememberedFiles) {
    if (known_files().ready(fd_, folder_, canonical_)) return holds_each_remembered(local_paths);
  } else if (remembers_) {
    known_files() = KnownFiles{};  // its watches go
  }
  return holds_each_checked(local_paths);
}

std::vector<std::uint8_t> CacheFolderCheck::holds_each_remembered(
    const std::vector<const std::string*>& local_paths) {
  KnownFiles& known = known_files();
  std::vector<std::uint8_t> held(local_paths.size(), 0);
  std::vector<std::size_t> unknown;
  for (std::size_t i = 0; i < local_paths.size(); ++i) {
    if (known.held.contains(*local_paths[i])) {
      held[i] = 1;
    } else {
      unknown.push_back(i);
    }
  }
  if (unknown.empty()) return held;
  // The publication folder of each path in plain one-level form ("<folder>/<publication>/<file>"); a folder
  // is watched before its files are looked at, so that a change after the look is noted.
  std::vector<std::string_view> folder_of(unknown.size());
  std::vector<std::string_view> rest_of(unknown.size());  // the path below the folder, up to its end
  std::vector<std::string_view> to_watch;
  std::unordered_set<std::string_view> asked;
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    std::string_view rest = relative(*local_paths[unknown[k]]);
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) continue;
    folder_of[k] = rest.substr(0, slash);
    rest_of[k] = rest;
    if (!known.ids.contains(folder_of[k]) && known.folders.size() + to_watch.size() < kMostRememberedFiles &&
        asked.insert(folder_of[k]).second) {
      to_watch.push_back(folder_of[k]);
    }
  }
  std::vector<int> new_ids(to_watch.size(), -1);
  parallel_ranges(to_watch.size(), kManyChecks / 2, kCheckThreads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      std::string path = folder_ + "/" + std::string(to_watch[j]);
      new_ids[j] = known.watch->add(path.c_str());
    }
  });
  for (std::size_t j = 0; j < to_watch.size(); ++j) {
    if (new_ids[j] < 0) continue;
    // A folder watched already under another name was renamed since: the old name no longer leads to it,
    // and what was found under it is looked at again. The watch itself is the same and stays.
    auto earlier = known.folders.find(new_ids[j]);
    if (earlier != known.folders.end()) {
      known.forget_files(new_ids[j]);
      auto named = known.ids.find(earlier->second.name);
      if (named != known.ids.end() && named->second == new_ids[j]) known.ids.erase(named);
    }
    known.ids.emplace(std::string(to_watch[j]), new_ids[j]);
    known.folders[new_ids[j]].name = std::string(to_watch[j]);
  }
  // A regular file reached through a watched folder is remembered; every other answer is looked up as
  // without memory, and not kept.
  std::vector<int> remembered(unknown.size(), -1);
  parallel_ranges(unknown.size(), kManyChecks / 2, kCheckThreads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) {
      const std::string& path = *local_paths[unknown[k]];
      if (!folder_of[k].empty()) {
        auto id = known.ids.find(folder_of[k]);
        struct stat info;
        // rest_of[k] runs to the end of the path's text, so it is terminated.
        if (id != known.ids.end() && ::fstatat(fd_, rest_of[k].data(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
          held[unknown[k]] = 1;
          remembered[k] = id->second;
          continue;
        }
      }
      held[unknown[k]] = holds_with(path, [this](std::string_view folder) { return kind_of_shared(folder); });
    }
  });
  for (std::size_t k = 0; k < unknown.size(); ++k) {
    if (remembered[k] < 0) continue;
    const std::string& path = *local_paths[unknown[k]];
    if (known.held.insert(path).second) known.folders[remembered[k]].paths.push_back(path);
  }
  return held;
}

std::vector<std::uint8_t> CacheFolderCheck::holds_each_checked(
    const std::vector<const std::string*>& local_paths) {
  std::vector<std::uint8_t> held(local_paths.size(), 0);
  if (local_paths.size() < kManyChecks || fd_ < 0) {
    for (std::size_t i = 0; i < local_paths.size(); ++i) held[i] = holds(*local_paths[i]);
    return held;
  }
  // Without the folder's listing: reading a large folder costs more than one look-up per publication
  // folder spread over the threads, and the threads then only read what this check knows.
  parallel_ranges(
      local_paths.size(), kManyChecks / 2, kCheckThreads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          held[i] =
              holds_with(*local_paths[i], [this](std::string_view folder) { return kind_of_shared(folder); });
        }
      });
  return held;
}

void drop_stale_entries(CacheFolderCheck& check, std::map<std::string, CacheEntry>& entries) {
  std::vector<const std::string*> paths;
  paths.reserve(entries.size());
  for (const auto& [key, entry] : entries) paths.push_back(&entry.local_path);
  std::vector<std::uint8_t> held = check.holds_each(paths);
  std::size_t i = 0;
  for (auto item = entries.begin(); item != entries.end(); ++i) {
    item = held[i] ? std::next(item) : entries.erase(item);
  }
}

CacheIndexLock::CacheIndexLock(const CacheLocation& location) {
  guard_ = index_mutex().lock();
  if (!guard_) {
    status_ = fail(texts::kIndexUnavailable);
    return;
  }
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return;  // the load or save reports it
  ops_ = &file_ops(location);
  int fd = ops_->open(folder->string(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    // No folder: nothing on disk to protect; the load answers empty and a save fails by itself.
    if (errno != ENOENT && errno != ENOTDIR)
      status_ = fail(std::string(texts::kIndexUnreadable) + last_os_error_text());
    return;
  }
  folder_fd_ = fd;
  while (::flock(folder_fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    status_ = fail(std::string(texts::kIndexUnreadable) + last_os_error_text());
    break;
  }
}

CacheIndexLock::~CacheIndexLock() {
  // Closing the descriptor releases the flock.
  if (folder_fd_ >= 0) ops_->close(folder_fd_);
}

Result<CacheIndex*> cached_cache_index(const CacheLocation& location, const CacheIndexLock& lock) {
  if (!lock.status()) return lock.status().failure();
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return folder.failure();
  const FileOps& ops = file_ops(location);
  IndexMemory& kept = memory();
  if (kept.folder != folder->string()) {
    kept = IndexMemory{};
    kept.folder = folder->string();
  }
  std::string index_path = (*folder / "index.json").string();
  std::string backup_path = (*folder / "index.json.bak").string();

  struct stat info;
  std::string chosen;
  bool from_backup = false;
  if (ops.stat(index_path, &info) == 0) {
    chosen = index_path;
  } else if (ops.stat(backup_path, &info) == 0) {
    chosen = backup_path;
    from_backup = true;
  }
  if (chosen.empty()) {
    if (!kept.valid || kept.present) {
      kept.index = CacheIndex{};
      kept.present = false;
      kept.valid = true;
    }
  } else if (!kept.valid || !kept.present || kept.from_backup != from_backup ||
             kept.stamp != stamp_of(info)) {
    kept.valid = false;
    std::string text;
    if (Status read = read_whole_file(ops, chosen, text); !read)
      return fail(std::string(texts::kIndexUnreadable) + read.error());
    Result<CacheIndex> parsed = parse_cache_index(text);
    if (!parsed) return parsed.failure();
    kept.index = std::move(*parsed);
    kept.present = true;
    kept.from_backup = from_backup;
    kept.stamp = stamp_of(info);
    kept.valid = true;
  }
  if (!kept.swept) {
    kept.swept = true;
    sweep_pruned_files(location, lock, kept.index);
  }
  return &kept.index;
}

void forget_cached_index(const CacheIndexLock&) { memory().valid = false; }

Result<std::vector<const std::string*>> cached_entry_texts(const CacheIndexLock&,
                                                           const std::vector<EntryRef>& refs,
                                                           const std::vector<std::uint8_t>& wanted) {
  Result<std::vector<EntryTexts*>> texts = kept_texts(memory(), refs, &wanted);
  if (!texts) return texts.failure();
  std::vector<const std::string*> found(texts->size(), nullptr);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if ((*texts)[i] != nullptr) found[i] = &(*texts)[i]->compact;
  }
  return found;
}

Result<CacheIndex> load_cache_index(const CacheLocation& location, const CacheIndexLock& lock) {
  Result<CacheIndex*> cached = cached_cache_index(location, lock);
  if (!cached) return cached.failure();
  CacheIndex index = **cached;
  CacheFolderCheck check(memory().folder, lock);
  drop_stale_entries(check, index.entries);
  return index;
}

namespace {

// The replacement steps of the header; `stamp` receives the new file's identity.
Status write_index_file(const CacheLocation& location, std::uint8_t schema,
                        const std::vector<const std::string*>& entries, std::string& block,
                        FileStamp& stamp) {
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return folder.failure();
  const FileOps& ops = file_ops(location);
  std::string folder_path = folder->string();
  std::string index_path = (*folder / "index.json").string();
  std::string temporary_path = (*folder / "index.json.tmp").string();
  std::string backup_path = (*folder / "index.json.bak").string();

  const std::string save_failed(texts::kIndexNotSaved);
  int fd = ops.open(temporary_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return fail(save_failed + last_os_error_text());
  FileHandle temporary(ops, fd);
  IndexWriter writer(ops, fd, block);
  each_index_piece(schema, entries, [&](std::string_view piece) { writer.add(piece); });
  if (int error = writer.finish()) return fail(save_failed + os_error_text(error));
  if (ops.fsync(fd) != 0) return fail(save_failed + last_os_error_text());
  // Renames keep the inode, size and modification time: this is the identity index.json will have.
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(save_failed + last_os_error_text());
  stamp = stamp_of(info);
  if (int error = temporary.close()) return fail(save_failed + os_error_text(error));

  const std::string update_failed(texts::kIndexNotReplaced);
  if (path_exists(ops, backup_path) && ops.unlink(backup_path) != 0) {
    return fail(update_failed + last_os_error_text());
  }
  if (path_exists(ops, index_path) && ops.rename(index_path, backup_path) != 0) {
    return fail(update_failed + last_os_error_text());
  }
  if (ops.rename(temporary_path, index_path) != 0) {
    std::string first = last_os_error_text();
    if (path_exists(ops, backup_path)) ops.rename(backup_path, index_path);
    return fail(update_failed + first);
  }
  // The new name must be on disk before the backup goes; a backup whose removal is lost in a stop is
  // harmless (it is read only when no index file exists, and the next save deletes it).
  fsync_directory(ops, folder_path);
  if (path_exists(ops, backup_path)) ops.unlink(backup_path);
  return {};
}

// Writes `index` and keeps it in memory as what the file now holds; on failure the memory is forgotten.
Status save_index(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index) {
  if (!lock.status()) return lock.status().failure();
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return folder.failure();
  IndexMemory& kept = memory();
  if (kept.folder != folder->string()) {
    kept = IndexMemory{};
    kept.folder = folder->string();
  }
  Result<std::vector<const std::string*>> pieces = index_pieces_from_memory(kept, index);
  bool in_place = &index == &kept.index;
  kept.valid = false;
  if (!pieces) return fail(texts::kIndexNotSerialised);
  FileStamp stamp;
  if (Status written = write_index_file(location, index.schema, *pieces, kept.block, stamp); !written)
    return written;
  if (!in_place) kept.index = index;
  kept.present = true;
  kept.from_backup = false;
  kept.stamp = stamp;
  kept.valid = true;
  return {};
}

}  // namespace

Status save_cache_index(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index) {
  return save_index(location, lock, index);
}

Status save_cached_index(const CacheLocation& location, const CacheIndexLock& lock) {
  return save_index(location, lock, memory().index);
}

namespace {

// Files handed to delete_pruned_files that are not dealt with yet. Never destroyed: a deleting thread may
// still run while the process ends.
struct PrunedDeletions {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_set<std::string> pending;
};

PrunedDeletions& pruned_deletions() {
  static auto* deletions = new PrunedDeletions();
  return *deletions;
}

bool deletion_pending(const std::string& path) {
  PrunedDeletions& deletions = pruned_deletions();
  std::lock_guard<std::mutex> guard(deletions.mutex);
  return deletions.pending.contains(path);
}

void delete_now(const std::vector<std::string>& paths,
                const std::function<int(const std::string& path)>& unlink) {
  PrunedDeletions& deletions = pruned_deletions();
  for (const std::string& path : paths) {
    if (unlink(path) != 0 && errno != ENOENT) report_path_error(texts::kFileNotPruned, path, errno);
    std::lock_guard<std::mutex> guard(deletions.mutex);
    deletions.pending.erase(path);
  }
  deletions.changed.notify_all();
}

}  // namespace

void delete_pruned_files(std::vector<std::string> paths, const FileOps& ops) {
  PrunedDeletions& deletions = pruned_deletions();
  {
    std::lock_guard<std::mutex> guard(deletions.mutex);
    deletions.pending.insert(paths.begin(), paths.end());
  }
  std::function<int(const std::string& path)> unlink = ops.unlink;
  // Many files go on a few threads: most of a deletion is the file system freeing the file's blocks, which
  // several deletions can wait for at once.
  constexpr std::size_t kPerThread = 256;
  constexpr std::size_t kMostThreads = 4;
  std::size_t threads = std::clamp<std::size_t>(paths.size() / kPerThread, 1, kMostThreads);
  std::size_t share = (paths.size() + threads - 1) / threads;
  for (std::size_t begin = 0; begin < paths.size(); begin += share) {
    auto end = static_cast<std::ptrdiff_t>(std::min(paths.size(), begin + share));
    std::vector<std::string> part(std::make_move_iterator(paths.begin() + static_cast<std::ptrdiff_t>(begin)),
                                  std::make_move_iterator(paths.begin() + end));
    try {
      std::thread([part, unlink] { delete_now(part, unlink); }).detach();
    } catch (const std::system_error&) {
      delete_now(part, unlink);  // no thread to be had: here and now
    }
  }
}

bool wait_for_pruned_files(std::chrono::milliseconds deadline) {
  PrunedDeletions& deletions = pruned_deletions();
  std::unique_lock<std::mutex> guard(deletions.mutex);
  return deletions.changed.wait_for(guard, deadline, [&] { return deletions.pending.empty(); });
}

std::string pruned_folder(const std::string& folder) { return folder + "/" + std::string(kPrunedFolder); }

void sweep_pruned_files(const CacheLocation& location, const CacheIndexLock& lock, const CacheIndex& index) {
  if (!lock.status()) return;
  Result<std::filesystem::path> folder = courseware_dir(location);
  if (!folder) return;
  const FileOps& ops = file_ops(location);
  std::string trash = pruned_folder(folder->string());
  DIR* listing = ::opendir(trash.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* item = ::readdir(listing)) {
    std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  CacheFolderCheck check(folder->string());
  for (const std::string& name : names) {
    std::string moved = trash + "/" + name;
    if (deletion_pending(moved)) continue;  // out of the index already, on its way out
    // A prune that stopped before saving the index: the entry still names the file, so it goes back.
    Result<Uuid> version = parse_uuid(name);
    auto found = version ? index.entries.find(version->to_string()) : index.entries.end();
    if (found != index.entries.end()) {
      const CacheEntry& entry = found->second;
      struct stat info;
      if (!check.relative(entry.local_path).empty() && !path_exists(ops, entry.local_path) &&
          ::lstat(moved.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          static_cast<std::uint64_t>(info.st_size) == entry.size_bytes) {
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(entry.local_path).parent_path(), ignored);
        if (ops.rename(moved, entry.local_path) == 0) continue;
      }
    }
    if (ops.unlink(moved) != 0 && errno != ENOENT) report_path_error(texts::kFileNotPruned, moved, errno);
  }
}

}  // namespace vellora::download
