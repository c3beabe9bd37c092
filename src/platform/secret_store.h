// Secret storage addressed by account name within one service (the application identifier). On Linux the
// Secret Service over D-Bus (libsecret); there is never a plain-text fallback. Failures carry their kind
// and a short English description for diagnostics; callers map the kind to their own texts and never log
// secret values.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vellora {

enum class SecretError { unreachable, read_failed, write_failed, delete_failed };

struct SecretFailure {
  SecretError kind;
  std::string text;  // what went wrong, in English; never a secret
};

template <class T>
using SecretResult = Result<T, SecretFailure>;

// The stored bytes of one account, or an empty optional when it has no item. An item that exists but
// cannot be read (locked and not unlocked, or not text) is a read failure, never "no item".
using SecretLookup = SecretResult<std::optional<std::string>>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether a store would succeed now: the service reachable and a default collection present and unlocked
  // (unlocked through the service's prompt where one can be shown). unreachable or write_failed otherwise.
  virtual SecretResult<void> check_writable() = 0;
  virtual SecretLookup lookup(std::string_view account) = 0;
  // Several accounts at once, answered in the order asked. A store that can search once for all of them
  // overrides this; the default asks one account after the other.
  virtual std::vector<SecretLookup> lookup_many(std::span<const std::string_view> accounts) {
    std::vector<SecretLookup> found;
    found.reserve(accounts.size());
    for (std::string_view account : accounts) found.push_back(lookup(account));
    return found;
  }
  // Replaces any item of this account: there is one item per account.
  virtual SecretResult<void> store(std::string_view account, std::string_view label,
                                   std::string_view secret) = 0;
  // true: an item was removed; false: there was none.
  virtual SecretResult<bool> clear(std::string_view account) = 0;
};

std::unique_ptr<SecretStore> make_secret_service_store(std::string service_name);

}  // namespace vellora
