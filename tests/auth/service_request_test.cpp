// The service request core against loopback TLS servers: request bytes, envelopes and failure codes.
#include "auth/service_request.h"

#include <gtest/gtest.h>

#include "auth/service_support.h"

namespace vellora::auth {
namespace {

using namespace std::chrono_literals;
using test::CannedAnswer;
using test::ScriptedTlsServer;
using test::ScriptStep;
using test::TlsServer;

Result<ResponseEnvelope> post(const HttpClient& client, const std::string& origin, const Json* body,
                              std::string_view key = "",
                              std::optional<std::string_view> bearer = std::nullopt,
                              std::string_view path = "/classroom/x") {
  return send_service_request(client, origin + "/v1", "POST", path, bearer, key, body);
}

std::string envelope_text(const Result<ResponseEnvelope>& envelope) {
  if (!envelope.ok()) return "failed: " + envelope.error();
  auto text = serialize_response_envelope(*envelope);
  return text.ok() ? *text : "unwritable: " + text.error();
}

TEST(IdempotencyKey, Rule) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {std::string(80, 'a'), true},
      {"Az09-", true},
      {"2f1c0b3e-5d9a-4f6b-8c7d-1e2f3a4b5c6d", true},
      {std::string(81, 'a'), false},
      {"a_b", false},
      {"a b", false},
      {" ", false},
      {"键", false},
      {"a.b", false},
  };
  for (const auto& [key, ok] : cases) {
    Status checked = validate_idempotency_key(key);
    EXPECT_EQ(checked.ok(), ok) << key;
    if (!ok) {
      EXPECT_EQ(checked.error(), "NATIVE_IDEMPOTENCY_KEY_INVALID");
    }
  }
}

TEST(ResponseBody, Decoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "{}"},
      {"\n", R"({"message":"\n"})"},
      {"\"str\"", R"("str")"},
      {"null", "null"},
      {" \r\n\t[1, 2]\n", "[1,2]"},
      {"true", "true"},
      {"-1.5", "-1.5"},
      {"Bad Gateway", R"({"message":"Bad Gateway"})"},
      {"{}x", R"({"message":"{}x"})"},
      {"{\"z\":1,\"a\":{\"y\":2,\"b\":3}}", R"({"a":{"b":3,"y":2},"z":1})"},
      {std::string("bad \xff\xfe utf8"), "{\"message\":\"bad \xef\xbf\xbd\xef\xbf\xbd utf8\"}"},
      {std::string("\"\xff\""), "{\"message\":\"\\\"\xef\xbf\xbd\\\"\"}"},
      {"\xef\xbb\xbf{}", "{\"message\":\"\xef\xbb\xbf{}\"}"},  // a byte-order mark is not JSON
      {std::string(129, '[') + std::string(129, ']'),
       "{\"message\":\"" + std::string(129, '[') + std::string(129, ']') + "\"}"},
  };
  for (const auto& [bytes, expected] : cases) {
    auto text = dump_json(decode_response_body(bytes));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, expected) << bytes;
  }
}

TEST(ResponseEnvelopeText, AlwaysFourMembersInOrder) {
  ResponseEnvelope envelope;
  envelope.status = 204;
  EXPECT_EQ(*serialize_response_envelope(envelope),
            R"({"status":204,"body":{},"requestId":"","retryAfter":""})");
  envelope.body = Json::parse(R"({"z":[1,{"b":1,"a":2}],"a":null})");
  envelope.request_id = "r\t1";
  envelope.retry_after = "Wed, 21 Oct 2026 07:28:00 GMT";
  EXPECT_EQ(*serialize_response_envelope(envelope),
            R"({"status":204,"body":{"a":null,"z":[1,{"a":2,"b":1}]},"requestId":"r\t1",)"
            R"("retryAfter":"Wed, 21 Oct 2026 07:28:00 GMT"})");
}

