// Shared set-up of the courseware cache tests: a private data folder, the download state pointed at a
// loopback TLS server trusting the run's own test CA, an in-memory credential store and an event recorder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "auth/credential_store.h"
#include "download/cache_index.h"
#include "download/commands.h"
#include "download/download_state.h"
#include "platform/digest.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/secret_store.h"
#include "platform/uuid.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/tls_server.h"
#include "vellora/config.h"

namespace vellora::download::test {

namespace fs = std::filesystem;

// The application id names the folder under the data root: data_dir() and courseware() build
// root/data/<id>/courseware from it, so a location made here and the crash child, which uses the
// same string, resolve the same folder.
inline const char* kAppId = "org.example.vellora-test";

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_text(const fs::path& path, std::string_view text) {
  // Parent folders are created first, so a test can place a file at its publication/version path
  // before any download has made that folder.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Compares bodies without printing them: the index of the first difference, or the sizes.
inline ::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // After the loop i is the length of the common prefix: "abc" vs "abd" reports index 2, and "ab"
  // vs "abc" reports sizes 2 vs 3 with the difference at 2.
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " vs " << expected.size() << ", first difference at " << i;
}

inline Uuid uuid(const char* text) { return *parse_uuid(text); }

// Events as the page would receive them, in emission order; waits are bounded.
class EventLog {
 public:
  EventEmitter emitter() {
    // The emitter captures this, so the log must outlive every download given it; DownloadRig
    // holds both together.
    return [this](const std::string& name, const std::string& payload) {
      // All four vectors grow under one lock, so index k in each describes the same event; each
      // payload must parse as JSON because it is dereferenced.
      std::lock_guard<std::mutex> lock(mutex_);
      names_.push_back(name);
      payloads_.push_back(*parse_json(payload));
      texts_.push_back(payload);
      times_.push_back(std::chrono::steady_clock::now());
      // Wakes wait_for and wait_for_status, which recheck every stored payload.
      changed_.notify_all();
    };
  }
  std::vector<std::string> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Reads the "status" field of each payload in emission order, so back() is the latest status.
    for (const Json& p : payloads_) out.push_back(p["status"].get<std::string>());
    return out;
  }
  std::vector<Json> payloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return payloads_;
  }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  // Waits until some event's payload satisfies the predicate.
  bool wait_for(const std::function<bool(const Json&)>& predicate, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs over every stored payload, not only new ones, so an event emitted before
    // the call still counts; false means the deadline passed first.
    return changed_.wait_for(lock, deadline, [&] {
      for (const Json& p : payloads_) {
        if (predicate(p)) return true;
      }
      return false;
    });
  }
  // Waits until some event has this status.
  bool wait_for_status(const std::string& status, std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] {
      for (const Json& p : payloads_) {
        if (p["status"] == status) return true;
      }
      return false;
    });
  }
  // Clearing all four together keeps them aligned, and later waits then see only events emitted
  // after this.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    names_.clear();
    payloads_.clear();
    texts_.clear();
    times_.clear();
  }

 private:
  // Mutable so the const getters can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::vector<Json> payloads_;
  std::vector<std::string> texts_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// A fresh XDG data folder per test; removed afterwards.
class TempHome {
 public:
  const fs::path& root() const { return dir_.path(); }
  fs::path data_dir() const { return root() / "data" / kAppId; }
  fs::path courseware() const { return data_dir() / "courseware"; }
  CacheLocation location(const FileOps* ops = nullptr) const {
    // Only XDG_DATA_HOME and HOME are visible to the location; the map lives in a shared_ptr held
    // by the lambda, so the c_str() pointers it returns stay valid as long as the lookup does.
    auto values = std::make_shared<std::map<std::string, std::string>>(std::map<std::string, std::string>{
        {"XDG_DATA_HOME", (root() / "data").string()}, {"HOME", root().string()}});
    EnvLookup env = [values](const char* name) -> const char* {
      auto found = values->find(name);
      return found == values->end() ? nullptr : found->second.c_str();
    };
    // Every location of one home shares cache_, so they behave as uses within a single process;
    // ops defaults to nullptr.
    return CacheLocation{kAppId, env, cache_, ops};
  }
  // The cache state of this home's process, shared by every location() of it.
  CacheState& cache() const { return *cache_; }

 private:
  // Declared before cache_, so cache_ is destroyed first and the folder is removed last.
  vellora::test::TempDir dir_{"vellora-download"};
  std::shared_ptr<CacheState> cache_ = make_cache_state();
};

inline std::string device_token() {
  return std::string(config::kTokenPrefixes[2]) + "-device-token-0123456789";
}

inline std::unique_ptr<auth::CredentialStore> credentials_with_token(bool with_token = true) {
  // The three prefixes are taken in order from the configured list; the device token uses the
  // third.
  auth::TokenPrefixes prefixes{std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
                               std::string(config::kTokenPrefixes[2])};
  auto store = std::make_unique<auth::CredentialStore>(make_memory_secret_store(), kAppId, prefixes);
  // With with_token false the store has no classroom credential, for tests of a download without
  // one.
  if (with_token) {
    EXPECT_TRUE(store->save(auth::CredentialKind::classroom, device_token()).ok());
  }
  return store;
}

// A file, its identifiers and the request that downloads it.
struct Courseware {
  std::string body;
  DownloadRequest request;

