// The shell's own operations ("plugin:<plugin>|<operation>") as data, for the checks that hold the table
// and the permission set together. Portable header; the table itself lives in plugins_gtk.cpp.
#pragma once

#include <string_view>
#include <vector>

namespace vellora::shell {

// Every operation the shell answers, sorted.
std::vector<std::string_view> shell_operation_names();
// Granted operations answered "Command … is not supported" on purpose.
bool shell_operation_not_supported(std::string_view name);
// Granted operations of a plug-in not built yet ("Command … is not built yet").
bool shell_operation_not_built(std::string_view name);

}  // namespace vellora::shell
