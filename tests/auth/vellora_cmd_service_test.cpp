// Service access end to end through the headless driver: the real command table, the real Secret Service
// (scripts/with-keyring) and a loopback class service.
#include <gtest/gtest.h>

#include <thread>

#include "auth/keyring_support.h"
#include "auth/service_support.h"
#include "platform/json.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::CannedAnswer;
using test::run_in_private_keyring;

// Path of the built headless driver, fixed at build time through VELLORA_BINARY_DIR; each test
// first checks that it exists.
const char* kDriver = VELLORA_BINARY_DIR "/tools/vellora-cmd/vellora-cmd";

// Runs the driver as a child process and speaks its line protocol: one JSON request per stdin
// line, one JSON answer per stdout line, matched by id.
class Driver {
 public:
  // HOME and both XDG folders point into the test's temporary home, so the driver's data and
  // config files land there.
  Driver(const std::string& origin, const std::string& app_id, const std::filesystem::path& home) {
    child_ = test::ChildProcess::spawn(
        {kDriver, "--api-origin", origin, "--ca-file", test::test_ca().ca_cert_file, "--app-id", app_id},
        test::environment_with({{"HOME", home.string()},
                                {"XDG_DATA_HOME", (home / "data").string()},
                                {"XDG_CONFIG_HOME", (home / "config").string()}}));
  }
  // spawn gives null when the child cannot be started; every other method dereferences child_, so
  // each test asserts this first.
  bool started() const { return child_ != nullptr; }

  void send(int id, const std::string& name, const std::string& args) {
    // args is pasted in unquoted, so it must already be JSON text such as "{}" or an object
    // literal.
    ASSERT_TRUE(child_->write_line(R"({"id":)" + std::to_string(id) + R"(,"name":")" + name + R"(","args":)" +
                                   args + "}"));
  }
  // Reads lines until the answer to `id` arrives (others are kept for later), bounded.
  Json answer(int id) {
    // Bounded at 30 s in all; each read below waits at most 1 s, so the deadline is rechecked at
    // least once a second.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      // Answers read earlier for other ids are searched first; this is how id 4 in the long-poll
      // test is found after the answer to id 5 has been read.
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if ((*it)["id"] == id) {
          Json found = *it;
          pending_.erase(it);
          return found;
        }
      }
      auto line = child_->read_line(1000ms);
      if (!line) continue;
      // Every line is also kept in output_, for the final check that no token reached stdout.
      output_ += *line + "\n";
      auto value = parse_json(*line);
      EXPECT_TRUE(value) << *line;
      if (value) pending_.push_back(*value);
    }
    // On time-out the test fails here with the child's stderr, and the caller gets a null Json,
    // which compares unequal to any expected answer.
    ADD_FAILURE() << "no answer to " << id << "; stderr: " << child_->stderr_text();
    return Json();
  }
  Json call(int id, const std::string& name, const std::string& args) {
    send(id, name, args);
    return answer(id);
  }
  // Ends the input, waits for the exit, then reads what is left of the output (all of it is in the pipe by
  // then, so no pause between lines cuts it short).
  int finish() {
    // Closing stdin tells the driver to end; a result of -1 means it did not exit within 30 s.
    child_->close_stdin();
    auto code = child_->wait_exit(30s);
    while (auto line = child_->read_line(2000ms)) output_ += *line + "\n";
    return code.value_or(-1);
  }
  const std::string& output() const { return output_; }
  std::string diagnostics() const { return child_->stderr_text(); }

 private:
  std::unique_ptr<test::ChildProcess> child_;
  std::vector<Json> pending_;
  std::string output_;
};

// The success shape of an answer, compared with without_id results.
Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
// Strips the echoed id so an answer can be compared with a fixed value.
Json without_id(Json answer) {
  answer.erase("id");
  return answer;
}

