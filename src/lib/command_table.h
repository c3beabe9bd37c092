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

// Receives the answer: the result as compact JSON text, or the failure text; exactly once per handled
// invocation. Called on the main thread (through the executor), unless the host says its replies take
// the answer there themselves.
using Reply = std::function<void(Result<std::string>)>;

struct CommandHost {
  std::shared_ptr<AppState> state;
  Runtime* runtime = nullptr;
  MainExecutor main;
  // The replies may be called on any thread and post to the main thread only what must run there (the web
  // view's build the reply text first): a background or async command then answers from its runtime
  // thread, so work on a large answer stays off the main thread.
  bool replies_on_any_thread = false;
};

// Returns false when the name is none of the fourteen (the caller then answers "Command <name> not found").
// Synchronous commands answer before returning; asynchronous ones start a runtime task and return at once.
bool invoke_handler(const CommandHost& host, std::string_view name, const Json& args, Reply reply);

std::string command_not_found_text(std::string_view name);

// The command table as data: dispatch and tests both read it.
// - sync: answered before invoke_handler returns, on the main thread (cheap, memory-only bodies);
// - background: the arguments are read on the main thread (a decoding failure is answered at once), the
//   body runs on the runtime and answers through the main queue: keyring and cache work never holds the
//   window's thread;
// - async: one task reads the state and the arguments, runs the body and answers through the main queue.
enum class CommandMode { sync, background, async };

// A body with its decoded arguments, ready to run.
using CommandBody = std::function<Result<std::string>()>;

struct CommandEntry {
  std::string_view name;
  CommandMode mode;
  // Reads the arguments in table order and returns the body (an async entry defers reading into it);
  // the body answers the result's JSON text or the failure.
  Result<CommandBody> (*prepare)(const std::shared_ptr<AppState>& state, std::string_view name,
                                 const Json& args);
};

std::span<const CommandEntry> command_entries();

}  // namespace vellora
