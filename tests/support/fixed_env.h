// An environment for code that takes an EnvLookup: only the given names are set. The returned texts stay
// valid as long as the lookup (or any copy of it) lives.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/data_dir.h"

namespace vellora::test {

inline EnvLookup fixed_env(std::map<std::string, std::string> values) {
  auto shared = std::make_shared<const std::map<std::string, std::string>>(std::move(values));
  return [shared](const char* name) -> const char* {
    auto found = shared->find(name);
    return found == shared->end() ? nullptr : found->second.c_str();
  };
}

}  // namespace vellora::test
