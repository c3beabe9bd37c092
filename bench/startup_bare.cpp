// Baseline for the start-up benchmark: the least a WebKitGTK window program does for the same outcome.
// One window, one web view on a custom scheme with persistent storage, one script message answered, then
// the window goes and the process ends. With --sandbox its web process runs in WebKit's bubblewrap
// sandbox, as the program's does where the sandbox can start.
//
//   startup_bare [--sandbox]
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>bare</title></head><body><p>启动测量</p>"
    "<script>const h = window.webkit.messageHandlers.bench;"
    "h.postMessage('ping').then(() => h.postMessage('quit'));</script></body></html>";

GtkWidget* window = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  bool quit = std::string(text) == "quit";
  g_free(text);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":[]}");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  if (quit && window != nullptr) {
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_widget_destroy(window);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool sandbox = argc > 1 && std::string(argv[1]) == "--sandbox";
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = std::string(data ? data : "/tmp") + "/bench-bare";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (base + "/data").c_str(), "base-cache-directory",
                                      (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "bench", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 850);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     window = nullptr;
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_main();
  std::fflush(stdout);
  _exit(0);
}
