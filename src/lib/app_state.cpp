/*
 * Builds the process-wide AppState: identity defaults, the data folder with its courseware
 * subfolder, two HTTP clients, the credential store, and the download and cache states. Empty or
 * absent options fall back to built-in configuration or platform defaults. The first failure
 * returns at once with a text naming what could not be made. The app id and environment are
 * settled first because the data folder and the secret store depend on them, and the courseware
 * folder is created before any client.
 */
#include "lib/app_state.h"

#include <filesystem>
#include <system_error>

#include "lib/texts.h"
#include "platform/data_dir.h"
#include "platform/opener.h"
#include "platform/os_error.h"
#include "vellora/config.h"

namespace vellora {
namespace {

Status create_courseware_folder(const std::filesystem::path& data_dir) {
  std::filesystem::path folder = data_dir / "courseware";
  // Every failure text reads as the fixed prefix, the courseware folder path, a separator and the
  // error text.
  auto not_created = [&](const std::string& error) {
    return fail(std::string(texts::kCoursewareFolderNotCreated) + folder.string() +
                std::string(texts::kFolderErrorSeparator) + error);
  };
  // The data folder is made private first; its error text is reported against the courseware
  // folder's path.
  if (Status made = ensure_private_folder(data_dir); !made) return not_created(made.error());
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return not_created(os_error_text(error.value()));
  // create_directories reports no error when the path exists as something other than a folder.
  if (!std::filesystem::is_directory(folder, error)) return not_created(os_error_text(ENOTDIR));
  return {};
}

// `not_created`: the failure's text, before the client's own.
Result<std::shared_ptr<HttpClient>> make_client(std::string_view not_created, long connect_ms, long total_ms,
                                                const std::string& extra_ca_file) {
  HttpClientConfig config;
  config.connect_timeout_ms = connect_ms;
  config.total_timeout_ms = total_ms;
  config.user_agent = std::string(config::kUserAgent);
  // Redirects are off for every client made here.
  config.follow_redirects = false;
  config.extra_ca_file = extra_ca_file;
  auto client = HttpClient::create(std::move(config));
  if (!client) return fail(std::string(not_created) + client.error());
  return client;
}

}  // namespace

Result<std::shared_ptr<AppState>> build_app_state(AppOptions options) {
  auto state = std::make_shared<AppState>();
  // An empty app id or API origin in the options means the configured default.
  state->app_id = options.app_id.empty() ? std::string(config::kAppId) : options.app_id;
  state->api_origin = options.api_origin.empty() ? std::string(config::kApiOrigin) : options.api_origin;
  state->env = options.env ? options.env : process_env();

  auto data_dir = resolve_data_dir(state->app_id, state->env);
  if (!data_dir) return fail(std::string(texts::kDataDirUnresolved) + data_dir.error());
  if (Status created = create_courseware_folder(*data_dir); !created) return created.failure();

  auto service_client = make_client(texts::kServiceClientNotCreated, config::kServiceConnectTimeoutMs,
                                    config::kServiceTotalTimeoutMs, options.extra_ca_file);
  if (!service_client) return service_client.failure();
  state->service_client = *service_client;

  auto event_wait_client = make_client(texts::kEventWaitClientNotCreated, config::kEventWaitConnectTimeoutMs,
                                       config::kEventWaitTotalTimeoutMs, options.extra_ca_file);
  if (!event_wait_client) return event_wait_client.failure();
  // The event wait gets a client of its own with its own timeouts, apart from the service client.
  state->event_wait = event_wait::make_event_wait_state(*event_wait_client, state->api_origin);

  std::unique_ptr<SecretStore> secrets =
      options.secrets ? std::move(options.secrets) : make_secret_service_store(state->app_id);
  // Exactly three prefixes are taken from the configuration, by index.
  auth::TokenPrefixes prefixes{std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
                               std::string(config::kTokenPrefixes[2])};
  state->credentials = std::make_shared<auth::CredentialStore>(std::move(secrets), state->app_id, prefixes);

  state->downloads = download::make_download_state({state->api_origin, options.extra_ca_file});
  state->cache = download::make_cache_state();

  state->identity_sources.app_id = state->app_id;
  state->identity_sources.env = state->env;
  state->opener = options.opener ? std::move(options.opener) : download::Opener(&open_with_application_for);
  // Without an injected emitter, events go to a function that drops them.
  state->emit =
      options.emit ? std::move(options.emit) : EventEmitter([](const std::string&, const std::string&) {});
  return state;
}

}  // namespace vellora
