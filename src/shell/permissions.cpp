/*
 * Decides whether a call is granted. The origin is cut from a URL's scheme and authority,
 * lower-cased and compared with the own origin, or with the development server's in such builds. A
 * call passes only when its operation is in the sorted list, the window label is listed and the
 * origin is one of these.
 */
#include "shell/permissions.h"

#include <algorithm>
#include <cctype>

#include "platform/ascii.h"
#include "vellora/config.h"

namespace vellora::shell {

std::string origin_of(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::size_t authority_end = url.find_first_of("/?#", colon + 3);
  std::string_view authority =
      url.substr(colon + 3, authority_end == std::string_view::npos ? std::string_view::npos
                                                                    : authority_end - colon - 3);
  // Credentials in the authority never make an origin of ours.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string origin(url.substr(0, colon + 3));
  origin += authority;
  return ascii_lower(origin);
}

bool is_own_origin(std::string_view origin) {
  if (origin == kOwnOrigin) return true;
#ifdef VELLORA_DEV_SERVER
  if (origin == origin_of(config::kDevServerUrl)) return true;
#endif
  return false;
}

bool is_granted(const PermissionSet& set, std::string_view operation, std::string_view window_label,
                std::string_view origin) {
  // binary_search relies on operations being sorted; the window labels are searched linearly.
  if (!std::binary_search(set.operations.begin(), set.operations.end(), operation)) return false;
  if (std::find(set.windows.begin(), set.windows.end(), window_label) == set.windows.end()) return false;
  return is_own_origin(origin);
}

std::string acl_refusal_text(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace vellora::shell
