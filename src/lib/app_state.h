// The application state every command body uses, registered once at start-up before the first command.
#pragma once

#include <memory>
#include <string>

#include "auth/commands.h"
#include "auth/credential_store.h"
#include "download/commands.h"
#include "event_wait/commands.h"
#include "platform/data_dir.h"
#include "platform/events.h"
#include "platform/http_client.h"
#include "platform/result.h"
#include "platform/secret_store.h"

namespace vellora {

struct AppState {
  std::string app_id;
  std::string api_origin;  // https://host[:port], no path
  EnvLookup env;
  std::shared_ptr<HttpClient> service_client;
  std::shared_ptr<event_wait::EventWaitState> event_wait;
  std::shared_ptr<auth::CredentialStore> credentials;
  std::shared_ptr<download::DownloadState> downloads;
  std::shared_ptr<download::CacheState> cache;  // the courseware cache's index, folder check and pruned files
  auth::DeviceIdentitySources identity_sources;
  download::Opener opener;
  EventEmitter emit;
};

struct AppOptions {
  std::string app_id;         // defaults to the build configuration's identifier
  std::string api_origin;     // defaults to the build configuration's API origin
  std::string extra_ca_file;  // test only: one extra trusted CA for the native clients
  EnvLookup env = process_env();
  std::unique_ptr<SecretStore> secrets;  // defaults to the Secret Service
  download::Opener opener;               // defaults to a desktop application declaring the type
  EventEmitter emit;
};

// The set-up steps: resolve the data folder, create "courseware" with its parents, build the service
// client and the event-wait state. The first failing step's text is returned.
Result<std::shared_ptr<AppState>> build_app_state(AppOptions options);

}  // namespace vellora