// Walks one classroom identity end to end: creation stores a token, an authorised request uses it,
// a long poll is cancelled from the page, the token is deleted, and the token never appears in the
// driver's stdout or stderr.
TEST(VelloraCmdService, ClassroomIdentityBridgeAndLongPoll) {
  VELLORA_REQUIRE_KEYRING();
  ASSERT_TRUE(std::filesystem::exists(kDriver)) << kDriver;
  test::TlsServer server;
  // A 60-byte token of 'Q' fill, long enough that a search for it in output or stderr cannot match
  // by chance.
  const std::string token = test::token_of(auth::CredentialKind::classroom, 60, 'Q');
  server.answer("POST", "/v1/classrooms",
                CannedAnswer{201,
                             {{"X-Request-Id", "create-1"}},
                             R"({"classroom":{"id":"c1","name":"三年二班"},"recoveryCode":"RC-1","token":")" +
                                 token + R"("})",
                             "application/json"});
  server.answer("GET", "/v1/classroom/sync",
                CannedAnswer{200, {}, R"({"cursor":"7","events":[]})", "application/json"});
  std::atomic<bool> release{false};
  server.on("GET", "/v1/classroom/events/wait", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the poll in 10 ms steps until release is set, or for 3000 steps (30 s), so the request
    // stays open while the page cancels it.
    for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);  // 30 s at most
    res.set_content(R"({"status":"idle","cursor":"7"})", "application/json");
  });

  test::TempDir home("vellora-cmd-service");
  const std::string app_id = test::unique_app_id();
  Driver driver(server.origin(), app_id, home.path());
  ASSERT_TRUE(driver.started());

  Json identity = driver.call(1, "load_device_identity", "{}");
  ASSERT_EQ(identity["ok"], true) << identity.dump();
  EXPECT_EQ(identity["value"]["hasClassroomIdentity"], false);
  // 36 is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(identity["value"]["deviceId"].get<std::string>().size(), 36u);

  Json created = driver.call(
      2, "establish_device_identity",
      R"({"request":{"flow":"classroom-create","body":{"name":"三年二班"},"idempotencyKey":"form-1"}})");
  // The token from the service's body is missing from the answer: the driver keeps it back and
  // stores exactly one keyring item for it.
  EXPECT_EQ(without_id(created),
            ok(Json::parse(R"({"status":201,"body":{"classroom":{"id":"c1","name":"三年二班"},
      "recoveryCode":"RC-1"},"requestId":"create-1","retryAfter":""})")));
  EXPECT_EQ(test::count_items(app_id, "classroom-device-token"), 1);

  Json synced =
      driver.call(3, "classroom_api_request", R"({"request":["get","/classroom/sync?cursor=0",null]})");
  EXPECT_EQ(
      without_id(synced),
      ok(Json::parse(R"({"status":200,"body":{"cursor":"7","events":[]},"requestId":"","retryAfter":""})")));

  // A long poll held by the service, cancelled from the page.
  driver.send(4, "classroom_event_wait",
              R"({"request":{"requestId":"wait-1","cursor":"7","waitSeconds":30}})");
  // Waits up to 30 s until the service has seen the create, the sync and this wait, so the cancel
  // below meets a poll that is in flight.
  for (int i = 0; i < 3000 && server.request_count() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.request_count(), 3u);
  // The cancel is answered first; the held wait (id 4) then answers with the cancellation error
  // and is found among the kept answers.
  EXPECT_EQ(without_id(driver.call(5, "cancel_classroom_event_wait", R"({"requestId":"wait-1"})")),
            ok(nullptr));
  EXPECT_EQ(without_id(driver.answer(4)), (Json{{"ok", false}, {"error", "EVENT_WAIT_CANCELLED"}}));
  // Frees the held handler so the server can finish it; the second wait then gets an idle answer
  // at once.
  release = true;

  // The next poll is answered.
  Json polled = driver.call(6, "classroom_event_wait",
                            R"({"request":{"requestId":"wait-2","cursor":"7","waitSeconds":5}})");
  EXPECT_EQ(without_id(polled),
            ok(Json::parse(R"({"status":"idle","cursor":"7","recovery":false,"event":null})")));

  identity = driver.call(7, "load_device_identity", "{}");
  EXPECT_EQ(identity["value"]["hasClassroomIdentity"], true);
  // After deletion the item count drops to zero, and the next authorised request fails with
  // NATIVE_IDENTITY_MISSING.
  EXPECT_EQ(without_id(driver.call(8, "delete_device_token", R"({"kind":"classroom"})")), ok(nullptr));
  EXPECT_EQ(test::count_items(app_id, "classroom-device-token"), 0);
  EXPECT_EQ(
      without_id(driver.call(9, "classroom_api_request", R"({"request":["GET","/classroom/sync",null]})")),
      (Json{{"ok", false}, {"error", "NATIVE_IDENTITY_MISSING"}}));

  EXPECT_EQ(driver.finish(), 0);
  const auto requests = server.requests();
  // At least the create, the sync and the two waits were sent; the creation carries the
  // idempotency key and no authorization, and waitSeconds becomes the wait query value.
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0].header("idempotency-key"), "form-1");
  EXPECT_FALSE(requests[0].has_header("authorization"));
  EXPECT_EQ(requests[1].target, "/v1/classroom/sync?cursor=0");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer " + token);
  EXPECT_EQ(requests[2].target, "/v1/classroom/events/wait?cursor=7&wait=30");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer " + token);
  EXPECT_EQ(driver.output().find(token), std::string::npos) << "no token reaches the page";
  EXPECT_EQ(driver.diagnostics().find(token), std::string::npos) << "nor standard error";
}

