// The three stored credentials of this device, with their format rules and fixed failure texts. One lock
// serialises every operation; it is held around the single store call only, never across a network wait.
// Nothing is cached: every read asks the store. Values read are the caller's to wipe (secure_wipe).
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/digest.h"
#include "platform/poison_mutex.h"
#include "platform/result.h"
#include "platform/secret_store.h"
#include "platform/wipe_on_exit.h"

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

class CredentialStore {
 public:
  CredentialStore(std::unique_ptr<SecretStore> backend, std::string app_id, TokenPrefixes prefixes);

  // The stored value exactly as stored, or nullopt when there is none.
  Result<std::optional<std::string>> read(CredentialKind kind);
  // Several kinds with one store search, answered in the order asked; each as read() would answer it.
  std::vector<Result<std::optional<std::string>>> read_many(std::span<const CredentialKind> kinds);
  // Refuses a value of the wrong length or prefix, or holding a control character.
  Status save(CredentialKind kind, std::string_view value);
  // Deleting a missing entry succeeds.
  Status remove(CredentialKind kind);
  // Whether a save can succeed right now (lock usable, store reachable, its default collection present
  // and unlocked): lets a caller fail before it asks the service for something whose answer must then be
  // stored.
  Status check_usable();

  const TokenPrefixes& prefixes() const { return prefixes_; }

 private:
  // The store's answer for one kind as read() gives it: its failure text, or the value once its prefix
  // has been checked.
  Result<std::optional<std::string>> checked_value(CredentialKind kind, SecretLookup found);

  std::unique_ptr<SecretStore> backend_;
  std::string app_id_;
  TokenPrefixes prefixes_;
  PoisonableMutex mutex_;
};

}  // namespace vellora::auth
