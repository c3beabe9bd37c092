#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/ascii.h"
#include "platform/handle.h"
#include "platform/http_url.h"

namespace vellora {
namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;
// The poll loop wakes at least this often, so the stream handler's on_poll runs on a stalled exchange too.
constexpr int kPollIntervalMs = 250;

using EasyPtr = Handle<CURL, curl_easy_cleanup>;
using MultiPtr = Handle<CURLM, curl_multi_cleanup>;
using SlistPtr = Handle<curl_slist, curl_slist_free_all>;

bool is_ows(char c) { return c == ' ' || c == '\t'; }

// Shared between a running exchange and its cancel callback. The token may run the callback on another
// thread after the exchange has unregistered it, so the callback only ever touches this state, which the
// exchange detaches from its multi handle before cleaning it up.
struct WakeState {
  std::mutex mutex;
  CURLM* multi = nullptr;
  std::atomic<bool> fired{false};

  void fire() {
    std::lock_guard<std::mutex> lock(mutex);
    fired.store(true, std::memory_order_release);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard<std::mutex> lock(mutex);
    multi = nullptr;
  }
};

enum class Stop { none, aborted, too_large };

// One exchange's state, reached from libcurl's callbacks.
struct Exchange {
  const HttpRequest& request;
  const HttpStreamHandler* handler;
  bool follow_redirects;
  HttpResponse response;

  // The header block being received (reset at each status line).
  long block_status = 0;
  std::vector<HttpHeader> block_headers;
  bool saw_status_line = false;
  bool block_ended = false;
  // The ended block is a redirect libcurl may still follow: it counts as final only once a body byte
  // arrives for it or the exchange ends without a further answer.
  bool block_may_redirect = false;
  bool delivered = false;
  Stop stop = Stop::none;

  bool headers_complete() const { return delivered || (block_ended && !block_may_redirect); }

  // Makes the ended block the final answer and tells the handler; false stops the exchange.
  bool deliver() {
    delivered = true;
    response.headers_complete = true;
    response.status = block_status;
    response.headers = std::move(block_headers);
    block_headers.clear();
    if (handler == nullptr) return true;
    if (handler->on_headers && !handler->on_headers(response.status, response.headers)) {
      stop = Stop::aborted;
      return false;
    }
    return true;
  }

  bool on_header_line(std::string_view line) {
    if (delivered) return true;  // trailers of a chunked body are not answer headers
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      saw_status_line = true;
      block_ended = false;
      block_may_redirect = false;
      block_headers.clear();
      block_status = 0;
      const std::size_t space = line.find(' ');
      if (space != std::string_view::npos) {
        for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
          block_status = block_status * 10 + (line[i] - '0');
        }
      }
      return true;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (block_status >= 100 && block_status < 200) return true;  // an interim answer; the real one follows
      block_ended = true;
      block_may_redirect = follow_redirects && block_status >= 300 && block_status < 400 &&
                           find_header(block_headers, "Location") != nullptr;
      if (block_may_redirect) return true;
      return deliver();
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return true;  // not a header line; libcurl judges the syntax
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_ows(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_ows(value.back())) value.remove_suffix(1);
    block_headers.push_back(HttpHeader{std::string(line.substr(0, colon)), std::string(value)});
    return true;
  }

  bool on_body(std::string_view chunk) {
    if (!delivered && !deliver()) return false;
    response.body_bytes += chunk.size();
    if (handler == nullptr) {
      if (response.body.size() + chunk.size() > request.max_body_bytes) {
        stop = Stop::too_large;
        return false;
      }
      response.body.append(chunk);
      return true;
    }
    if (handler->on_body && !handler->on_body(chunk)) {
      stop = Stop::aborted;
      return false;
    }
    return true;
  }
};

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  return static_cast<Exchange*>(user)->on_header_line(std::string_view(data, bytes)) ? bytes : 0;
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  return static_cast<Exchange*>(user)->on_body(std::string_view(data, bytes)) ? bytes : 0;
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n", 0) != std::string_view::npos; }

bool is_token(std::string_view text) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

HttpResponse failed(HttpError error, std::string detail) {
  HttpResponse response;
  response.error = error;
  response.error_detail = std::move(detail);
  return response;
}

bool has_request_header(const HttpRequest& request, std::string_view name) {
  return find_header(request.headers, name) != nullptr;
}

// The request headers in the caller's order, then removals of libcurl's own extras the caller did not ask
// for: "Accept: */*", an automatic form Content-Type and "Expect: 100-continue".
Result<SlistPtr> build_header_list(const HttpRequest& request, bool sends_body) {
  SlistPtr list;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  for (const HttpHeader& header : request.headers) {
    if (!is_token(header.name) || has_line_break(header.value) ||
        header.value.find('\0') != std::string::npos) {
      return fail("invalid request header");
    }
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      return fail("out of memory");
    }
  }
  std::vector<std::string> removals = {"Accept:"};
  if (sends_body) {
    removals.emplace_back("Content-Type:");
    removals.emplace_back("Expect:");
  }
  for (const std::string& removal : removals) {
    if (has_request_header(request, removal.substr(0, removal.size() - 1))) continue;
    if (!append(removal)) return fail("out of memory");
  }
  return list;
}

