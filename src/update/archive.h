// Unpacking an update package: a gzip-compressed tar holding "versions/<version>/..." and nothing else.
// Refused: a member outside that folder, an absolute path, a ".." component, a link whose target is
// absolute or climbs with "..", a hard link, and anything that is not a regular file, folder or symbolic
// link. Nothing is ever written through an existing link or over an existing entry. The data unpacked is
// held to a ceiling per member and in total, so that a small package of zeros cannot fill the disk; the
// holes of a sparse member are not data and do not count. The number of members is held to a ceiling too,
// so that a small package of empty files cannot use up the file system's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace vellora::update {

struct ExtractHooks {
  // After each member is complete on disk (tests stop the process here).
  std::function<void(std::size_t members_done)> after_member;
};

struct ExtractLimits {
  std::uint64_t member_bytes = 512ull << 20;
  std::uint64_t total_bytes = 1ull << 30;
  // Every member counts, folders and links included. A version holds a handful (the launcher, the core
  // library, the desktop module and their folders); this leaves room for hundreds times that.
  std::size_t members = 4096;
};

enum class ExtractError { none, refused, disk_space, failed };

struct ExtractOutcome {
  ExtractError error = ExtractError::none;
  std::string detail;  // for diagnostics
};

// Reads the package from fd (at its start) into dest, an empty folder that stands for
// "versions/<version>/". Every file and folder written is synced before it answers.
ExtractOutcome extract_package(int fd, std::string_view version, const std::filesystem::path& dest,
                               const ExtractHooks& hooks = {}, const ExtractLimits& limits = {});

}  // namespace vellora::update
