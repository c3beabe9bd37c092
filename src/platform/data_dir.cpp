/*
 * Computes and prepares the per-user data folder: resolve_data_dir picks an absolute
 * $XDG_DATA_HOME, else $HOME/.local/share, and joins the application identifier, while
 * ensure_private_folder creates the folder and narrows it to mode 0700.
 */
#include "platform/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/os_error.h"

namespace vellora {

EnvLookup process_env() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

Result<std::filesystem::path> resolve_data_dir(std::string_view app_id, const EnvLookup& env) {
  // An empty or relative XDG_DATA_HOME is passed over and HOME decides, e.g. XDG_DATA_HOME=data
  // gives $HOME/.local/share/<app_id>.
  if (const char* xdg = env("XDG_DATA_HOME"); xdg && *xdg) {
    std::filesystem::path base(xdg);
    if (base.is_absolute()) return base / std::string(app_id);
  }
  const char* home = env("HOME");
  if (!home || !*home) return fail("找不到当前用户的主目录（HOME 未设置）。");
  std::filesystem::path base(home);
  if (!base.is_absolute()) return fail("当前用户的主目录不是绝对路径。");
  return base / ".local" / "share" / std::string(app_id);
}

Status ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(os_error_text(error.value()));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return fail(last_os_error_text());
  if (!S_ISDIR(info.st_mode)) return fail(os_error_text(ENOTDIR));
  // A folder owned by another user fails here, before any chmod, so its mode is left unchanged.
  if (info.st_uid != ::geteuid()) return fail(os_error_text(EPERM));
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace vellora
