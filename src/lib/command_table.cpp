/*
 * Routes a command name to its entry in a fixed table, decodes the arguments, runs the body and
 * answers through a Reply. invoke_handler finds the entry by name. For sync and background entries
 * it checks the shared state and reads the arguments at once through prepare_guarded; it then runs
 * a sync body on the spot and hands a background body to a runtime task. An async task does both
 * steps itself. guarded turns a fault in either step into a NATIVE_COMMAND_FAILED text, and
 * OnceReply lets the task and a failed spawn share one reply without answering twice.
 */
#include "lib/command_table.h"

#include <atomic>
#include <optional>

#include "lib/args.h"
#include "platform/contain_faults.h"

namespace vellora {
namespace {

constexpr std::string_view kNullResult = "null";

// Commands with nothing to return answer the JSON text null on success; a failed status passes its
// failure through unchanged.
Result<std::string> null_result(const Status& status) {
  if (!status) return status.failure();
  return std::string(kNullResult);
}

// Made once per command: its courseware folder is resolved here, once, for everything the command does.
download::CacheLocation cache_location(const AppState& state) {
  return download::CacheLocation{state.app_id, state.env, state.cache};
}

Result<auth::ServiceContext> service_context(const AppState& state, std::string_view name) {
  auto client = args::arg_api_client(state, name);
  if (!client) return client.failure();
  return auth::ServiceContext{state.api_origin + "/v1", *client, state.credentials.get()};
}

// ---- synchronous commands ------------------------------------------------------------------------------

Result<std::string> run_open_courseware(AppState& state, std::string_view name, const Json& args) {
  // Read inside the body because open_courseware is a deferred sync entry, so decoding and running
  // happen in the same call.
  auto path = args::arg_string(args, name, "path");
  if (!path) return path.failure();
  return null_result(download::open_courseware(cache_location(state), *path, state.opener));
}

Result<CommandBody> prepare_delete_device_token(const std::shared_ptr<AppState>& state, std::string_view name,
                                                const Json& args) {
  auto kind = args::arg_string(args, name, "kind");
  if (!kind) return kind.failure();
  // kind is decoded on the calling thread, so a bad argument is answered before any task starts.
  // The body holds a shared_ptr to the state, so the credentials outlive the invocation.
  return CommandBody([state, kind = std::move(*kind)] {
    return null_result(auth::delete_device_token(*state->credentials, kind));
  });
}

Result<std::string> run_load_device_identity(AppState& state, std::string_view, const Json&) {
  // credentials is dereferenced without a check because prepare_guarded refuses every entry unless
  // state_complete holds.
  return auth::load_device_identity(state.identity_sources, *state.credentials);
}

Result<std::string> run_list_courseware_cache(AppState& state, std::string_view, const Json&) {
  return download::list_courseware_cache(cache_location(state));
}

Result<CommandBody> prepare_prune_courseware_cache(const std::shared_ptr<AppState>& state,
                                                   std::string_view name, const Json& args) {
  auto max_bytes = args::arg_max_bytes(args, name);
  if (!max_bytes) return max_bytes.failure();
  // maxBytes is read first, so when both keys are bad only the maxBytes failure is answered.
  auto protected_ids = args::arg_protected_version_ids(args, name);
  if (!protected_ids) return protected_ids.failure();
  return CommandBody([state, max_bytes = *max_bytes, protected_ids = std::move(*protected_ids)] {
    return download::prune_courseware_cache(cache_location(*state), max_bytes, protected_ids);
  });
}

Result<std::string> run_pause_courseware_download(AppState& state, std::string_view name, const Json& args) {
  auto id = args::arg_publication_id(args, name);
  if (!id) return id.failure();
  return null_result(download::pause_courseware_download(*state.downloads, *id));
}

Result<std::string> run_resume_courseware_download(AppState& state, std::string_view name, const Json& args) {
  auto id = args::arg_publication_id(args, name);
  if (!id) return id.failure();
  return null_result(download::resume_courseware_download(*state.downloads, *id));
}

Result<std::string> run_cancel_classroom_event_wait(AppState& state, std::string_view name,
                                                    const Json& args) {
  auto request_id = args::arg_string(args, name, "requestId");
  if (!request_id) return request_id.failure();
  // requestId is checked before the state, so a malformed argument is reported even when the
  // event-wait state is missing.
  auto wait_state = args::arg_event_wait_state(state, name);
  if (!wait_state) return wait_state.failure();
  return null_result(event_wait::cancel_classroom_event_wait(**wait_state, *request_id));
}

// ---- asynchronous commands (run inside their task) -------------------------------------------------------

Result<std::string> run_classroom_event_wait(AppState& state, std::string_view name, const Json& args) {
  // Here the state is checked first, the reverse of the cancel command, so a missing state is
  // reported before any request decoding failure.
  auto wait_state = args::arg_event_wait_state(state, name);
  if (!wait_state) return wait_state.failure();
  auto request = args::arg_classroom_event_wait_request(args, name);
  if (!request) return request.failure();
  return event_wait::classroom_event_wait(**wait_state, *state.credentials, *request);
}

Result<std::string> run_download_courseware(AppState& state, std::string_view name, const Json& args) {
  auto request = args::arg_download_request(args, name);
  if (!request) return request.failure();
  // The context borrows raw pointers from state. The async task's copy of the AppState shared_ptr
  // keeps them alive until the download returns.
  download::DownloadContext context{cache_location(state), state.downloads.get(), state.credentials.get(),
                                    state.emit};
  return download::download_courseware(context, *request);
}

Result<std::string> run_classroom_api_request(AppState& state, std::string_view name, const Json& args) {
  auto context = service_context(state, name);
  if (!context) return context.failure();
  auto request = args::arg_classroom_api_request(args, name);
  if (!request) return request.failure();
  return auth::classroom_api_request(*context, *request);
}

Result<std::string> run_logout_teacher_identity(AppState& state, std::string_view name, const Json&) {
  auto context = service_context(state, name);
  if (!context) return context.failure();
  return auth::logout_teacher_identity(*context);
}

Result<std::string> run_refresh_teacher_access(AppState& state, std::string_view name, const Json&) {
  auto context = service_context(state, name);
  if (!context) return context.failure();
  return auth::refresh_teacher_access(*context);
}

Result<std::string> run_establish_device_identity(AppState& state, std::string_view name, const Json& args) {
  auto context = service_context(state, name);
  if (!context) return context.failure();
  auto request = args::arg_identity_request(args, name);
  if (!request) return request.failure();
  return auth::establish_device_identity(*context, *request);
}

// An entry whose arguments are read where its body runs: the whole of `Run` is the body.
template <Result<std::string> (*Run)(AppState&, std::string_view, const Json&)>
Result<CommandBody> deferred(const std::shared_ptr<AppState>& state, std::string_view name,
                             const Json& args) {
  // Captures a shared_ptr to the state, a copy of args, and name. name views the table's string
  // literal and so stays valid for the whole program. This matters because the body may run on
  // another thread after the caller has returned.
  return CommandBody([state, name, args] { return Run(*state, name, args); });
}

// The mode decides where the arguments are read and where the body runs. The order here is the
// order command_entries exposes and find_command scans.
constexpr CommandEntry kCommands[] = {
    {"open_courseware", CommandMode::sync, &deferred<&run_open_courseware>},
    {"delete_device_token", CommandMode::background, &prepare_delete_device_token},
    {"load_device_identity", CommandMode::background, &deferred<&run_load_device_identity>},
    {"list_courseware_cache", CommandMode::background, &deferred<&run_list_courseware_cache>},
    {"prune_courseware_cache", CommandMode::background, &prepare_prune_courseware_cache},
    {"pause_courseware_download", CommandMode::sync, &deferred<&run_pause_courseware_download>},
    {"resume_courseware_download", CommandMode::sync, &deferred<&run_resume_courseware_download>},
    {"cancel_classroom_event_wait", CommandMode::sync, &deferred<&run_cancel_classroom_event_wait>},
    {"classroom_event_wait", CommandMode::async, &deferred<&run_classroom_event_wait>},
    {"download_courseware", CommandMode::async, &deferred<&run_download_courseware>},
    {"classroom_api_request", CommandMode::async, &deferred<&run_classroom_api_request>},
    {"logout_teacher_identity", CommandMode::async, &deferred<&run_logout_teacher_identity>},
    {"refresh_teacher_access", CommandMode::async, &deferred<&run_refresh_teacher_access>},
    {"establish_device_identity", CommandMode::async, &deferred<&run_establish_device_identity>},
};

const CommandEntry* find_command(std::string_view name) {
  // A linear scan with exact, case-sensitive comparison; the first matching entry wins.
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The parts every body may use; the event-wait state and the service client are checked by the commands
// that use them.
bool state_complete(const AppState* state) {
  // A null state, or any missing credentials, downloads or cache part, makes every command fail
  // before its arguments are read.
  return state && state->credentials && state->downloads && state->cache;
}

// A fault inside an entry answers a failure instead of taking the process down.
template <class T, class Step>
Result<T> guarded(const CommandEntry& entry, Step&& step) {
  return contain_faults([&]() -> Result<T> { return step(); },
                        [&](std::string_view what) -> Result<T> {
                          // Example: a fault in download_courseware reported with the text "disk
                          // full" answers "NATIVE_COMMAND_FAILED: download_courseware: disk full";
                          // an empty text leaves only the prefix and the name.
                          std::string text = "NATIVE_COMMAND_FAILED: " + std::string(entry.name);
                          if (!what.empty()) text += ": " + std::string(what);
                          return fail(text);
                        });
}

Result<CommandBody> prepare_guarded(const CommandEntry& entry, const std::shared_ptr<AppState>& state,
                                    const Json& args) {
  // The check runs first so prepare functions and bodies can dereference credentials, downloads
  // and cache without checks of their own.
  if (!state_complete(state.get())) {
    return fail("NATIVE_STATE_UNAVAILABLE: the application state is not registered");
  }
  return guarded<CommandBody>(entry, [&] { return entry.prepare(state, entry.name, args); });
}

Result<std::string> run_guarded(const CommandEntry& entry, const CommandBody& body) {
  return guarded<std::string>(entry, [&] { return body(); });
}

// Answers at most once; every call after the first is dropped.
class OnceReply {
 public:
  explicit OnceReply(Reply reply) : reply_(std::move(reply)) {}
  void operator()(Result<std::string> result) {
    // exchange returns the old flag atomically, so even when two threads race, only the one that
    // sees false forwards the result.
    if (!answered_.exchange(true)) reply_(std::move(result));
  }

 private:
  Reply reply_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::span<const CommandEntry> command_entries() { return kCommands; }

std::string command_not_found_text(std::string_view name) {
  // Example: the unknown name foo gives "Command foo not found".
  return "Command " + std::string(name) + " not found";
}

bool invoke_handler(const CommandHost& host, std::string_view name, const Json& args, Reply reply) {
  const CommandEntry* entry = find_command(name);
  // false tells the caller the name is unknown. Every other path returns true after answering or
  // scheduling the answer.
  if (!entry) return false;
  // An async entry reads everything inside its task; the others read their arguments here and now.
  std::optional<CommandBody> body;
  // Sync and background entries are prepared here, so their decoding failures are answered before
  // this call returns. An async entry leaves body empty.
  if (entry->mode != CommandMode::async) {
    Result<CommandBody> prepared = prepare_guarded(*entry, host.state, args);
    if (!prepared) {
      reply(prepared.failure());
      return true;
    }
    body = std::move(prepared).value();
  }
  if (entry->mode == CommandMode::sync) {
    reply(run_guarded(*entry, *body));
    return true;
  }
  // Checked after preparing, so a background entry with bad arguments is still answered when no
  // runtime is running.
  if (!host.runtime || !host.main) {
    reply(fail("NATIVE_RUNTIME_UNAVAILABLE: the async runtime is not running"));
    return true;
  }
  // The task owns copies of everything it reads; nothing is kept to wait for it. The answer goes through a
  // once-only wrapper, so a task that still runs after spawn reported a failure cannot answer a second time.
  auto answer = std::make_shared<OnceReply>(std::move(reply));
  // entry points into the static table. args is copied because the caller's Json may be gone by
  // the time the task runs.
  auto task = [entry, state = host.state, args = args, body = std::move(body), main = host.main,
               any_thread = host.replies_on_any_thread, answer] {
    Result<std::string> result = fail("");
    if (body) {
      result = run_guarded(*entry, *body);
    } else if (Result<CommandBody> prepared = prepare_guarded(*entry, state, args); !prepared) {
      result = prepared.failure();
    } else {
      result = run_guarded(*entry, *prepared);
    }
    if (any_thread) {
      (*answer)(std::move(result));
    } else {
      // The closure is mutable so the captured result can be moved into the reply on the main
      // thread.
      main([answer, result = std::move(result)]() mutable { (*answer)(std::move(result)); });
    }
  };
  // If spawn throws, the exception text is answered with the runtime-unavailable prefix, and the
  // call still counts as handled.
  try {
    host.runtime->spawn(std::move(task));
  } catch (const std::exception& error) {
    (*answer)(fail(std::string("NATIVE_RUNTIME_UNAVAILABLE: ") + error.what()));
  }
  return true;
}

}  // namespace vellora
