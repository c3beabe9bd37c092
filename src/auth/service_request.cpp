/*
 * Builds one JSON request to the class service and turns whatever comes back into a
 * ResponseEnvelope. The idempotency key is checked first, then the request is formed with fixed
 * headers, an optional bearer header and a size-limited body. Both the request and the raw answer
 * body are wiped on every way out. Only transport errors become failures; any HTTP status becomes
 * an envelope. Its body is decoded leniently and its header values are kept only when printable,
 * and serialize_response_envelope writes that envelope as fixed-order JSON for the page.
 */
#include "auth/service_request.h"

#include "platform/digest.h"
#include "platform/wipe_on_exit.h"

namespace vellora::auth {
namespace {

bool is_key_char(char c) {
  // Plain ASCII ranges, independent of locale.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

std::string code(std::string_view text) { return std::string(text); }

// The codes of a failed exchange. Nothing here sets a handler or a cancel token.
constexpr HttpFailureCodes kExchangeCodes{codes::kTimeout, codes::kNetworkError, codes::kResponseError,
                                          codes::kResponseTooLarge};

}  // namespace

Status validate_idempotency_key(std::string_view key) {
  // An empty key passes both checks. An 81-byte key fails on length, and "abc_1" fails on the '_'.
  if (key.size() > kMaxIdempotencyKeyBytes) return fail(code(codes::kIdempotencyKeyInvalid));
  for (char c : key) {
    if (!is_key_char(c)) return fail(code(codes::kIdempotencyKeyInvalid));
  }
  return {};
}

Json decode_response_body(std::string_view bytes) {
  // An empty body, such as a 204's, still yields an object.
  if (bytes.empty()) return Json::object();
  if (std::optional<Json> value = parse_json(bytes)) return std::move(*value);
  Json message = Json::object();
  // Text that is not JSON is wrapped: "Bad Gateway" becomes {"message":"Bad Gateway"}.
  message["message"] = utf8_lossy(bytes);
  return message;
}

std::string envelope_header_text(const std::vector<HttpHeader>& headers, std::string_view name) {
  const HttpHeader* header = find_header(headers, name);
  if (!header) return "";
  for (char ch : header->value) {
    const auto c = static_cast<unsigned char>(ch);
    // One bad byte drops the whole value rather than a part of it: "abc\r" gives "".
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return "";
  }
  return header->value;
}

Result<ResponseEnvelope> send_service_request(const HttpClient& client, std::string_view api_base,
                                              std::string_view method, std::string_view path,
                                              std::optional<std::string_view> bearer,
                                              std::string_view idempotency_key, const Json* body) {
  if (Status key = validate_idempotency_key(idempotency_key); !key) return key.failure();

  HttpRequest request;
  // The request may carry a token (header or body): wiped on every way out.
  WipeOnExit wipe_request(request);
  request.method = std::string(method);
  request.url = std::string(api_base) + std::string(path);
  request.max_body_bytes = kMaxResponseBodyBytes;
  request.headers.push_back({"accept", "application/json"});
  if (bearer) request.headers.push_back({"authorization", "Bearer " + std::string(*bearer)});
  // An empty key sends no header at all.
  if (!idempotency_key.empty()) request.headers.push_back({"idempotency-key", std::string(idempotency_key)});
  if (body) {
    auto text = dump_json(*body);
    if (!text) return fail(code(codes::kBodyInvalid));
    request.body = std::move(*text);
    // Checked after serialization against the inclusive 8 MiB limit; a larger body fails before
    // anything is sent.
    if (request.body->size() > kMaxRequestBodyBytes) return fail(code(codes::kBodyTooLarge));
    request.headers.push_back({"content-type", "application/json"});
  }

  HttpResponse response = client.perform(request);
  // The answer may carry a new token.
  WipeOnExit wipe_answer(response.body);
  // Only a transport error fails here; a 500 answer is still returned as an envelope.
  if (response.error != HttpError::none) return fail(failure_code(response, kExchangeCodes));

  ResponseEnvelope envelope;
  envelope.status = static_cast<std::uint16_t>(response.status);
  envelope.request_id = envelope_header_text(response.headers, "x-request-id");
  envelope.retry_after = envelope_header_text(response.headers, "retry-after");
  // Decoded before wipe_answer clears the raw bytes at scope exit.
  envelope.body = decode_response_body(response.body);
  return envelope;
}

Result<std::string> serialize_response_envelope(const ResponseEnvelope& envelope) {
  auto body = dump_json(envelope.body);
  if (!body) return body.failure();
  // Dumped as JSON strings so quotes and backslashes are escaped; an empty value becomes "".
  auto request_id = dump_json(Json(envelope.request_id));
  if (!request_id) return request_id.failure();
  auto retry_after = dump_json(Json(envelope.retry_after));
  if (!retry_after) return retry_after.failure();
  return "{\"status\":" + std::to_string(envelope.status) + ",\"body\":" + *body +
         ",\"requestId\":" + *request_id + ",\"retryAfter\":" + *retry_after + "}";
}

}  // namespace vellora::auth
