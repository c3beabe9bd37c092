// The operating system's text for an error code, as it follows a full-width colon in the failure texts:
// "<message> (os error <code>)", for example "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace vellora {

std::string os_error_text(int error_number);
// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace vellora
