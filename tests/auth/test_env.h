// Shared test helpers for service access: a private temporary folder, an injectable environment, the
// configured token prefixes and tokens of any length.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "auth/credential_store.h"
#include "platform/data_dir.h"
#include "platform/secret_store.h"
#include "vellora/config.h"

namespace vellora::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vellora-auth-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An environment made of the given variables only.
inline EnvLookup env_of(std::map<std::string, std::string> variables) {
  auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(variables));
  return [shared](const char* name) -> const char* {
    auto it = shared->find(name);
    return it == shared->end() ? nullptr : it->second.c_str();
  };
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline auth::TokenPrefixes configured_prefixes() {
  return {std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
          std::string(config::kTokenPrefixes[2])};
}

// A token of the kind, `bytes` long in total.
inline std::string token_of(auth::CredentialKind kind, std::size_t bytes = 32, char fill = 'a') {
  std::string value = configured_prefixes()[static_cast<int>(kind)];
  value.resize(bytes, fill);
  return value;
}

inline std::unique_ptr<auth::CredentialStore> memory_credentials(const std::string& app_id = "test.app") {
  return std::make_unique<auth::CredentialStore>(make_memory_secret_store(), app_id, configured_prefixes());
}

}  // namespace vellora::test
