// Hands a file to the desktop's default application for its type (GIO), never through a shell command line.
#pragma once

#include <filesystem>

#include "platform/result.h"

namespace vellora {

// The failure is a short description from the desktop (for diagnostics and the caller's own text).
Status open_with_default_application(const std::filesystem::path& file);

}  // namespace vellora
