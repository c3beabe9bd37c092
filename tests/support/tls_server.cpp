#include "tls_server.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>

namespace vellora::test {
namespace {

constexpr std::size_t kPatternPeriod = 65521;  // prime, so the pattern never lines up with buffer sizes
// Size of the worker pool that serves accepted connections; a handler sleeping in a canned delay
// or stall holds one worker for that time.
constexpr std::size_t kServerThreads = 32;

// Built once, on first call, by a linear congruential step that keeps the top byte of each 32-bit
// state. The seed is fixed, so the pattern is the same in every run, and pattern_byte and
// pattern_sha256_hex can check served bytes. Unsigned arithmetic wraps modulo 2^32 by definition.
const std::array<char, kPatternPeriod>& pattern_table() {
  static const std::array<char, kPatternPeriod> table = [] {
    std::array<char, kPatternPeriod> made{};
    std::uint32_t state = 0x12345678u;
    for (std::size_t i = 0; i < kPatternPeriod; ++i) {
      state = state * 1664525u + 1013904223u;
      made[i] = static_cast<char>(state >> 24);
    }
    return made;
  }();
  return table;
}

// Counts accepted connections: cpp-httplib hands each accepted socket to the task queue exactly once.
class CountingPool : public httplib::TaskQueue {
 public:
  // The owning TlsServer passes its connections_ here; connection_count() reads that counter.
  CountingPool(std::atomic<std::size_t>& counter) : pool_(kServerThreads), counter_(counter) {}
  // Counts before handing on, so a connection still waiting for a free worker is already included.
  void enqueue(std::function<void()> fn) override {
    counter_.fetch_add(1);
    pool_.enqueue(std::move(fn));
  }
  // Called by the library when the server stops; it shuts down the wrapped pool and joins its
  // workers.
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::size_t>& counter_;
};

// Sleeps for `total`, waking early when the server is being torn down.
void interruptible_sleep(std::chrono::milliseconds total, const std::atomic<bool>& stopping) {
  // Sleeps in steps of at most 10 ms so a set flag is noticed quickly, and the last step is cut to
  // what remains. Example: 25 ms sleeps about 10, 10, then 5. A zero total never sleeps.
  const auto end = std::chrono::steady_clock::now() + total;
  while (!stopping.load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(10), end - std::chrono::steady_clock::now()));
  }
}

// Parses "bytes=N-" (the one form our clients send); other forms are served whole.
std::optional<std::uint64_t> open_range_start(const std::string& value) {
  // Whole-string match: "bytes=100-" gives 100, while "bytes=0-99", "bytes=-500" or a list of
  // ranges give nullopt. With at most 19 digits the value stays below 10^19, which is under 2^64,
  // so strtoull cannot overflow.
  static const std::regex form("bytes=([0-9]{1,19})-");
  std::smatch match;
  if (!std::regex_match(value, match, form)) return std::nullopt;
  return std::strtoull(match[1].str().c_str(), nullptr, 10);
}

}  // namespace

// Held by shared_ptr so route() can copy the matched entry out under the lock and call its handler
// after releasing it, while on() keeps appending.
struct TlsServer::Route {
  std::string method;
  std::regex path;
  Handler handler;
};

// Linear scan in stored order, so the first of duplicate headers wins; "content-type" finds
// "Content-Type".
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return strcasecmp(header.first.c_str(), name.c_str()) == 0; });
}

