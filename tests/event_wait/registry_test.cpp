// The wait registry and the request checks, without any network.
#include <gtest/gtest.h>

#include <stdexcept>

#include "event_wait/event_wait.h"

namespace vellora::event_wait {
namespace {

// Copies the cancelled ring into a vector, oldest id first, for comparison.
std::vector<std::string> ring(const EventWaitRegistry& registry) {
  return {registry.cancelled.begin(), registry.cancelled.end()};
}

// Values below 5 are raised to 5 and values above 55 lowered to 55, including UINT64_MAX, which
// gives no overflow.
TEST(EventWaitRequest, WaitSecondsAreClamped) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 5}, {4, 5}, {5, 5}, {6, 6}, {54, 54}, {55, 55}, {56, 55}, {1000000, 55}, {UINT64_MAX, 55},
  };
  for (const auto& [given, sent] : cases) {
    // A valid id and cursor, so only the seconds vary; the ok value is the clamped number of
    // seconds.
    auto clamped = validate_event_wait_request({"id", "0", given});
    ASSERT_TRUE(clamped.ok());
    EXPECT_EQ(*clamped, sent) << given;
  }
}

// Ids are accepted here at 80 characters of letters, digits and hyphens and refused when empty, at
// 81 characters, or with "_" or a space. Cursors are 1–20 ASCII digits. With both fields empty the
// id code wins, so the id is checked first.
TEST(EventWaitRequest, IdThenCursorRules) {
  struct Case {
    std::string id;
    std::string cursor;
    std::string expected;  // "" = accepted
  };
  const std::string id_code = "EVENT_WAIT_REQUEST_ID_INVALID";
  const std::string cursor_code = "EVENT_WAIT_CURSOR_INVALID";
  const Case cases[] = {
      {std::string(80, 'a'), "0", ""},
      {"3f2a-B9", "12345678901234567890", ""},
      {std::string(81, 'a'), "0", id_code},
      {"", "0", id_code},
      {"a_b", "0", id_code},
      {"a b", "0", id_code},
      {"", "", id_code},
      {"id", "", cursor_code},
      {"id", "123456789012345678901", cursor_code},
      {"id", "-1", cursor_code},
      {"id", "１２", cursor_code},
      {"id", "1.5", cursor_code},
      {"id", " 1", cursor_code},
  };
  for (const Case& c : cases) {
    auto checked = validate_event_wait_request({c.id, c.cursor, 30});
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << c.id << " / " << c.cursor;
    } else {
      ASSERT_FALSE(checked.ok()) << c.id << " / " << c.cursor;
      EXPECT_EQ(checked.error(), c.expected) << c.id << " / " << c.cursor;
    }
  }
}

TEST(EventWaitRegistry, CancelBeforeRegisterRefusesThatIdOnce) {
  EventWaitRegistry registry;
  // An id not in flight is remembered in the ring.
  ASSERT_TRUE(cancel_event_wait(registry, "early").ok());
  EXPECT_EQ(ring(registry), std::vector<std::string>{"early"});
  auto handle = CancelToken::create();
  // The refusal consumes the remembered id and registers nothing.
  EXPECT_EQ(register_event_wait(registry, "early", handle).error(), "EVENT_WAIT_CANCELLED");
  EXPECT_FALSE(registry.in_flight.has_value());
  EXPECT_TRUE(ring(registry).empty()) << "the id is no longer remembered";
  EXPECT_TRUE(register_event_wait(registry, "early", handle).ok());
  // A refused registration does not fire the handle, so the same handle can register afterwards.
  EXPECT_FALSE(handle->cancelled());
}

TEST(EventWaitRegistry, ARememberedIdLeavesTheWaitInFlightAlone) {
  EventWaitRegistry registry;
  auto running = CancelToken::create();
  ASSERT_TRUE(register_event_wait(registry, "running", running).ok());
  ASSERT_TRUE(cancel_event_wait(registry, "early").ok());
  // A refusal for a remembered id neither supersedes nor cancels the wait already running.
  EXPECT_EQ(register_event_wait(registry, "early", CancelToken::create()).error(), "EVENT_WAIT_CANCELLED");
  EXPECT_FALSE(running->cancelled());
  EXPECT_EQ(registry.in_flight->request_id, "running");
}

