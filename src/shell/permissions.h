// The permission set compiled in from context/permissions.json: which of the shell's own operations
// ("plugin:<plugin>|<operation>") the page may call. Portable: no GTK or WebKit here.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vellora::shell {

inline constexpr std::string_view kScheme = "vellora";
inline constexpr std::string_view kOwnOrigin = "vellora://localhost";
inline constexpr std::string_view kStartUrl = "vellora://localhost/index.html";

struct PermissionSet {
  std::string_view identifier;                   // "main-window"
  std::span<const std::string_view> windows;     // window labels the capability applies to
  std::span<const std::string_view> operations;  // sorted, unique
};

// Generated at build time.
PermissionSet main_window_permissions();

// "scheme://host[:port]" of an absolute URL, lower-cased scheme and host; empty when there is none.
std::string origin_of(std::string_view url);

// The origins whose pages count as the application's own: the embedded origin, and in development builds
// the page tool's development server.
bool is_own_origin(std::string_view origin);

// Yes exactly when the operation is listed, the window's label is one of the capability's windows and
// the page came from one of the application's own origins.
bool is_granted(const PermissionSet& set, std::string_view operation, std::string_view window_label,
                std::string_view origin);

std::string acl_refusal_text(std::string_view operation);

}  // namespace vellora::shell
