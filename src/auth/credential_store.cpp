/*
 * Keeps the three device tokens in a secret store backend, addressed by account name and checked
 * against per-kind 4-byte prefixes. Every public operation runs its one backend call through
 * under_lock, which turns an unusable lock or an escaping exception into a fixed failure text,
 * while store_failure maps backend errors the same way. read is read_many with one kind, so both
 * answer through checked_value.
 */
#include "auth/credential_store.h"

#include "auth/commands.h"
#include "auth/texts.h"
#include "platform/ascii.h"
#include "platform/contain_faults.h"

namespace vellora::auth {
namespace {

constexpr std::size_t kPrefixBytes = 4;
// Saved tokens must be 20 to 256 bytes; a 19-byte value with the right prefix is still refused.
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
  return contain_faults<T>(failure_text, [&]() -> Result<T> {
    auto guard = mutex.lock();
    if (!guard) return fail(texts::kStoreUnavailable);
    return operation();
  });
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
  // Reached only for a value outside the three enumerators.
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
  // For the classroom kind and an application identifier "app" this gives account
  // "classroom-device-token" and label "classroom-device-token.app".
  std::string label = account + "." + std::string(app_id);
  return {std::move(account), std::move(label)};
}

CredentialStore::CredentialStore(std::unique_ptr<SecretStore> backend, std::string app_id,
                                 TokenPrefixes prefixes)
    : backend_(std::move(backend)), app_id_(std::move(app_id)), prefixes_(std::move(prefixes)) {}

Result<std::optional<std::string>> CredentialStore::checked_value(CredentialKind kind, SecretLookup found) {
  if (!found) return store_failure(found.failure(), texts::kReadFailed);
  std::optional<std::string> value = std::move(found).value();
  // A missing entry (nullopt) passes; a present value without its kind's prefix is wiped before
  // failing, so the rejected secret does not linger in memory.
  if (value && !has_prefix(*value, prefixes_[index_of(kind)])) {
    secure_wipe(*value);
    return fail(texts::kStoredValueMalformed);
  }
  return value;
}

Result<std::optional<std::string>> CredentialStore::read(CredentialKind kind) {
  // front() is safe here: read_many answers exactly one entry per kind asked, on success and on
  // failure alike.
  return std::move(read_many(std::span<const CredentialKind>(&kind, 1)).front());
}

std::vector<Result<std::optional<std::string>>> CredentialStore::read_many(
    std::span<const CredentialKind> kinds) {
  using Answers = std::vector<Result<std::optional<std::string>>>;
  auto answers = under_lock<Answers>(mutex_, texts::kReadFailed, [&]() -> Result<Answers> {
    // accounts owns the strings that names only views, so it must stay alive through the
    // lookup_many call.
    std::vector<std::string> accounts;
    for (CredentialKind kind : kinds) accounts.push_back(credential_entry(kind, app_id_).account);
    const std::vector<std::string_view> names(accounts.begin(), accounts.end());
    std::vector<SecretLookup> found = backend_->lookup_many(names);
    Answers checked;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // A backend answering fewer lookups than asked leaves each missing kind failing with the
      // read failure text.
      checked.push_back(i < found.size() ? checked_value(kinds[i], std::move(found[i]))
                                         : fail(texts::kReadFailed));
    }
    return checked;
  });
  if (answers) return std::move(answers).value();
  // A lock or fault failure fails every kind with the same text, keeping one answer per kind.
  return Answers(kinds.size(), answers.failure());
}

Status CredentialStore::save(CredentialKind kind, std::string_view value) {
  // The value test comes first and touches nothing, not even the lock. A token holding a control
  // character could not be sent in a header.
  if (value.size() < kMinSavedBytes || value.size() > kMaxSavedBytes ||
      !has_prefix(value, prefixes_[index_of(kind)]) || has_control_character(value)) {
    return fail(texts::kValueRefused);
  }
  return under_lock<void>(mutex_, texts::kWriteFailed, [&]() -> Status {
    const CredentialEntry entry = credential_entry(kind, app_id_);
    // Only this store call is under the lock; the value was already validated before locking.
    auto stored = backend_->store(entry.account, entry.label, value);
    if (!stored) return store_failure(stored.failure(), texts::kWriteFailed);
    return {};
  });
}

Status CredentialStore::remove(CredentialKind kind) {
  return under_lock<void>(mutex_, texts::kDeleteFailed, [&]() -> Status {
    const CredentialEntry entry = credential_entry(kind, app_id_);
    // clear addresses the item by account alone; the label plays no part in deletion.
    auto cleared = backend_->clear(entry.account);
    if (!cleared) return store_failure(cleared.failure(), texts::kDeleteFailed);
    return {};
  });
}

Status CredentialStore::check_usable() {
  // An unusable lock answers kStoreUnavailable, an escaping exception kStoreUnreachable, and a
  // backend failure kStoreUnreachable or kWriteFailed depending on its kind.
  return under_lock<void>(mutex_, texts::kStoreUnreachable, [&]() -> Status {
    auto writable = backend_->check_writable();
    if (!writable) return store_failure(writable.failure(), texts::kWriteFailed);
    return {};
  });
}

Status delete_device_token(CredentialStore& credentials, std::string_view kind_name) {
  const std::optional<CredentialKind> kind = credential_kind_from_name(kind_name);
  // An unknown kind name fails before the store is touched.
  if (!kind) return fail(texts::kUnknownKindName);
  return credentials.remove(*kind);
}

}  // namespace vellora::auth