HttpError error_of(CURLcode code, const Exchange& exchange) {
  switch (code) {
    case CURLE_OK:
      return HttpError::none;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpError::too_many_redirects;
    case CURLE_OPERATION_TIMEDOUT:
      return exchange.headers_complete() ? HttpError::body_timeout : HttpError::timeout;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      // Before anything was answered this is our URL's fault; after a redirect, the Location's.
      return exchange.saw_status_line ? HttpError::network : HttpError::unsupported_url;
    default:
      return exchange.headers_complete() ? HttpError::body_failed : HttpError::network;
  }
}

}  // namespace

const HttpHeader* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const HttpHeader& header : headers) {
    if (ascii_iequals(header.name, name)) return &header;
  }
  return nullptr;
}

HttpFailure classify(const HttpResponse& response) {
  switch (response.error) {
    case HttpError::timeout:
      return HttpFailure::timeout;
    case HttpError::body_timeout:
    case HttpError::body_failed:
      return HttpFailure::response;
    case HttpError::body_too_large:
      return HttpFailure::too_large;
    case HttpError::aborted:
    case HttpError::cancelled:
      return HttpFailure::stopped;
    case HttpError::none:
    case HttpError::unsupported_url:
    case HttpError::network:
    case HttpError::too_many_redirects:
      break;
  }
  // A failure after the answer's headers broke the body, whatever libcurl called it.
  return response.headers_complete ? HttpFailure::response : HttpFailure::network;
}

std::string_view failure_code(const HttpResponse& response, const HttpFailureCodes& codes) {
  switch (classify(response)) {
    case HttpFailure::timeout:
      return codes.timeout;
    case HttpFailure::network:
      return codes.network;
    case HttpFailure::too_large:
      return codes.too_large;
    case HttpFailure::response:
    case HttpFailure::stopped:
      break;
  }
  return codes.response;
}

struct HttpClient::Impl {
  // The system store plus the extra CA as one PEM bundle (empty: libcurl's default store alone).
  std::string ca_bundle;
};

HttpClient::HttpClient(HttpClientConfig config)
    : config_(std::move(config)), impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientConfig config) {
  if (config.connect_timeout_ms <= 0 || config.total_timeout_ms <= 0) return fail("invalid HTTP time-out");
  if (config.max_redirects < 0) return fail("invalid redirect limit");
  if (has_line_break(config.user_agent)) return fail("invalid user agent");
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(config)));
  if (!client->config_.extra_ca_file.empty()) {
    std::ifstream extra(client->config_.extra_ca_file, std::ios::binary);
    std::string extra_pem((std::istreambuf_iterator<char>(extra)), std::istreambuf_iterator<char>());
    if (!extra || extra_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      return fail("cannot read the extra CA certificate file");
    }
    // libcurl takes one bundle; keep trusting the system store by loading it alongside the extra CA.
    EasyPtr probe(curl_easy_init());
    if (!probe) return fail("cannot initialise libcurl");
    char* system_bundle = nullptr;
    std::string bundle;
    if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_bundle) == CURLE_OK &&
        system_bundle != nullptr) {
      std::ifstream system(system_bundle, std::ios::binary);
      bundle.assign((std::istreambuf_iterator<char>(system)), std::istreambuf_iterator<char>());
    }
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
    client->impl_->ca_bundle = bundle + extra_pem;
  }
  return client;
}

namespace {

// Sets every option of one exchange on its easy handle; false when libcurl refused one.
bool configure_exchange(CURL* h, const HttpClientConfig& config, std::string& ca_bundle,
                        const HttpRequest& request, const std::string& url, curl_slist* headers,
                        bool sends_body, Exchange& exchange, char* error_buffer) {
  bool options_ok = true;
  auto set = [&options_ok](CURLcode code) { options_ok = options_ok && code == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));  // the path is sent as given, dot segments included
  set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_VERBOSE, 0L));  // never: the trace would show the Authorization value
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, config.connect_timeout_ms));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, config.total_timeout_ms));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  // TLS 1.2 at least, whatever the system's OpenSSL configuration allows.
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
  set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes));
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_callback));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_callback));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers));
  if (!config.user_agent.empty()) set(curl_easy_setopt(h, CURLOPT_USERAGENT, config.user_agent.c_str()));
  if (!ca_bundle.empty()) {
    // The bundle belongs to the client, which outlives every exchange: libcurl reads it in place.
    curl_blob blob{ca_bundle.data(), ca_bundle.size(), CURL_BLOB_NOCOPY};
    set(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob));
  }
  if (config.follow_redirects) {
    // libcurl keeps a custom Authorization header for the original host only (UNRESTRICTED_AUTH is off).
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, config.max_redirects));
    set(curl_easy_setopt(h, CURLOPT_UNRESTRICTED_AUTH, 0L));
  }
  if (request.method == "HEAD") {
    set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else if (request.method == "GET" && !request.body) {
    set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
  } else {
    if (sends_body) {
      // libcurl reads the caller's body in place while the exchange runs; no copy is made.
      const char* data = request.body ? request.body->data() : "";
      const std::size_t size = request.body ? request.body->size() : 0;
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size)));
      set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, data));
    }
    // A body already makes the request a POST; naming POST again would make libcurl keep it across a
    // 303 redirect instead of switching to GET.
    if (request.method != "POST" || !sends_body) {
      set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
    }
  }
  return options_ok;
}

