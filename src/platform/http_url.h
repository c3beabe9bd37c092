// URL preparation for the HTTP client: libcurl refuses spaces and sends other bytes raw, so the path and
// query are percent-encoded the way a browser does before libcurl sees them. Existing escapes are kept: the
// step only encodes, never decodes, so what a caller validated is what is sent.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora {

// Fails for anything but an https:// URL with a host and no user information. The fragment, never sent, is
// dropped.
Result<std::string> encode_https_url(std::string_view url);

}  // namespace vellora
