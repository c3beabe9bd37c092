#include "platform/json.h"

#include <cmath>
#include <vector>

namespace vellora {
namespace {

// Length of the valid UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when it is not valid; then
// `subpart` holds the length of its maximal subpart (at least 1), the bytes one U+FFFD stands for.
std::size_t utf8_sequence(std::string_view bytes, std::size_t& subpart) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = at(0);
  subpart = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    unsigned char byte = at(i);
    unsigned char min = i == 1 ? low : 0x80;
    unsigned char max = i == 1 ? high : 0xBF;
    if (byte < min || byte > max) return 0;
    subpart = i + 1;
  }
  return length;
}

// Builds the value like nlohmann's own DOM parser, but refuses nesting beyond kMaxJsonDepth (the parser
// itself is iterative, so the refusal keeps every later walk of the value shallow) and records repeated
// member names per object.
template <class BasicJson>
class BoundedBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  BoundedBuilder(BasicJson& root, DuplicateMembers* duplicates) : root_(root), duplicates_(duplicates) {}

  bool null() { return add(BasicJson(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(BasicJson(value)) != nullptr; }
  bool number_integer(number_integer_t value) { return add(BasicJson(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return add(BasicJson(value)) != nullptr; }
  // A number beyond the range of a double (1e400) is refused rather than held as infinity.
  bool number_float(number_float_t value, const string_t&) {
    return std::isfinite(value) && add(BasicJson(value)) != nullptr;
  }
  bool string(string_t& value) { return add(BasicJson(std::move(value))) != nullptr; }
  bool binary(binary_t&) { return false; }

  bool start_object(std::size_t) { return open(BasicJson::value_t::object); }
  bool key(string_t& name) {
    Frame& frame = stack_.back();
    if (duplicates_ && frame.value->contains(name)) duplicates_->add(pointer(), name);
    frame.key = std::move(name);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(BasicJson::value_t::array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Frame {
    BasicJson* value;
    string_t key;       // the member being read, for objects
    std::string token;  // this container's token inside its parent's pointer
  };

  std::string child_token() const {
    if (stack_.empty()) return {};
    const Frame& parent = stack_.back();
    if (parent.value->is_array()) return std::to_string(parent.value->size());
    return json_pointer_token(parent.key);
  }

  BasicJson* add(BasicJson&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = stack_.back();
    if (frame.value->is_array()) {
      frame.value->push_back(std::move(value));
      return &frame.value->back();
    }
    BasicJson& slot = (*frame.value)[frame.key];
    slot = std::move(value);
    return &slot;
  }

  bool open(typename BasicJson::value_t type) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return false;
    std::string token = duplicates_ ? child_token() : std::string();
    BasicJson* value = add(BasicJson(type));
    stack_.push_back(Frame{value, {}, std::move(token)});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  // The JSON pointer of the innermost open container.
  std::string pointer() const {
    std::string text;
    for (std::size_t i = 1; i < stack_.size(); ++i) text += "/" + stack_[i].token;
    return text;
  }

  BasicJson& root_;
  DuplicateMembers* duplicates_;
  std::vector<Frame> stack_;
};

template <class BasicJson>
std::optional<BasicJson> parse_bounded(std::string_view text, DuplicateMembers* duplicates) {
  // nlohmann would skip a byte-order mark silently; a text that starts with one is not JSON here.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  // nlohmann's lexer takes a NUL byte for the end of input; a raw NUL is never valid JSON anyway.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  BasicJson root;
  DuplicateMembers found;
  BoundedBuilder<BasicJson> builder(root, duplicates ? &found : nullptr);
  bool parsed = false;
  try {
    parsed = BasicJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return std::nullopt;
  if (duplicates) *duplicates = std::move(found);
  return root;
}

template <class BasicJson>
Result<std::string> dump_checked(const BasicJson& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return fail("a JSON string holds invalid UTF-8");
  }
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, DuplicateMembers* duplicates) {
  return parse_bounded<Json>(text, duplicates);
}

std::optional<OrderedJson> parse_ordered_json(std::string_view text) {
  return parse_bounded<OrderedJson>(text, nullptr);
}

Result<std::string> dump_json(const Json& value) { return dump_checked(value, -1); }
Result<std::string> dump_json(const OrderedJson& value) { return dump_checked(value, -1); }
Result<std::string> dump_json_pretty(const OrderedJson& value) { return dump_checked(value, 2); }

std::string json_pointer_token(std::string_view key) {
  std::string token;
  for (char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t subpart = 0;
    std::size_t length = utf8_sequence(bytes, subpart);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      bytes.remove_prefix(subpart);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t subpart = 0;
    std::size_t length = utf8_sequence(bytes, subpart);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

}  // namespace vellora