  static Courseware make(std::size_t size, const char* publication = "11111111-2222-4333-8444-555555555555",
                         const char* version = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
                         std::string name = "课件.pptx") {
    Courseware c;
    c.body.resize(size);
    // Byte i is (i*131+7)%251: bytes 0, 1, 2 are 7, 138, 18. The pattern repeats every 251 bytes,
    // and the request's hash is computed from this body so a full download verifies.
    for (std::size_t i = 0; i < size; ++i) c.body[i] = static_cast<char>((i * 131 + 7) % 251);
    c.request = DownloadRequest{uuid(publication), uuid(version), std::move(name), sha256_hex(c.body), size};
    return c;
  }
  std::string download_path() const {
    // Must equal the path serve_courseware registers, or the server has no handler for the
    // request.
    return "/v1/classroom/publications/" + request.publication_id.to_string() + "/download";
  }
};

// How the test server answers a courseware download.
struct ServeOptions {
  bool ignore_range = false;
  vellora::test::HeaderList headers;  // extra answer headers
  std::optional<std::string> body;    // a different body than the courseware's own
  std::size_t chunk = 16384;          // bytes per write of the body
  // Negative means the whole answer is sent; the count is in provider offsets, which start at the
  // range start.
  std::int64_t cut_after = -1;        // close the connection after this many body bytes
  // Called before each chunk with the body offset about to be sent; false ends the answer there.
  std::function<bool(std::size_t offset)> before_chunk;
};

// Serves the courseware at its download path: a 206 for "Range: bytes=N-" unless ignore_range.
inline void serve_courseware(vellora::test::TlsServer& server, const Courseware& courseware,
                             ServeOptions options) {
  // One shared copy of the options serves both the handler and every provider call; the body is
  // captured by value.
  auto shared = std::make_shared<ServeOptions>(std::move(options));
  std::string body = shared->body ? *shared->body : courseware.body;
  server.on("GET", courseware.download_path(),
            [shared, body](const httplib::Request& req, httplib::Response& res) {
              // Clearing the parsed ranges keeps the library from acting on the Range header
              // itself, so only this handler decides the status and the slice.
              const_cast<httplib::Request&>(req).ranges.clear();
              std::size_t start = 0;
              res.status = 200;
              std::string range = req.get_header_value("Range");
              // Only the open form "bytes=N-" is honoured. For a 300000-byte body and
              // bytes=100000- the answer is 206 with Content-Range bytes 100000-299999/300000 and
              // 200000 bytes; N at or past the size gives 416 with no body.
              if (!shared->ignore_range && range.starts_with("bytes=") && range.ends_with("-")) {
                start = std::stoull(range.substr(6));
                if (start >= body.size()) {
                  res.status = 416;
                  return;
                }
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                    std::to_string(body.size() - 1) + "/" +
                                                    std::to_string(body.size()));
              }
              for (const auto& [name, value] : shared->headers) res.set_header(name, value);
              res.set_content_provider(
                  body.size() - start, "application/octet-stream",
                  [shared, body, start](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // With cut_after 50000 and chunk 16384, three full chunks go out, then 848
                    // bytes, then the call at offset 50000 ends the answer.
                    if (shared->cut_after >= 0 && offset >= static_cast<std::size_t>(shared->cut_after)) {
                      return false;
                    }
                    if (shared->before_chunk && !shared->before_chunk(offset)) return false;
                    std::size_t count = std::min(shared->chunk, body.size() - start - offset);
                    if (shared->cut_after >= 0) {
                      count = std::min(count, static_cast<std::size_t>(shared->cut_after) - offset);
                    }
                    // The provider's offset is relative to the slice, so start is added to reach
                    // the body position.
                    return sink.write(body.data() + start + offset, count);
                  });
            });
}

// The environment of one download test.
struct DownloadRig {
  TempHome home;
  EventLog events;
  std::unique_ptr<auth::CredentialStore> credentials = credentials_with_token();
  std::shared_ptr<DownloadState> state;

  explicit DownloadRig(const std::string& origin) {
    // The HTTP library's global set-up runs once per test process, however many rigs are made.
    static std::once_flag initialised;
    std::call_once(initialised, [] { http_global_init(); });
    state = make_download_state({origin, vellora::test::test_ca().ca_cert_file});
    // The courseware folder exists before any download, so tests can write cached files into it
    // directly.
    fs::create_directories(home.courseware());
  }
  DownloadContext context(const FileOps* ops = nullptr) {
    // Each call makes a fresh location from the home, so the folder is resolved anew while the
    // cache state is shared.
    return DownloadContext{home.location(ops), state.get(), credentials.get(), events.emitter()};
  }
  Result<std::string> download(const DownloadRequest& request, const FileOps* ops = nullptr) {
    return download_courseware(context(ops), request);
  }
  fs::path final_path(const DownloadRequest& request, const char* kind = "pptx") const {
    // Cached files live at publication/version.kind; tests pass "ppt" for other file kinds.
    return home.courseware() / request.publication_id.to_string() /
           (request.version_id.to_string() + "." + kind);
  }
  fs::path part_path(const DownloadRequest& request, const char* kind = "pptx") const {
    // The partial file adds ".part" to the full final name, for example <version>.pptx.part.
    return fs::path(final_path(request, kind).string() + ".part");
  }
};

}  // namespace vellora::download::test
