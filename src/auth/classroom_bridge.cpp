/*
 * Checks a page's classroom API request and forwards it with the stored classroom token. The path
 * and method are checked first, so bad input fails before the credential store is read; the
 * service's envelope comes back serialized as text.
 */
#include "auth/classroom_bridge.h"

#include "auth/commands.h"
#include "auth/service_request.h"
#include "platform/ascii.h"

namespace vellora::auth {
namespace {

Failure path_invalid() { return fail(codes::kPathInvalid); }

// Splits the part before any '?' on '/' and looks for a segment that is exactly "." or "..";
// "/classroom/../x" yields "", "classroom", ".." and fails. Looping while start <= size also
// checks the last segment after the final slash.
bool has_dot_segment(std::string_view path) {
  const std::string_view before_query = path.substr(0, path.find('?'));
  std::size_t start = 0;
  while (start <= before_query.size()) {
    std::size_t end = before_query.find('/', start);
    if (end == std::string_view::npos) end = before_query.size();
    const std::string_view segment = before_query.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Status validate_api_path(std::string_view path) {
  // The minimum of 11 is the length of "/classroom/", so that bare prefix is the shortest path
  // that passes.
  if (path.size() < kMinApiPathBytes || path.size() > kMaxApiPathBytes) return path_invalid();
  if (path.substr(0, 11) != "/classroom/") return path_invalid();
  if (path.find("://") != std::string_view::npos || path.find('\\') != std::string_view::npos ||
      path.find('#') != std::string_view::npos) {
    return path_invalid();
  }
  if (has_dot_segment(path)) return path_invalid();
  const std::string lowered = ascii_lower(path);
  // Percent-encoded dots, slashes and backslashes are refused in either letter case; lowered is
  // only searched, never sent.
  for (std::string_view escape : {"%2e", "%2f", "%5c"}) {
    if (lowered.find(escape) != std::string::npos) return path_invalid();
  }
  if (has_control_character(path)) return path_invalid();
  return {};
}

Result<std::string> parse_api_method(std::string_view method) {
  const std::string upper = ascii_upper(method);
  for (std::string_view known : {"GET", "PUT", "POST", "PATCH", "DELETE"}) {
    if (upper == known) return upper;
  }
  return fail(codes::kMethodInvalid);
}

Result<std::string> classroom_api_request(const ServiceContext& context, const ClassroomApiRequest& request) {
  if (Status path = validate_api_path(request.path); !path) return path.failure();
  auto method = parse_api_method(request.method);
  if (!method) return method.failure();
  auto token = context.credentials->read(CredentialKind::classroom);
  if (!token) return token.failure();
  // A store with no classroom token is a missing identity rather than a read failure.
  if (!token->has_value()) return fail(codes::kIdentityMissing);
  WipeOnExit wipe(**token);

  // A JSON null body is sent as no body at all.
  const Json* body = request.body && !request.body->is_null() ? &*request.body : nullptr;
  auto envelope = send_service_request(*context.client, context.api_base, *method, request.path, **token,
                                       request.idempotency_key, body);
  if (!envelope) return envelope.failure();
  return serialize_response_envelope(*envelope);
}

}  // namespace vellora::auth
