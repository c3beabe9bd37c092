// The download task's request rules and small helpers, exposed for the commands and their tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "download/commands.h"
#include "download/commit.h"
#include "platform/result.h"

namespace vellora::download {

// "ppt" or "pptx" from the extension of originalName, or "服务器返回的课件格式不受支持。".
Result<std::string> courseware_kind_from_name(std::string_view original_name);
// Size rule, then digest form, then the extension rule; the kind on success.
Result<std::string> validate_download_request(const DownloadRequest& request);
Result<CoursewarePaths> courseware_paths(const CacheLocation& location, const DownloadRequest& request);
// Present, visible ASCII or tab only, and equal to expected after ASCII case folding.
bool header_equals_ignore_ascii_case(std::optional<std::string_view> value, std::string_view expected);
Result<std::string> require_device_token(std::optional<std::string> token);

}  // namespace vellora::download
