// JSON facade over nlohmann-json. Every parse goes through here so that a byte-order mark, nesting deeper
// than kMaxJsonDepth and invalid UTF-8 are refused the same way everywhere, and never crash.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace vellora {

// Objects keep members in ascending byte order (std::map): the order pass-through bodies are written in.
using Json = nlohmann::json;
// Objects keep insertion order: used for the native side's own records, written in declaration order.
using OrderedJson = nlohmann::ordered_json;

inline constexpr int kMaxJsonDepth = 128;

// Where a JSON text repeated a member name. Each entry is (JSON pointer of the object, member name);
// the root object's pointer is "". Array elements appear in the pointer by index, as in "/entries/0".
class DuplicateMembers {
 public:
  void add(std::string object_pointer, std::string key) {
    entries_.emplace(std::move(object_pointer), std::move(key));
  }
  bool contains(const std::string& object_pointer, const std::string& key) const {
    return entries_.count({object_pointer, key}) != 0;
  }
  bool empty() const { return entries_.empty(); }

 private:
  std::set<std::pair<std::string, std::string>> entries_;
};

// Parses exactly one JSON value with only JSON white space (space, tab, LF, CR) around it.
// Refuses: a leading UTF-8 BOM, nesting deeper than kMaxJsonDepth, invalid UTF-8, trailing text.
// Repeated member names keep the last value; when `duplicates` is given they are recorded there.
std::optional<Json> parse_json(std::string_view text, DuplicateMembers* duplicates = nullptr);
std::optional<OrderedJson> parse_ordered_json(std::string_view text);

// Compact text; members in the order the value holds them. Fails (never throws) on strings that are not
// valid UTF-8.
Result<std::string> dump_json(const Json& value);
Result<std::string> dump_json(const OrderedJson& value);
// Pretty text with a two-space indent, no trailing newline.
Result<std::string> dump_json_pretty(const OrderedJson& value);

// One reference token of a JSON pointer: "~" written "~0" and "/" written "~1".
std::string json_pointer_token(std::string_view key);

// Replaces invalid UTF-8 sequences by U+FFFD (maximal subparts, as WHATWG decoders do).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace vellora
