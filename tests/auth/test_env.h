// Shared test helpers for service access: files, the configured token prefixes, tokens of any length and
// credential stores in memory (with injectable faults).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "auth/credential_store.h"
#include "platform/data_dir.h"
#include "platform/secret_store.h"
#include "support/fixed_env.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "vellora/config.h"

namespace vellora::test {

// Helpers for tests of stored service credentials: whole-file write and read, the three configured
// token prefixes, tokens built from them, and a credential store over an in-memory secret store
// whose calls can be made to fail. memory_credentials wraps a FlakySecretStore in an
// auth::CredentialStore with the configured prefixes. Each FlakySecretStore call first checks the
// shared Faults flags and only then passes the call to its own in-memory store. Because Faults is
// held by shared pointer, a test that keeps it can switch failures on or off after the store is
// built.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, since the
// failed stream yields an empty iterator range.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Element i is the prefix for the CredentialKind whose integer value is i, which prefix_of and
// token_of rely on when they index with the cast kind.
inline auth::TokenPrefixes configured_prefixes() {
  return {std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
          std::string(config::kTokenPrefixes[2])};
}

inline std::string prefix_of(auth::CredentialKind kind) {
  return configured_prefixes()[static_cast<int>(kind)];
}

// A token of the kind, `bytes` long in total.
inline std::string token_of(auth::CredentialKind kind, std::size_t bytes = 32, char fill = 'a') {
  // resize pads the prefix with `fill` up to `bytes`, or cuts the prefix itself when `bytes` is
  // shorter; e.g. a 4-byte prefix with the default 32 gives the prefix plus 28 'a' bytes.
  std::string value = configured_prefixes()[static_cast<int>(kind)];
  value.resize(bytes, fill);
  return value;
}

// An in-memory secret store whose operations can be made to fail, to reach the store's failure texts.
class FlakySecretStore final : public SecretStore {
 public:
  struct Faults {
    bool unreachable = false;
    bool lookup_fails = false;
    bool store_fails = false;
    bool clear_fails = false;
  };
  explicit FlakySecretStore(std::shared_ptr<Faults> faults) : faults_(std::move(faults)) {}
  SecretResult<void> check_writable() override {
    // unreachable is checked before the per-call flag, so it wins when both are set;
    // check_writable has no flag of its own.
    if (faults_->unreachable) return failure(SecretError::unreachable);
    return inner_->check_writable();
  }
  SecretLookup lookup(std::string_view account) override {
    if (faults_->unreachable) return failure(SecretError::unreachable);
    if (faults_->lookup_fails) return failure(SecretError::read_failed);
    return inner_->lookup(account);
  }
  SecretResult<void> store(std::string_view account, std::string_view label,
                           std::string_view secret) override {
    if (faults_->unreachable) return failure(SecretError::unreachable);
    if (faults_->store_fails) return failure(SecretError::write_failed);
    return inner_->store(account, label, secret);
  }
  SecretResult<bool> clear(std::string_view account) override {
    if (faults_->unreachable) return failure(SecretError::unreachable);
    if (faults_->clear_fails) return failure(SecretError::delete_failed);
    return inner_->clear(account);
  }

 private:
  static SecretFailure failure(SecretError kind) { return SecretFailure{kind, "injected"}; }
  std::shared_ptr<Faults> faults_;
  std::unique_ptr<SecretStore> inner_ = make_memory_secret_store();
};

inline std::unique_ptr<auth::CredentialStore> memory_credentials(
    std::shared_ptr<FlakySecretStore::Faults> faults = std::make_shared<FlakySecretStore::Faults>(),
    const std::string& app_id = "test.app") {
  return std::make_unique<auth::CredentialStore>(std::make_unique<FlakySecretStore>(std::move(faults)),
                                                 app_id, configured_prefixes());
}

}  // namespace vellora::test
