// Hands a file to a desktop application registered for its type (GIO), never through a shell command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vellora {

// Launches, with `file` as its argument, an application whose desktop entry declares one of `content_types`
// itself: for the first type that has any, the desktop's default for that type when it declares it, else
// the first registered application that does. An application that takes the type only through a supertype
// (an archive manager for a zip-based document) is never launched. The failure is a short description from
// the desktop, for diagnostics and the caller's own text.
Status open_with_application_for(const std::filesystem::path& file,
                                 const std::vector<std::string>& content_types);

}  // namespace vellora
