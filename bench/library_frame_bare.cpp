// Baseline for the library-frame benchmark: the least a WebKitGTK window program does to show the program's
// own built page with the classroom's data. One 1366x850 window, one web view on a custom scheme with
// persistent storage serving the built page folder (read into memory before the toolkit starts, as the
// program embeds it), the shell's own bridge script, and commands answered from recorded answers.
//
//   library_frame_bare <page folder> <bridge script> --record FILE -- <command driver> [driver arguments]
//   library_frame_bare <page folder> <bridge script> --replay FILE [--sandbox]
//
// --record: every command goes to the real native side (the headless command driver, over JSON lines) and
// its answer is appended to FILE. --replay: each command gets the answer recorded for its key (the command's
// name, and a service request's method and path); a command without one (the long poll) is left waiting,
// as a long poll waits for news. Shell operations ("plugin:…") are answered at once with null. With
// VELLORA_TRACE_T0 set (the runner's spawn time), each answer is marked on standard error as
// "startup-trace <ms> asked: <key>" and "… answered: <key>", with the start's steps under the names bench/startup_trace.c gives. It runs until it is ended.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "page_files.h"

namespace {

using nlohmann::json;
using bench::read_page;
using bench::serve;

bool read_file(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

double trace_t0 = -1;  // the runner's spawn time (CLOCK_MONOTONIC, ms), when traced

void mark(const std::string& what) {
  if (trace_t0 < 0) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  double ms = static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6 - trace_t0;
  std::fprintf(stderr, "startup-trace %.1f %s\n", ms, what.c_str());
}

// The same step names as bench/startup_trace.c gives the program.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  static const char* names[] = {"page: load started (web process up)", "page: redirected", "page: committed",
                                "page: loaded"};
  if (event >= 0 && event < 4) mark(names[event]);
}

// What a recorded answer is found by: arguments that differ from run to run (request ids, cursors) are left out.
std::string key_of(const json& message) {
  std::string name = message.value("name", "");
  const json& args = message.contains("args") ? message["args"] : json::object();
  if (name == "classroom_api_request" && args.is_object()) {
    const json& request = args.contains("request") ? args["request"] : args;
    std::string path = request.value("path", "");
    return name + " " + request.value("method", "") + " " + path.substr(0, path.find('?'));
  }
  return name;
}

std::map<std::string, std::string> recorded;  // key -> reply text
std::FILE* record_file = nullptr;
GOutputStream* driver_in = nullptr;
GDataInputStream* driver_out = nullptr;
long next_id = 1;
struct Open {
  std::string key;
  WebKitScriptMessageReply* reply;
};
std::map<long, Open> open_calls;

// The script context of the page's messages, kept for every answer: an answer's value must outlive the
// call that returns it, and a context made for one answer and dropped at once took the window down now and
// then.
JSCContext* reply_context = nullptr;

void answer(WebKitScriptMessageReply* reply, const std::string& text, const std::string& key) {
  JSCValue* value = jsc_value_new_string(reply_context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  mark("answered: " + key);
}

void on_driver_line(GObject* source, GAsyncResult* result, gpointer) {
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
  if (line == nullptr) return;  // the driver ended
  json parsed = json::parse(line, nullptr, false);
  g_free(line);
  if (parsed.is_object() && parsed.contains("id")) {
    auto found = open_calls.find(parsed["id"].get<long>());
    if (found != open_calls.end()) {
      json reply = parsed.value("ok", false) ? json{{"ok", true}, {"value", parsed.value("value", json())}}
                                              : json{{"ok", false}, {"error", parsed.value("error", "")}};
      std::string text = reply.dump();
      std::fprintf(record_file, "%s\n", json{{"key", found->second.key}, {"reply", text}}.dump().c_str());
      std::fflush(record_file);
      answer(found->second.reply, text, found->second.key);
      webkit_script_message_reply_unref(found->second.reply);
      open_calls.erase(found);
    }
  }
  g_data_input_stream_read_line_async(driver_out, G_PRIORITY_DEFAULT, nullptr, on_driver_line, nullptr);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (reply_context == nullptr) reply_context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  char* text = jsc_value_to_string(value);
  json message = json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  std::string key = message.is_object() ? key_of(message) : "";
  mark("asked: " + key);
  if (key.rfind("plugin:", 0) == 0 || key.empty()) {
    answer(reply, key.empty() ? R"({"ok":false,"error":"invalid message"})" : R"({"ok":true,"value":null})", key);
    return TRUE;
  }
  if (driver_in != nullptr) {
    long id = next_id++;
    open_calls[id] = {key, webkit_script_message_reply_ref(reply)};
    std::string line = json{{"id", id}, {"name", message["name"]}, {"args", message.value("args", json::object())}}.dump() + "\n";
    g_output_stream_write_all(driver_in, line.data(), line.size(), nullptr, nullptr, nullptr);
    g_output_stream_flush(driver_in, nullptr, nullptr);
    return TRUE;
  }
  auto found = recorded.find(key);
  if (found == recorded.end()) {
    webkit_script_message_reply_ref(reply);  // left open: the page waits, as for a long poll
    return TRUE;
  }
  answer(reply, found->second, key);
  return TRUE;
}

bool start_driver(char** argv) {
  GError* error = nullptr;
  GSubprocess* driver =
      g_subprocess_newv(argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &error);
  if (driver == nullptr) {
    std::fprintf(stderr, "library-frame bare: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  driver_in = g_subprocess_get_stdin_pipe(driver);
  driver_out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(driver));
  g_data_input_stream_read_line_async(driver_out, G_PRIORITY_DEFAULT, nullptr, on_driver_line, nullptr);
  return true;
}

bool read_answers(const std::string& file) {
  std::ifstream in(file);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    json entry = json::parse(line, nullptr, false);
    // The first answer of each key is the one a start gets.
    if (entry.is_object()) recorded.emplace(entry.value("key", ""), entry.value("reply", ""));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || !read_page(argv[1])) return 102;
  std::string shim;
  if (!read_file(argv[2], shim)) return 102;
  // Any token: nothing here checks it.
  for (std::size_t at; (at = shim.find("@BRIDGE_TOKEN@")) != std::string::npos;) shim.replace(at, 14, "bare");
  const std::string mode = argv[3];
  bool sandbox = false;
  if (const char* t0 = g_getenv("VELLORA_TRACE_T0")) trace_t0 = std::atof(t0);
  mark("libraries before main loaded");
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  mark("gtk_init: done");
  if (mode == "--record") {
    record_file = std::fopen(argv[4], "w");
    if (record_file == nullptr || argc < 7 || std::string(argv[5]) != "--" || !start_driver(argv + 6)) return 102;
  } else if (mode == "--replay") {
    if (!read_answers(argv[4])) return 102;
    sandbox = argc > 5 && std::string(argv[5]) == "--sandbox";
  } else {
    return 102;
  }
  const char* data = g_getenv("XDG_DATA_HOME");
  std::string base = std::string(data ? data : "/tmp") + "/library-frame-bare";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "vellora", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "vellora");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vellora");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vellora", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vellora", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 850);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  mark("window: shown");
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  mark("page: load asked for");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vellora://localhost/index.html");
  gtk_main();
  return 0;
}
