// The classroom bridge's request rules: a plain path under "/classroom/" and one of five methods.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora::auth {

inline constexpr std::size_t kMinApiPathBytes = 11;
inline constexpr std::size_t kMaxApiPathBytes = 2048;

// Accepted, or "NATIVE_API_PATH_INVALID". Nothing is normalised: what passes is sent as it is.
Status validate_api_path(std::string_view path);
// GET, PUT, POST, PATCH or DELETE in any letter case (no trimming), upper-cased; else
// "NATIVE_API_METHOD_INVALID".
Result<std::string> parse_api_method(std::string_view method);

}  // namespace vellora::auth
