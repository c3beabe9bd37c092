// In-memory secret store for tests of the code above the store.
#pragma once

#include <memory>

#include "platform/secret_store.h"

namespace vellora {

std::unique_ptr<SecretStore> make_memory_secret_store();

}  // namespace vellora
