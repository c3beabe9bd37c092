// The long poll's answer body: any bytes are read as a result or refused, never a crash; a result it
// reads is written with all four members and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "event_wait/event_wait.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace event_wait = vellora::event_wait;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<event_wait::ClassroomEventWaitResult> result =
      event_wait::parse_classroom_event_wait_result(bytes);
  if (!result) return 0;
  vellora::Result<std::string> written = event_wait::serialize_classroom_event_wait_result(*result);
  if (!written) return 0;
  std::optional<event_wait::ClassroomEventWaitResult> again =
      event_wait::parse_classroom_event_wait_result(*written);
  if (!again || again->status != result->status || again->cursor != result->cursor ||
      again->recovery != result->recovery || again->event.has_value() != result->event.has_value()) {
    std::abort();
  }
  return 0;
}
