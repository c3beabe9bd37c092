/*
 * Holds the download task's process-wide state: the shared client, the registered (publication,
 * version) pairs and the pending pause requests. download_client builds one client lazily from
 * download_client_config through the state's factory. register_active_download hands out a guard
 * whose destructor unregisters the pair. Pause requests are publications in a set:
 * pause_courseware_download inserts one, and take_pause_request or a resume erases it. Both sets
 * sit behind PoisonableMutex locks that can fail, reported as kDownloadStateUnavailable.
 */
#include "download/download_state.h"

#include "download/texts.h"
#include "platform/contain_faults.h"
#include "vellora/config.h"

namespace vellora::download {

std::shared_ptr<DownloadState> make_download_state(DownloadSettings settings) {
  auto state = std::make_shared<DownloadState>();
  state->settings = std::move(settings);
  state->client_factory = [](HttpClientConfig config) { return HttpClient::create(std::move(config)); };
  return state;
}

HttpClientConfig download_client_config(const DownloadSettings& settings) {
  HttpClientConfig config;
  config.connect_timeout_ms = config::kDownloadConnectTimeoutMs;
  config.total_timeout_ms = config::kDownloadTotalTimeoutMs;
  config.user_agent.clear();
  config.follow_redirects = true;
  // At most 10 redirects are followed.
  config.max_redirects = 10;
  config.extra_ca_file = settings.extra_ca_file;
  return config;
}

Result<std::shared_ptr<HttpClient>> download_client(DownloadState& state) {
  {
    std::lock_guard<std::mutex> lock(state.client_mutex);
    // The fast path returns the stored client without building one.
    if (state.client) return state.client;
  }
  // Built outside the lock; when two tasks race, the first one stored wins.
  Result<std::shared_ptr<HttpClient>> built = state.client_factory(download_client_config(state.settings));
  // A null client counts as a failed build; nothing is stored, so a later call builds again.
  if (!built || !*built) return fail(texts::kClientNotBuilt);
  std::lock_guard<std::mutex> lock(state.client_mutex);
  // A client that lost the race is dropped, and both callers get the stored one.
  if (!state.client) state.client = *built;
  return state.client;
}

ActiveDownloadGuard::~ActiveDownloadGuard() {
  // If the lock cannot be taken, the pair stays registered.
  unregister_active_download(*state_, pair_.first, pair_.second);
}

Result<std::unique_ptr<ActiveDownloadGuard>> register_active_download(DownloadState& state,
                                                                      const Uuid& publication_id,
                                                                      const Uuid& version_id) {
  auto lock = state.active.mutex.lock();
  if (!lock) return fail(texts::kDownloadStateUnavailable);
  // The same pair twice is refused, while another version of the same publication is still
  // accepted.
  if (!state.active.pairs.emplace(publication_id, version_id).second) {
    return fail(texts::kAlreadyDownloading);
  }
  // The guard keeps a pointer to the state, so the state must outlive it.
  return std::make_unique<ActiveDownloadGuard>(state, std::pair{publication_id, version_id});
}

void unregister_active_download(DownloadState& state, const Uuid& publication_id, const Uuid& version_id) {
  auto lock = state.active.mutex.lock();
  if (!lock) return;
  state.active.pairs.erase({publication_id, version_id});
}

Result<bool> take_pause_request(DownloadState& state, const Uuid& publication_id) {
  auto lock = state.pauses.mutex.lock();
  if (!lock) return fail(texts::kDownloadStateUnavailable);
  // Erasing consumes the request, so each pause is taken at most once.
  return state.pauses.publications.erase(publication_id) > 0;
}

Status pause_courseware_download(DownloadState& state, const Uuid& publication_id) {
  return contain_faults<void>(texts::kDownloadStateUnavailable, [&]() -> Status {
    auto lock = state.pauses.mutex.lock();
    if (!lock) return fail(texts::kDownloadStateUnavailable);
    // A repeated pause before it is taken leaves a single request.
    state.pauses.publications.insert(publication_id);
    return {};
  });
}

Status resume_courseware_download(DownloadState& state, const Uuid& publication_id) {
  return contain_faults<void>(texts::kDownloadStateUnavailable, [&]() -> Status {
    // A resume only discards a pending request; whether one existed is ignored, and nothing is
    // restarted here.
    Result<bool> taken = take_pause_request(state, publication_id);
    if (!taken) return taken.failure();
    return {};
  });
}

}  // namespace vellora::download
