/*
 * Parses UUID text in four accepted shapes, formats UUIDs and generates them. parse_uuid picks the
 * shape by length alone, then passes the hex part to parse_simple or parse_hyphenated, which fill
 * the sixteen bytes two hex digits at a time. A fault names the first bad character with its
 * 1-based position in the text as given. uuid_v4 draws random bytes and uuid_v5 hashes a namespace
 * and a name, and both then stamp version and variant bits.
 */
#include "platform/uuid.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "platform/digest.h"

namespace vellora {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The position is 1-based in the text passed, so "g" at index 0 reads "`g` at 1".
std::string describe_char(std::string_view text, std::size_t index) {
  // Show the whole UTF-8 sequence that starts at index, not a lone byte of it.
  std::size_t end = index + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return "`" + std::string(text.substr(index, end - index)) + "` at " + std::to_string(index + 1);
}

// 32 hex digits, no separators.
Result<Uuid> parse_simple(std::string_view text) {
  Uuid uuid;
  for (std::size_t i = 0; i < 32; ++i) {
    int value = hex_value(text[i]);
    if (value < 0) return fail("invalid character: expected [0-9a-fA-F], found " + describe_char(text, i));
    // Each digit shifts the byte left by four, so two digits leave exactly their value whatever
    // the byte held before: "a5" gives 0x0a, then 0xa5.
    uuid.bytes[i / 2] = static_cast<std::uint8_t>(uuid.bytes[i / 2] << 4 | value);
  }
  return uuid;
}

// The 8-4-4-4-12 form; `offset` is where it starts inside the whole text (for positions in the fault).
Result<Uuid> parse_hyphenated(std::string_view whole, std::size_t offset) {
  static constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
  std::string_view text = whole.substr(offset);
  std::size_t groups = 1;
  // Only the total hyphen count is checked here; a hyphen in the wrong place with four in all is
  // caught by the group length check below.
  for (char c : text) groups += c == '-';
  if (groups != 5) return fail("invalid group count: expected 5, found " + std::to_string(groups));
  Uuid uuid;
  std::size_t digit = 0;
  std::size_t start = 0;
  for (std::size_t group = 0; group < 5; ++group) {
    std::size_t end = text.find('-', start);
    if (end == std::string_view::npos) end = text.size();
    // Characters are checked before the group length, so a bad character is reported even in a
    // group of the wrong length.
    for (std::size_t i = start; i < end; ++i) {
      if (hex_value(text[i]) < 0) {
        return fail("invalid character: expected [0-9a-fA-F-], found " + describe_char(whole, offset + i));
      }
    }
    if (end - start != kGroupLengths[group]) {
      return fail("invalid group length in group " + std::to_string(group + 1) + ": expected " +
                  std::to_string(kGroupLengths[group]) + ", found " + std::to_string(end - start));
    }
    for (std::size_t i = start; i < end; ++i, ++digit) {
      uuid.bytes[digit / 2] = static_cast<std::uint8_t>(uuid.bytes[digit / 2] << 4 | hex_value(text[i]));
    }
    start = end + 1;
  }
  return uuid;
}

}  // namespace

std::string Uuid::to_string() const {
  std::string hex = hex_lower(bytes.data(), bytes.size());
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

Result<Uuid> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_simple(text);
    case 36:
      return parse_hyphenated(text, 0);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        return fail("invalid braced form: expected `{` and `}` around the hyphenated form");
      }
      // Dropping the closing brace and starting at offset 1 leaves the 36-character hyphenated
      // form, while positions in faults still count from the opening brace.
      return parse_hyphenated(text.substr(0, 37), 1);
    // 45 is the nine-character prefix plus the 36-character hyphenated form.
    case 45:
      if (text.substr(0, 9) != "urn:uuid:") return fail("invalid prefix: expected `urn:uuid:`");
      return parse_hyphenated(text, 9);
    default:
      return fail("invalid length: expected 32, 36, 38 or 45 characters, found " +
                  std::to_string(text.size()));
  }
}

Uuid uuid_v4() {
  Uuid uuid;
  if (RAND_bytes(uuid.bytes.data(), static_cast<int>(uuid.bytes.size())) != 1) {
    // The system's random source failing is not something to paper over with weaker bytes.
    throw std::runtime_error("the system random source failed");
  }
  // Keeps the low nibble and sets the high nibble of byte 6 to 4, the version; byte 8 gets its top
  // two bits set to 10, the variant.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

Uuid uuid_v5(const Uuid& name_space, std::string_view name) {
  std::string input(reinterpret_cast<const char*>(name_space.bytes.data()), name_space.bytes.size());
  input.append(name);
  auto digest = sha1(input);
  Uuid uuid;
  // Only the first 16 of the 20 SHA-1 bytes are kept; the hashed input puts the namespace bytes
  // before the name.
  for (std::size_t i = 0; i < 16; ++i) uuid.bytes[i] = digest[i];
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x50);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace vellora
