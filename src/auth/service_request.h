// The one way the native side calls the class service for the page (bridge and identity commands): fixed
// headers, an optional bearer token, idempotency key and JSON body, and the answer as a ResponseEnvelope
// whatever its status. A service status is never a failure here; only a request that cannot be formed,
// sent or read fails, with one "NATIVE_" code. No retry, no refresh, nothing stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/result.h"

namespace vellora::auth {

namespace codes {
inline constexpr std::string_view kIdempotencyKeyInvalid = "NATIVE_IDEMPOTENCY_KEY_INVALID";
inline constexpr std::string_view kBodyInvalid = "NATIVE_API_BODY_INVALID";
inline constexpr std::string_view kBodyTooLarge = "NATIVE_API_BODY_TOO_LARGE";
inline constexpr std::string_view kTimeout = "NATIVE_API_TIMEOUT";
inline constexpr std::string_view kNetworkError = "NATIVE_API_NETWORK_ERROR";
inline constexpr std::string_view kResponseError = "NATIVE_API_RESPONSE_ERROR";
inline constexpr std::string_view kResponseTooLarge = "NATIVE_API_RESPONSE_TOO_LARGE";
inline constexpr std::string_view kPathInvalid = "NATIVE_API_PATH_INVALID";
inline constexpr std::string_view kMethodInvalid = "NATIVE_API_METHOD_INVALID";
inline constexpr std::string_view kIdentityMissing = "NATIVE_IDENTITY_MISSING";
inline constexpr std::string_view kFlowInvalid = "NATIVE_IDENTITY_FLOW_INVALID";
inline constexpr std::string_view kResponseInvalid = "NATIVE_IDENTITY_RESPONSE_INVALID";
}  // namespace codes

inline constexpr std::size_t kMaxRequestBodyBytes = 8388608;    // 8 MiB, inclusive
inline constexpr std::size_t kMaxResponseBodyBytes = 33554432;  // 32 MiB, inclusive
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 80;

struct ResponseEnvelope {
  std::uint16_t status = 0;
  Json body = Json::object();
  std::string request_id;   // the first "x-request-id", or ""
  std::string retry_after;  // the first "retry-after", as text, or ""
};

// "" (no key) or 1 to 80 bytes of ASCII letters, digits and "-".
Status validate_idempotency_key(std::string_view key);

// method: one of GET, PUT, POST, PATCH, DELETE; path: begins with "/", appended to api_base as it is.
// bearer: the token for "authorization", none for no header. body: none for no body and no content type.
Result<ResponseEnvelope> send_service_request(const HttpClient& client, std::string_view api_base,
                                              std::string_view method, std::string_view path,
                                              std::optional<std::string_view> bearer,
                                              std::string_view idempotency_key, const Json* body);

// 0 bytes: {}; exactly one JSON value: that value; anything else: {"message": the text, U+FFFD for bad
// UTF-8}.
Json decode_response_body(std::string_view bytes);
// The first header of that name when every byte is TAB or 0x20-0x7E; else "".
std::string envelope_header_text(const std::vector<HttpHeader>& headers, std::string_view name);

// Compact {"status":…,"body":…,"requestId":…,"retryAfter":…}, always these four in this order.
Result<std::string> serialize_response_envelope(const ResponseEnvelope& envelope);

}  // namespace vellora::auth
