// The classroom bridge: its path and method rules, the order of its checks, and the request it sends.
#include "auth/classroom_bridge.h"

#include <gtest/gtest.h>

#include "auth/commands.h"
#include "auth/service_support.h"

namespace vellora::auth {
namespace {

using namespace std::chrono_literals;
using test::CannedAnswer;
using test::TlsServer;

TEST(ApiPath, Rule) {
  // "/classroom/" is 11 bytes, so long_ok is exactly kMaxApiPathBytes long and one byte more must
  // fail; this pins the limit as inclusive.
  const std::string long_ok = "/classroom/" + std::string(kMaxApiPathBytes - 11, 'a');
  // Dot segments are refused but dots inside a name are allowed. Encoded dots, slashes and
  // backslashes are refused even in the query, while other escapes pass. C0 controls, DEL and C1
  // characters fail, while U+00A0, CJK, spaces and "//" pass. The explicit length 14 keeps the NUL
  // byte that a plain literal would end at.
  const std::pair<std::string, bool> cases[] = {
      {"/classroom/sync?x", true},
      {"/classroom/sync?cursor=12&limit=5", true},
      {"/classroom/", true},
      {"/classroom", false},
      {"/Classroom/sync", false},
      {"/classrooms/x", false},
      {"classroom/sync/", false},
      {"/classroom/a/../b", false},
      {"/classroom/.", false},
      {"/classroom/..", false},
      {"/classroom/./x", false},
      {"/classroom/..x", true},
      {"/classroom/x..", true},
      {"/classroom/a?next=../b", true},
      {"/classroom/a?x=/./", true},
      {"/classroom/%2E%2E/x", false},
      {"/classroom/a%2Fb", false},
      {"/classroom/a%5cb", false},
      {"/classroom/a%2e", false},
      {"/classroom/a?q=%2F", false},
      {"/classroom/a%20b", true},
      {"/classroom/a%41", true},
      {"/classroom/a?u=https://x", false},
      {"/classroom/a\\b", false},
      {"/classroom/a#frag", false},
      {"/classroom/a\tb", false},
      {"/classroom/a\nb", false},
      {std::string("/classroom/a\0b", 14), false},
      {"/classroom/a\x7f", false},
      {"/classroom/a\u0085b", false},
      {"/classroom/a\u009fb", false},
      {"/classroom/a\u00a0b", true},
      {"/classroom/班级/名单", true},
      {"/classroom/a b", true},
      {"/classroom//x", true},
      {long_ok, true},
      {long_ok + "a", false},
  };
  // Every refusal must carry the one code NATIVE_API_PATH_INVALID; the path is printed with any
  // failing expectation.
  for (const auto& [path, ok] : cases) {
    Status checked = validate_api_path(path);
    EXPECT_EQ(checked.ok(), ok) << path;
    if (!ok) {
      EXPECT_EQ(checked.error(), "NATIVE_API_PATH_INVALID") << path;
    }
  }
}

// Method names are matched case-insensitively and answered upper-case. Surrounding space is not
// trimmed, and only GET, POST, PUT, PATCH and DELETE pass.
TEST(ApiMethod, Rule) {
  const std::pair<std::string, std::string> cases[] = {
      {"GET", "GET"},       {"post", "POST"}, {"Patch", "PATCH"}, {"put", "PUT"},
      {"DeLeTe", "DELETE"}, {" GET", ""},     {"GET ", ""},       {"HEAD", ""},
      {"OPTIONS", ""},      {"", ""},         {"CONNECT", ""},
  };
  for (const auto& [method, expected] : cases) {
    auto parsed = parse_api_method(method);
    if (expected.empty()) {
      ASSERT_FALSE(parsed.ok()) << method;
      EXPECT_EQ(parsed.error(), "NATIVE_API_METHOD_INVALID");
    } else {
      ASSERT_TRUE(parsed.ok()) << method;
      EXPECT_EQ(*parsed, expected);
    }
  }
}

class BridgeTest : public ::testing::Test {
 protected:
  Result<std::string> call(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                           std::string key = "") {
    return classroom_api_request(harness_.context, ClassroomApiRequest{std::move(method), std::move(path),
                                                                       std::move(body), std::move(key)});
  }

