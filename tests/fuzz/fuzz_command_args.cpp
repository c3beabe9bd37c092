// The argument decoding of the fourteen commands: any JSON text as the invocation's arguments is answered
// with a decoded value or the invalid-arguments text, never a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "auth/classroom_bridge.h"
#include "auth/identity_flows.h"
#include "download/download_task.h"
#include "event_wait/event_wait.h"
#include "lib/args.h"
#include "lib/command_table.h"
#include "platform/json.h"

namespace {

using vellora::Json;
namespace args = vellora::args;

// Aborts only on a refusal with empty text; successes and refusals that give a reason both pass.
template <class T>
void expect_text(const vellora::Result<T>& result) {
  if (!result.ok() && result.error().empty()) std::abort();  // a refusal always says why
}

// What each command reads from its arguments, in the order it reads them; the validators the command
// applies next to the decoded record run too.
struct Decoding {
  std::string_view command;
  // Gets the parsed arguments and the command's name, which each arg_ decoder takes as its second
  // argument.
  std::function<void(const Json&, std::string_view)> decode;
};

// The order must match command_entries() one for one; the fuzz entry point checks this on its
// first call.
const Decoding kDecodings[] = {
    {"open_courseware",
     [](const Json& a, std::string_view c) { expect_text(args::arg_string(a, c, "path")); }},
    {"delete_device_token",
     [](const Json& a, std::string_view c) { expect_text(args::arg_string(a, c, "kind")); }},
    {"load_device_identity", [](const Json&, std::string_view) {}},
    {"list_courseware_cache", [](const Json&, std::string_view) {}},
    {"prune_courseware_cache",
     [](const Json& a, std::string_view c) {
       // Both decoders run on their own; a refusal from the first does not skip the second.
       expect_text(args::arg_max_bytes(a, c));
       expect_text(args::arg_protected_version_ids(a, c));
     }},
    {"pause_courseware_download",
     [](const Json& a, std::string_view c) { expect_text(args::arg_publication_id(a, c)); }},
    {"resume_courseware_download",
     [](const Json& a, std::string_view c) { expect_text(args::arg_publication_id(a, c)); }},
    {"cancel_classroom_event_wait",
     [](const Json& a, std::string_view c) { expect_text(args::arg_string(a, c, "requestId")); }},
    {"classroom_event_wait",
     [](const Json& a, std::string_view c) {
       auto request = args::arg_classroom_event_wait_request(a, c);
       expect_text(request);
       // The validator only runs on a request that decoded, just as the command would apply it.
       if (request) expect_text(vellora::event_wait::validate_event_wait_request(*request));
     }},
    {"download_courseware",
     [](const Json& a, std::string_view c) {
       auto request = args::arg_download_request(a, c);
       expect_text(request);
       if (request) {
         expect_text(vellora::download::validate_download_request(*request));
         // The name must map to a courseware kind or be refused with text.
         expect_text(vellora::download::courseware_kind_from_name(request->original_name));
       }
     }},
    {"classroom_api_request",
     [](const Json& a, std::string_view c) {
       auto request = args::arg_classroom_api_request(a, c);
       expect_text(request);
       // validate_api_path's result is discarded: the fuzzer only requires that it returns.
       if (request) {
         expect_text(vellora::auth::parse_api_method(request->method));
         (void)vellora::auth::validate_api_path(request->path);
       }
     }},
    {"logout_teacher_identity", [](const Json&, std::string_view) {}},
    {"refresh_teacher_access", [](const Json&, std::string_view) {}},
    {"establish_device_identity",
     [](const Json& a, std::string_view c) {
       auto request = args::arg_identity_request(a, c);
       expect_text(request);
       if (request) expect_text(vellora::auth::identity_flow_endpoint(request->flow));
     }},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A static initializer, so the table comparison runs once per process; both the count and each
  // name in order must match.
  static const bool table_matches = [] {
    auto entries = vellora::command_entries();
    if (entries.size() != std::size(kDecodings)) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name != kDecodings[i].command) return false;
    }
    return true;
  }();
  if (!table_matches) std::abort();  // a command without its decoding here
  // Input that is not JSON is dropped; any JSON value, not only an object, is fed to every
  // decoding.
  std::optional<Json> value =
      vellora::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  for (const Decoding& decoding : kDecodings) decoding.decode(*value, decoding.command);
  return 0;
}
