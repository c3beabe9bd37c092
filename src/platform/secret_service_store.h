// Options of the Secret Service store (make_secret_service_store in secret_store.h uses the defaults).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/secret_store.h"

namespace vellora {

struct SecretServiceOptions {
  // Upper bound of one store operation, D-Bus round trips and unlock prompts included: a locked or stuck
  // keyring then fails the operation instead of blocking its caller (often the main thread) for good.
  std::chrono::milliseconds call_timeout{25000};
};

std::unique_ptr<SecretStore> make_secret_service_store(std::string service_name,
                                                       SecretServiceOptions options);

}  // namespace vellora
