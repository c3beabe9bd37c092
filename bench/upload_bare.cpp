// Baseline for the teacher-window benchmark's upload: the least a WebKitGTK window does to send the same
// upload request as the program's upload drawer. One 1366x850 window, one web view on the custom scheme
// vellora://localhost/ (the origin the class service allows) with a page of a file input and nothing else;
// a chosen file goes up at once as the drawer sends it: a multipart POST through XMLHttpRequest with the
// fields file, title, subject, lessonDate and classIds, the bearer token and an Idempotency-Key, with an
// upload progress handler. The page's title becomes "done <status>" when the answer has come, and
// window.answeredAt holds when (milliseconds since the epoch).
//
//   upload_bare <service origin> <access token> <class id> <trusted certificate> [--automation]
//
// With --automation the view is the one a WebKitWebDriver session drives (it chooses the file through
// the input, as the program's benchmark does). It runs until the view is closed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string page;
WebKitWebView* view = nullptr;
bool view_taken = false;

std::string json_text(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string make_page(const std::string& origin, const std::string& token, const std::string& class_id) {
  return R"(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>ready</title></head><body>
<input type="file" accept=".pptx,.ppt" aria-label="file">
<script>
const origin = )" + json_text(origin) +
         R"(, token = )" + json_text(token) + R"(, classId = )" + json_text(class_id) + R"(;
document.querySelector('input').addEventListener('change', (event) => {
  const file = event.target.files[0];
  const data = new FormData();
  data.append('file', file, file.name);
  data.append('title', file.name.replace(/\.pptx?$/i, ''));
  data.append('subject', '数学');
  data.append('lessonDate', new Date().toISOString().slice(0, 10));
  data.append('classIds', JSON.stringify([classId]));
  const xhr = new XMLHttpRequest();
  xhr.open('POST', origin + '/v1/teacher/courseware', true);
  xhr.responseType = 'json';
  xhr.setRequestHeader('Accept', 'application/json');
  xhr.setRequestHeader('Authorization', 'Bearer ' + token);
  xhr.setRequestHeader('Idempotency-Key', crypto.randomUUID());
  let progress = 0;
  xhr.upload.onprogress = (e) => { if (e.lengthComputable && e.total > 0) progress = Math.round(e.loaded * 100 / e.total); };
  xhr.onload = () => { window.answeredAt = performance.timeOrigin + performance.now(); document.title = 'done ' + xhr.status; };
  xhr.onerror = () => { document.title = 'failed'; };
  document.title = 'sending';
  xhr.send(data);
});
</script></body></html>)";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.size()));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  if (view_taken) return nullptr;
  view_taken = true;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: upload_bare <origin> <token> <class id> <certificate> [--automation]\n");
    return 102;
  }
  const bool automation = argc > 5 && std::string(argv[5]) == "--automation";
  page = make_page(argv[1], argv[2], argv[3]);
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  const char* data = g_getenv("XDG_DATA_HOME");
  std::string base = std::string(data ? data : "/tmp") + "/upload-bare";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "vellora", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vellora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vellora");
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[4], &error);
  if (certificate == nullptr) {
    std::fprintf(stderr, "upload_bare: %s\n", error->message);
    return 102;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
  g_object_unref(certificate);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                      automation ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 850);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_close), window);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "vellora://localhost/upload.html");
  gtk_main();
  return 0;
}