TlsServer::TlsServer(TlsIdentity identity) {
  const TestCa& ca = test_ca();
  const bool trusted = identity == TlsIdentity::trusted;
  // Loads the certificate and key PEM files chosen by identity; is_valid() below is false when the
  // TLS context could not be set up from them.
  server_ =
      std::make_unique<httplib::SSLServer>((trusted ? ca.server_cert_file : ca.untrusted_cert_file).c_str(),
                                           (trusted ? ca.server_key_file : ca.untrusted_key_file).c_str());
  if (!server_->is_valid()) {
    std::fprintf(stderr, "TlsServer: cannot load the test certificate\n");
    std::abort();
  }
  // Routes every accepted socket through CountingPool; the library calls this factory when its
  // accept loop starts.
  server_->new_task_queue = [this] { return new CountingPool(connections_); };
  server_->set_keep_alive_timeout(2);
  // The handshake and each request must arrive within the read time-out: a bound on a hang only, long
  // enough for a client on a loaded machine under the sanitizers (the library's default is 5 s).
  server_->set_read_timeout(std::chrono::seconds(60));
  server_->set_write_timeout(std::chrono::seconds(60));
  // One catch-all pattern per method, so recording, route matching and 404s all happen in route()
  // instead of in the library's matcher.
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { route(req, res); };
  server_->Get(".*", dispatch);
  server_->Post(".*", dispatch);
  server_->Put(".*", dispatch);
  server_->Patch(".*", dispatch);
  server_->Delete(".*", dispatch);
  server_->Options(".*", dispatch);
  // Listens on loopback only, on a port the system picks; a result of zero or less means the bind
  // failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "TlsServer: cannot bind 127.0.0.1\n");
    std::abort();
  }
  // listen_after_bind blocks in the accept loop until stop() is called from the destructor.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Bounded wait until the accept loop runs, so a request right after construction is served.
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TlsServer::~TlsServer() {
  // Set first, so handlers in interruptible_sleep and running content providers return promptly;
  // then stop() ends the accept loop and the join can finish.
  stopping_.store(true);
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string TlsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Safe to call while the server runs. Since route() takes the first match, a later registration
// for the same method and path is never used.
void TlsServer::on(const std::string& method, const std::string& path_regex, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.push_back(std::make_shared<Route>(Route{method, std::regex(path_regex), std::move(handler)}));
}

void TlsServer::answer(const std::string& method, const std::string& path_regex, CannedAnswer canned) {
  // canned is captured by value, so each handler owns its copy. Without faults the body goes out
  // whole; with faults a content provider streams it.
  on(method, path_regex, [this, canned](const httplib::Request&, httplib::Response& res) {
    interruptible_sleep(canned.delay, stopping_);
    res.status = canned.status;
    std::string content_type = canned.content_type;
    for (const auto& [name, value] : canned.headers) {
      // A Content-Type among the headers replaces the default one rather than doubling it.
      if (strcasecmp(name.c_str(), "Content-Type") == 0) {
        content_type = value;
      } else {
        res.headers.emplace(name, value);
      }
    }
    const bool faulty = canned.stall.count() > 0 || canned.cut_after >= 0;
    if (!faulty) {
      res.set_content(canned.body, content_type);
      return;
    }
    // Clamped to the body size: with a 100-byte body, cut_after 40 sends 40 bytes and cut_after
    // 500 sends all 100.
    const std::size_t sent =
        canned.cut_after >= 0
            ? std::min<std::size_t>(canned.body.size(), static_cast<std::size_t>(canned.cut_after))
            : canned.body.size();
    // Content-Length announces the full body size even when fewer bytes will follow, so a cut
    // shows as a short body.
    res.set_content_provider(canned.body.size(), content_type,
                             [this, canned, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) interruptible_sleep(canned.stall, stopping_);
                               if (stopping_.load()) return false;
                               // First call at offset 0 writes all sent bytes. The next call at
                               // offset sent returns false when bytes are still owed. Example: 40
                               // of 100 bytes sent, so 40 != 100.
                               if (offset < sent) {
                                 sink.write(canned.body.data() + offset, sent - offset);
                                 return true;
                               }
                               // Everything that is to be sent went out: give up, which closes the connection
                               // mid-body.
                               return sent == canned.body.size();
                             });
  });
}

// Reduced modulo the period, so any 64-bit index is valid.
char TlsServer::pattern_byte(std::uint64_t index) { return pattern_table()[index % kPatternPeriod]; }

