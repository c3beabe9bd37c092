/*
 * Keeps the offers that checks hand out in handles_, keyed by a rising rid, and runs check,
 * download and install each on a detached thread that holds a shared_ptr to the updater. handles_,
 * newest_rid_ and next_rid_ are shared by those threads and guarded by mutex_. A check makes its
 * offer the newest and forgets every idle older one. A download marks its handle busy, streams and
 * verifies the package, then records the file. An install needs that recorded file, reopens and
 * re-verifies it, and installs from the checked descriptor. Answers and progress messages reach
 * the caller only through the main executor.
 */
#include "update/updater.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "update/minisign.h"
#include "update/package_download.h"
#include "update/texts.h"
#include "vellora/config.h"

namespace vellora::update {

namespace fs = std::filesystem;

namespace {

// Chunks that arrive between two posts are summed, so the page gets at most one Progress message
// per interval, plus a final flush at Finished.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// A null data leaves out the "data" key, so Finished is sent as {"event":"Finished"} alone.
Json event_message(std::string_view name, Json data) {
  Json message{{"event", name}};
  if (!data.is_null()) message["data"] = std::move(data);
  return message;
}

// Only bad_package and disk_space have texts of their own; every other error shows the general
// try-later text. outcome.detail goes only to stderr, because these texts are shown to the user as
// they are.
std::string install_failure_text(const InstallOutcome& outcome) {
  switch (outcome.error) {
    case InstallError::bad_package:
      return std::string(texts::kInstallBadPackage);
    case InstallError::disk_space:
      return std::string(texts::kInstallDiskSpace);
    default:
      return std::string(texts::kInstallFailed);
  }
}

}  // namespace

UpdaterConfig default_updater_config(const fs::path& data_dir) {
  UpdaterConfig config;
  config.endpoint = std::string(config::kUpdateOrigin) + "/windows/latest.json";
  config.public_key = std::string(config::kUpdaterPublicKey);
  config.current_version = std::string(config::kVersion);
  config.download_dir = data_dir / "update";
#ifdef VELLORA_TEST_EXTRA_CA
  config.extra_ca_file = VELLORA_TEST_EXTRA_CA;
#endif
  std::string version = config.current_version;
  // Captures a copy of the version string rather than config, because config is returned by value
  // and a reference into it would dangle.
  config.layout = [version] { return running_install_layout(version); };
  return config;
}

// The constructor is private so every Updater is owned by a shared_ptr; each operation calls
// shared_from_this to keep the object alive on its worker thread.
std::shared_ptr<Updater> Updater::create(UpdaterConfig config, MainExecutor main) {
  return std::shared_ptr<Updater>(new Updater(std::move(config), std::move(main)));
}

Updater::Updater(UpdaterConfig config, MainExecutor main)
    : config_(std::move(config)), main_(std::move(main)) {}

void Updater::post(std::function<void()> task) const { main_(std::move(task)); }

void Updater::check(long timeout_ms, bool allow_downgrades, Done done) {
  auto self = shared_from_this();
  std::thread([self, timeout_ms, allow_downgrades, done = std::move(done)] {
    FeedSource source{self->config_.endpoint, timeout_ms, self->config_.extra_ca_file};
    auto found = check_for_update(source, self->config_.current_version, allow_downgrades);
    // Stays null when the feed offers nothing newer; a failed check replaces it with the failure,
    // and a found offer with the offer's JSON.
    Result<Json> answer = Json(nullptr);
    if (!found) answer = found.failure();
    // The page acts only on the offer of its last check: the earlier ones would otherwise stay for the
    // process's life, each with its whole feed.
    {
      std::lock_guard lock(self->mutex_);
      // rid 0 is never handed out, because next_rid_ starts at 1. When nothing is offered or the
      // check fails, keep_newest(0) therefore forgets every idle offer.
      long long rid = 0;
      if (found && *found) {
        const UpdateOffer& offer = **found;
        rid = self->next_rid_++;
        answer = Json{{"rid", rid},
                      {"currentVersion", self->config_.current_version},
                      {"version", offer.version},
                      {"date", offer.pub_date.empty() ? Json(nullptr) : Json(offer.pub_date)},
                      {"body", offer.notes},
                      {"rawJson", offer.raw}};
        // The answer is built from the offer before the offer is moved into the handle; doing
        // these in the other order would send moved-from fields.
        self->handles_[rid] = Handle{std::move(**found), std::nullopt, false};
      }
      self->keep_newest(rid);
    }
    // done is posted rather than called, so it runs on the main thread and not on this worker.
    self->post([done, answer = std::move(answer)] { done(answer); });
  }).detach();
}

// Busy handles survive even when they are not the newest; release erases them once their work
// ends. Example: handles 1 (idle, with a file) and 2 (busy) plus a new 3 leave 2 and 3, and 1's
// file is deleted.
void Updater::keep_newest(long long rid) {
  newest_rid_ = rid;
  for (auto it = handles_.begin(); it != handles_.end();) {
    if (it->first == rid || it->second.busy) {
      ++it;
      continue;
    }
    if (it->second.file) {
      std::error_code ignored;
      fs::remove(*it->second.file, ignored);
    }
    it = handles_.erase(it);
  }
}

// Clears busy. The file is kept only when keep_file is set and rid is still the newest. The newest
// entry stays even after its file is dropped, so it can be downloaded again. An rid that is not
// found is ignored.
void Updater::release(long long rid, bool keep_file) {
  auto found = handles_.find(rid);
  if (found == handles_.end()) return;
  Handle& handle = found->second;
  handle.busy = false;
  if (keep_file && rid == newest_rid_) return;
  if (handle.file) {
    std::error_code ignored;
    fs::remove(*handle.file, ignored);
    handle.file.reset();
  }
  if (rid != newest_rid_) handles_.erase(found);
}

std::size_t Updater::kept_offers() {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

// Deletes each "vellora-" entry in the download folder that no handle holds, including leftovers
// of earlier runs. A missing folder gives an empty loop with error set, not an exception.
void Updater::remove_stale_downloads() {
  std::lock_guard lock(mutex_);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(config_.download_dir, error)) {
    if (!entry.path().filename().string().starts_with("vellora-")) continue;
    bool held = false;
    for (const auto& [rid, handle] : handles_) held = held || (handle.file && *handle.file == entry.path());
    if (!held) fs::remove(entry.path(), error);
  }
}

// The refusals below call done directly on the caller's thread, not through the executor. busy is
// set before the lock is dropped, so a second call for the same rid gets kBusy.
void Updater::download(long long rid, long timeout_ms, Message on_message, Done done) {
  UpdateOffer offer;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(rid);
    if (found == handles_.end()) return done(fail(std::string(texts::kUnknownHandle)));
    if (found->second.busy) return done(fail(std::string(texts::kBusy)));
    found->second.busy = true;
    // A previous download is deleted first, so a download that fails leaves no earlier verified
    // file for install to use.
    if (found->second.file) {
      std::error_code ignored;
      fs::remove(*found->second.file, ignored);
      found->second.file.reset();
    }
    offer = found->second.offer;
  }
  // A key that does not decode must still clear busy, or the rid could never be downloaded again.
  Result<MinisignPublicKey> key = decode_public_key(config_.public_key);
  if (!key) {
    std::lock_guard lock(mutex_);
    release(rid, false);
    return done(key.failure());
  }
  // Runs after this handle's file is reset, so that file is swept too if it stayed on disk; the
  // function takes mutex_ itself.
  remove_stale_downloads();

