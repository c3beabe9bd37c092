// The per-user application data folder: $XDG_DATA_HOME (when absolute) or $HOME/.local/share, joined with
// the application identifier. Only computes; creates nothing.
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

}  // namespace vellora
