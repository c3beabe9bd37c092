// Decoding of records from JSON values with one set of rules and failure texts, shared by the command
// arguments and by the records read from files and service answers:
// - an object is read by visiting its members in ascending byte order of their names; unknown members are
//   skipped, the first failing value wins, then the required fields are checked in declaration order;
// - an array is read positionally in declaration order; trailing optional fields may be left out;
// - anything else is a type error expecting "struct <Name>".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace vellora::decode {

// What was found, as it appears in the failure texts: "null", "boolean `true`", "integer `5`",
// "floating point `30.0`", "string \"abc\"", "sequence", "map".
std::string found_text(const Json& value);
// The shortest text that reads back as the same double, with ".0" on whole numbers ("30.0", "1e20").
std::string float_text(double value);

Failure invalid_type(const Json& found, std::string_view expected);
Failure invalid_length(std::size_t count, std::string_view expected);
Failure missing_field(std::string_view name);
Failure duplicate_field(std::string_view name);

Result<std::string> read_string(const Json& value);           // expects "a string"
Result<bool> read_bool(const Json& value);                    // expects "a boolean"
Result<std::uint64_t> read_u64(const Json& value);            // expects "u64"
Result<Uuid> read_uuid(const Json& value);                    // expects "a formatted UUID string"
Result<std::vector<Uuid>> read_uuid_list(const Json& value);  // expects "a sequence"

struct Field {
  std::string_view name;
  bool required;
  // Decodes the value and stores it into the record being built.
  std::function<Status(const Json& value)> decode;
};

// Where a record's object form sits inside a parsed text whose repeated member names were recorded: a
// repeated name of a known field fails with "duplicate field `<name>`".
struct DuplicateCheck {
  const DuplicateMembers* members = nullptr;
  std::string pointer;  // the record's JSON pointer ("" for the root)
};

// A Field decoder that stores what `reader` reads into `target`.
template <class T>
std::function<Status(const Json&)> into(T& target, Result<T> (*reader)(const Json&)) {
  return [&target, reader](const Json& value) -> Status {
    Result<T> result = reader(value);
    if (!result) return result.failure();
    target = std::move(result).value();
    return {};
  };
}

Status read_record(const Json& value, std::string_view record_name, std::span<const Field> fields,
                   const DuplicateCheck& duplicates = {});

}  // namespace vellora::decode
