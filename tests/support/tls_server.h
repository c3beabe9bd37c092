// An in-process HTTPS server on 127.0.0.1 for tests (cpp-httplib): recorded requests, routes with custom
// handlers or canned answers and faults, and a streamed pattern body of any size.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace vellora::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // path plus "?query" when there is one, as sent
  HeaderList
      headers;  // by name, ASCII case-insensitively (the library keeps no wire order); duplicates in order
  std::string body;

  // First header of this name (ASCII case-insensitive), or "" when absent.
  std::string header(const std::string& name) const;
  bool has_header(const std::string& name) const;
};

// A canned answer. Faults: a delay before anything is sent, a stall after the header block (the body then
// never comes within the stall), a body cut after cut_after bytes (the connection is closed mid-body).
struct CannedAnswer {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type = "application/octet-stream";
  std::chrono::milliseconds delay{0};  // before the status line
  std::chrono::milliseconds stall{0};  // after the headers, before the first body byte
  std::int64_t cut_after = -1;         // >= 0: send only this many body bytes, then close
};

class TlsServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Starts listening on 127.0.0.1 at an ephemeral port and serves on its own thread until destroyed.
  explicit TlsServer(TlsIdentity identity = TlsIdentity::trusted);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:<port>"
  std::string url(const std::string& target) const { return origin() + target; }

  // Routes are tried in registration order; an unmatched request is recorded and answered 404. method is
  // "GET" (also serves HEAD), "POST", "PUT", "PATCH", "DELETE" or "OPTIONS"; path_regex matches the whole
  // path (no query). Every request is recorded before its handler runs.
  void on(const std::string& method, const std::string& path_regex, Handler handler);
  void answer(const std::string& method, const std::string& path_regex, CannedAnswer answer);

  // Streams size bytes of a deterministic pattern (byte i = pattern_byte(i)) without holding it in memory;
  // honours "Range: bytes=N-" with a 206 unless ignore_range.
  void serve_pattern(const std::string& path_regex, std::uint64_t size, bool ignore_range = false);
  static char pattern_byte(std::uint64_t index);
  // Lower-case hex SHA-256 of the first size bytes of the pattern.
  static std::string pattern_sha256_hex(std::uint64_t size);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connection_count() const { return connections_.load(); }

  httplib::SSLServer& raw() { return *server_; }

  // Speaks only this protocol version from now on (TLS1_VERSION … TLS1_3_VERSION). Versions before TLS 1.2
  // need OpenSSL's security level 0 on this side. Call before a client connects.
  void only_tls_version(int version);

 private:
  struct Route;
  void route(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Route>> routes_;
  std::vector<RecordedRequest> requests_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace vellora::test
