// The desktop part of the start: toolkit, window `main`, the set-up and the main loop. Built into the
// module the launcher loads once it knows that this process is the one to run.
#include <memory>

#include "lib/command_table.h"
#include "lib/startup.h"
#include "lib/texts.h"
#include "platform/data_dir.h"
#include "platform/http_client.h"
#include "shell/single_instance.h"
#include "vellora/config.h"

namespace vellora {

Result<RunningApp> ready_step(const AppContext& context, AppOptions options, Runtime& runtime,
                              const shell::AutostartEntry& autostart, std::function<void()> on_destroyed) {
  std::string app_id = options.app_id.empty() ? std::string(config::kAppId) : options.app_id;
  EnvLookup env = options.env ? options.env : process_env();
  // The web view keeps its storage in the data folder; resolving it is also the set-up's first step.
  auto data_dir = resolve_data_dir(app_id, env);
  if (!data_dir) return fail(std::string(texts::kDataDirUnresolved) + data_dir.error());
  // Private before the web view writes its storage there.
  if (Status made = ensure_private_folder(*data_dir); !made) {
    return fail(std::string(texts::kDataDirNotCreated) + data_dir->string() +
                std::string(texts::kFolderErrorSeparator) + made.error());
  }

  shell::ShellContext shell_context;
  shell_context.assets = context.assets;
  shell_context.permissions = context.permissions;
  shell_context.icon_rgba = context.icon_rgba;
  shell_context.website_data_dir = *data_dir / "webview";
  shell_context.autostart = autostart;
  shell_context.product_name = std::string(config::kProductName);
  shell_context.app_id = app_id;
  shell_context.version = context.version;
  shell_context.automation = context.automation;
  auto window = shell::MainWindow::create(std::move(shell_context), context.window, std::move(on_destroyed));
  if (!window) return window.failure();
  // The start page first: its web process starts now and boots while the set-up runs. The page's messages
  // reach the command router only through the main loop, which runs after this step, so no command is
  // handled before the state and the router exist.
  (*window)->load(context.start_url);

  // setup_app: data folder, "courseware", the service client and the EventWaitState.
  options.emit = (*window)->emitter();
  auto state = build_app_state(std::move(options));
  if (!state) return state.failure();

  // The web view's replies build their text where the answer is and post only the hand-over.
  CommandHost host{*state, &runtime, shell::main_thread_executor(), true};
  (*window)->set_command_router([host](std::string_view name, const Json& args, shell::CommandReply reply) {
    return invoke_handler(host, name, args, std::move(reply));
  });
  return RunningApp{std::move(*window), std::move(*state)};
}

void run_desktop(const AppContext& context, std::unique_ptr<shell::InstanceLock> instance) {
  http_global_init();  // before any thread of the runtime exists
  if (Status toolkit = shell::init_toolkit(); !toolkit) start_failed(toolkit.error());

  // Plug-in 2, start at login: needs the executable's path.
  auto autostart = shell::autostart_entry(config::kProductName);
  if (!autostart) start_failed(autostart.error());
  // Plug-ins 3 to 5 (dialogs, shell open, self-update) need no set-up of their own.

  static Runtime* runtime = new Runtime();  // lives until the process ends
  AppOptions options;
#ifdef VELLORA_TEST_EXTRA_CA
  options.extra_ca_file = VELLORA_TEST_EXTRA_CA;
#endif
  auto app = ready_step(context, std::move(options), *runtime, *autostart, [] { shell::quit_main_loop(); });
  if (!app) start_failed(app.error());

  shell::MainWindow* window = app->window.get();
  if (instance) {
    // on_second_instance: bring window `main` back; the arguments are not used.
    instance->serve([window](const shell::Handoff&) { window->bring_to_front(); });
  }
  shell::run_main_loop();
  exit_process(0);
}

}  // namespace vellora
