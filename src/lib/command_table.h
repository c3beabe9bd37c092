// The command handler: routes the fourteen commands by exact name, decodes their arguments and answers
// each handled invocation exactly once.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "lib/app_state.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/runtime.h"

namespace vellora {

// Receives the answer: the result as compact JSON text, or the failure text. Always called on the main
// thread (through the executor), exactly once per handled invocation.
using Reply = std::function<void(Result<std::string>)>;

struct CommandHost {
  std::shared_ptr<AppState> state;
  Runtime* runtime = nullptr;
  MainExecutor main;
};

// Returns false when the name is none of the fourteen (the caller then answers "Command <name> not found").
// Synchronous commands answer before returning; asynchronous ones start a runtime task and return at once.
bool invoke_handler(const CommandHost& host, std::string_view name, const Json& args, Reply reply);

std::string command_not_found_text(std::string_view name);

// The command table as data: dispatch and tests both read it.
enum class CommandMode { sync, async };

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  // Reads the arguments in table order, then runs the body; answers the result's JSON text or the failure.
  Result<std::string> (*run)(AppState& state, std::string_view name, const Json& args);
};

std::span<const CommandEntry> command_entries();

}  // namespace vellora
