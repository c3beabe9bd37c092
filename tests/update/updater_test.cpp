// The self-update plug-in's operations over a loopback update origin: check hands out a handle, download
// reports Started, Progress and Finished in order and answers only after the signature held, install
// switches the layout. A tampered package never lands; outside the layout install changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "support/temp_dir.h"
#include "support/tls_server.h"
#include "update/texts.h"
#include "update/update_fixture.h"
#include "update/updater.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The test thread plays the main thread: posted tasks run when it pumps.
class MainQueue {
 public:
  // The returned executor only queues a task and wakes the pump. It takes the lock, so the
  // updater's other threads can post while the test thread is pumping.
  MainExecutor executor() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      ready_.notify_all();
    };
  }
  // Runs queued tasks one at a time on the calling thread until done() holds. done() is checked
  // before each wait, so a condition already true returns at once. The deadline counts from the
  // start of the call and is not reset per task, so it returns false once no task arrives before
  // 30 s total have passed.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The lock is released before the task runs because a task may post further tasks through
      // executor(), which takes the same mutex.
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// Each test gets a fresh temporary directory, a loopback TLS origin, a key pair generated at run
// time and a fake install root holding version 1.8.1.
class UpdaterTest : public ::testing::Test {
 protected:
  TempDir dir_{"vellora-updater"};
  TlsServer server_;
  MainQueue main_;
  TestKey key_ = TestKey::generate();
  fs::path root_ = dir_ / "vellora";
  // The layout callback reads this through the captured this on each call. Setting it to false
  // makes the updater see no install layout.
  bool in_layout_ = true;
  std::string package_;

  void SetUp() override {
    // The layout is versions/1.8.1 with its program, plus a relative current symlink to it;
    // expect_layout_unchanged checks exactly these.
    fs::create_directories(root_ / "versions/1.8.1");
    write_file(root_ / "versions/1.8.1/vellora", "#!/bin/sh\necho 1.8.1\n");
    fs::create_directory_symlink("versions/1.8.1", root_ / "current");
    // Every test that needs a good 1.8.2 package serves these bytes.
    package_ = write_package(dir_ / "pkg.tar.gz", good_entries("1.8.2"));
  }

  // The served package and the signed bytes are separate arguments, so a test can serve one body
  // under a signature made over another.
  void publish(const std::string& package, const std::string& signed_bytes,
               std::optional<std::size_t> size = {}) {
    publish_on(server_, package, signed_bytes, size);
  }
  void publish_on(TlsServer& server, const std::string& package, const std::string& signed_bytes,
                  std::optional<std::size_t> size, int package_status = 200) {
    // The signature is the prehashed "ED" form over signed_bytes. When no size is given, the feed
    // entry has no size field, so the updater has no length to hold the download to.
    Json entry{{"url", server.url("/vellora-1.8.2-linux-x86_64.tar.gz")},
               {"signature", sign(key_, signed_bytes).setting()}};
    if (size) entry["size"] = *size;
    Json feed{{"version", "1.8.2"},
              {"notes", "新版本"},
              {"pub_date", "2024-05-01T08:00:00Z"},
              {"platforms", {{"linux-x86_64", entry}}}};
    CannedAnswer answer;
    answer.body = feed.dump();
    answer.content_type = "application/json";
    // This is the same path updater_of puts in config.endpoint, so the check reads this feed.
    server.answer("GET", "/windows/latest.json", answer);
    CannedAnswer file;
    // A status other than 200 still sends the package body; the failure table uses this to serve
    // 404 and 503.
    file.status = package_status;
    file.body = package;
    server.answer("GET", "/vellora-1.8.2-linux-x86_64.tar.gz", file);
  }

  std::shared_ptr<update::Updater> updater() { return updater_of(server_); }
  // The config trusts the test CA, and its public key matches key_, so signatures from sign(key_,
  // ...) verify. Downloads land under data/update, which files_in_download_folder counts.
  std::shared_ptr<update::Updater> updater_of(TlsServer& server) {
    update::UpdaterConfig config;
    config.endpoint = server.url("/windows/latest.json");
    config.public_key = key_.setting();
    config.current_version = "1.8.1";
    config.download_dir = dir_ / "data/update";
    config.extra_ca_file = test_ca().ca_cert_file;
    // Returning nullopt means the program is not running from an install layout.
    config.layout = [this]() -> std::optional<update::InstallLayout> {
      if (!in_layout_) return std::nullopt;
      return update::InstallLayout{root_, "1.8.1"};
    };
    return update::Updater::create(config, main_.executor());
  }

