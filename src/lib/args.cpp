/*
 * Turns the JSON argument object of a command invocation into typed values and request records.
 * Each arg_ reader hands a fixed key and a decoder to read_arg, which finds the key and prefixes
 * any failure with the invalid-arguments text. The four read_ record decoders bind each record
 * field to a decoder through a Field table and let decode::read_record walk it. The two state
 * readers check that a shared part of AppState was registered, or else answer a
 * NATIVE_STATE_UNAVAILABLE failure.
 */
#include "lib/args.h"

#include "platform/record_decode.h"

namespace vellora::args {
namespace {

using decode::Field;
using decode::into;

// Looks the key up and decodes it; every failure comes back wrapped in the invalid-arguments text.
template <class T, class Reader>
Result<T> read_arg(const Json& args, std::string_view command, std::string_view key, Reader reader) {
  // The missing-key path and a decoder's failure share this wrapper. Example: a missing maxBytes
  // for prune_courseware_cache gives "invalid args `maxBytes` for command
  // `prune_courseware_cache`: command prune_courseware_cache missing required key maxBytes".
  auto wrap = [&](const std::string& failure) {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: " + failure);
  };
  // A non-object argument value has no keys at all.
  const Json* value = nullptr;
  // A non-object args value and an absent key both leave value null, so both end in the
  // missing-key failure. The pointer refers into args, which lives for the whole call.
  if (args.is_object()) {
    auto found = args.find(key);
    if (found != args.end()) value = &*found;
  }
  if (!value) {
    return wrap("command " + std::string(command) + " missing required key " + std::string(key));
  }
  Result<T> result = reader(*value);
  if (!result) return wrap(result.error());
  return result;
}

// Any JSON value, kept as it is.
Result<Json> read_any(const Json& value) { return value; }

// Any JSON value; null counts as none.
Result<std::optional<Json>> read_optional_any(const Json& value) {
  // An explicit null yields an empty optional. Every other value, including false, 0 or an empty
  // object, is kept as given.
  if (value.is_null()) return std::optional<Json>();
  return std::optional<Json>(value);
}

// Called with the status already computed: the record is filled by the decoding.
template <class Record>
Result<Record> finish(Status status, Record record) {
  // The record was moved in after decoding, so on success it already carries every decoded field.
  // On failure it is dropped and only the status's failure is returned.
  if (!status) return status.failure();
  return record;
}

}  // namespace

Result<event_wait::ClassroomEventWaitRequest> read_classroom_event_wait_request(const Json& value) {
  event_wait::ClassroomEventWaitRequest request;
  // Each Field binds a JSON key to a member of request through into, so read_record writes
  // straight into this local record.
  const Field fields[] = {
      {"requestId", true, into(request.request_id, &decode::read_string)},
      {"cursor", true, into(request.cursor, &decode::read_string)},
      {"waitSeconds", true, into(request.wait_seconds, &decode::read_u64)},
  };
  // Decoding runs in its own statement so request is fully written before it is moved. If
  // read_record were called inside finish's argument list, the record parameter could be
  // move-constructed from request before the decoding wrote into it, because argument evaluation
  // order is unspecified.
  Status status = decode::read_record(value, "ClassroomEventWaitRequest", fields);
  return finish(std::move(status), std::move(request));
}

Result<download::DownloadRequest> read_download_request(const Json& value) {
  download::DownloadRequest request;
  const Field fields[] = {
      {"publicationId", true, into(request.publication_id, &decode::read_uuid)},
      {"versionId", true, into(request.version_id, &decode::read_uuid)},
      {"originalName", true, into(request.original_name, &decode::read_string)},
      {"sha256", true, into(request.sha256, &decode::read_string)},
      {"sizeBytes", true, into(request.size_bytes, &decode::read_u64)},
  };
  Status status = decode::read_record(value, "DownloadRequest", fields);
  return finish(std::move(status), std::move(request));
}

Result<auth::IdentityRequest> read_identity_request(const Json& value) {
  auth::IdentityRequest request;
  // body here takes any JSON value as it stands, null included. The API request's body below
  // instead maps null to none.
  const Field fields[] = {
      {"flow", true, into(request.flow, &decode::read_string)},
      {"body", true, into(request.body, &read_any)},
      {"idempotencyKey", false, into(request.idempotency_key, &decode::read_string)},
  };
  Status status = decode::read_record(value, "IdentityRequest", fields);
  return finish(std::move(status), std::move(request));
}

Result<auth::ClassroomApiRequest> read_classroom_api_request(const Json& value) {
  auth::ClassroomApiRequest request;
  const Field fields[] = {
      {"method", true, into(request.method, &decode::read_string)},
      {"path", true, into(request.path, &decode::read_string)},
      {"body", false, into(request.body, &read_optional_any)},
      {"idempotencyKey", false, into(request.idempotency_key, &decode::read_string)},
  };
  Status status = decode::read_record(value, "ClassroomApiRequest", fields);
  return finish(std::move(status), std::move(request));
}

namespace {
// Example: a missing event-wait state for cancel_classroom_event_wait reads
// "NATIVE_STATE_UNAVAILABLE: EventWaitState is not registered for command
// `cancel_classroom_event_wait`".
Failure state_missing(std::string_view what, std::string_view command) {
  return fail("NATIVE_STATE_UNAVAILABLE: " + std::string(what) + " is not registered for command `" +
              std::string(command) + "`");
}
}  // namespace

// Returns a non-owning pointer, valid while the AppState's shared_ptr keeps the event-wait state
// alive.
Result<event_wait::EventWaitState*> arg_event_wait_state(const AppState& state, std::string_view command) {
  if (!state.event_wait) return state_missing("EventWaitState", command);
  return state.event_wait.get();
}

// Returns a copy of the shared_ptr, so the caller shares ownership of the client for as long as it
// holds the result.
Result<std::shared_ptr<HttpClient>> arg_api_client(const AppState& state, std::string_view command) {
  if (!state.service_client) return state_missing("the service client", command);
  return state.service_client;
}

Result<std::string> arg_string(const Json& args, std::string_view command, std::string_view key) {
  return read_arg<std::string>(args, command, key, &decode::read_string);
}

// These readers use fixed key names; only arg_string takes its key from the caller.
Result<Uuid> arg_publication_id(const Json& args, std::string_view command) {
  return read_arg<Uuid>(args, command, "publicationId", &decode::read_uuid);
}

Result<std::vector<Uuid>> arg_protected_version_ids(const Json& args, std::string_view command) {
  return read_arg<std::vector<Uuid>>(args, command, "protectedVersionIds", &decode::read_uuid_list);
}

Result<std::uint64_t> arg_max_bytes(const Json& args, std::string_view command) {
  return read_arg<std::uint64_t>(args, command, "maxBytes", &decode::read_u64);
}

Result<event_wait::ClassroomEventWaitRequest> arg_classroom_event_wait_request(const Json& args,
                                                                               std::string_view command) {
  return read_arg<event_wait::ClassroomEventWaitRequest>(args, command, "request",
                                                         &read_classroom_event_wait_request);
}

Result<download::DownloadRequest> arg_download_request(const Json& args, std::string_view command) {
  return read_arg<download::DownloadRequest>(args, command, "request", &read_download_request);
}

Result<auth::IdentityRequest> arg_identity_request(const Json& args, std::string_view command) {
  return read_arg<auth::IdentityRequest>(args, command, "request", &read_identity_request);
}

Result<auth::ClassroomApiRequest> arg_classroom_api_request(const Json& args, std::string_view command) {
  return read_arg<auth::ClassroomApiRequest>(args, command, "request", &read_classroom_api_request);
}

}  // namespace vellora::args
