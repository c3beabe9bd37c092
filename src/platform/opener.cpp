#include "platform/opener.h"

namespace vellora {

Status open_with_default_application(const std::filesystem::path&) {
  return fail("opening files is not built yet");
}

}  // namespace vellora