  // Answers arrive through the main executor, so the test thread pumps until one is set. If the
  // pump times out, the EXPECT records it and value_or turns it into an error result, so no empty
  // optional is dereferenced.
  Result<Json> check(update::Updater& u) {
    std::optional<Result<Json>> answer;
    u.check(5000, false, [&](Result<Json> a) { answer = std::move(a); });
    EXPECT_TRUE(main_.pump_until([&] { return answer.has_value(); }));
    return answer.value_or(fail("no answer"));
  }

  // Progress messages and the final answer both come through the main queue; messages collects
  // every message in the order it was delivered.
  Result<Json> download(update::Updater& u, long long rid, std::vector<Json>& messages) {
    std::optional<Result<Json>> answer;
    u.download(
        rid, 30000, [&](const Json& m) { messages.push_back(m); },
        [&](Result<Json> a) { answer = std::move(a); });
    EXPECT_TRUE(main_.pump_until([&] { return answer.has_value(); }));
    return answer.value_or(fail("no answer"));
  }

  Result<update::Installed> install(update::Updater& u, long long rid) {
    std::optional<Result<update::Installed>> answer;
    u.install(rid, [&](Result<update::Installed> a) { answer = std::move(a); });
    EXPECT_TRUE(main_.pump_until([&] { return answer.has_value(); }));
    return answer.value_or(fail("no answer"));
  }

  // The error_code overload makes a missing download folder count as zero files instead of
  // throwing.
  std::size_t files_in_download_folder() const {
    std::error_code ignored;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "data/update", ignored)) ++n;
    return n;
  }

  // A refused install leaves the layout running 1.8.1, with nothing of 1.8.2 unpacked.
  void expect_layout_unchanged() const {
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.8.1");
    EXPECT_FALSE(fs::exists(root_ / "versions/1.8.2"));
  }
};

TEST_F(UpdaterTest, CheckDownloadAndInstall) {
  // The feed's size equals the package length and the signature is over the package itself, so the
  // size and signature checks both hold.
  publish(package_, package_, package_.size());
  auto u = updater();
  Result<Json> offer = check(*u);
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ((*offer)["version"], "1.8.2");
  EXPECT_EQ((*offer)["currentVersion"], "1.8.1");
  EXPECT_EQ((*offer)["date"], "2024-05-01T08:00:00Z");
  EXPECT_EQ((*offer)["body"], "新版本");
  // rawJson gives the feed back unchanged, including the size the entry was published with.
  EXPECT_EQ((*offer)["rawJson"]["platforms"]["linux-x86_64"]["size"], package_.size());
  // The handle from the check is what download and install identify the offer by.
  long long rid = (*offer)["rid"].get<long long>();

  std::vector<Json> messages;
  Result<Json> done = download(*u, rid, messages);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->is_null());
  // Three messages is the least that can hold one Started, at least one Progress and one Finished.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), Json({{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
  EXPECT_EQ(messages.back(), Json({{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // The messages between the first and the last must all be Progress, and their chunk lengths must
  // add up to the whole package.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    sum += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package_.size());
  // A verified download leaves exactly one file behind for install.
  EXPECT_EQ(files_in_download_folder(), 1u);

  Result<update::Installed> installed = install(*u, rid);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installed->program, root_ / "versions/1.8.2/vellora");
  EXPECT_EQ(installed->previous_version, "1.8.1");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.8.2");
  EXPECT_EQ(files_in_download_folder(), 0u) << "the installed package is removed";
  // The first install used up the handle, so a second install with it fails.
  EXPECT_FALSE(install(*u, rid)) << "a handle installs once";
}

TEST_F(UpdaterTest, TamperedPackageIsRefusedAndRemoved) {
  std::string tampered = package_;
  // Flipping the lowest bit of the middle byte keeps the length the same, while the feed still
  // signs the untouched package. Only the signature check can catch the change.
  tampered[tampered.size() / 2] ^= 0x01;
  publish(tampered, package_);
  auto u = updater();
  Result<Json> offer = check(*u);
  ASSERT_TRUE(offer) << offer.error();
  long long rid = (*offer)["rid"].get<long long>();
  std::vector<Json> messages;
  Result<Json> done = download(*u, rid, messages);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), update::texts::kFileSignature);
  EXPECT_EQ(classify(done.error()), Kind::signature);
  // The rejected file is removed from the download folder.
  EXPECT_EQ(files_in_download_folder(), 0u);
  Result<update::Installed> installed = install(*u, rid);
  ASSERT_FALSE(installed);
  expect_layout_unchanged();
}

