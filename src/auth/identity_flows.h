// Identity flows (teacher sign-in, registration, recovery; class creation and recovery), token refresh and
// logout. The long-lived token of a 2xx answer is stored natively and removed from the answer before the
// page sees it: `session`.`refreshToken` for the teacher, the top-level `token` for the classroom.
#pragma once

#include <string>
#include <string_view>

#include "auth/credential_store.h"
#include "auth/service_request.h"
#include "platform/json.h"
#include "platform/result.h"

namespace vellora::auth {

enum class IdentityKind { teacher, classroom };

struct IdentityFlowEndpoint {
  std::string_view path;  // POSTed below the API base
  IdentityKind kind;
};

// The flow name matched exactly; else "NATIVE_IDENTITY_FLOW_INVALID".
Result<IdentityFlowEndpoint> identity_flow_endpoint(std::string_view flow);

// Removes `member` from `object` and answers its text when it was a non-empty JSON string; else
// "NATIVE_IDENTITY_RESPONSE_INVALID".
Result<std::string> identity_response_string(Json& object, std::string_view member);

// For a 2xx answer: checks the answer, then stores its token (teacher: kind 1, and kind 0 is deleted;
// classroom: kind 2) and removes it from the body. Any other status changes nothing.
Status store_identity_tokens(ResponseEnvelope& envelope, IdentityKind kind, CredentialStore& credentials);

}  // namespace vellora::auth