TEST(EventWaitRegistry, ANewerWaitSupersedesTheOlder) {
  EventWaitRegistry registry;
  auto first = CancelToken::create();
  auto second = CancelToken::create();
  ASSERT_TRUE(register_event_wait(registry, "first", first).ok());
  ASSERT_TRUE(register_event_wait(registry, "second", second).ok());
  // Registering a newer wait fires the older wait's token.
  EXPECT_TRUE(first->cancelled());
  EXPECT_FALSE(second->cancelled());
  EXPECT_EQ(registry.in_flight->request_id, "second");
  // The older wait's unregistration does not touch the newer one.
  unregister_event_wait(registry, "first", first.get());
  EXPECT_EQ(registry.in_flight->request_id, "second");
  unregister_event_wait(registry, "second", second.get());
  EXPECT_FALSE(registry.in_flight.has_value());
  EXPECT_FALSE(second->cancelled()) << "unregistering never fires the handle";
}

TEST(EventWaitRegistry, UnregisterComparesTheHandleToo) {
  EventWaitRegistry registry;
  auto first = CancelToken::create();
  auto reused = CancelToken::create();
  ASSERT_TRUE(register_event_wait(registry, "same", first).ok());
  ASSERT_TRUE(register_event_wait(registry, "same", reused).ok());
  EXPECT_TRUE(first->cancelled());
  // The id matches but the handle does not, so the reused registration stays in place.
  unregister_event_wait(registry, "same", first.get());
  ASSERT_TRUE(registry.in_flight.has_value()) << "the second wait stays registered";
  ASSERT_TRUE(cancel_event_wait(registry, "same").ok());
  EXPECT_TRUE(reused->cancelled()) << "and stays cancellable";
  // A cancel that found its wait in flight adds nothing to the ring.
  EXPECT_TRUE(ring(registry).empty());
}

TEST(EventWaitRegistry, CancellingTheWaitInFlight) {
  EventWaitRegistry registry;
  auto handle = CancelToken::create();
  ASSERT_TRUE(register_event_wait(registry, "w", handle).ok());
  ASSERT_TRUE(cancel_event_wait(registry, "w").ok());
  EXPECT_TRUE(handle->cancelled());
  EXPECT_FALSE(registry.in_flight.has_value());
  EXPECT_TRUE(ring(registry).empty()) << "an id that was in flight is not remembered";
  // Any text may be cancelled.
  EXPECT_TRUE(cancel_event_wait(registry, "").ok());
  EXPECT_TRUE(cancel_event_wait(registry, "not a valid id at all").ok());
}

TEST(EventWaitRegistry, RingKeepsTheNewest32WithoutDuplicates) {
  EventWaitRegistry registry;
  // 33 distinct ids into a ring of 32, so id-0, the oldest, is evicted.
  for (int i = 0; i < 33; ++i) ASSERT_TRUE(cancel_event_wait(registry, "id-" + std::to_string(i)).ok());
  std::vector<std::string> expected;
  for (int i = 1; i < 33; ++i) expected.push_back("id-" + std::to_string(i));
  EXPECT_EQ(ring(registry), expected);

  // A duplicate is neither added again nor moved to the newest position, so it still ages out from
  // its original place.
  ASSERT_TRUE(cancel_event_wait(registry, "id-5").ok());
  EXPECT_EQ(ring(registry), expected) << "a remembered id is not added twice and does not move";

  // id-33 evicts id-1, the oldest remaining id.
  ASSERT_TRUE(cancel_event_wait(registry, "id-33").ok());
  expected.erase(expected.begin());
  expected.push_back("id-33");
  EXPECT_EQ(ring(registry), expected);
  // Once evicted, id-0 no longer refuses a registration.
  EXPECT_EQ(register_event_wait(registry, "id-0", CancelToken::create()).ok(), true) << "id-0 was dropped";
}

