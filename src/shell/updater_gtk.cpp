#include "shell/updater_gtk.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/data_dir.h"
#include "platform/record_decode.h"
#include "shell/instance_handover.h"
#include "update/texts.h"
#include "update/updater.h"

namespace vellora::shell {

namespace {

using decode::Field;
using decode::into;

constexpr long kDefaultCheckTimeoutMs = 15000;
constexpr long kDefaultDownloadTimeoutMs = 600000;

Failure invalid_args(std::string_view name, std::string_view why) {
  return fail("invalid args for command " + std::string(name) + ": " + std::string(why));
}

Status read_args(std::string_view name, const Json& args, std::string_view record,
                 std::span<const Field> fields) {
  Status status = decode::read_record(args, record, fields);
  if (!status) return invalid_args(name, status.error());
  return {};
}

Result<long long> read_rid(const Json& value) {
  if (!value.is_number_integer()) return decode::invalid_type(value, "a resource id");
  return value.get<long long>();
}

Result<long> read_timeout(const Json& value) {
  if (value.is_null()) return 0L;
  Result<std::uint64_t> ms = decode::read_u64(value);
  if (!ms) return ms.failure();
  return static_cast<long>(std::min<std::uint64_t>(*ms, 24ull * 3600 * 1000));
}

Result<bool> read_optional_flag(const Json& value) {
  if (value.is_null()) return false;
  return decode::read_bool(value);
}

Result<long long> read_channel(const Json& value) {
  if (value.is_object()) {
    auto id = value.find("__channel");
    if (id != value.end() && id->is_number_integer()) return id->get<long long>();
  }
  return decode::invalid_type(value, "a channel");
}

// The window's one updater, made on first use.
update::Updater& updater_of(MainWindowState& state) {
  if (!state.updater) {
    auto data_dir = resolve_data_dir(state.context.app_id);
    update::UpdaterConfig config =
        update::default_updater_config(data_dir ? *data_dir : std::filesystem::path("/nonexistent"));
    state.updater = update::Updater::create(std::move(config), main_thread_executor());
  }
  return *state.updater;
}

void reply_json(const CommandReply& reply, const Result<Json>& result) {
  if (!result) return reply(result.failure());
  reply(dump_json(*result));
}

struct DownloadArgs {
  long long rid = 0;
  long long channel = 0;
  long timeout_ms = 0;
};

Result<DownloadArgs> read_download_args(std::string_view name, const Json& args) {
  DownloadArgs out;
  const Field fields[] = {{"onEvent", true, into(out.channel, &read_channel)},
                          {"rid", true, into(out.rid, &read_rid)},
                          {"timeout", false, into(out.timeout_ms, &read_timeout)}};
  if (Status read = read_args(name, args, "DownloadArgs", fields); !read) return read.failure();
  if (out.timeout_ms == 0) out.timeout_ms = kDefaultDownloadTimeoutMs;
  return out;
}

// Sends one message to the page's channel while the window lives.
update::Updater::Message channel_sender(MainWindowState& state, long long channel) {
  std::weak_ptr<MainWindowState> weak = state.weak_from_this();
  return [weak, channel](const Json& message) {
    auto alive = weak.lock();
    if (!alive) return;
    if (Result<std::string> text = dump_json(message)) alive->deliver_to_channel(channel, *text);
  };
}

// WebKit's helper processes still running as children of this process: the network and web processes and
// the sandbox's wrappers (bubblewrap, the D-Bus proxy). A child's name is the field in parentheses of its
// /proc stat line, which may itself hold parentheses, so the state and parent follow the last ")".
int webkit_children() {
  const std::string self = std::to_string(::getpid());
  int found = 0;
  DIR* folder = ::opendir("/proc");
  if (folder == nullptr) return 0;
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(file, line)) continue;
    std::size_t open = line.find('(');
    std::size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::string name = line.substr(open + 1, close - open - 1);
    // ") <state> <parent> ..."
    std::size_t parent_at = line.find(' ', close + 2);
    if (parent_at == std::string::npos) continue;
    std::size_t parent_end = line.find(' ', parent_at + 1);
    if (line.compare(parent_at + 1, parent_end - parent_at - 1, self) != 0) continue;
    if (name.starts_with("WebKit") || name == "bwrap" || name == "xdg-dbus-proxy") ++found;
  }
  ::closedir(folder);
  return found;
}

// The page's web storage is written to disk by WebKit's network process, which writes what it still holds
// when its web context goes away and then ends. Exec'ing at once would leave that process writing while the
// new image's own network process already reads the same files, so the restart first closes the window,
// lets the web context go and runs the loop until WebKit's processes have ended and been reaped, at most
// this long.
constexpr guint kWebProcessesDeadlineMs = 5000;
constexpr guint kWebProcessesRecheckMs = 50;

