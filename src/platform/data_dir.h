// The per-user application data folder: $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with
// the application identifier. resolve_data_dir only computes; ensure_private_folder creates.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora {

// Reads an environment variable; empty optional-like: returns nullptr when unset. Injectable for tests.
using EnvLookup = std::function<const char*(const char* name)>;

EnvLookup process_env();

// The failure is the resolver's own text (Chinese sentence), meant to follow a Part's prefix.
Result<std::filesystem::path> resolve_data_dir(std::string_view app_id, const EnvLookup& env = process_env());

// Creates `folder` with its missing parents and leaves it private to the user: mode 0700, also when it
// already existed with a wider mode. It holds the device id, the web view's storage and the courseware,
// so no other local user may list or read it. Fails (with the OS error text) when it cannot be created,
// is not a folder, or belongs to another user.
Status ensure_private_folder(const std::filesystem::path& folder);

}  // namespace vellora