TEST(ServiceRequest, ExactRequestBytes) {
  ScriptedTlsServer server({ScriptStep::send(test::raw_answer(200, "{}"))});
  auto client = test::service_client();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string agent = "User-Agent: Vellora/desktop\r\n";
  struct Case {
    std::string method;
    std::string path;
    std::optional<std::string> bearer;
    std::string key;
    std::optional<Json> body;
    std::string expected_target;
    std::string expected_headers;
    std::string expected_body;
  };
  const Case cases[] = {
      {"POST", "/classroom/sync?since=1", std::string("vcd_secret-token-value"), "key-1",
       Json::parse(R"({"z":"中","a":[true,null]})"), "/v1/classroom/sync?since=1",
       host + agent +
           "accept: application/json\r\nauthorization: Bearer vcd_secret-token-value\r\n"
           "idempotency-key: key-1\r\ncontent-type: application/json\r\nContent-Length: 27\r\n",
       "{\"a\":[true,null],\"z\":\"中\"}"},
      {"GET", "/classroom/a b/中", std::nullopt, "", std::nullopt, "/v1/classroom/a%20b/%E4%B8%AD",
       host + agent + "accept: application/json\r\n", ""},
      {"POST", "/auth/logout", std::nullopt, "", std::nullopt, "/v1/auth/logout",
       host + agent + "accept: application/json\r\nContent-Length: 0\r\n", ""},
      {"DELETE", "/classroom/x", std::string("vcd_t"), std::string(80, 'K'), std::nullopt, "/v1/classroom/x",
       host + agent + "accept: application/json\r\nauthorization: Bearer vcd_t\r\nidempotency-key: " +
           std::string(80, 'K') + "\r\n",
       ""},
      {"PATCH", "/classroom/x", std::nullopt, "", Json("text"), "/v1/classroom/x",
       host + agent + "accept: application/json\r\ncontent-type: application/json\r\nContent-Length: 6\r\n",
       "\"text\""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto envelope = send_service_request(*client, server.origin() + "/v1", c.method, c.path,
                                         c.bearer ? std::optional<std::string_view>(*c.bearer) : std::nullopt,
                                         c.key, c.body ? &*c.body : nullptr);
    ASSERT_TRUE(envelope.ok()) << c.method << ": " << envelope.error();
    ASSERT_TRUE(server.wait_for_requests(i + 1, 30s));
    const std::string raw = server.raw_requests()[i];
    EXPECT_EQ(test::request_line(raw), c.method + " " + c.expected_target + " HTTP/1.1");
    EXPECT_EQ(test::header_lines(raw), c.expected_headers) << c.method;
    EXPECT_EQ(test::request_body(raw), c.expected_body) << c.method;
  }
}

TEST(ServiceRequest, EveryStatusIsAnEnvelope) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const Case cases[] = {
      {test::raw_answer(200, R"({"z":1,"a":2})", "X-Request-Id: req-1\r\n"),
       R"({"status":200,"body":{"a":2,"z":1},"requestId":"req-1","retryAfter":""})"},
      {test::raw_answer(404, R"({"code":"NOT_FOUND"})"),
       R"({"status":404,"body":{"code":"NOT_FOUND"},"requestId":"","retryAfter":""})"},
      {test::raw_answer(409, R"({"code":"ROSTER_CONFLICT"})"),
       R"({"status":409,"body":{"code":"ROSTER_CONFLICT"},"requestId":"","retryAfter":""})"},
      {test::raw_answer(429, "{}", "Retry-After: 30\r\n"),
       R"({"status":429,"body":{},"requestId":"","retryAfter":"30"})"},
      {test::raw_answer(503, "Bad Gateway", "Retry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n"),
       R"({"status":503,"body":{"message":"Bad Gateway"},"requestId":"","retryAfter":"Wed, 21 Oct 2026 07:28:00 GMT"})"},
      {"HTTP/1.1 204 No Content\r\nX-Request-Id:  \tpadded\t \r\n\r\n",
       R"({"status":204,"body":{},"requestId":"padded","retryAfter":""})"},
      {test::raw_answer(500, "\xff oops"),
       "{\"status\":500,\"body\":{\"message\":\"\xef\xbf\xbd "
       "oops\"},\"requestId\":\"\",\"retryAfter\":\"\"}"},
      {test::raw_answer(200, "{}", "X-Request-Id: caf\xc3\xa9\r\nRetry-After: 5\r\n"),
       R"({"status":200,"body":{},"requestId":"","retryAfter":"5"})"},
      {test::raw_answer(200, "{}", "X-Request-Id: a\tb\r\nx-request-id: second\r\n"),
       R"({"status":200,"body":{},"requestId":"a\tb","retryAfter":""})"},
      {test::raw_answer(201, "\"str\""), R"({"status":201,"body":"str","requestId":"","retryAfter":""})"},
      {test::raw_answer(302, "null", "Location: https://127.0.0.1:1/elsewhere\r\n"),
       R"({"status":302,"body":null,"requestId":"","retryAfter":""})"},
  };
  auto client = test::service_client();
  for (const Case& c : cases) {
    ScriptedTlsServer server({ScriptStep::send(c.answer)});
    EXPECT_EQ(envelope_text(post(*client, server.origin(), nullptr)), c.expected) << c.answer;
  }
}