void close_web_view_and_wait(MainWindowState& state) {
  state.close_dialogs();
  state.destroy_window();
  state.web_context = {};
  bool expired = false;
  guint deadline = g_timeout_add(
      kWebProcessesDeadlineMs,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  // The processes' ends wake the loop through GLib's child watches; the recheck covers a child nobody
  // watches.
  guint recheck = g_timeout_add(
      kWebProcessesRecheckMs, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!expired && webkit_children() > 0) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(recheck);
  if (expired) {
    std::fprintf(stderr, "Vellora: the web view's processes did not end within %u ms; restarting anyway\n",
                 kWebProcessesDeadlineMs);
  } else {
    g_source_remove(deadline);
  }
}

// The new image's arguments: a test build driven by WebDriver stays drivable across the restart.
std::vector<std::string> restart_arguments(const MainWindowState& state) {
#ifdef VELLORA_AUTOMATION
  if (state.context.automation) return {"--automation"};
#else
  (void)state;
#endif
  return {};
}

// Replaces this process by the installed version; returns only when that failed.
void install_then_restart(MainWindowState& state, long long rid, bool restart, CommandReply reply) {
  std::weak_ptr<MainWindowState> weak = state.weak_from_this();
  updater_of(state).install(rid, [weak, restart, reply](Result<update::Installed> installed) {
    if (!installed) return reply(installed.failure());
    if (!restart) return reply(std::string("null"));
    auto alive = weak.lock();
    if (!alive) return reply(fail(std::string(update::texts::kRestartFailed)));
    // Checked while the page can still be told: past this point the window is gone.
    auto paths = instance_paths(alive->context.app_id);
    if (!paths || ::access(installed->program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "Vellora: cannot restart into %s\n", installed->program.c_str());
      return reply(fail(std::string(update::texts::kRestartFailed)));
    }
    std::vector<std::string> arguments = restart_arguments(*alive);
    close_web_view_and_wait(*alive);
    std::fflush(stdout);
    std::fflush(stderr);
    Status exec = exec_keeping_instance(installed->program, *paths, arguments);
    // The window is gone: the loop ends and so does the process; the new version starts next time.
    std::fprintf(stderr, "Vellora: restart into the new version failed: %s\n", exec.error().c_str());
    reply(fail(std::string(update::texts::kRestartFailed)));
  });
}

}  // namespace

void updater_check(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply) {
  long timeout_ms = 0;
  bool allow_downgrades = false;
  const Field fields[] = {{"allowDowngrades", false, into(allow_downgrades, &read_optional_flag)},
                          {"timeout", false, into(timeout_ms, &read_timeout)}};
  if (Status read = read_args(name, args, "CheckArgs", fields); !read) return reply(read.failure());
  if (timeout_ms == 0) timeout_ms = kDefaultCheckTimeoutMs;
  updater_of(state).check(timeout_ms, allow_downgrades,
                          [reply](Result<Json> answer) { reply_json(reply, answer); });
}

void updater_download(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply) {
  Result<DownloadArgs> download = read_download_args(name, args);
  if (!download) return reply(download.failure());
  updater_of(state).download(download->rid, download->timeout_ms, channel_sender(state, download->channel),
                             [reply](Result<Json> answer) { reply_json(reply, answer); });
}

void updater_install(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply) {
  long long rid = 0;
  bool restart = true;
  auto read_restart = [](const Json& value) -> Result<bool> {
    if (value.is_null()) return true;
    return decode::read_bool(value);
  };
  const Field fields[] = {{"restart", false, into<bool>(restart, +read_restart)},
                          {"rid", true, into(rid, &read_rid)}};
  if (Status read = read_args(name, args, "InstallArgs", fields); !read) return reply(read.failure());
  install_then_restart(state, rid, restart, std::move(reply));
}

void updater_download_and_install(MainWindowState& state, std::string_view name, const Json& args,
                                  CommandReply reply) {
  Result<DownloadArgs> download = read_download_args(name, args);
  if (!download) return reply(download.failure());
  std::weak_ptr<MainWindowState> weak = state.weak_from_this();
  long long rid = download->rid;
  updater_of(state).download(rid, download->timeout_ms, channel_sender(state, download->channel),
                             [weak, rid, reply](Result<Json> answer) {
                               if (!answer) return reply(answer.failure());
                               auto alive = weak.lock();
                               if (!alive) return reply(fail(std::string(update::texts::kInstallFailed)));
                               install_then_restart(*alive, rid, true, reply);
                             });
}

}  // namespace vellora::shell
