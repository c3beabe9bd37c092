// The long poll against loopback TLS servers: the request, the answers, the failure codes, and
// cancellation before and during the exchange.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "auth/service_support.h"
#include "event_wait/event_wait.h"

namespace vellora::event_wait {
namespace {

using namespace std::chrono_literals;
using auth::CredentialKind;
using test::CannedAnswer;
using test::ScriptedTlsServer;
using test::ScriptStep;
using test::TlsServer;
using Clock = std::chrono::steady_clock;

// Holds server handlers until opened (or for a minute at most), so a wait stays in flight.
class Gate {
 public:
  // Opening on destruction releases any handler still blocked in pass(), so it returns at once
  // instead of sitting out its minute.
  ~Gate() { open(); }
  // The flag is set under the lock before notifying, so a pass() that starts after open() sees it
  // at once, and a spurious wake-up cannot get through early.
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    // Notifying after the lock is released lets woken waiters take the mutex without blocking on
    // this thread again.
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns once open_ is true or after 60 s, whichever comes first; a time-out fails nothing,
    // the handler simply goes on to answer.
    changed_.wait_for(lock, 60s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Polls every 2 ms until the deadline, then checks once more, so a predicate that becomes true
// right at the deadline still counts.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds deadline = 30s) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return predicate();
}

// Answers false when the lock yields no usable guard (as with a poisoned lock), otherwise whether
// a wait is registered.
bool has_wait_in_flight(EventWaitState& state) {
  auto guard = state.registry.mutex.lock();
  return guard && state.registry.in_flight.has_value();
}

// Same lock rule; true while the ring of cancelled ids holds any id.
bool remembers_cancelled_ids(EventWaitState& state) {
  auto guard = state.registry.mutex.lock();
  return guard && !state.registry.cancelled.empty();
}

class LongPollTest : public ::testing::Test {
 protected:
  // Every test starts with a classroom token stored, so a wait reaches the network unless the test
  // removes the token or swaps the store.
  void SetUp() override { ASSERT_TRUE(credentials_->save(CredentialKind::classroom, token_).ok()); }

  // Time-outs that only bound a hang unless a test passes its own.
  std::shared_ptr<EventWaitState> state_for(const std::string& origin,
                                            long connect_ms = test::kGenerousConnectMs,
                                            long total_ms = test::kGenerousTotalMs) {
    // Each call makes a fresh state with its own registry, so separate states never share
    // in-flight waits or remembered ids.
    return make_event_wait_state(test::service_client(connect_ms, total_ms), origin);
  }
  // The credential store is read on each call through credentials_, so replacing or emptying it in
  // a test affects the next wait.
  Result<std::string> wait(EventWaitState& state, std::string id = "w-1", std::string cursor = "42",
                           std::uint64_t seconds = 50) {
    return classroom_event_wait(state, *credentials_, {std::move(id), std::move(cursor), seconds});
  }
  std::future<Result<std::string>> wait_async(EventWaitState& state, std::string id) {
    // The state is captured by reference and the id by copy. The state must outlive the future;
    // declaring the state first means the future's destructor, which waits for the async task,
    // runs before the state goes away.
    return std::async(std::launch::async, [this, &state, id] { return wait(state, id); });
  }
  // Every wait is held until the gate opens, then answered with `body`.
  void hold_waits_then_answer(const std::string& body) {
    // The handler runs on a server thread and blocks in gate_.pass(); the body is captured by
    // value, so it stays valid after this call returns.
    server_.on("GET", "/v1/classroom/events/wait",
               [this, body](const httplib::Request&, httplib::Response& res) {
                 gate_.pass();
                 res.set_content(body, "application/json");
               });
  }
  // A canned answer with no extra headers and the remaining fields left at their defaults.
  void answer_json(TlsServer& server, int status, const std::string& body) {
    server.answer("GET", "/v1/classroom/events/wait", CannedAnswer{status, {}, body, "application/json"});
  }

