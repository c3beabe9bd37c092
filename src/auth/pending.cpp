// Bodies not built yet answer a plain failure that says so; never a fake success.
#include "auth/commands.h"

namespace vellora::auth {
namespace {
Failure not_built(std::string_view command) {
  return fail("NATIVE_NOT_IMPLEMENTED: " + std::string(command) + " is not built yet");
}
}  // namespace


Result<std::string> classroom_api_request(const ServiceContext&, const ClassroomApiRequest&) {
  return not_built("classroom_api_request");
}
Result<std::string> establish_device_identity(const ServiceContext&, const IdentityRequest&) {
  return not_built("establish_device_identity");
}
Result<std::string> refresh_teacher_access(const ServiceContext&) { return not_built("refresh_teacher_access"); }
Result<std::string> logout_teacher_identity(const ServiceContext&) { return not_built("logout_teacher_identity"); }

}  // namespace vellora::auth