// Hashes the table in whole passes of at most kPatternPeriod bytes, each starting at table index
// 0. This matches serve_pattern because every pass but the last ends on a multiple of the period.
// Example: 100000 bytes hash 65521, then 34479. Size 0 hashes empty input.
std::string TlsServer::pattern_sha256_hex(std::uint64_t size) {
  const auto& table = pattern_table();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPatternPeriod, size - done));
    EVP_DigestUpdate(ctx, table.data(), count);
    done += count;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  // Two hex digits per byte, high nibble first: SHA-256's 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

void TlsServer::serve_pattern(const std::string& path_regex, std::uint64_t size, bool ignore_range) {
  on("GET", path_regex, [this, size, ignore_range](const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here, not by the library, so that "ignore the Range" can be simulated.
    const_cast<httplib::Request&>(req).ranges.clear();
    std::uint64_t start = 0;
    res.status = 200;
    // Example with size 1000: "bytes=200-" gives 206, "bytes 200-999/1000" and 800 bytes.
    // "bytes=1000-" gives 416 with no body. An unparsed or ignored Range gets a 200 and the whole
    // body.
    if (!ignore_range && req.has_header("Range")) {
      if (auto from = open_range_start(req.get_header_value("Range"))) {
        if (*from >= size) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(size));
          return;
        }
        start = *from;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) +
                                            "/" + std::to_string(size));
      }
    }
    // The library asks for bytes at an offset from start. Each write stops at the table's end so
    // it never wraps, and the library calls again for the rest. Example: start 65000, length 4096
    // writes 521 bytes first.
    res.set_content_provider(static_cast<std::size_t>(size - start), "application/octet-stream",
                             [this, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (stopping_.load()) return false;
                               const auto& table = pattern_table();
                               const std::uint64_t at = start + offset;
                               const std::size_t phase = static_cast<std::size_t>(at % kPatternPeriod);
                               const std::size_t count = std::min(length, kPatternPeriod - phase);
                               return sink.write(table.data() + phase, count);
                             });
  });
}

void TlsServer::route(const httplib::Request& req, httplib::Response& res) {
  // Copied before taking the lock to keep it short; the copy drops the library's address entries.
  RecordedRequest recorded;
  recorded.method = req.method;
  recorded.target = req.target;
  for (const auto& [name, value] : req.headers) {
    // The library adds these for its own bookkeeping; they were not on the wire.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    recorded.headers.emplace_back(name, value);
  }
  recorded.body = req.body;
  std::shared_ptr<Route> match;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before matching, so an unmatched request still shows in requests() next to its 404.
    requests_.push_back(std::move(recorded));
    // HEAD is matched against GET routes, so a GET registration also serves HEAD.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    for (const auto& route : routes_) {
      // regex_match needs the whole path to match, and req.path carries no query.
      if (route->method == method && std::regex_match(req.path, route->path)) {
        match = route;
        break;
      }
    }
  }
  if (!match) {
    res.status = 404;
    return;
  }
  // Runs outside the lock, so a slow or sleeping handler does not block recording or routing of
  // other requests.
  match->handler(req, res);
}

std::vector<RecordedRequest> TlsServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so the caller can inspect it while the server goes on recording.
  return requests_;
}

std::size_t TlsServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// Changes the shared SSL_CTX, so only handshakes after the call are affected. Setting minimum and
// maximum to the same version pins it.
void TlsServer::only_tls_version(int version) {
  SSL_CTX* context = server_->ssl_context();
  if (version < TLS1_2_VERSION) {
    // Level 0 and "@SECLEVEL=0" let the context accept the old protocols and ciphers that higher
    // levels refuse.
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
  }
  if (SSL_CTX_set_min_proto_version(context, version) != 1 ||
      SSL_CTX_set_max_proto_version(context, version) != 1) {
    std::fprintf(stderr, "TlsServer: cannot restrict the protocol version\n");
    std::abort();
  }
}

}  // namespace vellora::test
