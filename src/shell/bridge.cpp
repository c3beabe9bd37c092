/*
 * Parses and answers the page's bridge messages: parse_bridge_message turns the page's JSON into a
 * name, arguments and token, split_plugin_name and valid_event_name check names, and reply_text
 * wraps a command's outcome into the reply envelope. random_token draws a 32-digit hex token from
 * getrandom.
 */
#include "shell/bridge.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vellora::shell {

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  std::optional<Json> parsed = parse_json(text);
  // The text must be a JSON object with a string "name"; a missing or null "args" keeps the empty
  // object, and a non-string "token" leaves the token empty.
  if (!parsed || !parsed->is_object()) return fail("invalid bridge message");
  auto name = parsed->find("name");
  if (name == parsed->end() || !name->is_string()) return fail("invalid bridge message");
  BridgeMessage message;
  message.name = name->get<std::string>();
  if (auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) message.args = *args;
  if (auto token = parsed->find("token"); token != parsed->end() && token->is_string()) {
    message.token = token->get<std::string>();
  }
  return message;
}

std::string reply_text(Result<std::string> result, AnswerSource source) {
  if (result.ok()) {
    // Text from the JSON writer is sent unparsed; any other text is parsed first, and text that
    // fails turns the reply into a failure.
    if (source == AnswerSource::json_writer || parse_json(result.value())) {
      // Around the answer's own text: with room reserved for them, the envelope costs no second copy.
      std::string text = std::move(result).value();
      text.insert(0, kReplyPrefix);
      text += kReplySuffix;
      return text;
    }
    return reply_text(fail("invalid native answer"));
  }
  // The failure text is made valid UTF-8 first; example: "no access" gives {"ok":false,"error":"no
  // access"}, and an error that still cannot be dumped gives an empty string.
  Result<std::string> error = dump_json(Json(utf8_lossy(result.error())));
  return "{\"ok\":false,\"error\":" + (error.ok() ? error.value() : std::string("\"\"")) + "}";
}

bool split_plugin_name(std::string_view name, std::string_view& plugin, std::string_view& operation) {
  constexpr std::string_view prefix = "plugin:";
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = name.substr(prefix.size());
  std::size_t bar = rest.find('|');
  // Example: "plugin:fs|read" gives "fs" and "read"; "plugin:|read" and "plugin:fs|" fail. Only
  // the first '|' splits, so the operation may hold more.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return false;
  plugin = rest.substr(0, bar);
  operation = rest.substr(bar + 1);
  return true;
}

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

std::string random_token() {
  uint8_t bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // Short reads are continued and EINTR retried until all 16 bytes are filled.
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      std::abort();  // no random source at all: nothing safe to fall back to
    }
  }
  static const char digits[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : bytes) {
    // High nibble first: byte 0xA3 becomes "a3".
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return token;
}

}  // namespace vellora::shell
