// Identity flows, refresh and logout against a loopback service: what is sent, what the page gets back,
// and what ends up in the credential store.
#include "auth/identity_flows.h"

#include <gtest/gtest.h>

#include "auth/commands.h"
#include "auth/service_support.h"
#include "support/memory_secret_store.h"

namespace vellora::auth {
namespace {

using test::CannedAnswer;
using test::TlsServer;

// Store texts that reach the caller unchanged through the identity commands.
const std::string kStoreUnreachable = "无法访问系统密钥环。";
const std::string kRefused = "服务器返回的身份凭据格式不正确。";
const std::string kMalformedStored = "本机身份凭据格式不正确，请重新建立身份。";

// server_ is declared before harness_, so it is built first; harness_ needs server_.origin() in
// its initializer.
class IdentityFlowTest : public ::testing::Test {
 protected:
  // The idempotency key defaults to empty. Non-empty keys are sent as the idempotency-key header.
  Result<std::string> establish(std::string flow, Json body = Json::object(), std::string key = "") {
    return establish_device_identity(harness_.context,
                                     IdentityRequest{std::move(flow), std::move(body), std::move(key)});
  }
  void answer(const std::string& path, int status, const Json& body) {
    // Answers are registered under "/v1" plus the flow path, matching the "/v1" API base the tests
    // point at.
    server_.answer("POST", "/v1" + path, CannedAnswer{status, {}, body.dump(), "application/json"});
  }
  // A teacher answer as the service sends it, with tokens of the right shapes unless told otherwise.
  Json teacher_answer(std::optional<std::string> access = std::nullopt) {
    Json session = Json::object();
    session["accessToken"] = access ? *access : access_token_;
    session["refreshToken"] = refresh_token_;
    session["accessExpiresAt"] = "2026-12-16T06:00:00Z";
    session["deviceId"] = "d1";
    Json body = Json::object();
    body["session"] = session;
    body["teacher"] = Json::object({{"id", "t1"}, {"name", "王老师"}});
    return body;
  }
  // What the page must receive: the same answer without the refresh token.
  Json without_refresh_token(Json body) {
    body["session"].erase("refreshToken");
    return body;
  }
  // This is the exact text the commands return: status, body, then empty requestId and retryAfter.
  // Comparing whole strings makes key order matter.
  std::string envelope(int status, const Json& body) {
    return R"({"status":)" + std::to_string(status) + R"(,"body":)" + body.dump() +
           R"(,"requestId":"","retryAfter":""})";
  }
  std::optional<std::string> stored(CredentialKind kind) { return harness_.stored(kind); }

