// Internal to src/shell: the GTK/WebKit state behind MainWindow, shared by web_view_gtk.cpp (window,
// web view, bridge transport), plugins_gtk.cpp (the shell's own operations), asset_scheme_gtk.cpp and
// print_window_gtk.cpp.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/glib_handle.h"
#include "shell/web_view.h"

namespace vellora::update {
class Updater;
}

namespace vellora::shell {

struct MainWindowState : std::enable_shared_from_this<MainWindowState> {
  ShellContext context;
  WindowSettings settings;
  std::function<void()> on_destroyed;
  CommandRouter router;
  std::string token;  // proves a message came from our injected script in the top frame

  GtkWidget* window = nullptr;    // owned by GTK; null once destroyed
  WebKitWebView* view = nullptr;  // child of window; null once destroyed
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<WebKitUserContentManager> content_manager;
  gulong message_handler_id = 0;

  // The page's event listeners (handler id -> event name), reset with every new document.
  std::map<long long, std::string> listeners;
  bool close_requested = false;  // a close request was handed to the page and not yet answered
  bool web_process_alive = true;
  bool automation_view_taken = false;  // the automation session has been given the main view
  // File dialogs shown and not yet answered, one reference each; destroyed with the window.
  std::vector<GtkFileChooserNative*> open_dialogs;
  std::shared_ptr<update::Updater> updater;  // the self-update plug-in's state, made on first use

  void emit_event(const std::string& name, const std::string& payload_json);
  void deliver_to_channel(long long channel_id, const std::string& payload_json);
  bool page_listens_to(const std::string& event) const;
  void destroy_window();
  // Drops the window's reference to an answered dialog.
  void forget_dialog(GtkNativeDialog* dialog);
  // Destroys the dialogs still open; their calls settle with a failure.
  void close_dialogs();
};

// Registers the embedded-asset scheme with this web context (which frees its state), as a secure and
// CORS-enabled scheme.
void register_asset_scheme(WebKitWebContext* web_context, const AssetTable& assets);

// A new window the page may open: an empty one (empty URL or about:blank), asked for by one of our own pages.
bool is_print_window_request(WebKitWebView* view, const char* uri);
// The main view's "create" handler (data: its MainWindowState): the print window's view for such a request,
// else null (no window).
GtkWidget* create_print_window(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

// Applies the download rules to every download of this web context.
void handle_downloads(WebKitWebContext* context);

// Runs one granted shell operation ("plugin:<plugin>|<operation>") and answers it exactly once.
void run_shell_operation(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply);

}  // namespace vellora::shell
