// The program's start: the application context built on its own thread, the single-instance step,
// the shell's ready step (window `main`, then the set-up of the application state, then the start page)
// and the main loop.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "platform/result.h"
#include "platform/runtime.h"
#include "shell/assets.h"
#include "shell/permissions.h"
#include "shell/single_instance.h"
#include "shell/web_view.h"

namespace vellora {

// The application context: everything compiled in that the shell needs to build the application.
struct AppContext {
  shell::AssetTable assets;
  shell::PermissionSet permissions;
  std::span<const unsigned char> icon_rgba;
  shell::WindowSettings window;
  std::string start_url;  // the embedded start page, or the development server in development builds
  std::string version;
  bool automation = false;  // test builds started with --automation: WebDriver may drive the window
};

// Builds the context from the compiled-in literals; a malformed literal (version, development URL,
// window pattern) fails.
Result<AppContext> generate_context(shell::AssetTable assets);

// Runs generate_context on a thread with an 8 MiB stack and waits for it. Ends the process with exit
// code 101 when the thread cannot be created or the context cannot be built.
AppContext run_context_builder(shell::AssetTable assets);

struct RunningApp {
  std::unique_ptr<shell::MainWindow> window;
  std::shared_ptr<AppState> state;
};

// The ready step: creates window `main` and starts its web view on the start page, then runs the set-up
// (build_app_state) and installs the command router, all before the main loop runs: the page's commands
// arrive through the main loop, so none can be handled before the state exists, and the web process
// starts while the set-up runs. The set-up's failure text is returned. options.emit is replaced by the
// window's event emitter.
Result<RunningApp> ready_step(const AppContext& context, AppOptions options, Runtime& runtime,
                              const shell::AutostartEntry& autostart, std::function<void()> on_destroyed);

// Whether the arguments ask for automation ("--automation"). Builds without the automation option answer
// false and say once on standard error that the argument is ignored.
bool automation_requested(const std::vector<std::string>& arguments);

// The desktop part, in the module the launcher loads: toolkit, window, set-up, main loop. Never returns.
[[noreturn]] void run_desktop(const AppContext& context, std::unique_ptr<shell::InstanceLock> instance);

inline constexpr const char* kDesktopModule = "libvellora-desktop.so";
inline constexpr const char* kDesktopEntrySymbol = "vellora_desktop_entry";
using DesktopEntry = void (*)(const AppContext* context, shell::InstanceLock* instance);

// Ends the process without static destructors (workers may be inside libcurl), after flushing stdio.
[[noreturn]] void exit_process(int code);
// "Vellora启动失败: <error>" on standard error, exit code 101.
[[noreturn]] void start_failed(const std::string& error);

// The whole program. Never returns: the process ends with exit code 0 after the window is gone (or
// after a hand-off to the running instance), 101 after a failed start.
[[noreturn]] void run(shell::AssetTable assets);

}  // namespace vellora