struct LoopOutcome {
  CURLcode result = CURLE_OK;
  bool cancelled = false;
};

// Drives the exchange until it ends, the cancel token fires or the handler's poll hook stops it.
LoopOutcome run_exchange(CURLM* multi, CURL* h, const HttpRequest& request, const HttpStreamHandler* handler,
                         Exchange& exchange) {
  auto wake = std::make_shared<WakeState>();
  wake->multi = multi;
  std::size_t cancel_id = 0;
  if (request.cancel) cancel_id = request.cancel->on_cancel([wake] { wake->fire(); });

  LoopOutcome outcome;
  if (curl_multi_add_handle(multi, h) != CURLM_OK) {
    outcome.result = CURLE_OUT_OF_MEMORY;
  } else {
    int running = 1;
    while (true) {
      if (wake->fired.load(std::memory_order_acquire)) {
        outcome.cancelled = true;
        break;
      }
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        outcome.result = CURLE_RECV_ERROR;
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
          if (message->msg == CURLMSG_DONE) outcome.result = message->data.result;
        }
        break;
      }
      if (handler != nullptr && handler->on_poll && !handler->on_poll()) {
        exchange.stop = Stop::aborted;
        outcome.result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, kPollIntervalMs, nullptr) != CURLM_OK) {
        outcome.result = CURLE_RECV_ERROR;
        break;
      }
    }
    curl_multi_remove_handle(multi, h);
  }
  if (request.cancel) request.cancel->remove_callback(cancel_id);
  wake->detach();
  // A token that fired during the last step still cancels: the caller asked to stop.
  outcome.cancelled = outcome.cancelled || wake->fired.load(std::memory_order_acquire);
  return outcome;
}

// The response as the caller sees it, from how the exchange ended.
HttpResponse finish_response(Exchange& exchange, LoopOutcome outcome, const char* error_buffer) {
  if (!outcome.cancelled && outcome.result == CURLE_OK && !exchange.delivered && exchange.block_ended) {
    // An answer without a body (or a redirect left unfollowed) is final once the exchange ends.
    if (!exchange.deliver()) outcome.result = CURLE_WRITE_ERROR;
  }
  HttpResponse response = std::move(exchange.response);
  if (outcome.cancelled) {
    response.error = HttpError::cancelled;
    response.error_detail = "cancelled";
    return response;
  }
  if (exchange.stop == Stop::too_large) {
    response.error = HttpError::body_too_large;
    response.error_detail = "response body too large";
  } else if (exchange.stop == Stop::aborted) {
    response.error = HttpError::aborted;
    response.error_detail = "stopped by the handler";
  } else if (outcome.result != CURLE_OK) {
    response.error = error_of(outcome.result, exchange);
    response.error_detail = curl_easy_strerror(outcome.result);
    if (error_buffer[0] != '\0') response.error_detail += std::string(": ") + error_buffer;
  } else if (!exchange.delivered) {
    response.error = HttpError::network;
    response.error_detail = "no answer";
  }
  if (!exchange.delivered && exchange.block_ended) {
    // Diagnostics for a failed exchange: the last header block seen.
    response.status = exchange.block_status;
  }
  return response;
}

}  // namespace

HttpResponse HttpClient::perform(const HttpRequest& request, const HttpStreamHandler* handler) const {
  std::string url;
  if (auto encoded = encode_https_url(request.url)) {
    url = std::move(encoded.value());
  } else {
    return failed(HttpError::unsupported_url, encoded.error());
  }
  if (!is_token(request.method)) return failed(HttpError::unsupported_url, "invalid request method");

  EasyPtr easy(curl_easy_init());
  MultiPtr multi(curl_multi_init());
  if (!easy || !multi) return failed(HttpError::network, "cannot initialise libcurl");

  const bool sends_body = request.body.has_value() || request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH";
  auto headers = build_header_list(request, sends_body);
  if (!headers) return failed(HttpError::unsupported_url, headers.error());

  Exchange exchange{request, handler, config_.follow_redirects, {}};
  char error_buffer[CURL_ERROR_SIZE] = {0};
  if (!configure_exchange(easy.get(), config_, impl_->ca_bundle, request, url, headers->get(), sends_body,
                          exchange, error_buffer)) {
    return failed(HttpError::network, "libcurl refused an option");
  }
  const LoopOutcome outcome = run_exchange(multi.get(), easy.get(), request, handler, exchange);
  return finish_response(exchange, outcome, error_buffer);
}

void http_global_init() {
  std::signal(SIGPIPE, SIG_IGN);
  // A write past a file-size limit (ulimit -f) then fails with EFBIG, which the writer reports like a full
  // disk, instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace vellora
