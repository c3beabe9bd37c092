// Window `main` with its web view and the page bridge. Portable header: the GTK/WebKit side lives in
// web_view_gtk.cpp and plugins_gtk.cpp, and only src/shell includes their headers.
//
// Everything here runs on the main thread (the GLib main context), except MainWindow::emitter(), whose
// result may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/events.h"
#include "platform/result.h"
#include "shell/assets.h"
#include "shell/autostart.h"
#include "shell/bridge.h"
#include "shell/permissions.h"

namespace vellora::shell {

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
};

struct ShellContext {
  AssetTable assets;  // served on vellora://localhost/
  PermissionSet permissions;
  std::span<const unsigned char> icon_rgba;  // 16x16, 8-bit RGBA; empty: no icon
  std::filesystem::path website_data_dir;    // the web view's persistent storage (localStorage etc.)
  AutostartEntry autostart;
  std::string product_name;
  std::string app_id;
  std::string version;
  // Test builds with automation only: the web context allows WebDriver, and the main view is the one it
  // drives.
  bool automation = false;
};

struct MainWindowState;

class MainWindow {
 public:
  // Creates and shows the window and its web view; loads nothing yet. on_destroyed runs once, when the
  // window is gone (closed by the user or destroyed by the page).
  static Result<std::unique_ptr<MainWindow>> create(ShellContext context, WindowSettings settings,
                                                    std::function<void()> on_destroyed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Commands that are not shell operations go here.
  void set_command_router(CommandRouter router);
  void load(const std::string& url);

  // Delivers events to the page in the order they were emitted; dropped once the window is gone.
  EventEmitter emitter() const;
  // Sends one message to a channel the page created with __vellora.channel().
  void send_to_channel(long long channel_id, const std::string& payload_json);

  // Leaves the minimised state, shows and focuses the window; nothing once it is gone.
  void bring_to_front();
  bool alive() const;

  // For tests in tests/shell: the GtkWindow* and WebKitWebView* (null once gone).
  void* native_window() const;
  void* native_web_view() const;

 private:
  explicit MainWindow(std::shared_ptr<MainWindowState> state);
  std::shared_ptr<MainWindowState> state_;
};

// For tests: how many windows' asset-scheme handlers are alive (each is freed with its web context).
int live_asset_scheme_handlers();

// The toolkit: initialise (fails without a display), run the main loop until quit_main_loop().
Status init_toolkit();
void run_main_loop();
void quit_main_loop();

// Runs callbacks on the GLib default main context in the order they were posted, from any thread.
std::function<void(std::function<void()>)> main_thread_executor();

}  // namespace vellora::shell
