// UUID parse/format (ours), version 4 from the system's random source, version 5 (SHA-1, name-based).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Lower-case hyphenated 8-4-4-4-12.
  std::string to_string() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// Accepts 32 hex digits, hyphenated 8-4-4-4-12, the hyphenated form in braces, and "urn:uuid:" (lower-case
// prefix) followed by the hyphenated form; hex digits of either case. The failure is a short description
// of the fault (for "UUID parsing failed: <fault>").
Result<Uuid> parse_uuid(std::string_view text);

Uuid uuid_v4();
Uuid uuid_v5(const Uuid& name_space, std::string_view name);

}  // namespace vellora