TEST_F(UpdaterTest, InstallOutsideTheLayoutChangesNothing) {
  publish(package_, package_);
  // This is set before the updater is made, yet check and download still succeed; only install
  // consults the layout.
  in_layout_ = false;
  auto u = updater();
  Result<Json> offer = check(*u);
  ASSERT_TRUE(offer) << offer.error();
  long long rid = (*offer)["rid"].get<long long>();
  std::vector<Json> messages;
  ASSERT_TRUE(download(*u, rid, messages));
  Result<update::Installed> installed = install(*u, rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), update::texts::kInstallNotLayout);
  expect_layout_unchanged();
  EXPECT_EQ(files_in_download_folder(), 1u) << "the verified download stays for a later install";
}

// Each case gets its own origin and updater, so canned answers and handles from one case never
// reach another.
TEST_F(UpdaterTest, DownloadFailuresTable) {
  struct Case {
    const char* what;
    std::optional<std::size_t> size;
    int status;
    std::string_view error;
    Kind kind;
  };
  const Case cases[] = {
      {"package missing (404)", std::nullopt, 404, update::texts::kNotFound, Kind::not_found},
      {"server error", std::nullopt, 503, update::texts::kHttpStatus, Kind::other},
      {"larger than the feed says", package_.size() - 1, 200, update::texts::kWrongSize, Kind::other},
      {"smaller than the feed says", package_.size() + 1, 200, update::texts::kWrongSize, Kind::other},
  };
  for (const Case& c : cases) {
    TlsServer server;
    publish_on(server, package_, package_, c.size, c.status);
    auto u = updater_of(server);
    Result<Json> offer = check(*u);
    ASSERT_TRUE(offer) << c.what << ": " << offer.error();
    std::vector<Json> messages;
    Result<Json> done = download(*u, (*offer)["rid"].get<long long>(), messages);
    ASSERT_FALSE(done) << c.what;
    // Only the start of the text is compared, since the updater may add detail after the fixed
    // text.
    EXPECT_TRUE(done.error().starts_with(c.error)) << c.what << ": " << done.error();
    EXPECT_EQ(classify(done.error()), c.kind) << c.what;
    EXPECT_EQ(files_in_download_folder(), 0u) << c.what;
  }
  auto u = updater();
  std::vector<Json> messages;
  // Handle 77 was never handed out by this new updater.
  Result<Json> unknown = download(*u, 77, messages);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), update::texts::kUnknownHandle);
}

// A signed package of a great many empty files passes the download's checks (its size and signature
// hold) but is no version of the program: the install refuses it as a bad package and changes nothing.
TEST_F(UpdaterTest, ASignedPackageOfManyEmptyFilesIsABadPackage) {
  std::vector<PackageEntry> entries = good_entries("1.8.2");
  // Each added entry is an empty regular file with the default perm 0644. The package still holds
  // a complete 1.8.2 from good_entries, and its signature and size are made over these bytes.
  for (int i = 0; i < 20000; ++i) entries.push_back({"versions/1.8.2/e" + std::to_string(i), AE_IFREG, ""});
  std::string many = write_package(dir_ / "many.tar.gz", entries);
  publish(many, many, many.size());
  auto u = updater();
  Result<Json> offer = check(*u);
  ASSERT_TRUE(offer) << offer.error();
  long long rid = (*offer)["rid"].get<long long>();
  std::vector<Json> messages;
  ASSERT_TRUE(download(*u, rid, messages));
  Result<update::Installed> installed = install(*u, rid);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), update::texts::kInstallBadPackage);
  expect_layout_unchanged();
}

