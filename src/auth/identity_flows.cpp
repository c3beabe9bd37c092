/*
 * Runs the identity exchanges with the class service. A flow name picks a fixed path and identity
 * kind, the request goes out through send_service_request, and on a 2xx answer the long-lived
 * token is taken out of the body and saved in the credential store before the envelope is
 * serialized for the page. Refresh and logout read the stored teacher refresh token, post it in a
 * JSON body and wipe that copy afterwards. The credential kinds are shared state: saving a teacher
 * token deletes the legacy token, a 401 on refresh deletes the refresh token, and logout deletes
 * both whatever the service answers.
 */
#include "auth/identity_flows.h"

#include "auth/commands.h"

namespace vellora::auth {
namespace {

constexpr std::string_view kRefreshPath = "/auth/refresh";
constexpr std::string_view kLogoutPath = "/auth/logout";

Failure response_invalid() { return fail(codes::kResponseInvalid); }

// Inclusive range: 200 and 204 count as success, 199 and 304 do not.
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// {"refreshToken": token}; the caller wipes it after sending.
Json refresh_token_body(const std::string& token) {
  Json body = Json::object();
  body["refreshToken"] = token;
  return body;
}

// Wipes the string held inside the JSON body, so the token does not outlive the request in that
// object.
void wipe_refresh_token_body(Json& body) { secure_wipe(body["refreshToken"].get_ref<std::string&>()); }

Result<ResponseEnvelope> post_refresh_token(const ServiceContext& context, std::string_view path,
                                            const std::string& token) {
  Json body = refresh_token_body(token);
  auto envelope =
      send_service_request(*context.client, context.api_base, "POST", path, std::nullopt, "", &body);
  // Runs whether or not sending failed, because the envelope is only returned afterwards.
  wipe_refresh_token_body(body);
  return envelope;
}

}  // namespace

Result<IdentityFlowEndpoint> identity_flow_endpoint(std::string_view flow) {
  struct Flow {
    std::string_view name;
    IdentityFlowEndpoint endpoint;
  };
  // Matched by a linear scan with exact, case-sensitive comparison: "Teacher-Login" fails with
  // kFlowInvalid.
  static constexpr Flow kFlows[] = {
      {"teacher-login", {"/auth/password/login", IdentityKind::teacher}},
      {"teacher-register", {"/auth/register", IdentityKind::teacher}},
      {"teacher-recovery", {"/auth/recovery", IdentityKind::teacher}},
      {"classroom-create", {"/classrooms", IdentityKind::classroom}},
      {"classroom-recover", {"/classrooms/recover", IdentityKind::classroom}},
  };
  for (const Flow& known : kFlows) {
    if (known.name == flow) return known.endpoint;
  }
  return fail(codes::kFlowInvalid);
}

Result<std::string> identity_response_string(Json& object, std::string_view member) {
  auto it = object.find(member);
  if (it == object.end()) return response_invalid();
  // The member is moved out and erased before its type is checked, so even an invalid value is
  // gone from the object. This removal is what keeps the token out of the body the page receives.
  Json value = std::move(*it);
  object.erase(it);
  if (!value.is_string()) return response_invalid();
  std::string text = std::move(value.get_ref<std::string&>());
  if (text.empty()) return response_invalid();
  return text;
}

Status store_identity_tokens(ResponseEnvelope& envelope, IdentityKind kind, CredentialStore& credentials) {
  // A non-2xx answer, such as 409, passes through untouched and counts as success.
  if (!is_success(envelope.status)) return {};
  if (!envelope.body.is_object()) return response_invalid();

  if (kind == IdentityKind::classroom) {
    auto token = identity_response_string(envelope.body, "token");
    if (!token) return token.failure();
    WipeOnExit wipe(*token);
    return credentials.save(CredentialKind::classroom, *token);
  }

  // The refresh token is removed before the access token is checked, so a failed check still
  // leaves it out of the body.
  auto session = envelope.body.find("session");
  if (session == envelope.body.end() || !session->is_object()) return response_invalid();
  auto refresh_token = identity_response_string(*session, "refreshToken");
  if (!refresh_token) return refresh_token.failure();
  WipeOnExit wipe(*refresh_token);
  // The access token stays in the answer for the page; it carries the legacy kind's prefix.
  auto access_token = session->find("accessToken");
  // The prefix list is indexed by the credential kind's integer value.
  const std::string& access_prefix = credentials.prefixes()[static_cast<int>(CredentialKind::legacy_teacher)];
  if (access_token == session->end() || !access_token->is_string() ||
      !access_token->get_ref<const std::string&>().starts_with(access_prefix)) {
    return response_invalid();
  }
  // The legacy token is deleted only after the new refresh token is saved; a failed delete is
  // ignored.
  if (Status saved = credentials.save(CredentialKind::teacher_refresh, *refresh_token); !saved) return saved;
  (void)credentials.remove(CredentialKind::legacy_teacher);
  return {};
}

Result<std::string> establish_device_identity(const ServiceContext& context, const IdentityRequest& request) {
  auto endpoint = identity_flow_endpoint(request.flow);
  if (!endpoint) return endpoint.failure();
  // The answer's token must be stored. A store that cannot be used now fails the command before the
  // service acts, instead of discarding an answer (a new class, a session) after the fact. The key is
  // checked first, as sending would.
  if (Status key = validate_idempotency_key(request.idempotency_key); !key) return key.failure();
  if (Status usable = context.credentials->check_usable(); !usable) return usable.failure();

  auto envelope = send_service_request(*context.client, context.api_base, "POST", endpoint->path,
                                       std::nullopt, request.idempotency_key, &request.body);
  if (!envelope) return envelope.failure();
  if (Status stored = store_identity_tokens(*envelope, endpoint->kind, *context.credentials); !stored) {
    return stored.failure();
  }
  return serialize_response_envelope(*envelope);
}

Result<std::string> refresh_teacher_access(const ServiceContext& context) {
  auto token = context.credentials->read(CredentialKind::teacher_refresh);
  if (!token) return token.failure();
  if (!token->has_value()) return fail(codes::kIdentityMissing);
  WipeOnExit wipe(**token);

  auto envelope = post_refresh_token(context, kRefreshPath, **token);
  if (!envelope) return envelope.failure();
  // On a 401 the stored token is dropped and the 401 envelope still goes to the page; any other
  // status goes to store_identity_tokens, which acts only on 2xx.
  if (envelope->status == 401) {
    (void)context.credentials->remove(CredentialKind::teacher_refresh);
  } else if (Status stored = store_identity_tokens(*envelope, IdentityKind::teacher, *context.credentials);
             !stored) {
    return stored.failure();
  }
  return serialize_response_envelope(*envelope);
}

Result<std::string> logout_teacher_identity(const ServiceContext& context) {
  auto token = context.credentials->read(CredentialKind::teacher_refresh);
  if (!token) return token.failure();

  Result<ResponseEnvelope> envelope = ResponseEnvelope{};
  if (token->has_value()) {
    WipeOnExit wipe(**token);
    envelope = post_refresh_token(context, kLogoutPath, **token);
  } else {
    // With no stored token the service is not contacted; the page gets a 200 answer with
    // {"status":"signed_out"}.
    ResponseEnvelope signed_out;
    signed_out.status = 200;
    signed_out.body["status"] = "signed_out";
    envelope = std::move(signed_out);
  }
  // Whatever the service said, or even when it could not be reached, the teacher is signed out here.
  (void)context.credentials->remove(CredentialKind::teacher_refresh);
  (void)context.credentials->remove(CredentialKind::legacy_teacher);
  // A failed send is reported only after both tokens have been removed locally.
  if (!envelope) return envelope.failure();
  return serialize_response_envelope(*envelope);
}

}  // namespace vellora::auth
