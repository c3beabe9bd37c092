#include "lib/startup.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>

#include "lib/texts.h"
#include "platform/data_dir.h"
#include "shell/embedded.h"
#include "shell/hardening.h"
#include "shell/instance_handover.h"
#include "shell/single_instance.h"
#include "vellora/config.h"

namespace vellora {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kStartFailureExit = 101;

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

[[noreturn]] void thread_creation_failed(const char* error) {
  std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", error);
  exit_process(kStartFailureExit);
}

// Every thread of the start has an 8 MiB stack; one that cannot be created ends the start.
pthread_t start_thread(void* (*body)(void*), void* data) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int rc = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, body, data);
  pthread_attr_destroy(&attributes);
  if (rc != 0) thread_creation_failed(std::strerror(rc));
  return thread;
}

struct ModuleLoad {
  std::filesystem::path module;
  void* handle = nullptr;
  std::string error;
};

// Lazy binding: the module and its libraries resolve each function at its first call, so the loading
// does not bind every symbol of libraries the start never calls (every reference was checked when the
// module was linked).
void* module_loading_thread_main(void* data) {
  auto* load = static_cast<ModuleLoad*>(data);
  load->handle = dlopen(load->module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (load->handle == nullptr) load->error = dlerror();
  return nullptr;
}

}  // namespace

void exit_process(int code) {
  // Worker threads may be inside libcurl or OpenSSL: skip static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void start_failed(const std::string& error) {
  std::string line = std::string(texts::kStartFailed) + error + "\n";
  std::fputs(line.c_str(), stderr);
  exit_process(kStartFailureExit);
}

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
  pthread_join(start_thread(context_creation_thread_main, &job), nullptr);
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "Vellora: building the application context failed: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    exit_process(kStartFailureExit);
  }
  return std::move(*job.result).value();
}

bool automation_requested(const std::vector<std::string>& arguments) {
  bool asked = arguments.size() > 1 &&
               std::find(arguments.begin() + 1, arguments.end(), "--automation") != arguments.end();
#ifdef VELLORA_AUTOMATION
  return asked;
#else
  if (asked) std::fprintf(stderr, "Vellora: --automation is ignored: this build does not allow automation\n");
  return false;
#endif
}

void run(shell::AssetTable assets) {
  // The desktop module (toolkit, web view, libcurl, the keyring and the rest) is loaded on a thread of its
  // own from the start, while the context is built and the single-instance step runs; the launcher itself
  // loads only what those two need. A second start ends the process whatever the loading has reached.
  std::error_code error;
  ModuleLoad load;
  load.module = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / kDesktopModule;
  if (error) start_failed("cannot find the program's folder: " + error.message());
  pthread_t loader = start_thread(module_loading_thread_main, &load);

  AppContext context = run_context_builder(assets);
  context.automation = automation_requested(shell::process_arguments());

  // Plug-in 1, single instance: before anything else starts and before any window exists.
  std::unique_ptr<shell::InstanceLock> instance;
  // After an update's restart in place the lock is still held: the new image takes it over.
  if (auto paths = shell::instance_paths(config::kAppId); paths) {
    instance = shell::adopt_inherited_instance(*paths);
    if (!instance) {
      shell::InstanceOutcome outcome = shell::acquire_instance(*paths, shell::process_arguments());
      if (outcome.role == shell::InstanceRole::handed_off) exit_process(0);
      instance = std::move(outcome.lock);
    }
  }
  // This process runs: whether the web content's sandbox can start is found out beside the loading.
  if (Status probe = shell::start_web_sandbox_probe(); !probe) thread_creation_failed(probe.error().c_str());

  pthread_join(loader, nullptr);
  if (load.handle == nullptr) start_failed(load.error);
  auto* entry = reinterpret_cast<DesktopEntry>(dlsym(load.handle, kDesktopEntrySymbol));
  if (entry == nullptr) start_failed(dlerror());
  entry(&context, instance.release());
  exit_process(0);  // not reached: the desktop part ends the process itself
}

}  // namespace vellora
