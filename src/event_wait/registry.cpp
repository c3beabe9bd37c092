/*
 * Keeps the registry of the one classroom event wait in flight and the ring of cancelled ids, and
 * validates wait requests. Every registry change runs through under_registry_lock, which holds the
 * poisonable mutex and turns a failed lock or an escaping exception into the unavailable code.
 * Both register (for a superseded wait) and cancel take a cancel handle out of the registry and
 * fire it only after the lock is released.
 */
#include <algorithm>

#include "event_wait/event_wait.h"
#include "platform/contain_faults.h"

namespace vellora::event_wait {
namespace {

// Runs one registry operation under the lock; an exception escaping it poisons the lock (the guard sees
// it while unwinding) and the operation answers the unavailable code.
template <class Operation>
Status under_registry_lock(EventWaitRegistry& registry, Operation&& operation) {
  return contain_faults<void>(codes::kStateUnavailable, [&]() -> Status {
    auto guard = registry.mutex.lock();
    if (!guard) return fail(codes::kStateUnavailable);
    return operation();
  });
}

bool is_request_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

Result<std::uint64_t> validate_event_wait_request(const ClassroomEventWaitRequest& request) {
  const std::string& id = request.request_id;
  // Ids are 1 to 80 characters of ASCII letters, digits and hyphens.
  if (id.empty() || id.size() > 80 || !std::all_of(id.begin(), id.end(), is_request_id_char)) {
    return fail(codes::kRequestIdInvalid);
  }
  if (!is_decimal_cursor(request.cursor)) return fail(codes::kCursorInvalid);
  // Out-of-range waits are clamped, not refused: 0 becomes 5, 120 becomes 55.
  return std::clamp(request.wait_seconds, kMinWaitSeconds, kMaxWaitSeconds);
}

Status register_event_wait(EventWaitRegistry& registry, std::string_view request_id,
                           std::shared_ptr<CancelToken> handle) {
  std::shared_ptr<CancelToken> superseded;
  Status registered = under_registry_lock(registry, [&]() -> Status {
    auto remembered = std::find(registry.cancelled.begin(), registry.cancelled.end(), request_id);
    if (remembered != registry.cancelled.end()) {
      // A remembered cancel is consumed, so a second register with the same id goes through.
      registry.cancelled.erase(remembered);
      return fail(codes::kCancelled);
    }
    // The older wait is displaced whatever its id, even one equal to the new id.
    if (registry.in_flight) superseded = std::move(registry.in_flight->handle);
    registry.in_flight = InFlightWait{std::string(request_id), std::move(handle)};
    return {};
  });
  // Fired outside the lock: its callbacks wake the older wait's exchange.
  if (superseded) superseded->cancel();
  return registered;
}

void unregister_event_wait(EventWaitRegistry& registry, std::string_view request_id,
                           const CancelToken* handle) {
  (void)under_registry_lock(registry, [&]() -> Status {
    if (registry.in_flight && registry.in_flight->request_id == request_id &&
        registry.in_flight->handle.get() == handle) {
      registry.in_flight.reset();
    }
    return {};
  });
}

Status cancel_event_wait(EventWaitRegistry& registry, std::string_view request_id) {
  std::shared_ptr<CancelToken> fired;
  Status cancelled = under_registry_lock(registry, [&]() -> Status {
    if (registry.in_flight && registry.in_flight->request_id == request_id) {
      // The wait is cleared as it is cancelled, so its later unregister finds nothing to clear.
      fired = std::move(registry.in_flight->handle);
      registry.in_flight.reset();
      return {};
    }
    // Duplicates are not added; past 32 ids the oldest drops off, so the 33rd distinct id evicts
    // the first.
    if (std::find(registry.cancelled.begin(), registry.cancelled.end(), request_id) ==
        registry.cancelled.end()) {
      registry.cancelled.emplace_back(request_id);
      while (registry.cancelled.size() > kCancelledRingSize) registry.cancelled.pop_front();
    }
    return {};
  });
  if (fired) fired->cancel();
  return cancelled;
}

Status cancel_classroom_event_wait(EventWaitState& state, std::string_view request_id) {
  return cancel_event_wait(state.registry, request_id);
}

std::shared_ptr<EventWaitState> make_event_wait_state(std::shared_ptr<HttpClient> client,
                                                      std::string api_origin) {
  auto state = std::make_shared<EventWaitState>();
  state->client = std::move(client);
  state->api_origin = std::move(api_origin);
  return state;
}

}  // namespace vellora::event_wait