  TlsServer server_;
  // Declared after server_ because its initializer reads server_.origin(); members are built in
  // declaration order.
  test::ServiceHarness harness_{server_.origin()};
  const std::string token_ = test::token_of(CredentialKind::classroom, 48, 't');
};

// Each step removes the previous failure. The path is checked before the method, the method before
// the identity, and the identity lookup before the idempotency key: "bad_key" fails as a missing
// identity until a credential is held. No step reaches the server.
TEST_F(BridgeTest, ChecksComeInOrderAndSendNothing) {
  EXPECT_EQ(call("HEAD", "/elsewhere").error(), "NATIVE_API_PATH_INVALID");
  EXPECT_EQ(call("HEAD", "/classroom/sync").error(), "NATIVE_API_METHOD_INVALID");
  EXPECT_EQ(call("GET", "/classroom/sync", std::nullopt, "bad_key").error(), "NATIVE_IDENTITY_MISSING");
  harness_.faults->lookup_fails = true;
  // A keyring lookup failure surfaces as the user-facing Chinese sentence, not as a code.
  EXPECT_EQ(call("GET", "/classroom/sync").error(), "无法读取系统密钥环中的身份信息。");
  harness_.faults->lookup_fails = false;
  harness_.hold(CredentialKind::classroom, token_);
  EXPECT_EQ(call("GET", "/classroom/sync", std::nullopt, "bad_key").error(),
            "NATIVE_IDEMPOTENCY_KEY_INVALID");
  EXPECT_EQ(server_.connection_count(), 0u);
}

// The page's "/classroom/..." path is sent under "/v1", and the lower-case method is sent
// upper-case.
TEST_F(BridgeTest, SendsTheDeviceTokenAndAnswersTheEnvelope) {
  server_.on("POST", "/v1/classroom/calls/ack", [](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    res.set_header("X-Request-Id", "req-7");
    res.set_content(R"({"z":true,"a":"收到"})", "application/json");
  });
  harness_.hold(CredentialKind::classroom, token_);
  auto answer = call("post", "/classroom/calls/ack", Json::parse(R"({"callId":"c1","at":3})"), "key-9");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The envelope re-serialises the body with its keys sorted ("a" before "z"), takes requestId
  // from X-Request-Id, and leaves retryAfter empty when no such header came.
  EXPECT_EQ(*answer, R"({"status":200,"body":{"a":"收到","z":true},"requestId":"req-7","retryAfter":""})");
  // The credential never appears in the answer given back to the page.
  EXPECT_EQ(answer->find(token_), std::string::npos);
  ASSERT_EQ(server_.request_count(), 1u);
  const test::RecordedRequest sent = server_.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/classroom/calls/ack");
  EXPECT_EQ(sent.header("authorization"), "Bearer " + token_);
  EXPECT_EQ(sent.header("idempotency-key"), "key-9");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("user-agent"), "Vellora/desktop");
  EXPECT_EQ(sent.body, R"({"at":3,"callId":"c1"})");
}

// A JSON null body sends no body and no content-type, and no key sends no idempotency-key. A 409
// is still a successful call whose envelope carries the status.
TEST_F(BridgeTest, NullBodyIsNoBodyAndErrorStatusesAreEnvelopes) {
  server_.answer("PUT", "/v1/classroom/roster",
                 CannedAnswer{409, {}, R"({"code":"ROSTER_CONFLICT"})", "application/json"});
  harness_.hold(CredentialKind::classroom, token_);
  auto answer = call("PUT", "/classroom/roster", Json(nullptr));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"status":409,"body":{"code":"ROSTER_CONFLICT"},"requestId":"","retryAfter":""})");
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_FALSE(server_.requests()[0].has_header("content-type"));
  EXPECT_FALSE(server_.requests()[0].has_header("idempotency-key"));
  EXPECT_EQ(server_.requests()[0].body, "");
}

TEST_F(BridgeTest, QueryAndBlanksAreSentEncodedNotNormalised) {
  server_.answer("GET", "/v1/classroom/.*", CannedAnswer{204, {}, "", "application/json"});
  harness_.hold(CredentialKind::classroom, token_);
  auto answer = call("get", "/classroom/a b//名单?cursor=1&x=%41");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // An empty 204 body appears as {} in the envelope.
  EXPECT_EQ(*answer, R"({"status":204,"body":{},"requestId":"","retryAfter":""})");
  ASSERT_EQ(server_.request_count(), 1u);
  // The space and the UTF-8 name are percent-encoded, the doubled slash is kept, and the existing
  // "%41" is sent neither decoded nor encoded again.
  EXPECT_EQ(server_.requests()[0].target, "/v1/classroom/a%20b//%E5%90%8D%E5%8D%95?cursor=1&x=%41");
}

}  // namespace
}  // namespace vellora::auth