  TlsServer server_;
  test::ServiceHarness harness_{server_.origin()};
  // Each token uses a different fill letter, so a search in output or in the store tells them
  // apart.
  const std::string access_token_ = test::token_of(CredentialKind::legacy_teacher, 40, 'A');
  const std::string refresh_token_ = test::token_of(CredentialKind::teacher_refresh, 64, 'R');
  const std::string old_refresh_token_ = test::token_of(CredentialKind::teacher_refresh, 30, 'O');
  const std::string legacy_token_ = test::token_of(CredentialKind::legacy_teacher, 30, 'L');
  const std::string classroom_token_ = test::token_of(CredentialKind::classroom, 56, 'C');
};

// Exactly five flow names map to a path and a kind. Any change in case, an empty name, a trailing
// space or an underscore is refused.
TEST(IdentityFlowNames, ExactNamesOnly) {
  const std::tuple<std::string, std::string, IdentityKind> known[] = {
      {"teacher-login", "/auth/password/login", IdentityKind::teacher},
      {"teacher-register", "/auth/register", IdentityKind::teacher},
      {"teacher-recovery", "/auth/recovery", IdentityKind::teacher},
      {"classroom-create", "/classrooms", IdentityKind::classroom},
      {"classroom-recover", "/classrooms/recover", IdentityKind::classroom},
  };
  for (const auto& [flow, path, kind] : known) {
    auto endpoint = identity_flow_endpoint(flow);
    ASSERT_TRUE(endpoint.ok()) << flow;
    EXPECT_EQ(endpoint->path, path);
    EXPECT_EQ(endpoint->kind, kind);
  }
  for (const std::string flow : {"Teacher-login", "", "teacher-login ", "teacher_login", "classroom"}) {
    EXPECT_EQ(identity_flow_endpoint(flow).error(), "NATIVE_IDENTITY_FLOW_INVALID") << flow;
  }
}

// A non-empty string member is moved out of the object. The final check shows that "empty" and
// "number" are removed too, even though their calls failed, and only "keep" remains.
TEST(IdentityResponseString, TakesNonEmptyStringsOut) {
  Json object = Json::parse(R"({"token":"vcd_x","empty":"","number":5,"keep":1})");
  EXPECT_EQ(*identity_response_string(object, "token"), "vcd_x");
  EXPECT_FALSE(object.contains("token"));
  for (const std::string member : {"empty", "number", "missing"}) {
    EXPECT_EQ(identity_response_string(object, member).error(), "NATIVE_IDENTITY_RESPONSE_INVALID") << member;
  }
  EXPECT_EQ(object, Json::parse(R"({"keep":1})"));
}

// The flow name and the key are checked before any connection is made; an 81-character key is
// refused.
TEST_F(IdentityFlowTest, UnknownFlowOrBadKeySendsNothing) {
  EXPECT_EQ(establish("Teacher-login").error(), "NATIVE_IDENTITY_FLOW_INVALID");
  EXPECT_EQ(establish("").error(), "NATIVE_IDENTITY_FLOW_INVALID");
  EXPECT_EQ(establish("teacher-login", Json::object(), std::string(81, 'k')).error(),
            "NATIVE_IDEMPOTENCY_KEY_INVALID");
  EXPECT_EQ(server_.connection_count(), 0u);
}

// A successful sign-in stores the refresh token, deletes the legacy teacher token and returns the
// answer without the refresh token. The access token stays in the page's copy.
TEST_F(IdentityFlowTest, TeacherSignInStoresTheRefreshTokenAndHidesIt) {
  harness_.hold(CredentialKind::legacy_teacher, legacy_token_);
  answer("/auth/password/login", 200, teacher_answer());
  const Json request_body = Json::parse(R"({"teacherNumber":"T001","password":"pw","deviceId":"d1"})");
  // stderr is captured to prove the refresh token never appears in diagnostics.
  testing::internal::CaptureStderr();
  auto answered = establish("teacher-login", request_body, "login-key-1");
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(*answered, envelope(200, without_refresh_token(teacher_answer())));
  EXPECT_EQ(answered->find(refresh_token_), std::string::npos);
  EXPECT_NE(answered->find(access_token_), std::string::npos) << "the access token is the page's";
  EXPECT_EQ(diagnostics.find(refresh_token_), std::string::npos);
  EXPECT_EQ(stored(CredentialKind::teacher_refresh), refresh_token_);
  EXPECT_EQ(stored(CredentialKind::legacy_teacher), std::nullopt);

  ASSERT_EQ(server_.request_count(), 1u);
  const test::RecordedRequest sent = server_.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/auth/password/login");
  // Sign-in sends no authorization header. The key becomes the idempotency-key header, and the
  // page's body is sent exactly as given.
  EXPECT_FALSE(sent.has_header("authorization"));
  EXPECT_EQ(sent.header("idempotency-key"), "login-key-1");
  EXPECT_EQ(sent.body, request_body.dump());
}

TEST_F(IdentityFlowTest, EveryTeacherFlowStoresKindOne) {
  for (const auto& [flow, path] : {std::pair<std::string, std::string>{"teacher-register", "/auth/register"},
                                   {"teacher-recovery", "/auth/recovery"}}) {
    // The entry is removed first, so each flow has to store the refresh token itself.
    ASSERT_TRUE(harness_.credentials->remove(CredentialKind::teacher_refresh).ok());
    answer(path, 201, teacher_answer());
    auto answered = establish(flow, Json::object({{"x", 1}}));
    ASSERT_TRUE(answered.ok()) << flow << ": " << answered.error();
    EXPECT_EQ(*answered, envelope(201, without_refresh_token(teacher_answer())));
    EXPECT_EQ(stored(CredentialKind::teacher_refresh), refresh_token_) << flow;
  }
}

// The classroom token is taken out of the page's answer and stored as the classroom kind. The rest
// of the body passes through as it came.
TEST_F(IdentityFlowTest, ClassroomFlowsStoreTheDeviceToken) {
  for (const auto& [flow, path] : {std::pair<std::string, std::string>{"classroom-create", "/classrooms"},
                                   {"classroom-recover", "/classrooms/recover"}}) {
    ASSERT_TRUE(harness_.credentials->remove(CredentialKind::classroom).ok());
    Json body = Json::parse(R"({"classroom":{"id":"c1","name":"三年二班"},"recoveryCode":"ABCD-EFGH"})");
    body["token"] = classroom_token_;
    answer(path, 201, body);
    auto answered = establish(flow, Json::object({{"name", "三年二班"}}), "form-key");
    ASSERT_TRUE(answered.ok()) << flow << ": " << answered.error();
    body.erase("token");
    EXPECT_EQ(*answered, envelope(201, body)) << flow;
    EXPECT_EQ(stored(CredentialKind::classroom), classroom_token_) << flow;
  }
}

TEST_F(IdentityFlowTest, RefusalsReachThePageUntouched) {
  // Each status gets its own server, with api_base pointed at it. A non-success answer, refresh
  // token included, reaches the page untouched, and nothing is stored.
  for (int status : {401, 409, 500}) {
    TlsServer server;
    server.answer("POST", "/v1/auth/password/login",
                  CannedAnswer{status, {}, teacher_answer().dump(), "application/json"});
    harness_.context.api_base = server.origin() + "/v1";
    auto answered = establish("teacher-login");
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(*answered, envelope(status, teacher_answer())) << status;
    EXPECT_EQ(stored(CredentialKind::teacher_refresh), std::nullopt);
  }
}

// A shape error in a success answer gives the INVALID code. A token that is a string but fails the
// save rule gives the store's refused text. In every case nothing is stored and the legacy token
// stays.
TEST_F(IdentityFlowTest, MalformedSuccessAnswersStoreNothing) {
  harness_.hold(CredentialKind::legacy_teacher, legacy_token_);
  struct Case {
    std::string flow;
    std::string path;
    Json body;
    std::string expected;
  };
  // An access token with "abc_" in place of its kind's prefix makes the answer invalid, rather
  // than producing the store's refused text.
  Json no_prefix = teacher_answer("abc_" + std::string(30, 'x'));
  Json access_number = teacher_answer();
  access_number["session"]["accessToken"] = 5;
  Json no_access = teacher_answer();
  no_access["session"].erase("accessToken");
  Json empty_refresh = teacher_answer();
  empty_refresh["session"]["refreshToken"] = "";
  Json short_refresh = teacher_answer();
  // 19 bytes is one below the save minimum, so this case reaches the store and is refused there.
  short_refresh["session"]["refreshToken"] = test::token_of(CredentialKind::teacher_refresh, 19);
  const std::string invalid = "NATIVE_IDENTITY_RESPONSE_INVALID";
  const Case cases[] = {
      {"teacher-login", "/auth/password/login", no_prefix, invalid},
      {"teacher-login", "/auth/password/login", access_number, invalid},
      {"teacher-login", "/auth/password/login", no_access, invalid},
      {"teacher-login", "/auth/password/login", empty_refresh, invalid},
      {"teacher-login", "/auth/password/login", Json::parse(R"({"session":"x"})"), invalid},
      {"teacher-login", "/auth/password/login", Json::parse(R"({"teacher":{}})"), invalid},
      {"teacher-login", "/auth/password/login", Json::parse(R"([1,2])"), invalid},
      {"teacher-login", "/auth/password/login", short_refresh, kRefused},
      {"classroom-create", "/classrooms", Json::parse(R"({"token":5})"), invalid},
      {"classroom-create", "/classrooms", Json::parse(R"({"classroom":{}})"), invalid},
      {"classroom-create", "/classrooms",
       Json::object({{"token", test::token_of(CredentialKind::classroom, 19)}}), kRefused},
      {"classroom-create", "/classrooms",
       Json::object({{"token", test::token_of(CredentialKind::teacher_refresh, 40)}}), kRefused},
  };
  for (const Case& c : cases) {
    TlsServer server;
    server.answer("POST", "/v1" + c.path, CannedAnswer{200, {}, c.body.dump(), "application/json"});
    harness_.context.api_base = server.origin() + "/v1";
    EXPECT_EQ(establish(c.flow).error(), c.expected) << c.body.dump();
    EXPECT_EQ(stored(CredentialKind::teacher_refresh), std::nullopt);
    EXPECT_EQ(stored(CredentialKind::classroom), std::nullopt);
    EXPECT_EQ(stored(CredentialKind::legacy_teacher), legacy_token_) << "nothing deleted either";
  }
}

// The store's usability is checked before the request, so an unreachable store means the service
// is never contacted.
TEST_F(IdentityFlowTest, AnUnusableStoreFailsBeforeTheServiceActs) {
  answer("/classrooms", 201, Json::object({{"token", classroom_token_}}));
  harness_.faults->unreachable = true;
  EXPECT_EQ(establish("classroom-create").error(), kStoreUnreachable);
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(IdentityFlowTest, AFailedSaveFailsTheCommand) {
  answer("/classrooms", 201, Json::object({{"token", classroom_token_}}));
  harness_.faults->store_fails = true;
  EXPECT_EQ(establish("classroom-create").error(), "无法把身份凭据保存到系统密钥环。");
  // The fault is cleared so stored() can read, which confirms the failed save left nothing.
  harness_.faults->store_fails = false;
  EXPECT_EQ(stored(CredentialKind::classroom), std::nullopt);
}

TEST_F(IdentityFlowTest, TransportFailuresPassThrough) {
  // A port that refuses connections turns into the network error code.
  test::ServiceHarness offline("https://127.0.0.1:" + std::to_string(test::refused_port()));
  EXPECT_EQ(establish_device_identity(offline.context, IdentityRequest{"teacher-login", Json::object(), ""})
                .error(),
            "NATIVE_API_NETWORK_ERROR");
}

// ---- refresh ------------------------------------------------------------------------------------------

TEST_F(IdentityFlowTest, RefreshWithoutTokenSendsNothing) {
  // With no stored refresh token, or a lookup that fails, no request is sent: the first gives the
  // MISSING code and the second the store's read text.
  EXPECT_EQ(refresh_teacher_access(harness_.context).error(), "NATIVE_IDENTITY_MISSING");
  harness_.faults->lookup_fails = true;
  EXPECT_EQ(refresh_teacher_access(harness_.context).error(), "无法读取系统密钥环中的身份信息。");
  EXPECT_EQ(server_.connection_count(), 0u);
}

// Refresh sends only {"refreshToken": old} as JSON, with neither an authorization header nor an
// idempotency key. It stores the new refresh token and removes the legacy token.
TEST_F(IdentityFlowTest, RefreshRotatesTheStoredToken) {
  harness_.hold(CredentialKind::teacher_refresh, old_refresh_token_);
  harness_.hold(CredentialKind::legacy_teacher, legacy_token_);
  answer("/auth/refresh", 200, teacher_answer());
  auto answered = refresh_teacher_access(harness_.context);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(*answered, envelope(200, without_refresh_token(teacher_answer())));
  EXPECT_EQ(stored(CredentialKind::teacher_refresh), refresh_token_);
  EXPECT_EQ(stored(CredentialKind::legacy_teacher), std::nullopt);
  ASSERT_EQ(server_.request_count(), 1u);
  const test::RecordedRequest sent = server_.requests()[0];
  EXPECT_EQ(sent.target, "/v1/auth/refresh");
  EXPECT_EQ(sent.body, R"({"refreshToken":")" + old_refresh_token_ + R"("})");
  EXPECT_FALSE(sent.has_header("authorization"));
  EXPECT_FALSE(sent.has_header("idempotency-key"));
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

// A 401 deletes only the refresh token, keeps the legacy token and passes the answer on.
TEST_F(IdentityFlowTest, RefreshAnswered401ForgetsTheToken) {
  harness_.hold(CredentialKind::teacher_refresh, old_refresh_token_);
  harness_.hold(CredentialKind::legacy_teacher, legacy_token_);
  answer("/auth/refresh", 401, Json::object({{"code", "UNAUTHORIZED"}}));
  auto answered = refresh_teacher_access(harness_.context);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(*answered, envelope(401, Json::object({{"code", "UNAUTHORIZED"}})));
  EXPECT_EQ(stored(CredentialKind::teacher_refresh), std::nullopt);
  EXPECT_EQ(stored(CredentialKind::legacy_teacher), legacy_token_);
}

// A 503, a malformed 200 and a network failure all keep the old refresh token.
TEST_F(IdentityFlowTest, RefreshOtherOutcomesKeepTheOldToken) {
  harness_.hold(CredentialKind::teacher_refresh, old_refresh_token_);
  answer("/auth/refresh", 503, teacher_answer());
  auto answered = refresh_teacher_access(harness_.context);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(*answered, envelope(503, teacher_answer())) << "a refusal is passed on untouched";
  EXPECT_EQ(stored(CredentialKind::teacher_refresh), old_refresh_token_);

  TlsServer malformed;
  malformed.answer("POST", "/v1/auth/refresh",
                   CannedAnswer{200, {}, R"({"session":{}})", "application/json"});
  harness_.context.api_base = malformed.origin() + "/v1";
  EXPECT_EQ(refresh_teacher_access(harness_.context).error(), "NATIVE_IDENTITY_RESPONSE_INVALID");
  EXPECT_EQ(stored(CredentialKind::teacher_refresh), old_refresh_token_);

  harness_.context.api_base = "https://127.0.0.1:" + std::to_string(test::refused_port()) + "/v1";
  EXPECT_EQ(refresh_teacher_access(harness_.context).error(), "NATIVE_API_NETWORK_ERROR");
  EXPECT_EQ(stored(CredentialKind::teacher_refresh), old_refresh_token_);
}

// ---- logout -------------------------------------------------------------------------------------------

TEST_F(IdentityFlowTest, LogoutWithoutTokenIsALocalSignOut) {
  harness_.hold(CredentialKind::legacy_teacher, legacy_token_);
  auto answered = logout_teacher_identity(harness_.context);
  ASSERT_TRUE(answered.ok()) << answered.error();
  EXPECT_EQ(*answered, R"({"status":200,"body":{"status":"signed_out"},"requestId":"","retryAfter":""})");
  EXPECT_EQ(stored(CredentialKind::legacy_teacher), std::nullopt);
  EXPECT_EQ(server_.connection_count(), 0u);
}

// Whatever status the service answers, both teacher tokens are deleted after the request has
// carried the old refresh token. The classroom token is kept.
TEST_F(IdentityFlowTest, LogoutDeletesBothTeacherTokensWhateverTheAnswer) {
  for (int status : {200, 500}) {
    TlsServer server;
    server.answer("POST", "/v1/auth/logout", CannedAnswer{status, {}, R"({"ok":true})", "application/json"});
    harness_.context.api_base = server.origin() + "/v1";
    harness_.hold(CredentialKind::teacher_refresh, old_refresh_token_);
    harness_.hold(CredentialKind::legacy_teacher, legacy_token_);
    harness_.hold(CredentialKind::classroom, classroom_token_);
    auto answered = logout_teacher_identity(harness_.context);
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(*answered, envelope(status, Json::object({{"ok", true}})));
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].body, R"({"refreshToken":")" + old_refresh_token_ + R"("})");
    EXPECT_FALSE(server.requests()[0].has_header("authorization"));
    EXPECT_EQ(stored(CredentialKind::teacher_refresh), std::nullopt);
    EXPECT_EQ(stored(CredentialKind::legacy_teacher), std::nullopt);
    EXPECT_EQ(stored(CredentialKind::classroom), classroom_token_) << "the classroom is not the teacher's";
  }
}

// The network error is returned, but both teacher tokens are deleted anyway.
TEST_F(IdentityFlowTest, LogoutDuringAnOutageStillSignsOut) {
  harness_.context.api_base = "https://127.0.0.1:" + std::to_string(test::refused_port()) + "/v1";
  harness_.hold(CredentialKind::teacher_refresh, old_refresh_token_);
  harness_.hold(CredentialKind::legacy_teacher, legacy_token_);
  EXPECT_EQ(logout_teacher_identity(harness_.context).error(), "NATIVE_API_NETWORK_ERROR");
  EXPECT_EQ(stored(CredentialKind::teacher_refresh), std::nullopt);
  EXPECT_EQ(stored(CredentialKind::legacy_teacher), std::nullopt);
}

// A refresh entry that fails the read rule stops logout before any request. The command returns
// the malformed text and keeps the legacy token.
TEST_F(IdentityFlowTest, LogoutWithAnUnreadableTokenChangesNothing) {
  // A refresh entry without its prefix, written behind the store's back.
  auto planted = make_memory_secret_store();
  ASSERT_TRUE(planted->store("teacher-refresh-token", "x", "xyz_not-a-refresh-token").ok());
  ASSERT_TRUE(planted->store("teacher-device-token", "x", legacy_token_).ok());
  CredentialStore credentials(std::move(planted), "test.app", test::configured_prefixes());
  // The context is a copy whose credentials point at the local store, which must outlive this use;
  // the harness's own store stays untouched.
  ServiceContext context = harness_.context;
  context.credentials = &credentials;
  EXPECT_EQ(logout_teacher_identity(context).error(), kMalformedStored);
  EXPECT_EQ(*credentials.read(CredentialKind::legacy_teacher), legacy_token_);
  EXPECT_EQ(server_.connection_count(), 0u);
}

}  // namespace
}  // namespace vellora::auth
