// The page <-> native message format. Portable: no GTK or WebKit here.
//   page -> native: JSON text {"name": "...", "args": {...}, "token": "..."}
//   native -> page: JSON text {"ok":true,"value":<value>} or {"ok":false,"error":"<text>"}
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace vellora::shell {

// Receives a command's answer (its JSON text, or the failure text); called once. The web view's replies
// may be called on any thread (they post the hand-over to WebKit to the main thread); others expect the
// main thread.
using CommandReply = std::function<void(Result<std::string>)>;
// Routes one of the application's own commands; returns false when the name is none of them.
using CommandRouter = std::function<bool(std::string_view name, const Json& args, CommandReply reply)>;

struct BridgeMessage {
  std::string name;
  Json args = Json::object();
  std::string token;
};

Result<BridgeMessage> parse_bridge_message(std::string_view text);

// Where a successful answer's text comes from: the application's commands write theirs with the JSON
// writer (sent as it is, however large); any other text is checked first.
enum class AnswerSource { json_writer, elsewhere };

// The reply text for the page. A value from elsewhere that is not valid JSON text is answered as a failure,
// so the page never receives something it cannot parse.
// A successful answer's text becomes the reply's in place when moved in.
std::string reply_text(Result<std::string> result, AnswerSource source = AnswerSource::elsewhere);
// What a successful reply puts around the value; an answer built with that much spare capacity is wrapped
// without being copied.
inline constexpr std::string_view kReplyPrefix = "{\"ok\":true,\"value\":";
inline constexpr std::string_view kReplySuffix = "}";

// "plugin:<plugin>|<operation>" split into its parts; false when the name has another form.
bool split_plugin_name(std::string_view name, std::string_view& plugin, std::string_view& operation);

inline constexpr std::string_view kCloseRequestedEvent = "window-close-requested";

// Event names the page may listen to: letters, digits, '-', '/', ':', '_'; 1 to 128 bytes.
bool valid_event_name(std::string_view name);

// A random token of 32 hexadecimal digits from the system's random source.
std::string random_token();

}  // namespace vellora::shell
