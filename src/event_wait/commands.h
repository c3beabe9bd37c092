// Command bodies of the classroom event long poll.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "auth/credential_store.h"
#include "platform/http_client.h"
#include "platform/result.h"

namespace vellora::event_wait {

struct ClassroomEventWaitRequest {
  std::string request_id;
  std::string cursor;
  std::uint64_t wait_seconds = 0;
};

// The event-wait client, the API origin and the registry of the wait in flight.
struct EventWaitState;

std::shared_ptr<EventWaitState> make_event_wait_state(std::shared_ptr<HttpClient> client,
                                                      std::string api_origin);

Result<std::string> classroom_event_wait(EventWaitState& state, auth::CredentialStore& credentials,
                                         const ClassroomEventWaitRequest& request);
Status cancel_classroom_event_wait(EventWaitState& state, std::string_view request_id);

}  // namespace vellora::event_wait
