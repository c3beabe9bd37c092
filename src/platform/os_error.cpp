#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace vellora {

std::string os_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message pointer (which may or may not be buffer).
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  std::string text = message ? message : "Unknown error";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text + " (os error " + std::to_string(error_number) + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vellora