// ---- a locked or unusable keyring ------------------------------------------------------------------------
// Each scenario changes the keyring itself (locks its login collection, removes the default alias), so it
// runs in a private D-Bus session with its own gnome-keyring and without a display: the keyring's unlock
// prompt cannot be shown there, exactly as on a desktop where nobody can answer it.

constexpr std::string_view kReadFailedText = "无法读取系统密钥环中的身份信息。";
// The two failure texts the driver answers with when the keyring cannot be read or written;
// answers are compared with them verbatim.
constexpr std::string_view kWriteFailedText = "无法把身份凭据保存到系统密钥环。";

// One Secret Service D-Bus method, e.g. ("/org/freedesktop/secrets", "Service.Lock", "\"['…']\"").
void secret_service_call(const std::string& object, const std::string& method, const std::string& arguments) {
  // The whole command goes through a shell, so `arguments` must carry its own quoting, as in the
  // Lock call's "['...']" form; the code stays -1 if run_capture never sets it.
  int code = -1;
  const std::string output =
      test::run_capture("gdbus call --session --dest org.freedesktop.secrets --object-path " + object +
                            " --method org.freedesktop.Secret." + method + " " + arguments,
                        &code);
  ASSERT_EQ(code, 0) << output;
}

// Object path of the login collection, which the scenarios below lock or delete.
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

// The failure shape with a given error text.
Json failure_answer(std::string_view text) { return Json{{"ok", false}, {"error", std::string(text)}}; }

// The DISABLED_ prefix keeps gtest from running the PrivateKeyring tests in the normal pass; these
// two tests instead name each one to run_in_private_keyring.
TEST(VelloraCmdLockedKeyring, EveryReadOfALockedKeyringFailsAndNothingIsSent) {
  run_in_private_keyring("DISABLED_LockedAfterItemsWereStored");
}

TEST(VelloraCmdLockedKeyring, NoDefaultCollectionFailsAnIdentityFlowBeforeTheServiceActs) {
  run_in_private_keyring("DISABLED_NoDefaultCollection");
}

