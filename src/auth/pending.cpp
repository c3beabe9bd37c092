// Bodies not built yet answer a plain failure that says so; never a fake success.
#include "auth/commands.h"

namespace vellora::auth {
namespace {
Failure not_built(std::string_view command) {
  return fail("NATIVE_NOT_IMPLEMENTED: " + std::string(command) + " is not built yet");
}
}  // namespace

CredentialStore::CredentialStore(std::unique_ptr<SecretStore> backend, std::string app_id, TokenPrefixes prefixes)
    : backend_(std::move(backend)), app_id_(std::move(app_id)), prefixes_(std::move(prefixes)) {}
Result<std::optional<std::string>> CredentialStore::read(CredentialKind) { return not_built("credential read"); }
Status CredentialStore::save(CredentialKind, std::string_view) { return not_built("credential save"); }
Status CredentialStore::remove(CredentialKind) { return not_built("credential delete"); }

Result<std::string> load_device_identity(const DeviceIdentitySources&, CredentialStore&) {
  return not_built("load_device_identity");
}
Status delete_device_token(CredentialStore&, std::string_view) { return not_built("delete_device_token"); }
Result<std::string> classroom_api_request(const ServiceContext&, const ClassroomApiRequest&) {
  return not_built("classroom_api_request");
}
Result<std::string> establish_device_identity(const ServiceContext&, const IdentityRequest&) {
  return not_built("establish_device_identity");
}
Result<std::string> refresh_teacher_access(const ServiceContext&) { return not_built("refresh_teacher_access"); }
Result<std::string> logout_teacher_identity(const ServiceContext&) { return not_built("logout_teacher_identity"); }

}  // namespace vellora::auth
