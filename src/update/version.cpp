/*
 * Parses and orders semantic versions. parse_semver first cuts off build metadata at the first
 * '+', then the pre-release at the first '-', and requires exactly three dot-separated numbers
 * without leading zeros. compare_semver orders by the three numbers, then puts a release after its
 * pre-releases, then compares identifiers one by one.
 */
#include "update/version.h"

#include <limits>

namespace vellora::update {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts only ASCII letters, digits and '-', and refuses an empty identifier, so "1.0.0-a..b" and
// a trailing "+" fail.
bool identifier_chars(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Refuses leading zeros except "0" itself, and refuses overflow before it happens. Example:
// "18446744073709551615" gives the largest uint64, while "18446744073709551616" fails because
// 1844674407370955161 > (max - 6) / 10.
std::optional<std::uint64_t> number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Always gives at least one part, and keeps empty parts: "" gives {""}, and "1..2" gives {"1", "",
// "2"}, which callers then refuse.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Later hyphens stay inside identifiers, so "1.0.0-rc-1" has the single pre-release identifier
  // "rc-1".
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer version;
  std::optional<std::uint64_t> major = number(core[0]);
  std::optional<std::uint64_t> minor = number(core[1]);
  std::optional<std::uint64_t> patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  if (has_pre) {
    for (std::string_view part : split(pre, '.')) {
      if (!identifier_chars(part)) return std::nullopt;
      // Only all-digit identifiers are held to no leading zeros; "0a" passes and "01" fails.
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      version.pre_release.emplace_back(part);
    }
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto order = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = order(a.major, b.major)) return c;
  if (int c = order(a.minor, b.minor)) return c;
  if (int c = order(a.patch, b.patch)) return c;
  // A release follows every pre-release of the same numbers.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    const std::string& x = a.pre_release[i];
    const std::string& y = b.pre_release[i];
    bool x_numeric = all_digits(x);
    bool y_numeric = all_digits(y);
    // Comparing by length and then by text orders digit strings numerically when they have no
    // leading zeros, as parse_semver guarantees. Example: "9" precedes "10".
    if (x_numeric && y_numeric) {
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (x_numeric != y_numeric) {
      return x_numeric ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // When all shared identifiers are equal, fewer identifiers come first: "alpha" precedes
  // "alpha.1".
  return order(a.pre_release.size(), b.pre_release.size());
}

}  // namespace vellora::update
