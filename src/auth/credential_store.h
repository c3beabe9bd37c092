// The three stored credentials of this device, with their format rules and fixed failure texts. One lock
// serialises every operation; it is held around the single store call only, never across a network wait.
// Nothing is cached: every read asks the store. Values read are the caller's to wipe (secure_wipe).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/digest.h"
#include "platform/poison_mutex.h"
#include "platform/result.h"
#include "platform/secret_store.h"

namespace vellora::auth {

enum class CredentialKind { legacy_teacher = 0, teacher_refresh = 1, classroom = 2 };

// The 4-byte prefix of each kind's tokens, indexed by kind (from the build configuration).
using TokenPrefixes = std::array<std::string, 3>;

// The store's user name of a kind: "teacher-device-token", "teacher-refresh-token", "classroom-device-token".
std::string_view credential_user_name(CredentialKind kind);
// The page's kind names, matched exactly: "teacher", "teacher-refresh", "classroom".
std::optional<CredentialKind> credential_kind_from_name(std::string_view name);

// How a kind's item is addressed in the secret store: the account (the user name) and the item's label
// "<user name>.<application identifier>".
struct CredentialEntry {
  std::string account;
  std::string label;
};
CredentialEntry credential_entry(CredentialKind kind, std::string_view app_id);

// Wipes a string that held a secret when the scope ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& secret) : secret_(secret) {}
  ~WipeOnExit() { secure_wipe(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& secret_;
};

class CredentialStore {
 public:
  CredentialStore(std::unique_ptr<SecretStore> backend, std::string app_id, TokenPrefixes prefixes);

  // The stored value exactly as stored, or nullopt when there is none.
  Result<std::optional<std::string>> read(CredentialKind kind);
  Status save(CredentialKind kind, std::string_view value);
  // Deleting a missing entry succeeds.
  Status remove(CredentialKind kind);
  // Whether the store can be used right now (lock usable, store reachable): lets a caller fail before it
  // asks the service for something whose answer must then be stored.
  Status check_usable();

  const TokenPrefixes& prefixes() const { return prefixes_; }

 private:
  std::unique_ptr<SecretStore> backend_;
  std::string app_id_;
  TokenPrefixes prefixes_;
  PoisonableMutex mutex_;
};

}  // namespace vellora::auth
