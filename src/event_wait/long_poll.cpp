/*
 * Runs one classroom event long poll over HTTP and returns its answer re-serialised as JSON text.
 * classroom_event_wait validates the request, reads the classroom token and registers a fresh
 * cancel handle as the wait in flight. It then calls poll_classroom_events and unregisters
 * afterwards, whatever the outcome. The exchange judges the status in the header callback and caps
 * the body as it streams, then parses the body and checks status and cursor before
 * serialize_classroom_event_wait_result writes all four members back out.
 */
#include "auth/credential_store.h"
#include "event_wait/event_wait.h"
#include "platform/digest.h"
#include "platform/record_decode.h"
#include "platform/wipe_on_exit.h"

namespace vellora::event_wait {
namespace {

Failure code(std::string_view text) { return fail(text); }

// A status outside 2xx, judged before anything of the body is read.
Failure status_failure(long status) {
  // 429 and 401 get their own codes; any other status, e.g. 503, becomes the prefix plus the
  // number: "EVENT_WAIT_HTTP_503".
  if (status == 429) return code(codes::kRateLimited);
  if (status == 401) return code(codes::kUnauthorized);
  return fail(std::string(codes::kHttpStatusPrefix) + std::to_string(status));
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Any JSON value; null counts as none.
Result<std::optional<Json>> read_event(const Json& value) {
  if (value.is_null()) return std::optional<Json>();
  return std::optional<Json>(value);
}

// The codes of a failed exchange, by its class.
constexpr HttpFailureCodes kExchangeCodes{codes::kNetworkTimeout, codes::kNetworkError, codes::kResponseError,
                                          codes::kResponseTooLarge};

}  // namespace

std::optional<ClassroomEventWaitResult> parse_classroom_event_wait_result(std::string_view bytes) {
  DuplicateMembers duplicates;
  std::optional<Json> value = parse_json(bytes, &duplicates);
  if (!value) return std::nullopt;
  ClassroomEventWaitResult result;
  const decode::Field fields[] = {
      {"status", true, decode::into(result.status, &decode::read_string)},
      {"cursor", true, decode::into(result.cursor, &decode::read_string)},
      {"recovery", false, decode::into(result.recovery, &decode::read_bool)},
      {"event", false, decode::into(result.event, &read_event)},
  };
  // Status and cursor are required; when missing, recovery stays false and event stays empty. The
  // duplicates gathered by parse_json let read_record refuse a repeated member.
  if (!decode::read_record(*value, "ClassroomEventWaitResult", fields, {&duplicates, ""}))
    return std::nullopt;
  return result;
}

Result<std::string> serialize_classroom_event_wait_result(const ClassroomEventWaitResult& result) {
  auto status = dump_json(Json(result.status));
  if (!status) return status.failure();
  auto cursor = dump_json(Json(result.cursor));
  if (!cursor) return cursor.failure();
  // A missing event is written as literal null, so the output always has all four members.
  std::string event = "null";
  if (result.event) {
    auto written = dump_json(*result.event);
    if (!written) return written.failure();
    event = std::move(*written);
  }
  return "{\"status\":" + *status + ",\"cursor\":" + *cursor +
         ",\"recovery\":" + (result.recovery ? "true" : "false") + ",\"event\":" + event + "}";
}

Result<ClassroomEventWaitResult> poll_classroom_events(const HttpClient& client, std::string_view api_origin,
                                                       std::string_view token, std::string_view cursor,
                                                       std::uint64_t wait_seconds,
                                                       const std::shared_ptr<CancelToken>& handle) {
  // A handle fired before the exchange starts skips the network entirely.
  if (handle->cancelled()) return code(codes::kCancelled);

  HttpRequest request;
  request.method = "GET";
  request.url = std::string(api_origin) + "/v1/classroom/events/wait?cursor=" + std::string(cursor) +
                "&wait=" + std::to_string(wait_seconds);
  request.headers.push_back({"authorization", "Bearer " + std::string(token)});
  request.headers.push_back({"accept", "application/json"});
  request.cancel = handle;
  WipeOnExit wipe(request);

  long status = 0;
  bool too_large = false;
  std::string body;
  HttpStreamHandler handler;
  handler.on_headers = [&](long answered, const std::vector<HttpHeader>&) {
    status = answered;
    // Returning false for a non-2xx status stops the transfer before the body is read; status
    // keeps the number for the failure.
    return is_success(answered);
  };
  handler.on_body = [&](std::string_view chunk) {
    // The limit is inclusive: a body of exactly 65536 bytes is kept, and one byte more stops the
    // transfer with too_large set.
    if (body.size() + chunk.size() > kMaxAnswerBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  const HttpResponse response = client.perform(request, &handler);

  // Cancellation is checked first, so a cancel that also produced a transport error still answers
  // as cancelled.
  if (response.error == HttpError::cancelled || handle->cancelled()) return code(codes::kCancelled);
  if (response.error == HttpError::aborted) {
    // Our own handler stopped it: an answer too large, or a status judged before its body.
    if (too_large) return code(codes::kResponseTooLarge);
    return status_failure(status);
  }
  if (response.error != HttpError::none) return code(failure_code(response, kExchangeCodes));
  if (!is_success(status)) return status_failure(status);

  std::optional<ClassroomEventWaitResult> result = parse_classroom_event_wait_result(body);
  // Parsing checked types only; the two allowed status values and the cursor's digit form are
  // checked here.
  if (!result || (result->status != "idle" && result->status != "changed") ||
      !is_decimal_cursor(result->cursor)) {
    return code(codes::kResponseInvalid);
  }
  return std::move(*result);
}

Result<std::string> classroom_event_wait(EventWaitState& state, auth::CredentialStore& credentials,
                                         const ClassroomEventWaitRequest& request) {
  auto wait_seconds = validate_event_wait_request(request);
  if (!wait_seconds) return wait_seconds.failure();
  auto token = credentials.read(auth::CredentialKind::classroom);
  if (!token) return token.failure();
  // A store that reads without error but holds no token answers as unauthorized.
  if (!token->has_value()) return code(codes::kUnauthorized);
  WipeOnExit wipe(**token);

  auto handle = CancelToken::create();
  if (Status registered = register_event_wait(state.registry, request.request_id, handle); !registered) {
    return registered.failure();
  }
  auto result =
      poll_classroom_events(*state.client, state.api_origin, **token, request.cursor, *wait_seconds, handle);
  // Runs whatever the poll returned and passes this handle, so a newer wait that reused the id
  // stays registered.
  unregister_event_wait(state.registry, request.request_id, handle.get());
  if (!result) return result.failure();
  return serialize_classroom_event_wait_result(*result);
}

}  // namespace vellora::event_wait
