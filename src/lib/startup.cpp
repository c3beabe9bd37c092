#include "lib/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "lib/command_table.h"
#include "platform/data_dir.h"
#include "platform/http_client.h"
#include "shell/embedded.h"
#include "shell/single_instance.h"
#include "vellora/config.h"

namespace vellora {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kStartFailureExit = 101;

[[noreturn]] void exit_now(int code) {
  // Worker threads may be inside libcurl or OpenSSL: skip static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void start_failed(const std::string& error) {
  std::fprintf(stderr, "Vellora启动失败: %s\n", error.c_str());
  exit_now(kStartFailureExit);
}

bool valid_semver(std::string_view text) {
  static const std::regex pattern(
      R"(^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)");
  return std::regex_match(text.begin(), text.end(), pattern);
}

bool valid_dev_url(std::string_view text) {
  static const std::regex pattern(R"(^http://(127\.0\.0\.1|localhost|\[::1\]):[0-9]{1,5}/?$)");
  return std::regex_match(text.begin(), text.end(), pattern);
}

struct ContextJob {
  shell::AssetTable assets;
  std::optional<Result<AppContext>> result;
};

void* context_creation_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  job->result.emplace(generate_context(job->assets));
  return nullptr;
}

}  // namespace

Result<AppContext> generate_context(shell::AssetTable assets) {
  AppContext context;
  if (!valid_semver(config::kVersion)) return fail("malformed version " + std::string(config::kVersion));
  if (!valid_dev_url(config::kDevServerUrl)) {
    return fail("malformed development URL " + std::string(config::kDevServerUrl));
  }
  context.version = std::string(config::kVersion);
  context.permissions = shell::main_window_permissions();
  context.window.label = std::string(config::kWindowLabel);
  bool label_granted = false;
  for (std::string_view pattern : context.permissions.windows) {
    if (pattern.empty()) return fail("malformed window pattern");
    label_granted = label_granted || pattern == context.window.label;
  }
  if (!label_granted) return fail("window " + context.window.label + " matches no capability");
  context.window.title = std::string(config::kWindowTitle);
  context.window.width = config::kWindowWidth;
  context.window.height = config::kWindowHeight;
  context.window.min_width = config::kWindowMinWidth;
  context.window.min_height = config::kWindowMinHeight;
  context.window.center = true;
#ifdef VELLORA_DEV_SERVER
  context.start_url = std::string(config::kDevServerUrl);
#else
  context.start_url = std::string(shell::kOwnOrigin) + "/" + std::string(config::kWindowUrl);
#endif
  if (assets.assets.empty()) return fail("no embedded page");
  context.assets = assets;
  context.icon_rgba = shell::default_icon_rgba();
  return context;
}

AppContext run_context_builder(shell::AssetTable assets) {
  ContextJob job{assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attributes, context_creation_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    exit_now(kStartFailureExit);
  }
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "Vellora: building the application context failed: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    exit_now(kStartFailureExit);
  }
  return std::move(*job.result).value();
}

Result<RunningApp> ready_step(const AppContext& context, AppOptions options, Runtime& runtime,
                              const shell::AutostartEntry& autostart, std::function<void()> on_destroyed) {
  std::string app_id = options.app_id.empty() ? std::string(config::kAppId) : options.app_id;
  EnvLookup env = options.env ? options.env : process_env();
  // The web view keeps its storage in the data folder; resolving it is also the set-up's first step.
  auto data_dir = resolve_data_dir(app_id, env);
  if (!data_dir) return fail("无法确定本机数据文件夹：" + data_dir.error());

  shell::ShellContext shell_context;
  shell_context.assets = context.assets;
  shell_context.permissions = context.permissions;
  shell_context.icon_rgba = context.icon_rgba;
  shell_context.website_data_dir = *data_dir / "webview";
  shell_context.autostart = autostart;
  shell_context.product_name = std::string(config::kProductName);
  shell_context.app_id = app_id;
  shell_context.version = context.version;
  auto window = shell::MainWindow::create(std::move(shell_context), context.window, std::move(on_destroyed));
  if (!window) return window.failure();

  // setup_app: data folder, "courseware", the service client and the EventWaitState.
  options.emit = (*window)->emitter();
  auto state = build_app_state(std::move(options));
  if (!state) return state.failure();

  CommandHost host{*state, &runtime, shell::main_thread_executor()};
  (*window)->set_command_router([host](std::string_view name, const Json& args, shell::CommandReply reply) {
    return invoke_handler(host, name, args, std::move(reply));
  });
  (*window)->load(context.start_url);
  return RunningApp{std::move(*window), std::move(*state)};
}

void run(shell::AssetTable assets) {
  http_global_init();
  AppContext context = run_context_builder(assets);

  // Plug-in 1, single instance: before anything else starts and before any window exists.
  std::unique_ptr<shell::InstanceLock> instance;
  if (auto paths = shell::instance_paths(config::kAppId); paths) {
    shell::InstanceOutcome outcome = shell::acquire_instance(*paths, shell::process_arguments());
    if (outcome.role == shell::InstanceRole::handed_off) exit_now(0);
    instance = std::move(outcome.lock);
  }

  if (Status toolkit = shell::init_toolkit(); !toolkit) start_failed(toolkit.error());

  // Plug-in 2, start at login: needs the executable's path.
  auto autostart = shell::autostart_entry(config::kProductName);
  if (!autostart) start_failed(autostart.error());
  // Plug-ins 3 to 5 (dialogs, shell open, self-update) need no set-up of their own.

  static Runtime* runtime = new Runtime();  // lives until _exit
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
  exit_now(0);
}

}  // namespace vellora