// Each check hands out a new offer with its whole feed: only the newest one and the one being downloaded
// stay, however often the page checks.
TEST_F(UpdaterTest, ManyChecksKeepOnlyTheNewestOfferAndTheOneBeingDownloaded) {
  // The first download of the package is answered only once the gate opens, so it is in flight across the
  // checks; any later one is answered at once.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool gate_open = false;
  std::atomic<bool> first_request{true};
  // Opening the gate sets the flag under the mutex, so a handler waiting in wait_for sees it.
  auto open_gate = [&] {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
    gate_changed.notify_all();
  };
  struct OpenAtEnd {
    std::function<void()> open;
    // The destructor opens the gate on every way out of the test, including an early ASSERT
    // return, so the server thread is never left waiting for its 60 s.
    ~OpenAtEnd() { open(); }
  } open_at_end{open_gate};
  server_.on("GET", "/vellora-1.8.2-linux-x86_64.tar.gz",
             [&](const httplib::Request&, httplib::Response& res) {
               std::unique_lock lock(gate_mutex);
               // exchange(false) lets only the first request wait at the gate; every later request
               // is answered at once.
               if (first_request.exchange(false)) gate_changed.wait_for(lock, 60s, [&] { return gate_open; });
               res.set_content(package_, "application/octet-stream");
             });
  publish(package_, package_, package_.size());
  auto u = updater();

  auto check_rid = [&] {
    Result<Json> offer = check(*u);
    EXPECT_TRUE(offer) << offer.error();
    return offer ? (*offer)["rid"].get<long long>() : 0;
  };
  long long downloading = check_rid();
  std::optional<Result<Json>> downloaded;
  std::vector<Json> messages;
  // No pumping happens here, so this download stays in flight, held at the gate, through all of
  // the checks below.
  u->download(
      downloading, 60000, [&](const Json& m) { messages.push_back(m); },
      [&](Result<Json> a) { downloaded = std::move(a); });

  constexpr int kChecks = 16;
  long long previous = 0;
  long long newest = 0;
  for (int i = 0; i < kChecks; ++i) {
    newest = check_rid();
    ASSERT_NE(newest, 0);
    // The count stays at two: the offer being downloaded and the newest one. Each check drops the
    // newest offer before it.
    EXPECT_EQ(u->kept_offers(), 2u) << "after check " << i;
    if (previous != 0) {
      // On the first pass previous is 0 and nothing is tried. After that, the offer from the check
      // before is expected to be gone.
      Result<Json> gone = download(*u, previous, messages);
      ASSERT_FALSE(gone) << "an older offer is forgotten";
      EXPECT_EQ(gone.error(), update::texts::kUnknownHandle);
    }
    previous = newest;
  }

  // The download in flight ends as usual; no check offers it any more, so it is then let go with its file.
  open_gate();
  // Once the gate is open, the held download ends and its answer comes through the main queue.
  ASSERT_TRUE(main_.pump_until([&] { return downloaded.has_value(); }));
  EXPECT_TRUE(*downloaded) << downloaded->error();
  // The finished offer is no longer the newest, so it is dropped together with its file. Only the
  // newest offer is kept.
  EXPECT_EQ(u->kept_offers(), 1u);
  EXPECT_EQ(files_in_download_folder(), 0u);
  EXPECT_FALSE(install(*u, downloading));

  // The newest offer is still whole: it downloads and installs.
  ASSERT_TRUE(download(*u, newest, messages));
  Result<update::Installed> installed = install(*u, newest);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.8.2");

  // A check that offers nothing (the origin went back to this version) keeps nothing either.
  std::atomic<bool> offering{true};
  TlsServer changing;
  // This handler runs on the server's thread while the test changes offering, which is why
  // offering is atomic.
  changing.on("GET", "/windows/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    // When offering is false, the feed names version 1.8.1, the same as config.current_version.
    // The check then answers null and keeps no offer.
    Json feed{{"version", offering ? "1.8.2" : "1.8.1"},
              {"platforms",
               {{"linux-x86_64",
                 {{"url", changing.url("/p.tar.gz")}, {"signature", sign(key_, package_).setting()}}}}}};
    res.set_content(feed.dump(), "application/json");
  });
  auto later = updater_of(changing);
  ASSERT_TRUE(check(*later));
  EXPECT_EQ(later->kept_offers(), 1u);
  offering = false;
  Result<Json> none = check(*later);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(later->kept_offers(), 0u);
}

}  // namespace
}  // namespace vellora::test