  std::unique_ptr<auth::CredentialStore> credentials_ = test::memory_credentials();
  const std::string token_ = test::token_of(CredentialKind::classroom, 48, 'E');
  TlsServer server_;
  Gate gate_;  // declared after the server: opened before the server stops
};

TEST_F(LongPollTest, ExactRequestBytes) {
  // The scripted server records the raw bytes, so header order, header case and the empty body can
  // be checked exactly.
  ScriptedTlsServer server({ScriptStep::send(test::raw_answer(200, R"({"status":"idle","cursor":"42"})"))});
  auto state = state_for(server.origin());
  auto answer = wait(*state, "w-1", "42", 50);
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(server.wait_for_requests(1, 30s));
  const std::string raw = server.raw_requests()[0];
  // The cursor comes before wait, and 50 lies inside 5–55, so it is sent unchanged.
  EXPECT_EQ(test::request_line(raw), "GET /v1/classroom/events/wait?cursor=42&wait=50 HTTP/1.1");
  EXPECT_EQ(test::header_lines(raw), "Host: 127.0.0.1:" + std::to_string(server.port()) +
                                         "\r\nUser-Agent: Vellora/desktop\r\nauthorization: Bearer " +
                                         token_ + "\r\naccept: application/json\r\n");
  EXPECT_EQ(test::request_body(raw), "");
}

TEST_F(LongPollTest, WaitSecondsAreSentClamped) {
  answer_json(server_, 200, R"({"status":"idle","cursor":"1"})");
  auto state = state_for(server_.origin());
  // 0 goes out as 5 and 56 as 55: the clamp applies to what is sent on the wire, not only to
  // validation.
  for (std::uint64_t seconds : {0u, 56u}) ASSERT_TRUE(wait(*state, "w", "0", seconds).ok());
  ASSERT_EQ(server_.request_count(), 2u);
  EXPECT_EQ(server_.requests()[0].target, "/v1/classroom/events/wait?cursor=0&wait=5");
  EXPECT_EQ(server_.requests()[1].target, "/v1/classroom/events/wait?cursor=0&wait=55");
}

TEST_F(LongPollTest, AnIdleWaitIsHeldUntilTheServiceAnswers) {
  // The unknown member is dropped, and the missing recovery and event come back written as false
  // and null.
  hold_waits_then_answer(R"({"status":"idle","cursor":"42","unknown":[1]})");
  auto state = state_for(server_.origin());
  auto pending = wait_async(*state, "w-idle");
  // Only once the request has arrived does the 200 ms check show that the service is holding the
  // wait, rather than the request not having been sent yet.
  ASSERT_TRUE(eventually([&] { return server_.request_count() == 1; }));
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout) << "still waiting for the service";
  gate_.open();
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  auto answer = pending.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, R"({"status":"idle","cursor":"42","recovery":false,"event":null})");
  // The success path removes its own registration.
  EXPECT_FALSE(has_wait_in_flight(*state)) << "the wait unregistered";
}

TEST_F(LongPollTest, ChangedAnswersCarryTheirEvent) {
  answer_json(
      server_, 200,
      R"({"status":"changed","cursor":"43","recovery":true,"event":{"type":"call.created","id":"c1"}})");
  auto state = state_for(server_.origin());
  auto answer = wait(*state);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Members of the event object come back sorted by key ("id" before "type"), whatever order the
  // service used.
  EXPECT_EQ(
      *answer,
      R"({"status":"changed","cursor":"43","recovery":true,"event":{"id":"c1","type":"call.created"}})");
  // The device token must never appear in the text handed back.
  EXPECT_EQ(answer->find(token_), std::string::npos);
}

TEST_F(LongPollTest, StatusesAreJudgedBeforeTheBody) {
  // A 1 MiB body would give the size error if it were read, so getting the status-specific code
  // shows the status decides first.
  const std::string big(1 << 20, 'x');  // far over the cap: it must not be read
  const std::pair<int, std::string> cases[] = {
      {401, "EVENT_WAIT_UNAUTHORIZED"}, {429, "EVENT_WAIT_RATE_LIMITED"}, {503, "EVENT_WAIT_HTTP_503"},
      {500, "EVENT_WAIT_HTTP_500"},     {304, "EVENT_WAIT_HTTP_304"},     {404, "EVENT_WAIT_HTTP_404"},
  };
  for (const auto& [status, code] : cases) {
    // A fresh server for each case, so each canned answer stands alone.
    TlsServer server;
    // 304 gets an empty body because a 304 answer carries none.
    answer_json(server, status, status == 304 ? "" : big);
    auto state = state_for(server.origin());
    EXPECT_EQ(wait(*state).error(), code) << status;
  }
}

TEST_F(LongPollTest, AnswerSizeCap) {
  const std::string head = R"({"status":"idle","cursor":"1"})";
  // A body of exactly kMaxAnswerBytes is accepted and one more byte is refused, so the cap is
  // inclusive.
  const std::string exact = head + std::string(kMaxAnswerBytes - head.size(), ' ');
  TlsServer over;
  answer_json(server_, 200, exact);
  answer_json(over, 200, exact + " ");
  auto answer = wait(*state_for(server_.origin()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(wait(*state_for(over.origin())).error(), "EVENT_WAIT_RESPONSE_TOO_LARGE");
}

TEST_F(LongPollTest, InvalidAnswers) {
  // The cases are: wrong case in status, a non-digit cursor, a numeric cursor, an empty cursor, a
  // 21-digit cursor, trailing text, a duplicate cursor and an empty body.
  const std::string bodies[] = {
      R"({"status":"IDLE","cursor":"1"})",
      R"({"status":"idle","cursor":"12a"})",
      R"({"status":"idle","cursor":12})",
      R"({"status":"idle","cursor":""})",
      R"({"status":"idle","cursor":"123456789012345678901"})",
      R"({"status":"idle","cursor":"1"} trailing)",
      R"({"status":"idle","cursor":"1","cursor":"2"})",
      "",
  };
  for (const std::string& body : bodies) {
    TlsServer server;
    answer_json(server, 200, body);
    EXPECT_EQ(wait(*state_for(server.origin())).error(), "EVENT_WAIT_RESPONSE_INVALID") << body;
  }
}

TEST_F(LongPollTest, TransportFailures) {
  {
    test::SilentListener listener;
    // The silent listener with a 300 ms connect limit maps to the time-out code.
    EXPECT_EQ(wait(*state_for(listener.origin(), 300)).error(), "EVENT_WAIT_NETWORK_TIMEOUT");
  }
  // A refused connection gives the general network code, not the time-out code.
  EXPECT_EQ(wait(*state_for("https://127.0.0.1:" + std::to_string(test::refused_port()))).error(),
            "EVENT_WAIT_NETWORK_ERROR");
  server_.answer("GET", "/v1/classroom/events/wait",
                 CannedAnswer{200, {}, R"({"status":"idle","cursor":"1"})", "application/json", 0ms, 60s});
  // The body stalls past the total time-out after the headers came; the time-out leaves the handshake and
  // the headers several seconds.
  EXPECT_EQ(wait(*state_for(server_.origin(), test::kGenerousConnectMs, 5000)).error(),
            "EVENT_WAIT_RESPONSE_ERROR");
}

TEST_F(LongPollTest, NoDeviceTokenMeansUnauthorizedWithoutARequest) {
  auto state = state_for(server_.origin());
  // The token is removed after the state exists; the store is read per wait, so the removal still
  // counts.
  ASSERT_TRUE(credentials_->remove(CredentialKind::classroom).ok());
  EXPECT_EQ(wait(*state).error(), "EVENT_WAIT_UNAUTHORIZED");
  // "bad id" contains a space; it is reported as an invalid id even without a token, so request
  // checks come before the credential lookup.
  EXPECT_EQ(wait(*state, "bad id").error(), "EVENT_WAIT_REQUEST_ID_INVALID")
      << "the request is checked first";
  // Neither call opened a connection.
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(LongPollTest, AStoreFailurePassesThrough) {
  auto faults = std::make_shared<test::FlakySecretStore::Faults>();
  faults->lookup_fails = true;
  credentials_ = test::memory_credentials(faults);
  // The store's own error text is returned unchanged rather than mapped to an event-wait code.
  EXPECT_EQ(wait(*state_for(server_.origin())).error(), "无法读取系统密钥环中的身份信息。");
  EXPECT_EQ(server_.connection_count(), 0u);
}

TEST_F(LongPollTest, CancelBeforeTheWaitSendsNothing) {
  answer_json(server_, 200, R"({"status":"idle","cursor":"1"})");
  auto state = state_for(server_.origin());
  // Cancelling an id that is not in flight succeeds and remembers the id.
  ASSERT_TRUE(cancel_classroom_event_wait(*state, "w-early").ok());
  EXPECT_EQ(wait(*state, "w-early").error(), "EVENT_WAIT_CANCELLED");
  EXPECT_EQ(server_.connection_count(), 0u);
  // The refusal used up the remembered id, so the same id now waits normally.
  EXPECT_TRUE(wait(*state, "w-early").ok()) << "the id is forgotten once it has refused a wait";
}

TEST_F(LongPollTest, CancelDuringTheWaitEndsIt) {
  hold_waits_then_answer(R"({"status":"idle","cursor":"1"})");
  auto state = state_for(server_.origin());
  auto pending = wait_async(*state, "w-held");
  ASSERT_TRUE(eventually([&] { return server_.request_count() == 1; }));
  // Waiting for the registration makes the cancel hit the wait in flight rather than take the
  // remembered-id path.
  ASSERT_TRUE(eventually([&] { return has_wait_in_flight(*state); }));
  ASSERT_TRUE(cancel_classroom_event_wait(*state, "w-held").ok());
  // The service holds the wait and the time-out is a minute away: only the cancellation can end it.
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(pending.get().error(), "EVENT_WAIT_CANCELLED");
  EXPECT_FALSE(has_wait_in_flight(*state));
  // An id cancelled while in flight is not added to the cancelled ring.
  EXPECT_FALSE(remembers_cancelled_ids(*state));
}

TEST_F(LongPollTest, ANewerWaitSupersedesTheOlder) {
  // Atomic because handlers run on server threads.
  std::atomic<int> served{0};
  server_.on("GET", "/v1/classroom/events/wait", [&](const httplib::Request&, httplib::Response& res) {
    if (served++ == 0) gate_.pass();  // the first wait is held; the second is answered at once
    res.set_content(R"({"status":"changed","cursor":"2"})", "application/json");
  });
  auto state = state_for(server_.origin());
  auto first = wait_async(*state, "w-first");
  ASSERT_TRUE(eventually([&] { return server_.request_count() == 1; }));
  // Registering the second wait cancels the first wait's token, so the first ends even though its
  // handler is still held at the gate.
  auto second = wait(*state, "w-second");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, R"({"status":"changed","cursor":"2","recovery":false,"event":null})");
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "EVENT_WAIT_CANCELLED");
}

TEST_F(LongPollTest, AReusedIdStaysCancellable) {
  hold_waits_then_answer(R"({"status":"idle","cursor":"1"})");
  auto state = state_for(server_.origin());
  auto first = wait_async(*state, "same");
  ASSERT_TRUE(eventually([&] { return server_.request_count() == 1; }));
  // The same id registered again supersedes the first wait, just as a new id would.
  auto second = wait_async(*state, "same");
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "EVENT_WAIT_CANCELLED");
  ASSERT_TRUE(eventually([&] { return server_.request_count() == 2; }));
  // The first wait's unregistration must not have dropped the second from the registry.
  ASSERT_TRUE(cancel_classroom_event_wait(*state, "same").ok());
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(second.get().error(), "EVENT_WAIT_CANCELLED");
}

}  // namespace
}  // namespace vellora::event_wait
