// Readers of the command arguments: each takes the invocation's argument object and answers the decoded
// value or the complete invalid-arguments text,
// "invalid args `<key>` for command `<command>`: <failure>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auth/commands.h"
#include "download/commands.h"
#include "event_wait/commands.h"
#include "lib/app_state.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/uuid.h"

namespace vellora::args {

// A plain string argument ("path", "kind", "requestId").
Result<std::string> arg_string(const Json& args, std::string_view command, std::string_view key);

Result<Uuid> arg_publication_id(const Json& args, std::string_view command);
Result<std::vector<Uuid>> arg_protected_version_ids(const Json& args, std::string_view command);
Result<std::uint64_t> arg_max_bytes(const Json& args, std::string_view command);

// The records under the key "request".
Result<event_wait::ClassroomEventWaitRequest> arg_classroom_event_wait_request(const Json& args,
                                                                               std::string_view command);
Result<download::DownloadRequest> arg_download_request(const Json& args, std::string_view command);
Result<auth::IdentityRequest> arg_identity_request(const Json& args, std::string_view command);
Result<auth::ClassroomApiRequest> arg_classroom_api_request(const Json& args, std::string_view command);

// The registered application state a command uses; fails when it was never registered.
Result<event_wait::EventWaitState*> arg_event_wait_state(const AppState& state, std::string_view command);
Result<std::shared_ptr<HttpClient>> arg_api_client(const AppState& state, std::string_view command);

// The record decoders themselves (the failure without the invalid-arguments wrapper).
Result<event_wait::ClassroomEventWaitRequest> read_classroom_event_wait_request(const Json& value);
Result<download::DownloadRequest> read_download_request(const Json& value);
Result<auth::IdentityRequest> read_identity_request(const Json& value);
Result<auth::ClassroomApiRequest> read_classroom_api_request(const Json& value);

}  // namespace vellora::args
