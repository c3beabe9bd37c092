// Bodies not built yet answer a plain failure that says so; never a fake success.
#include "event_wait/commands.h"

namespace vellora::event_wait {

struct EventWaitState {
  std::shared_ptr<HttpClient> client;
  std::string api_origin;
};

std::shared_ptr<EventWaitState> make_event_wait_state(std::shared_ptr<HttpClient> client, std::string api_origin) {
  return std::make_shared<EventWaitState>(EventWaitState{std::move(client), std::move(api_origin)});
}

Result<std::string> classroom_event_wait(EventWaitState&, auth::CredentialStore&, const ClassroomEventWaitRequest&) {
  return fail("NATIVE_NOT_IMPLEMENTED: classroom_event_wait is not built yet");
}
Status cancel_classroom_event_wait(EventWaitState&, std::string_view) {
  return fail("NATIVE_NOT_IMPLEMENTED: cancel_classroom_event_wait is not built yet");
}

}  // namespace vellora::event_wait