TEST(ServiceRequest, RequestBodyCap) {
  TlsServer server;
  server.answer("POST", "/v1/classroom/x", CannedAnswer{200, {}, "{}", "application/json"});
  auto client = test::service_client();
  // A JSON string of n - 2 letters serialises to exactly n bytes.
  const Json at_limit(std::string(kMaxRequestBodyBytes - 2, 'a'));
  auto sent = post(*client, server.origin(), &at_limit);
  ASSERT_TRUE(sent.ok()) << sent.error();
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].body.size(), kMaxRequestBodyBytes);

  const std::size_t connections = server.connection_count();
  const Json over(std::string(kMaxRequestBodyBytes - 1, 'a'));
  EXPECT_EQ(post(*client, server.origin(), &over).error(), "NATIVE_API_BODY_TOO_LARGE");
  EXPECT_EQ(post(*client, server.origin(), &over, "bad_key").error(), "NATIVE_IDEMPOTENCY_KEY_INVALID");
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.connection_count(), connections) << "nothing was sent";
}

TEST(ServiceRequest, BadKeyComesFirstAndSendsNothing) {
  TlsServer server;
  auto client = test::service_client();
  const Json body = Json::object();
  for (const std::string& key : {std::string(81, 'a'), std::string("under_score")}) {
    EXPECT_EQ(post(*client, server.origin(), &body, key).error(), "NATIVE_IDEMPOTENCY_KEY_INVALID");
  }
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(ServiceRequest, UnwritableBodyIsInvalid) {
  TlsServer server;
  auto client = test::service_client();
  const Json body = Json::object({{"bad", std::string("\xff", 1)}});
  EXPECT_EQ(post(*client, server.origin(), &body).error(), "NATIVE_API_BODY_INVALID");
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(ServiceRequest, ResponseBodyCap) {
  TlsServer server;
  const std::string at_limit = "\"" + std::string(kMaxResponseBodyBytes - 2, 'b') + "\"";
  server.answer("POST", "/v1/classroom/exact", CannedAnswer{200, {}, at_limit, "application/json"});
  server.answer("POST", "/v1/classroom/over", CannedAnswer{200, {}, at_limit + " ", "application/json"});
  auto client = test::service_client();
  auto exact = post(*client, server.origin(), nullptr, "", std::nullopt, "/classroom/exact");
  ASSERT_TRUE(exact.ok()) << exact.error();
  ASSERT_TRUE(exact->body.is_string());
  EXPECT_EQ(exact->body.get_ref<const std::string&>().size(), kMaxResponseBodyBytes - 2);
  EXPECT_EQ(post(*client, server.origin(), nullptr, "", std::nullopt, "/classroom/over").error(),
            "NATIVE_API_RESPONSE_TOO_LARGE");
}

TEST(ServiceRequest, TransportFailures) {
  // Only the time-outs under test are short; every other exchange has time to spare on a loaded machine.
  auto client = test::service_client();
  {
    test::SilentListener listener;  // accepts TCP, never speaks TLS
    EXPECT_EQ(post(*test::service_client(300, test::kGenerousTotalMs), listener.origin(), nullptr).error(),
              "NATIVE_API_TIMEOUT");
  }
  EXPECT_EQ(post(*client, "https://127.0.0.1:" + std::to_string(test::refused_port()), nullptr).error(),
            "NATIVE_API_NETWORK_ERROR");
  {
    TlsServer untrusted(test::TlsIdentity::untrusted);
    EXPECT_EQ(post(*client, untrusted.origin(), nullptr).error(), "NATIVE_API_NETWORK_ERROR");
  }
  EXPECT_EQ(post(*client, "http://127.0.0.1:1", nullptr).error(), "NATIVE_API_NETWORK_ERROR");
  TlsServer server;
  server.answer("POST", "/v1/classroom/late", CannedAnswer{200, {}, "{}", "application/json", 60s});
  server.answer("POST", "/v1/classroom/stall",
                CannedAnswer{200, {}, "{\"a\":1}", "application/json", 0ms, 60s});
  server.answer("POST", "/v1/classroom/cut",
                CannedAnswer{200, {}, "{\"abc\":1}", "application/json", 0ms, 0ms, 3});
  // No answer within the total time-out, whenever it runs out.
  EXPECT_EQ(post(*test::service_client(test::kGenerousConnectMs, 1500), server.origin(), nullptr, "",
                 std::nullopt, "/classroom/late")
                .error(),
            "NATIVE_API_TIMEOUT");
  // The headers arrived, then the body stalled past the total time-out: the time-out leaves the handshake
  // and the headers several seconds.
  EXPECT_EQ(post(*test::service_client(test::kGenerousConnectMs, 5000), server.origin(), nullptr, "",
                 std::nullopt, "/classroom/stall")
                .error(),
            "NATIVE_API_RESPONSE_ERROR");
  EXPECT_EQ(post(*client, server.origin(), nullptr, "", std::nullopt, "/classroom/cut").error(),
            "NATIVE_API_RESPONSE_ERROR");
}

}  // namespace
}  // namespace vellora::auth
