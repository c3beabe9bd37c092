// Baseline for the start-up benchmark: the least a WebKitGTK window program does for the same outcome.
// One window, one web view on a custom scheme with persistent storage, serving the benchmark's page (the
// program's start-up page, bench/startup_page) with the least bridge that page needs: an invoke() that
// posts the command's name and resolves with the answer. The page's first command is answered, its
// second one closes the window, and the process ends. With --sandbox its web process runs in WebKit's
// bubblewrap sandbox, as the program's does where the sandbox can start.
//
//   startup_bare [--sandbox]
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef VELLORA_BENCH_PAGE_DIR
#error "VELLORA_BENCH_PAGE_DIR names the benchmark page's folder"
#endif

namespace {

// The page's files, read before the toolkit starts (served from memory, as the program serves its own).
struct PageFile {
  const char* path;
  const char* content_type;
  std::string bytes;
};
PageFile page_files[] = {{"/index.html", "text/html", {}}, {"/bench.js", "text/javascript", {}}};

bool read_page() {
  for (PageFile& file : page_files) {
    std::string name = std::string(VELLORA_BENCH_PAGE_DIR) + file.path;
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(name.c_str(), &contents, &length, nullptr)) return false;
    file.bytes.assign(contents, length);
    g_free(contents);
  }
  return true;
}

// The page's bridge, at document start: invoke() resolves with the answer's value or rejects with its error.
const char kBridge[] =
    "window.__vellora = Object.freeze({ invoke(name, args = {}) {"
    " return window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ name, args })).then((text) => {"
    " const answer = JSON.parse(text); return answer.ok ? answer.value : Promise.reject(answer.error); });"
    " } });";

GtkWidget* window = nullptr;

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  for (const PageFile& file : page_files) {
    if (path == nullptr || file.bytes.empty() || std::string(path) != file.path) continue;
    GInputStream* stream = g_memory_input_stream_new_from_data(file.bytes.data(), file.bytes.size(), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.bytes.size()));
    webkit_uri_scheme_response_set_content_type(response, file.content_type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  // The page's second command closes the window.
  bool quit = std::string(text).find("\"plugin:window|destroy\"") != std::string::npos;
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
  if (!read_page()) return 102;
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
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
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
