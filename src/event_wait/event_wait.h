// The classroom event long poll: at most one wait in flight per process, watched by a cancel handle, and
// a bounded memory of cancelled request ids for cancels that arrive before their wait has registered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_wait/commands.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/poison_mutex.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace vellora::event_wait {

namespace codes {
inline constexpr std::string_view kRequestIdInvalid = "EVENT_WAIT_REQUEST_ID_INVALID";
inline constexpr std::string_view kCursorInvalid = "EVENT_WAIT_CURSOR_INVALID";
inline constexpr std::string_view kUnauthorized = "EVENT_WAIT_UNAUTHORIZED";
inline constexpr std::string_view kStateUnavailable = "EVENT_WAIT_STATE_UNAVAILABLE";
inline constexpr std::string_view kCancelled = "EVENT_WAIT_CANCELLED";
inline constexpr std::string_view kNetworkTimeout = "EVENT_WAIT_NETWORK_TIMEOUT";
inline constexpr std::string_view kNetworkError = "EVENT_WAIT_NETWORK_ERROR";
inline constexpr std::string_view kRateLimited = "EVENT_WAIT_RATE_LIMITED";
inline constexpr std::string_view kHttpStatusPrefix = "EVENT_WAIT_HTTP_";  // followed by the status
inline constexpr std::string_view kResponseError = "EVENT_WAIT_RESPONSE_ERROR";
inline constexpr std::string_view kResponseTooLarge = "EVENT_WAIT_RESPONSE_TOO_LARGE";
inline constexpr std::string_view kResponseInvalid = "EVENT_WAIT_RESPONSE_INVALID";
}  // namespace codes

inline constexpr std::size_t kCancelledRingSize = 32;
inline constexpr std::size_t kMaxAnswerBytes = 65536;  // inclusive
inline constexpr std::uint64_t kMinWaitSeconds = 5;
inline constexpr std::uint64_t kMaxWaitSeconds = 55;

struct InFlightWait {
  std::string request_id;
  std::shared_ptr<CancelToken> handle;
};

// Guarded by `mutex`, which is never held across a network wait. A holder that fails abnormally makes
// it unusable: registering and cancelling then answer "EVENT_WAIT_STATE_UNAVAILABLE".
struct EventWaitRegistry {
  PoisonableMutex mutex;
  std::optional<InFlightWait> in_flight;
  std::deque<std::string> cancelled;  // oldest first, at most kCancelledRingSize, no duplicates
};

struct EventWaitState {
  std::shared_ptr<HttpClient> client;  // its own client: 15 s connect, 75 s total, no redirects
  std::string api_origin;              // https://host[:port]; the long poll is below origin + "/v1"
  EventWaitRegistry registry;
};

struct ClassroomEventWaitResult {
  std::string status;  // "idle" or "changed"
  std::string cursor;  // 1 to 20 ASCII digits
  bool recovery = false;
  std::optional<Json> event;  // none when absent or null
};

// 1 to 20 ASCII digits: the form of a cursor both ways.
inline bool is_decimal_cursor(std::string_view text) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The clamped waitSeconds, or the request id / cursor code.
Result<std::uint64_t> validate_event_wait_request(const ClassroomEventWaitRequest& request);

// Makes this the wait in flight (firing and dropping an older one), or refuses an id already cancelled
// (and forgets it).
Status register_event_wait(EventWaitRegistry& registry, std::string_view request_id,
                           std::shared_ptr<CancelToken> handle);
// Clears the wait in flight only if it is this very wait: the same id and the same handle, so a later wait
// that reuses the id is never left unregistered and uncancellable.
void unregister_event_wait(EventWaitRegistry& registry, std::string_view request_id,
                           const CancelToken* handle);
// Cancels the wait in flight with this id, or remembers the id for a wait still to come.
Status cancel_event_wait(EventWaitRegistry& registry, std::string_view request_id);

// One long-poll exchange, dropped at once when `handle` fires ("EVENT_WAIT_CANCELLED").
Result<ClassroomEventWaitResult> poll_classroom_events(const HttpClient& client, std::string_view api_origin,
                                                       std::string_view token, std::string_view cursor,
                                                       std::uint64_t wait_seconds,
                                                       const std::shared_ptr<CancelToken>& handle);

// Exactly one JSON value: an object (unknown members ignored, a repeated known member invalid) or an
// array [status, cursor, recovery?, event?]. Checks the types only.
std::optional<ClassroomEventWaitResult> parse_classroom_event_wait_result(std::string_view bytes);
// {"status":…,"cursor":…,"recovery":…,"event":…}, all four always present.
Result<std::string> serialize_classroom_event_wait_result(const ClassroomEventWaitResult& result);

}  // namespace vellora::event_wait
