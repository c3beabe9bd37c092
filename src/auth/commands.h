// Command bodies of service access: device identity, stored tokens, the classroom bridge and the identity
// flows. Each answers the command's result as compact JSON text, or its failure text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/credential_store.h"
#include "platform/data_dir.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/result.h"

namespace vellora::auth {

struct IdentityRequest {
  std::string flow;
  Json body;  // any JSON value, null kept
  std::string idempotency_key;
};

struct ClassroomApiRequest {
  std::string method;
  std::string path;
  std::optional<Json> body;  // JSON null counts as none
  std::string idempotency_key;
};

// Where the device identity comes from; every source injectable for tests.
struct DeviceIdentitySources {
  std::string app_id;
  EnvLookup env = process_env();  // data folder, COMPUTERNAME, HOSTNAME
  std::vector<std::filesystem::path> machine_id_paths = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
  std::function<std::optional<std::string>()> kernel_host_name;  // empty function: gethostname()
};

struct ServiceContext {
  std::string api_base;  // the API origin followed by "/v1"
  std::shared_ptr<HttpClient> client;
  CredentialStore* credentials = nullptr;
};

Result<std::string> load_device_identity(const DeviceIdentitySources& sources, CredentialStore& credentials);
Status delete_device_token(CredentialStore& credentials, std::string_view kind);

Result<std::string> classroom_api_request(const ServiceContext& context, const ClassroomApiRequest& request);
Result<std::string> establish_device_identity(const ServiceContext& context, const IdentityRequest& request);
Result<std::string> refresh_teacher_access(const ServiceContext& context);
Result<std::string> logout_teacher_identity(const ServiceContext& context);

}  // namespace vellora::auth
