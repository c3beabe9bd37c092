// HTTP/1.1 client over libcurl + OpenSSL: the one place that knows libcurl. One client is configured once
// and shared by any number of threads; each request runs its own easy handle in its own multi handle, so a
// cancellation wakes it at once. HTTPS only: any other scheme fails before anything is sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/runtime.h"

namespace vellora {

struct HttpClientConfig {
  long connect_timeout_ms = 15000;  // covers DNS, TCP and the TLS handshake
  long total_timeout_ms = 70000;    // the whole exchange, body included
  std::string user_agent;           // empty: no User-Agent header at all
  // Service and event-wait clients follow no redirect (a 3xx reaches the caller as its status). The
  // download client follows at most max_redirects, HTTPS only, and never sends Authorization to another
  // host.
  bool follow_redirects = false;
  long max_redirects = 10;
  // Test only: one extra CA certificate file (PEM) trusted besides the system store. Never read from the
  // environment; production code leaves it empty.
  std::string extra_ca_file;
};

struct HttpHeader {
  std::string name;   // as received (callers compare case-insensitively) or as to be sent
  std::string value;  // surrounding spaces, tabs and the line end removed; inner tabs kept
};

// Finds the first header with this name (ASCII case-insensitive).
const HttpHeader* find_header(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;      // sent in this order; nothing else is added but transport headers
  std::optional<std::string> body;      // sent as is, with Content-Length; no Expect: 100-continue
  std::shared_ptr<CancelToken> cancel;  // optional
  // Buffered mode only (no on_body handler): answers with a longer body fail with body_too_large.
  std::uint64_t max_body_bytes = UINT64_MAX;
};

enum class HttpError {
  none,
  unsupported_url,  // not https://, or a malformed URL; nothing was sent
  network,          // resolve, connect, TLS, send or receive failure before the answer's headers
  timeout,          // a time-out before the final answer's headers were complete
  body_timeout,     // a time-out after the headers, while reading the body
  body_failed,      // the connection failed while reading the body
  body_too_large,   // buffered body over max_body_bytes
  aborted,          // a handler returned false
  cancelled,        // the cancel token fired
  too_many_redirects,
};

struct HttpResponse {
  HttpError error = HttpError::none;
  std::string error_detail;       // libcurl's description, for diagnostics; never holds header values
  bool headers_complete = false;  // the final answer's header block had arrived
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final answer only
  std::string body;                 // buffered mode only
  std::uint64_t body_bytes = 0;     // bytes received (both modes)
};

// What a failed exchange means to a caller that reports it with its own codes.
enum class HttpFailure {
  timeout,    // no complete answer header in time
  network,    // no answer: address, connection, TLS or redirects
  response,   // the answer's body broke off or timed out
  too_large,  // a buffered body over its limit
  stopped,    // a handler or the cancel token ended it: the caller knows why
};
// Only for a response whose error is not none.
HttpFailure classify(const HttpResponse& response);

// A caller's own code for each class; "stopped" has no code of its own (a caller that stops exchanges
// tells why itself) and is reported as a broken answer.
struct HttpFailureCodes {
  std::string_view timeout;
  std::string_view network;
  std::string_view response;
  std::string_view too_large;
};
std::string_view failure_code(const HttpResponse& response, const HttpFailureCodes& codes);

// Streaming mode. on_headers runs once, when the final answer's header block is complete and before any
// body byte; returning false stops the exchange (error aborted). on_body gets each chunk in order;
// returning false stops it too.
struct HttpStreamHandler {
  std::function<bool(long status, const std::vector<HttpHeader>& headers)> on_headers;
  std::function<bool(std::string_view chunk)> on_body;
  // Optional: asked at least every 250 ms while the exchange runs, a stalled one included; returning false
  // stops it (error aborted). For checks that must not wait for the next chunk, such as a pause request.
  std::function<bool()> on_poll;
};

class HttpClient {
 public:
  // Fails with a short English description when libcurl cannot be configured as asked.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientConfig config);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResponse perform(const HttpRequest& request, const HttpStreamHandler* handler = nullptr) const;

  const HttpClientConfig& config() const { return config_; }

 private:
  struct Impl;
  explicit HttpClient(HttpClientConfig config);
  HttpClientConfig config_;
  std::unique_ptr<Impl> impl_;
};

// Process-wide set-up, before any thread exists: ignores SIGPIPE and SIGXFSZ and initialises libcurl.
void http_global_init();

}  // namespace vellora
