/*
 * Installs a downloaded package into the versions layout by renaming. install_package first clears
 * leftovers of interrupted runs, unpacks with extract_package into "<version>.partial", moves that
 * folder to its final name, then points "current" at it by renaming a freshly made link over it,
 * and at last prunes version folders. Each stage syncs the folder it changed and reports a named
 * step to the hooks before the next begins. install_layout_of and running_install_layout derive
 * the root that install_package works in from the executable's own path.
 */
#include "update/install.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "update/version.h"

namespace vellora::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartial = ".partial";
constexpr std::string_view kRetired = ".retired";
constexpr std::string_view kStandIn = ".standin";  // scripts/install's stand-in while it replaces a folder

// Syncing the folder makes the names created or renamed in it persist; a folder that cannot be
// opened is skipped, and fsync's result is not checked.
void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::string random_suffix() {
  std::random_device device;
  static const char kDigits[] = "0123456789abcdef";
  std::string suffix;
  // Twelve hex digits, each from std::random_device modulo 16, for names of retired folders and
  // temporary links.
  for (int i = 0; i < 12; ++i) suffix += kDigits[device() % 16];
  return suffix;
}

void remove_tree(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// ENOSPC and EDQUOT become disk_space with the bare text; any other errno is appended, e.g.
// "symlink (errno 13)".
InstallOutcome failed(int error, std::string what) {
  if (error == ENOSPC || error == EDQUOT) return {InstallError::disk_space, std::move(what), {}};
  return {InstallError::failed, what + " (errno " + std::to_string(error) + ")", {}};
}

void step(const InstallHooks& hooks, std::string_view name) {
  if (hooks.after_step) hooks.after_step(name);
}

// The version "current" names, or empty.
std::string current_version(const fs::path& root) {
  std::error_code error;
  // A link to "versions/1.8.2" gives "1.8.2"; with no readable link the result is empty, and the
  // cleanup below then protects no folder by name.
  fs::path target = fs::read_symlink(root / "current", error);
  if (error) return {};
  return target.filename().string();
}

}  // namespace

std::optional<InstallLayout> install_layout_of(const fs::path& executable, std::string_view version) {
  fs::path folder = executable.parent_path();
  // "<root>/versions/1.8.2/vellora" with version "1.8.2" passes; the folder's name must equal the
  // version exactly.
  if (folder.filename() != version || folder.parent_path().filename() != "versions") return std::nullopt;
  fs::path root = folder.parent_path().parent_path();
  std::error_code error;
  // Only a symbolic link counts; a plain file or folder named "current" gives nullopt.
  if (!fs::is_symlink(root / "current", error)) return std::nullopt;
  return InstallLayout{root, std::string(version)};
}

std::optional<InstallLayout> running_install_layout(std::string_view version) {
  std::error_code error;
  // On Linux /proc/self/exe is a link to the running executable's path.
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return install_layout_of(executable, version);
}

InstallOutcome install_package(const InstallLayout& layout, int package_fd, std::string_view new_version,
                               const InstallHooks& hooks) {
  // The version becomes a folder name, so it is refused before anything on disk changes.
  if (!parse_semver(new_version)) return {InstallError::bad_package, "no semantic version", {}};
  const fs::path versions = layout.root / "versions";
  const std::string version(new_version);
  const fs::path final_folder = versions / version;
  const fs::path partial = versions / (version + std::string(kPartial));

  // Leftovers of an interrupted install (ours or scripts/install's): unfinished unpacks, retired folders,
  // stand-ins, temporary links; never the folder "current" names.
  std::error_code error;
  const std::string named = current_version(layout.root);
  // Matching is by substring, so "1.9.0.partial" and "1.9.0.retired-<suffix>" both go. If the
  // folder cannot be listed, error is set and the loop does nothing.
  for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
    std::string name = entry.path().filename().string();
    if (name == named) continue;
    if (name.find(kPartial) != std::string::npos || name.find(kRetired) != std::string::npos ||
        name.find(kStandIn) != std::string::npos) {
      remove_tree(entry.path());
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(layout.root, error)) {
    // Temporary links from a switch that never finished; unlink errors are ignored.
    if (entry.path().filename().string().starts_with("current.new-")) ::unlink(entry.path().c_str());
  }

  // The cleanup above has removed any earlier ".partial" of this version, which mkdir would
  // refuse.
  if (::mkdir(partial.c_str(), 0755) != 0) return failed(errno, "mkdir partial");
  ExtractOutcome unpacked = extract_package(package_fd, version, partial, hooks.extract);
  if (unpacked.error != ExtractError::none) {
    // The half-unpacked folder is removed before the extract error is mapped: refused becomes
    // bad_package, disk_space stays, the rest becomes failed.
    remove_tree(partial);
    InstallError kind = unpacked.error == ExtractError::refused      ? InstallError::bad_package
                        : unpacked.error == ExtractError::disk_space ? InstallError::disk_space
                                                                     : InstallError::failed;
    return {kind, unpacked.detail, {}};
  }
  sync_folder(versions);
  step(hooks, "unpacked");

  // A folder of this version from an earlier attempt is swapped out in one step, so that a "current"
  // naming it never dangles; without an atomic exchange it is retired first.
  if (fs::exists(fs::symlink_status(final_folder))) {
    // RENAME_EXCHANGE swaps both names atomically, so the final name always holds a complete
    // folder; partial then holds the old content and is removed.
    if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final_folder.c_str(), RENAME_EXCHANGE) == 0) {
      remove_tree(partial);
    } else {
      // When the exchange fails, the old folder is moved aside under a random retired name and the
      // new one is renamed in; between the two renames the final name is absent.
      fs::path retired = versions / (version + std::string(kRetired) + "-" + random_suffix());
      if (::rename(final_folder.c_str(), retired.c_str()) != 0 ||
          ::rename(partial.c_str(), final_folder.c_str()) != 0) {
        int code = errno;
        remove_tree(partial);
        return failed(code, "rename version folder");
      }
      remove_tree(retired);
    }
  } else if (::rename(partial.c_str(), final_folder.c_str()) != 0) {
    int code = errno;
    remove_tree(partial);
    return failed(code, "rename version folder");
  }
  sync_folder(versions);
  step(hooks, "renamed");

  fs::path link = layout.root / ("current.new-" + random_suffix());
  std::string target = "versions/" + version;
  // A link cannot be made over an existing name, so it is made under a unique one and renamed over
  // "current", which rename replaces in one step.
  if (::symlink(target.c_str(), link.c_str()) != 0) return failed(errno, "symlink");
  step(hooks, "link-made");
  // Read before the switch so that the pruning below keeps the version "current" named until now.
  const std::string previous = current_version(layout.root);
  if (::rename(link.c_str(), (layout.root / "current").c_str()) != 0) {
    int code = errno;
    ::unlink(link.c_str());
    return failed(code, "rename current");
  }
  sync_folder(layout.root);
  step(hooks, "switched");

  // Keep the new version, the running one and the one "current" named before; remove the rest.
  for (const fs::directory_entry& entry : fs::directory_iterator(versions, error)) {
    std::string name = entry.path().filename().string();
    if (name == version || name == layout.running_version || name == previous) continue;
    // Only names that parse as semantic versions are removed, so files and folders of any other
    // name stay.
    if (parse_semver(name)) remove_tree(entry.path());
  }
  sync_folder(versions);
  return {InstallError::none, {}, final_folder / std::string(kProgramFile)};
}

}  // namespace vellora::update
