// Service tests against the loopback TLS servers: a client like the production one (user agent, no
// redirects) but with the test CA, and a context over an in-memory credential store.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "auth/commands.h"
#include "auth/test_env.h"
#include "platform/http_client.h"
#include "support/scripted_tls_server.h"
#include "support/test_ca.h"
#include "support/tls_server.h"
#include "vellora/config.h"

namespace vellora::test {

// The default time-outs only bound a hang: a test whose subject is not a time-out must pass however slow a
// loaded machine is. A test of a time-out passes its own short one.
constexpr long kGenerousConnectMs = 30000;
constexpr long kGenerousTotalMs = 60000;

inline std::shared_ptr<HttpClient> service_client(long connect_ms = kGenerousConnectMs,
                                                  long total_ms = kGenerousTotalMs) {
  http_global_init();
  HttpClientConfig config;
  config.connect_timeout_ms = connect_ms;
  config.total_timeout_ms = total_ms;
  config.user_agent = std::string(config::kUserAgent);
  config.extra_ca_file = test_ca().ca_cert_file;
  auto client = HttpClient::create(std::move(config));
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
  return client.ok() ? client.value() : nullptr;
}

// The header lines of a raw request, each ending in CRLF, without the request line.
inline std::string header_lines(const std::string& raw_request) {
  const std::size_t start = raw_request.find("\r\n") + 2;
  return raw_request.substr(start, raw_request.find("\r\n\r\n") - start + 2);
}

inline std::string request_line(const std::string& raw_request) {
  return raw_request.substr(0, raw_request.find("\r\n"));
}

inline std::string request_body(const std::string& raw_request) {
  return raw_request.substr(raw_request.find("\r\n\r\n") + 4);
}

// A raw HTTP/1.1 answer with a JSON body and any extra header lines.
inline std::string raw_answer(int status, const std::string& body, const std::string& extra_headers = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A command context whose service is `origin` and whose credentials live in memory.
struct ServiceHarness {
  explicit ServiceHarness(const std::string& origin, std::shared_ptr<HttpClient> http = service_client())
      : client(std::move(http)), credentials(memory_credentials(faults)) {
    context.api_base = origin + "/v1";
    context.client = client;
    context.credentials = credentials.get();
  }
  // Holds a token of the kind in the store (bypassing nothing: the store's own save rules apply).
  void hold(auth::CredentialKind kind, const std::string& value) {
    ASSERT_TRUE(credentials->save(kind, value).ok()) << value;
  }
  std::optional<std::string> stored(auth::CredentialKind kind) {
    auto value = credentials->read(kind);
    EXPECT_TRUE(value.ok()) << (value.ok() ? "" : value.error());
    return value.ok() ? *value : std::nullopt;
  }

  std::shared_ptr<FlakySecretStore::Faults> faults = std::make_shared<FlakySecretStore::Faults>();
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<auth::CredentialStore> credentials;
  auth::ServiceContext context;
};

}  // namespace vellora::test