  auto self = shared_from_this();
  // The event callbacks capture this thread's locals by reference. That is valid only because
  // download_package calls them before it returns.
  std::thread([self, rid, timeout_ms, offer, key = *key, on_message, done = std::move(done)] {
    using Clock = std::chrono::steady_clock;
    std::uint64_t pending = 0;
    // Starting one interval in the past lets the first chunk post at once. Example: chunks of 10
    // and 20 bytes that arrive within 100 ms of that post are sent together as chunkLength 30,
    // either with a later chunk or at Finished.
    Clock::time_point last_sent = Clock::now() - kProgressInterval;
    auto send = [&](Json message) {
      self->post([on_message, message = std::move(message)] { on_message(message); });
    };
    auto flush = [&] {
      if (pending == 0) return;
      send(event_message("Progress", Json{{"chunkLength", pending}}));
      pending = 0;
      last_sent = Clock::now();
    };
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
      send(event_message("Started", Json{{"contentLength", length ? Json(*length) : Json(nullptr)}}));
    };
    events.progress = [&](std::uint64_t chunk) {
      pending += chunk;
      if (Clock::now() - last_sent >= kProgressInterval) flush();
    };
    events.finished = [&] {
      flush();
      send(event_message("Finished", Json()));
    };
    // A timeout of zero or less falls back to the same 600000 ms default; the size ceiling and
    // free-space probe keep their defaults.
    DownloadOptions options{timeout_ms > 0 ? timeout_ms : 600000, self->config_.extra_ca_file};
    auto file = download_package(offer, key, self->config_.download_dir, options, events);
    {
      std::lock_guard lock(self->mutex_);
      if (auto found = self->handles_.find(rid); found != self->handles_.end() && file)
        found->second.file = *file;
      // With keep_file set, the verified file survives only if rid is still the newest offer;
      // otherwise release deletes it here.
      self->release(rid, true);
    }
    Result<Json> answer = file ? Result<Json>(Json(nullptr)) : Result<Json>(file.failure());
    if (!file) std::fprintf(stderr, "Vellora: update download failed: %s\n", file.error().c_str());
    self->post([done, answer = std::move(answer)] { done(answer); });
  }).detach();
}

