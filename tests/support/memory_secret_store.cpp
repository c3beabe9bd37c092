// In-memory secret store for tests of the code above the store.
#include <map>
#include <mutex>

#include "support/memory_secret_store.h"

namespace vellora {
namespace {

// One map from account to secret, guarded by one mutex so calls from several threads see it whole.
class MemorySecretStore final : public SecretStore {
 public:
  SecretResult<void> check_writable() override { return {}; }
  SecretLookup lookup(std::string_view account) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(std::string(account));
    // A missing account is an empty optional, not an error.
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  // The middle argument is ignored; only account and secret are kept.
  SecretResult<void> store(std::string_view account, std::string_view, std::string_view secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Storing an account again replaces its secret.
    items_[std::string(account)] = std::string(secret);
    return {};
  }
  SecretResult<bool> clear(std::string_view account) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // True only when an entry was actually removed; clearing a missing account is not an error.
    return items_.erase(std::string(account)) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

}  // namespace

std::unique_ptr<SecretStore> make_memory_secret_store() { return std::make_unique<MemorySecretStore>(); }

}  // namespace vellora
