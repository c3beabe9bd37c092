#include "platform/data_dir.h"

#include <cstdlib>

namespace vellora {

EnvLookup process_env() {
  return [](const char* name) -> const char* { return std::getenv(name); };
}

Result<std::filesystem::path> resolve_data_dir(std::string_view app_id, const EnvLookup& env) {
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

}  // namespace vellora
