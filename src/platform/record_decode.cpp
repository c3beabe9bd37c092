/*
 * Gives record decoding its shared readers and failure texts, and read_record, which drives a
 * table of Field decoders over a JSON value. Each reader checks the JSON type first and, on a
 * mismatch, returns invalid_type, whose text comes from found_text; found_text uses quoted for
 * strings and float_text for doubles. read_record works on objects by member name and on arrays by
 * position, calls each field's decode, and reports duplicate, missing or length failures in a
 * fixed order.
 */
#include "platform/record_decode.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vellora::decode {
namespace {

// A string as it is quoted in the failure texts: double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buffer[16];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

std::string float_text(double value) {
  // Zero answers at once with its sign kept, so -0.0 gives "-0.0".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // The shortest round-trip digits, then laid out as plain decimal for moderate exponents.
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return "NaN";
  std::string scientific(buffer, end);
  bool negative = scientific[0] == '-';
  if (negative) scientific.erase(0, 1);
  // The scientific form is split into bare digits and a decimal exponent: 1234.5 gives
  // "1.2345e+03", which yields digits "12345" and exponent 3, so point is 4.
  std::size_t e = scientific.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  int exponent = std::atoi(scientific.c_str() + e + 1);
  // value = 0.d1d2d3... * 10^point
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;
  std::string out = negative ? "-" : "";
  // A whole number with up to 16 integer digits is padded with zeros and gets ".0". For 30, digits
  // is "3" and point is 2, giving "30.0".
  if (point >= length && point <= 16) {
    out += digits + std::string(point - length, '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, point) + "." + digits.substr(point);
  } else if (point > -5 && point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

std::string found_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and any other remaining value types are described as "byte array".
    default:
      return "byte array";
  }
}

Failure invalid_type(const Json& found, std::string_view expected) {
  return fail("invalid type: " + found_text(found) + ", expected " + std::string(expected));
}

Failure invalid_length(std::size_t count, std::string_view expected) {
  return fail("invalid length " + std::to_string(count) + ", expected " + std::string(expected));
}

Failure missing_field(std::string_view name) { return fail("missing field `" + std::string(name) + "`"); }

Failure duplicate_field(std::string_view name) { return fail("duplicate field `" + std::string(name) + "`"); }

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::uint64_t> read_u64(const Json& value) {
  // A negative integer is an invalid value rather than a type error, so -1 gives "invalid value:
  // integer `-1`, expected u64". A float such as 5.0 is a type error.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    std::int64_t number = value.get<std::int64_t>();
    if (number < 0) return fail("invalid value: " + found_text(value) + ", expected u64");
    return static_cast<std::uint64_t>(number);
  }
  return invalid_type(value, "u64");
}

Result<Uuid> read_uuid(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a formatted UUID string");
  Result<Uuid> uuid = parse_uuid(value.get_ref<const std::string&>());
  // The parser's own text is kept behind a fixed prefix.
  if (!uuid) return fail("UUID parsing failed: " + uuid.error());
  return uuid;
}

Result<std::vector<Uuid>> read_uuid_list(const Json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<Uuid> list;
  list.reserve(value.size());
  // The first bad element's failure is returned as it is, without its index.
  for (const Json& element : value) {
    Result<Uuid> uuid = read_uuid(element);
    if (!uuid) return uuid.failure();
    list.push_back(*uuid);
  }
  return list;
}

Status read_record(const Json& value, std::string_view record_name, std::span<const Field> fields,
                   const DuplicateCheck& duplicates) {
  std::vector<bool> seen(fields.size(), false);
  if (value.is_object()) {
    // Json objects are std::maps of std::string: iteration is ascending byte order.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        // The parsed value holds only the last of a repeated name, so repeats are found only
        // through the recorded DuplicateMembers. Only names of known fields are checked, and the
        // check fails before any decoding of that member.
        if (duplicates.members && duplicates.members->contains(duplicates.pointer, key)) {
          return duplicate_field(key);
        }
        if (Status status = fields[i].decode(member); !status) return status;
        seen[i] = true;
        break;
      }
    }
    // Required fields are checked only after every present member has decoded, so a bad value wins
    // over a missing field.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && fields[i].required) return missing_field(fields[i].name);
    }
    return {};
  }
  if (value.is_array()) {
    std::size_t count = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // With required a and optional b, the array [1] leaves b out and succeeds. The empty array
      // [] fails with "invalid length 0, expected struct X with 2 elements".
      if (i >= count) {
        if (!fields[i].required) continue;
        return invalid_length(count, "struct " + std::string(record_name) + " with " +
                                         std::to_string(fields.size()) +
                                         (fields.size() == 1 ? " element" : " elements"));
      }
      if (Status status = fields[i].decode(value[i]); !status) return status;
    }
    // Extra elements are reported only after every field has decoded: [1,2,3] against two fields
    // fails with "invalid length 3, expected fewer elements in array".
    if (count > fields.size()) return invalid_length(count, "fewer elements in array");
    return {};
  }
  return invalid_type(value, "struct " + std::string(record_name));
}

}  // namespace vellora::decode
