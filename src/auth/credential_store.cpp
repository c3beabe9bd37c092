#include "auth/credential_store.h"

#include <exception>

#include "auth/commands.h"
#include "auth/texts.h"

namespace vellora::auth {
namespace {

constexpr std::size_t kPrefixBytes = 4;
constexpr std::size_t kMinSavedBytes = 20;
constexpr std::size_t kMaxSavedBytes = 256;

std::size_t index_of(CredentialKind kind) { return static_cast<std::size_t>(kind); }

bool has_prefix(std::string_view value, std::string_view prefix) {
  return value.size() >= kPrefixBytes && value.substr(0, kPrefixBytes) == prefix;
}

// Runs one operation under the store's lock. An exception escaping the operation poisons the lock (the
// guard sees it while unwinding) and this operation fails with its own text; later ones find the lock
// unusable.
template <class T, class Operation>
Result<T> under_lock(PoisonableMutex& mutex, std::string_view failure_text, Operation&& operation) {
  try {
    auto guard = mutex.lock();
    if (!guard) return fail(texts::kStoreUnavailable);
    return operation();
  } catch (...) {
    return fail(failure_text);
  }
}

// The store's failure as a command text: an unreachable store cannot address the entry at all.
Failure store_failure(const SecretFailure& failure, std::string_view operation_text) {
  if (failure.kind == SecretError::unreachable) return fail(texts::kStoreUnreachable);
  return fail(operation_text);
}

}  // namespace

std::string_view credential_user_name(CredentialKind kind) {
  switch (kind) {
    case CredentialKind::legacy_teacher:
      return "teacher-device-token";
    case CredentialKind::teacher_refresh:
      return "teacher-refresh-token";
    case CredentialKind::classroom:
      return "classroom-device-token";
  }
  return "";
}

std::optional<CredentialKind> credential_kind_from_name(std::string_view name) {
  if (name == "teacher") return CredentialKind::legacy_teacher;
  if (name == "teacher-refresh") return CredentialKind::teacher_refresh;
  if (name == "classroom") return CredentialKind::classroom;
  return std::nullopt;
}

CredentialEntry credential_entry(CredentialKind kind, std::string_view app_id) {
  std::string account(credential_user_name(kind));
  std::string label = account + "." + std::string(app_id);
  return {std::move(account), std::move(label)};
}

CredentialStore::CredentialStore(std::unique_ptr<SecretStore> backend, std::string app_id,
                                 TokenPrefixes prefixes)
    : backend_(std::move(backend)), app_id_(std::move(app_id)), prefixes_(std::move(prefixes)) {}

Result<std::optional<std::string>> CredentialStore::read(CredentialKind kind) {
  return under_lock<std::optional<std::string>>(
      mutex_, texts::kReadFailed, [&]() -> Result<std::optional<std::string>> {
        const CredentialEntry entry = credential_entry(kind, app_id_);
        auto found = backend_->lookup(entry.account);
        if (!found.ok()) return store_failure(*found.error, texts::kReadFailed);
        std::optional<std::string> value = std::move(*found.value);
        if (value && !has_prefix(*value, prefixes_[index_of(kind)])) {
          secure_wipe(*value);
          return fail(texts::kStoredValueMalformed);
        }
        return value;
      });
}

Status CredentialStore::save(CredentialKind kind, std::string_view value) {
  // The value test comes first and touches nothing, not even the lock.
  if (value.size() < kMinSavedBytes || value.size() > kMaxSavedBytes ||
      !has_prefix(value, prefixes_[index_of(kind)])) {
    return fail(texts::kValueRefused);
  }
  return under_lock<void>(mutex_, texts::kWriteFailed, [&]() -> Status {
    const CredentialEntry entry = credential_entry(kind, app_id_);
    auto stored = backend_->store(entry.account, entry.label, value);
    if (!stored.ok()) return store_failure(*stored.error, texts::kWriteFailed);
    return {};
  });
}

Status CredentialStore::remove(CredentialKind kind) {
  return under_lock<void>(mutex_, texts::kDeleteFailed, [&]() -> Status {
    const CredentialEntry entry = credential_entry(kind, app_id_);
    auto cleared = backend_->clear(entry.account);
    if (!cleared.ok()) return store_failure(*cleared.error, texts::kDeleteFailed);
    return {};
  });
}

Status CredentialStore::check_usable() {
  return under_lock<void>(mutex_, texts::kStoreUnreachable, [&]() -> Status {
    auto reachable = backend_->reachable();
    if (!reachable.ok() || !reachable.value.value_or(false)) return fail(texts::kStoreUnreachable);
    return {};
  });
}

Status delete_device_token(CredentialStore& credentials, std::string_view kind_name) {
  const std::optional<CredentialKind> kind = credential_kind_from_name(kind_name);
  if (!kind) return fail(texts::kUnknownKindName);
  return credentials.remove(*kind);
}

}  // namespace vellora::auth