TEST(PrivateKeyring, DISABLED_LockedAfterItemsWereStored) {
  ASSERT_TRUE(std::filesystem::exists(kDriver)) << kDriver;
  test::TlsServer server;
  test::TempDir home("vellora-locked-keyring");
  const std::string app_id = test::unique_app_id();
  // Three items are planted before the lock, so each read below meets items that exist but cannot
  // be opened.
  test::plant_item(app_id, "teacher-device-token", test::token_of(auth::CredentialKind::legacy_teacher));
  test::plant_item(app_id, "teacher-refresh-token", test::token_of(auth::CredentialKind::teacher_refresh));
  test::plant_item(app_id, "classroom-device-token", test::token_of(auth::CredentialKind::classroom));
  // Service.Lock takes an array of object paths; this one-element array locks the login
  // collection.
  secret_service_call("/org/freedesktop/secrets", "Service.Lock",
                      "\"['" + std::string(kLoginCollection) + "']\"");

  Driver driver(server.origin(), app_id, home.path());
  ASSERT_TRUE(driver.started());
  const std::string u = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  const std::pair<std::string, std::string> reads[] = {
      {"load_device_identity", "{}"},
      {"classroom_api_request", R"({"request":["GET","/classroom/sync",null]})"},
      {"classroom_event_wait", R"({"request":{"requestId":"w-1","cursor":"0","waitSeconds":5}})"},
      {"download_courseware",
       R"({"request":[")" + u + R"(",")" + u +
           R"(","a.pptx","e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",1]})"},
      {"refresh_teacher_access", "{}"},
      {"logout_teacher_identity", "{}"},
  };
  // Each of the six read commands must answer with the read-failure text; ids run from 1 upward.
  int id = 0;
  for (const auto& [name, args] : reads) {
    EXPECT_EQ(without_id(driver.call(++id, name, args)), failure_answer(kReadFailedText)) << name;
  }
  // A flow whose answer must be stored fails before the service acts.
  EXPECT_EQ(without_id(driver.call(++id, "establish_device_identity",
                                   R"({"request":{"flow":"classroom-create","body":{"name":"一班"}}})")),
            failure_answer(kWriteFailedText));
  EXPECT_EQ(driver.finish(), 0);

  // Zero requests: every command failed before contacting the service, including the establish
  // flow, whose answer would have had to be stored.
  EXPECT_EQ(server.request_count(), 0u) << "nothing reaches the service";
  // logout could not read its items, so all three planted items must still be there.
  for (const char* account : {"teacher-device-token", "teacher-refresh-token", "classroom-device-token"}) {
    EXPECT_EQ(test::count_items(app_id, account), 1) << account << ": logout deletes nothing it cannot read";
  }
}

TEST(PrivateKeyring, DISABLED_NoDefaultCollection) {
  ASSERT_TRUE(std::filesystem::exists(kDriver)) << kDriver;
  test::TlsServer server;
  test::TempDir home("vellora-no-default-collection");
  const std::string app_id = test::unique_app_id();
  // The login collection is the default one; without it there is none (gnome-keyring keeps no empty alias).
  secret_service_call(kLoginCollection, "Collection.Delete", "");

  Driver driver(server.origin(), app_id, home.path());
  ASSERT_TRUE(driver.started());
  // Both the classroom-create and the teacher-login flow fail with the write text, since there is
  // no default collection to store into.
  EXPECT_EQ(without_id(driver.call(1, "establish_device_identity",
                                   R"({"request":{"flow":"classroom-create","body":{"name":"一班"}}})")),
            failure_answer(kWriteFailedText));
  EXPECT_EQ(without_id(driver.call(2, "establish_device_identity",
                                   R"({"request":{"flow":"teacher-login","body":{"teacherNo":"T1"}}})")),
            failure_answer(kWriteFailedText));
  // Reading an empty keyring still works: nothing is stored.
  Json identity = driver.call(3, "load_device_identity", "{}");
  // The load succeeds because it finds no item, rather than failing to read.
  EXPECT_EQ(identity["ok"], true) << identity.dump();
  EXPECT_EQ(driver.finish(), 0);
  EXPECT_EQ(server.request_count(), 0u) << "no class or session was created";
}

}  // namespace
}  // namespace vellora
