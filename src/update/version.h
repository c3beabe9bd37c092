// Semantic versions (MAJOR.MINOR.PATCH, optional "-pre.release" and "+build") and their precedence, for the
// update check: the feed's version is offered only when it is newer than the running one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers; empty for a release
};

// Strict parse: no leading zeros in numbers, no "v" prefix, no surrounding space. Build metadata is accepted
// and ignored (it takes no part in precedence).
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 as a precedes, equals or follows b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vellora::update