// Every refusal before the thread answers the same general install text, on the caller's thread.
void Updater::install(long long rid, std::function<void(Result<Installed>)> done) {
  UpdateOffer offer;
  fs::path file;
  {
    std::lock_guard lock(mutex_);
    auto found = handles_.find(rid);
    if (found == handles_.end()) return done(fail(std::string(texts::kInstallFailed)));
    if (found->second.busy) return done(fail(std::string(texts::kInstallFailed)));
    if (!found->second.file) return done(fail(std::string(texts::kInstallFailed)));
    offer = found->second.offer;
    file = *found->second.file;
  }
  // A missing layout function is treated like running outside an install layout.
  std::optional<InstallLayout> layout = config_.layout ? config_.layout() : std::nullopt;
  if (!layout) return done(fail(std::string(texts::kInstallNotLayout)));
  Result<MinisignPublicKey> key = decode_public_key(config_.public_key);
  if (!key) return done(fail(std::string(texts::kInstallSignature)));
  // The first look did not hold the handle. Only this second look, under the lock again, marks it
  // busy, so two install calls that race through the unlocked steps cannot both proceed.
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    // A check meanwhile may have forgotten it.
    if (auto found = handles_.find(rid); found != handles_.end() && !found->second.busy) {
      found->second.busy = true;
      taken = true;
    }
  }
  if (!taken) return done(fail(std::string(texts::kInstallFailed)));
  auto self = shared_from_this();
  std::thread([self, rid, offer, file, layout = *layout, key = *key, done = std::move(done)] {
    Result<Installed> answer = fail(std::string(texts::kInstallFailed));
    // Re-verifying at install time and installing from the same descriptor means the installed
    // bytes are the ones whose signature held. Any refusal shows the signature text, and its
    // detail goes to stderr.
    Result<int> fd = open_verified_package(file, offer, key);
    if (!fd) {
      std::fprintf(stderr, "Vellora: update install refused: %s\n", fd.error().c_str());
      answer = fail(std::string(texts::kInstallSignature));
    } else {
      InstallOutcome outcome = install_package(layout, *fd, offer.version);
      ::close(*fd);
      if (outcome.error != InstallError::none) {
        std::fprintf(stderr, "Vellora: update install failed: %s\n", outcome.detail.c_str());
        answer = fail(install_failure_text(outcome));
      } else {
        answer = Installed{outcome.new_program, layout.root, layout.running_version};
      }
    }
    {
      std::lock_guard lock(self->mutex_);
      // An installed package is no longer needed; one that failed to install stays for another try.
      self->release(rid, !answer);
    }
    self->post([done, answer = std::move(answer)] { done(answer); });
  }).detach();
}

}  // namespace vellora::update
