// The install layout and the switch to a new version.
//
//   <root>/versions/<version>/   one folder per installed version: the executable "vellora" and its libraries
//   <root>/current               symbolic link "versions/<version>": the version that starts
//
// scripts/install makes the layout (root = "<XDG data folder>/vellora"); the launcher ~/.local/bin/vellora
// and the desktop entry start "<root>/current/vellora". An install unpacks into "versions/<new>.partial",
// syncs it, renames it to "versions/<new>" and then replaces "current" by a new link renamed over it, so at
// every instant "current" names a complete version. The previous version is kept; older ones are removed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "update/archive.h"

namespace vellora::update {

inline constexpr std::string_view kProgramFile = "vellora";

struct InstallLayout {
  std::filesystem::path root;
  std::string running_version;
};

// The layout this executable runs from: its path must be <root>/versions/<version>/<file> with a "current"
// link beside "versions". nullopt otherwise.
std::optional<InstallLayout> install_layout_of(const std::filesystem::path& executable,
                                               std::string_view version);
// The same for this process (/proc/self/exe).
std::optional<InstallLayout> running_install_layout(std::string_view version);

struct InstallHooks {
  ExtractHooks extract;
  // Called after each named step: "unpacked", "renamed", "link-made", "switched".
  std::function<void(std::string_view step)> after_step;
};

enum class InstallError { none, bad_package, disk_space, failed };

struct InstallOutcome {
  InstallError error = InstallError::none;
  std::string detail;                 // for diagnostics
  std::filesystem::path new_program;  // <root>/versions/<new>/vellora
};

// Installs the package read from package_fd as new_version and points "current" at it. The running version
// is kept; every other version folder and every leftover of an interrupted install is removed.
InstallOutcome install_package(const InstallLayout& layout, int package_fd, std::string_view new_version,
                               const InstallHooks& hooks = {});

}  // namespace vellora::update
