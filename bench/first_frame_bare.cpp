// Baseline for the first-frame benchmark: the least a WebKitGTK window program does to show the program's
// own page. One 1366x850 window, one web view on a custom scheme with persistent storage, serving the
// built page folder (read into memory before the toolkit starts, as the program embeds it) and a bridge
// that refuses every command at once, so the page boots without a native side and draws what it draws
// then. With --sandbox its web process runs in WebKit's bubblewrap sandbox, as the program's does where
// the sandbox can start. It runs until it is ended.
//
//   first_frame_bare <page folder> [--sandbox]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <string>

#include "page_files.h"

namespace {

using bench::read_page;
using bench::serve;

// The shell's bridge shape: invoke() posts {name, args} and settles with the answer.
const char kBridge[] =
    "window.__vellora = Object.freeze({ invoke(name, args = {}) {"
    " return window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ name, args })).then((text) => {"
    " const answer = JSON.parse(text); return answer.ok ? answer.value : Promise.reject(answer.error); });"
    " }, listen() { return Promise.resolve(0); }, channel() { return 0; } });";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":false,\"error\":\"no native side\"}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !read_page(argv[1])) return 102;
  bool sandbox = argc > 2 && std::string(argv[2]) == "--sandbox";
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  const char* data = g_getenv("XDG_DATA_HOME");
  std::string base = std::string(data ? data : "/tmp") + "/first-frame-bare";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 850);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_main();
  return 0;
}