TEST(EventWaitRegistry, APoisonedLockMakesTheStateUnavailable) {
  EventWaitRegistry registry;
  auto handle = CancelToken::create();
  ASSERT_TRUE(register_event_wait(registry, "w", handle).ok());
  try {
    // The guard is still held while the exception unwinds, which leaves the mutex poisoned, as the
    // next assertion checks.
    auto guard = registry.mutex.lock();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(registry.mutex.poisoned());
  // After poisoning, register and cancel both report the unavailable state.
  EXPECT_EQ(register_event_wait(registry, "x", CancelToken::create()).error(),
            "EVENT_WAIT_STATE_UNAVAILABLE");
  EXPECT_EQ(cancel_event_wait(registry, "w").error(), "EVENT_WAIT_STATE_UNAVAILABLE");
  unregister_event_wait(registry, "w", handle.get());  // silently nothing
  EXPECT_FALSE(handle->cancelled());
}

// The parser takes an object or a positional array [status, cursor, recovery, event]. The written
// form always has status, cursor, recovery and event in that order, with recovery defaulting to
// false and event to null; unknown members are dropped and event keys are sorted.
TEST(EventWaitResult, ParsesObjectsAndArrays) {
  struct Case {
    std::string body;
    std::string written;  // "" = invalid
  };
  // A duplicated unknown member is tolerated, but a duplicate status or event is refused.
  // Whitespace around an array is allowed; a leading BOM, trailing text, a null recovery and a
  // bare string are refused.
  const Case cases[] = {
      {R"({"status":"idle","cursor":"12"})",
       R"({"status":"idle","cursor":"12","recovery":false,"event":null})"},
      {R"({"cursor":"7","event":{"type":"call.created","z":1,"a":2},"recovery":true,"status":"changed","x":1})",
       R"({"status":"changed","cursor":"7","recovery":true,"event":{"a":2,"type":"call.created","z":1}})"},
      {R"({"status":"changed","cursor":"7","event":null})",
       R"({"status":"changed","cursor":"7","recovery":false,"event":null})"},
      {R"({"status":"idle","cursor":"1","x":1,"x":2})",
       R"({"status":"idle","cursor":"1","recovery":false,"event":null})"},
      {"  [\"changed\",\"9\"]\r\n", R"({"status":"changed","cursor":"9","recovery":false,"event":null})"},
      {R"(["changed","9",true,"e"])", R"({"status":"changed","cursor":"9","recovery":true,"event":"e"})"},
      {R"(["changed","9",false,null])", R"({"status":"changed","cursor":"9","recovery":false,"event":null})"},
      {R"(["changed","9",false,null,1])", ""},
      {R"(["changed"])", ""},
      {R"(["changed","9",null])", ""},
      {R"({"status":"idle","cursor":"1","status":"idle"})", ""},
      {R"({"status":"idle","cursor":"1","event":1,"event":2})", ""},
      {R"({"status":"idle","cursor":12})", ""},
      {R"({"status":"idle"})", ""},
      {R"({"cursor":"1"})", ""},
      {R"({"status":"idle","cursor":"1","recovery":"yes"})", ""},
      {R"({"status":"idle","cursor":"1","recovery":null})", ""},
      {R"({"status":"idle","cursor":"1"}x)", ""},
      {"\xef\xbb\xbf{\"status\":\"idle\",\"cursor\":\"1\"}", ""},
      {"", ""},
      {"\"idle\"", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parse_classroom_event_wait_result(c.body);
    if (c.written.empty()) {
      EXPECT_FALSE(parsed.has_value()) << c.body;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.body;
      // The dereference assumes every result the parser accepted serializes successfully.
      EXPECT_EQ(*serialize_classroom_event_wait_result(*parsed), c.written);
    }
  }
}

}  // namespace
}  // namespace vellora::event_wait
