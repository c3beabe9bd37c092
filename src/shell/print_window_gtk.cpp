// The print window. The page prints by opening an empty window, writing its text into it and calling
// print(). That window is a child of the main window and closes with it; it gets no bridge (the bridge
// script is injected into our own pages only, and a message it posts carries no token, so the bridge
// refuses it), refuses every navigation and every further window, and prints through WebKit's print
// operation. The page's policy (frame-src 'none') lets no subframe run script, so a request comes from the
// main view's top frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string_view>

#include "shell/window_state_gtk.h"

namespace vellora::shell {

bool is_print_window_request(WebKitWebView* view, const char* uri) {
  const char* page = webkit_web_view_get_uri(view);
  bool blank = uri == nullptr || *uri == '\0' || std::string_view(uri) == "about:blank";
  return blank && page != nullptr && is_own_origin(origin_of(page));
}

namespace {

gboolean on_print_window_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  // The window's own empty document loads (until it has, WebKit holds print() back); nothing else does.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || *uri == '\0' || std::string_view(uri) == "about:blank") {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// WebKit's own operation for this print() call: the dialog it runs is the print window's.
gboolean on_print_window_print(WebKitWebView*, WebKitPrintOperation* operation, gpointer window) {
  webkit_print_operation_run_dialog(operation, GTK_WINDOW(window));
  return TRUE;
}

void on_print_window_ready(WebKitWebView* view, gpointer window) {
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  constexpr int kDefaultSide = 700;
  constexpr int kLargestSide = 4096;
  int width = geometry.width > 0 ? std::min(geometry.width, kLargestSide) : kDefaultSide;
  int height = geometry.height > 0 ? std::min(geometry.height, kLargestSide) : kDefaultSide;
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_widget_show_all(GTK_WIDGET(window));
}

void on_print_window_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  gtk_window_set_title(GTK_WINDOW(window), title != nullptr ? title : "");
}

void on_print_window_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

GtkWidget* create_print_window(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (state->window == nullptr || !is_print_window_request(view, uri)) return nullptr;

  // A related view shares the main view's web process (window.open's handle needs it) and takes its
  // automation setting from it. Its own content manager holds no script.
  GObjectPtr<WebKitUserContentManager> no_bridge(webkit_user_content_manager_new());
  GtkWidget* child =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, "user-content-manager",
                              no_bridge.get(), "settings", webkit_web_view_get_settings(view), nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(state->window));
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  gtk_window_set_title(GTK_WINDOW(window), state->settings.title.c_str());
  gtk_container_add(GTK_CONTAINER(window), child);
  g_signal_connect(child, "decide-policy", G_CALLBACK(on_print_window_policy), nullptr);
  g_signal_connect(child, "print", G_CALLBACK(on_print_window_print), window);
  g_signal_connect(child, "ready-to-show", G_CALLBACK(on_print_window_ready), window);
  g_signal_connect(child, "notify::title", G_CALLBACK(on_print_window_title), window);
  g_signal_connect(child, "close", G_CALLBACK(on_print_window_close), window);
  return child;
}

}  // namespace vellora::shell
