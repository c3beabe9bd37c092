// Secret storage addressed by account name within one service (the application identifier). On Linux the
// Secret Service over D-Bus (libsecret); there is never a plain-text fallback. Failures carry a short
// English description for diagnostics; callers map them to their own texts and never log secret values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora {

enum class SecretError { unreachable, read_failed, write_failed, delete_failed };

struct SecretFailure {
  SecretError kind;
  std::string detail;
};

template <class T>
struct SecretResult {
  std::optional<T> value;              // set on success
  std::optional<SecretFailure> error;  // set on failure
  bool ok() const { return !error.has_value(); }
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether the store can be reached at all (session bus, daemon, default collection).
  virtual SecretResult<bool> reachable() = 0;
  // The stored bytes, or an empty optional inside value when there is no item.
  virtual SecretResult<std::optional<std::string>> lookup(std::string_view account) = 0;
  // Replaces any item of this account: there is one item per account.
  virtual SecretResult<bool> store(std::string_view account, std::string_view label,
                                   std::string_view secret) = 0;
  // value true: an item was removed; false: there was none.
  virtual SecretResult<bool> clear(std::string_view account) = 0;
};

std::unique_ptr<SecretStore> make_secret_service_store(std::string service_name);

}  // namespace vellora
