// The process-wide state of the download task: which (publication, version) pairs are being downloaded,
// which publications were asked to pause, and the download client, built on first use.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "download/commands.h"
#include "download/texts.h"
#include "platform/http_client.h"
#include "platform/poison_mutex.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace vellora::download {

struct ActiveDownloadSet {
  PoisonableMutex mutex;
  std::set<std::pair<Uuid, Uuid>> pairs;  // (publicationId, versionId)
};

struct PauseRequestSet {
  PoisonableMutex mutex;
  std::set<Uuid> publications;
};

using HttpClientFactory = std::function<Result<std::shared_ptr<HttpClient>>(HttpClientConfig config)>;

struct DownloadState {
  DownloadSettings settings;
  ActiveDownloadSet active;
  PauseRequestSet pauses;
  // Builds the download client; HttpClient::create unless a test puts a failing one here.
  HttpClientFactory client_factory;
  std::mutex client_mutex;
  std::shared_ptr<HttpClient> client;  // set once, by the first build that succeeds
};

// The download client's configuration: connect 20 s, total 1,800 s, no user agent, HTTPS redirects only.
HttpClientConfig download_client_config(const DownloadSettings& settings);
// The shared client, or texts::kClientNotBuilt. A failed build is not kept; the next call tries again.
Result<std::shared_ptr<HttpClient>> download_client(DownloadState& state);

// Releases its pair from the ActiveDownloadSet when it goes away.
class ActiveDownloadGuard {
 public:
  ActiveDownloadGuard(DownloadState& state, std::pair<Uuid, Uuid> pair) : state_(&state), pair_(pair) {}
  ~ActiveDownloadGuard();
  ActiveDownloadGuard(const ActiveDownloadGuard&) = delete;
  ActiveDownloadGuard& operator=(const ActiveDownloadGuard&) = delete;

 private:
  DownloadState* state_;
  std::pair<Uuid, Uuid> pair_;
};

// Fails with texts::kAlreadyDownloading or texts::kDownloadStateUnavailable.
Result<std::unique_ptr<ActiveDownloadGuard>> register_active_download(DownloadState& state,
                                                                      const Uuid& publication_id,
                                                                      const Uuid& version_id);
void unregister_active_download(DownloadState& state, const Uuid& publication_id, const Uuid& version_id);
// Removes the publication's pause request; whether there was one.
Result<bool> take_pause_request(DownloadState& state, const Uuid& publication_id);

}  // namespace vellora::download
