// The self-update plug-in's state and operations, without the toolkit: the update handles a check hands
// out, the download into the data folder with its progress messages, and the install into the layout.
// Calls come from the main thread; the work runs on a thread of its own and every answer and message is
// posted back through the main executor, in order.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "update/feed.h"
#include "update/install.h"

namespace vellora::update {

struct UpdaterConfig {
  std::string endpoint;    // the feed's address
  std::string public_key;  // Base64 text of the minisign public key file
  std::string current_version;
  std::filesystem::path download_dir;  // in the application's data folder
  std::string extra_ca_file;           // test builds only
  // The layout this process runs from; nullopt when it does not run from one.
  std::function<std::optional<InstallLayout>()> layout;
};

// The compiled-in configuration for an application data folder.
UpdaterConfig default_updater_config(const std::filesystem::path& data_dir);

struct Installed {
  std::filesystem::path program;  // the new version's executable
  std::filesystem::path root;
  std::string previous_version;  // the version that was running
};

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  using Done = std::function<void(Result<Json>)>;
  using Message = std::function<void(const Json&)>;

  static std::shared_ptr<Updater> create(UpdaterConfig config, MainExecutor main);

  // Answers null when nothing newer is offered, else {rid, currentVersion, version, date, body, rawJson}.
  void check(long timeout_ms, bool allow_downgrades, Done done);
  // Sends {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress","data":{"chunkLength":n}}
  // (chunks joined to at most one message per 100 ms) and {"event":"Finished"}, then answers null once the
  // signature held.
  void download(long long rid, long timeout_ms, Message on_message, Done done);
  // Installs the verified download of rid into the layout; answers where the new version is.
  void install(long long rid, std::function<void(Result<Installed>)> done);

  // How many offers are kept: the newest check's (none when it offered nothing or failed) and any offer
  // still downloading or installing. Each check forgets the others, with their downloads.
  std::size_t kept_offers();

 private:
  struct Handle {
    UpdateOffer offer;
    std::optional<std::filesystem::path> file;  // verified download
    bool busy = false;
  };
  Updater(UpdaterConfig config, MainExecutor main);
  void post(std::function<void()> task) const;
  void remove_stale_downloads();
  // Under mutex_: a check's answer becomes the newest offer (0: none); every other offer that is not
  // busy is forgotten.
  void keep_newest(long long rid);
  // Under mutex_: after a download or install of rid ended, forgets rid unless it is the newest offer.
  void release(long long rid, bool keep_file);

  UpdaterConfig config_;
  MainExecutor main_;
  std::mutex mutex_;
  long long next_rid_ = 1;
  long long newest_rid_ = 0;
  std::map<long long, Handle> handles_;
};

}  // namespace vellora::update
