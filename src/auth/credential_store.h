// The three stored credentials of this device, with their format rules and fixed failure texts.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/poison_mutex.h"
#include "platform/result.h"
#include "platform/secret_store.h"

namespace vellora::auth {

enum class CredentialKind { legacy_teacher = 0, teacher_refresh = 1, classroom = 2 };

// The 4-byte prefix of each kind's tokens, indexed by kind (from the build configuration).
using TokenPrefixes = std::array<std::string, 3>;

class CredentialStore {
 public:
  CredentialStore(std::unique_ptr<SecretStore> backend, std::string app_id, TokenPrefixes prefixes);

  // The stored value exactly as stored, or nullopt when there is none.
  Result<std::optional<std::string>> read(CredentialKind kind);
  Status save(CredentialKind kind, std::string_view value);
  // Deleting a missing entry succeeds.
  Status remove(CredentialKind kind);

  const TokenPrefixes& prefixes() const { return prefixes_; }

 private:
  std::unique_ptr<SecretStore> backend_;
  std::string app_id_;
  TokenPrefixes prefixes_;
  PoisonableMutex mutex_;
};

}  // namespace vellora::auth
