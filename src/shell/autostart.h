// Start at login: an XDG autostart entry "<product name>.desktop" in $XDG_CONFIG_HOME/autostart (or
// ~/.config/autostart) that runs the executable with no arguments. Portable: no GTK here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/data_dir.h"
#include "platform/result.h"

namespace vellora::shell {

struct AutostartEntry {
  std::filesystem::path file;        // the .desktop file
  std::filesystem::path executable;  // what Exec runs
  std::string name;                  // Name=
};

// Where the entry lives for this user, and which executable it starts (the running one).
Result<AutostartEntry> autostart_entry(std::string_view product_name, const EnvLookup& env = process_env());

// The Exec value: the path as one quoted argument per the Desktop Entry rules. Fails for paths that
// cannot be written there safely (control characters).
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);
std::string desktop_entry_text(const AutostartEntry& entry, const std::string& exec_value);

// Enabled: the file exists, its Exec starts `executable` with no arguments (another program's entry under
// the same name is not ours), and it neither hides itself (Hidden=true) nor is switched off
// (X-GNOME-Autostart-enabled=false).
bool entry_text_enabled(std::string_view text, const std::filesystem::path& executable);

Status enable_autostart(const AutostartEntry& entry);
Status disable_autostart(const AutostartEntry& entry);
Result<bool> autostart_enabled(const AutostartEntry& entry);

}  // namespace vellora::shell
