// Secret Service store: not built yet; reports the store as unreachable (never a plain-text fallback).
#include "platform/secret_store.h"

namespace vellora {
namespace {

class UnbuiltSecretServiceStore final : public SecretStore {
 public:
  SecretResult<bool> reachable() override { return failure<bool>(SecretError::unreachable); }
  SecretResult<std::optional<std::string>> lookup(std::string_view) override {
    return failure<std::optional<std::string>>(SecretError::unreachable);
  }
  SecretResult<bool> store(std::string_view, std::string_view, std::string_view) override {
    return failure<bool>(SecretError::unreachable);
  }
  SecretResult<bool> clear(std::string_view) override { return failure<bool>(SecretError::unreachable); }

 private:
  template <class T>
  static SecretResult<T> failure(SecretError kind) {
    return {std::nullopt, SecretFailure{kind, "the Secret Service store is not built yet"}};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store(std::string) {
  return std::make_unique<UnbuiltSecretServiceStore>();
}

}  // namespace vellora
