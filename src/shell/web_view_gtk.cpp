// Window `main`, its WebKitGTK web view, the embedded-asset scheme and the bridge transport.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/downloads.h"
#include "shell/embedded.h"
#include "shell/hardening_gtk.h"
#include "shell/speech_gtk.h"
#include "shell/window_state_gtk.h"
#include "vellora/config.h"

namespace vellora::shell {

namespace {

// ---- embedded assets on vellora://localhost/ --------------------------------------------------------------

std::atomic<int> live_schemes{0};

// Registered with each window's web context and freed with it.
struct AssetScheme {
  AssetScheme(AssetTable assets, std::string policy)
      : table(std::move(assets)), html_policy(std::move(policy)) {
    ++live_schemes;
  }
  ~AssetScheme() { --live_schemes; }
  AssetScheme(const AssetScheme&) = delete;
  AssetScheme& operator=(const AssetScheme&) = delete;

  AssetTable table;
  std::string html_policy;  // the configured policy plus the script hashes
};

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const AssetScheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (uri != nullptr && origin_of(uri) == kOwnOrigin) asset = find_asset(scheme->table, path ? path : "/");
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Result<std::string> bytes = decompress_asset(*asset);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(bytes).value());
  GBytes* gbytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  gsize size = g_bytes_get_size(gbytes);
  g_bytes_unref(gbytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (is_html(*asset))
    soup_message_headers_append(headers, "Content-Security-Policy", scheme->html_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- replies --------------------------------------------------------------------------------------------
//
// WebKit turns a reply value into the page's answer with a script context of its own, whatever context the
// value was made in: the context it also hands out with messages and script results, which it lets go of
// after some seconds unused and makes anew (each with a script VM of its own). A value from any other
// context has its text entered into the string table of WebKit's VM while the string belongs to another
// VM; once that string is freed the table holds a freed entry, and the VM that next reorganises its table
// (at the latest when it is torn down) crashes on it. An answer is therefore made in the context WebKit
// hands out at the moment of the answer: a trivial script result asked for then, used inside its callback
// and released there. A call holds WebKit's reply object and a weak pointer to the view; nothing of any
// script context outlives the callback that gave it.

// The view, weakly: a call may outlive its window.
class WeakView {
 public:
  explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
  WeakView(const WeakView&) = delete;
  WeakView& operator=(const WeakView&) = delete;
  ~WeakView() { g_weak_ref_clear(&ref_); }
  GObjectPtr<WebKitWebView> get() {
    return GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_weak_ref_get(&ref_)));
  }

 private:
  GWeakRef ref_;
};

// The answers of one view waiting for WebKit's context, in the order they were given. One request for the
// context is out at a time; every answer waiting when it comes back is handed over with it.
struct AnswerQueue {
  struct Waiting {
    WebKitScriptMessageReply* reply;
    std::string text;
  };
  std::vector<Waiting> waiting;
  bool asked = false;
  int failed_asks = 0;

  AnswerQueue() = default;
  AnswerQueue(const AnswerQueue&) = delete;
  AnswerQueue& operator=(const AnswerQueue&) = delete;
  // Replies still waiting when the view goes: WebKit answers them itself (the page reads a failure).
  ~AnswerQueue() {
    for (Waiting& entry : waiting) webkit_script_message_reply_unref(entry.reply);
  }
};

constexpr char kAnswerQueueKey[] = "vellora-answer-queue";

AnswerQueue& answer_queue(WebKitWebView* view) {
  auto* queue = static_cast<AnswerQueue*>(g_object_get_data(G_OBJECT(view), kAnswerQueueKey));
  if (queue == nullptr) {
    queue = new AnswerQueue();
    g_object_set_data_full(G_OBJECT(view), kAnswerQueueKey, queue,
                           [](gpointer data) { delete static_cast<AnswerQueue*>(data); });
  }
  return *queue;
}

void ask_for_context(WebKitWebView* view);

// A view taken out of its window is being destroyed: nothing more is asked of it.
bool in_window(WebKitWebView* view) { return gtk_widget_get_parent(GTK_WIDGET(view)) != nullptr; }

void on_context_ready(GObject* source, GAsyncResult* result, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(source);
  GErrorPtr error;
  GObjectPtr<JSCValue> probe(
      webkit_web_view_call_async_javascript_function_finish(view, result, error.out()));
  AnswerQueue& queue = answer_queue(view);
  queue.asked = false;
  // No result: the page is being replaced or its web process is gone. Asked once more, while the view is
  // still in its window, for answers of a page that may have just loaded; after that they are failed,
  // with no script context involved.
  if (!probe && queue.failed_asks++ == 0 && in_window(view)) {
    ask_for_context(view);
    return;
  }
  queue.failed_asks = 0;
  std::vector<AnswerQueue::Waiting> waiting = std::exchange(queue.waiting, {});
  for (AnswerQueue::Waiting& entry : waiting) {
    if (probe) {
      GObjectPtr<JSCValue> value(
          jsc_value_new_string(jsc_value_get_context(probe.get()), entry.text.c_str()));
      webkit_script_message_reply_return_value(entry.reply, value.get());
    } else {
      webkit_script_message_reply_return_error_message(entry.reply, "the page could not be answered");
    }
    webkit_script_message_reply_unref(entry.reply);
  }
}

void ask_for_context(WebKitWebView* view) {
  AnswerQueue& queue = answer_queue(view);
  if (queue.asked) return;
  queue.asked = true;
  webkit_web_view_call_async_javascript_function(view, "return 0;", -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_context_ready, nullptr);
}

// Hands the text to the page and gives up the reply (main thread only).
void hand_over(WeakView& weak_view, WebKitScriptMessageReply* reply, std::string text) {
  GObjectPtr<WebKitWebView> view = weak_view.get();
  if (!view || !in_window(view.get())) {
    webkit_script_message_reply_unref(reply);  // the page is gone with its view
    return;
  }
  answer_queue(view.get()).waiting.push_back({reply, std::move(text)});
  ask_for_context(view.get());
}

// One page call. Answered exactly once: by send(), or with a failure when the call is dropped unanswered.
// WebKit's reply object and the view are used and released on the main thread only; once answered it
// holds neither, so the last reference may go anywhere (an answer built on a worker keeps one until its
// text is posted).
class ReplyHandle {
 public:
  ReplyHandle(WebKitScriptMessageReply* reply, WebKitWebView* view)
      : reply_(webkit_script_message_reply_ref(reply)), view_(std::make_unique<WeakView>(view)) {}
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    if (reply_ == nullptr) return;
    std::string text = reply_text(fail("the call was dropped without an answer"));
    if (on_main_thread()) {
      hand_over(*view_, reply_, std::move(text));
    } else {
      main_thread_executor()(
          [reply = reply_, view = std::shared_ptr<WeakView>(std::move(view_)),
           text = std::move(text)]() mutable { hand_over(*view, reply, std::move(text)); });
    }
  }

  // Main thread only.
  void send(std::string text) {
    if (reply_ == nullptr) return;
    hand_over(*view_, std::exchange(reply_, nullptr), std::move(text));
  }

  static bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

 private:
  WebKitScriptMessageReply* reply_;
  std::unique_ptr<WeakView> view_;
};

// Replies through one handle; several replies may share it, the first answer wins. May be called on any
// thread: the reply text (a copy of the whole answer) is built where the answer is, and only the hand-over
// to WebKit is posted to the main thread.
CommandReply make_reply(const std::shared_ptr<ReplyHandle>& handle, AnswerSource source) {
  return [handle, source](Result<std::string> result) {
    std::string text = reply_text(std::move(result), source);
    if (ReplyHandle::on_main_thread()) {
      handle->send(std::move(text));
    } else {
      main_thread_executor()([handle, text = std::move(text)]() mutable { handle->send(std::move(text)); });
    }
  };
}

// ---- signal handlers
// ---------------------------------------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  auto handle = std::make_shared<ReplyHandle>(reply, state->view);
  CommandReply answer = make_reply(handle, AnswerSource::elsewhere);
  if (!jsc_value_is_string(value)) {
    answer(fail("invalid bridge message"));
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  Result<BridgeMessage> message = parse_bridge_message(text.get() ? text.get() : "");
  if (!message) {
    answer(message.failure());
    return TRUE;
  }
  const std::string& name = message->name;
  // Only our injected script in the top frame of one of our own pages may call anything at all, the
  // application's commands included.
  const char* page_uri = state->view ? webkit_web_view_get_uri(state->view) : nullptr;
  std::string origin = page_uri ? origin_of(page_uri) : std::string();
  if (message->token != state->token || !is_own_origin(origin)) {
    answer(fail(acl_refusal_text(name)));
    return TRUE;
  }
  std::string_view plugin;
  std::string_view operation;
  if (name.rfind("plugin:", 0) == 0) {
    if (!is_granted(state->context.permissions, name, state->settings.label, origin) ||
        !split_plugin_name(name, plugin, operation)) {
      answer(fail(acl_refusal_text(name)));
      return TRUE;
    }
    run_shell_operation(*state, name, message->args, std::move(answer));
    return TRUE;
  }
  // The commands' answers come from our JSON writers: not parsed again.
  if (!state->router || !state->router(name, message->args, make_reply(handle, AnswerSource::json_writer))) {
    answer(fail("Command " + name + " not found"));
  }
  return TRUE;
}

// A new window the page may open: an empty one (empty URL or about:blank), asked for by one of our own pages.
bool is_print_window_request(WebKitWebView* view, const char* uri) {
  const char* page = webkit_web_view_get_uri(view);
  bool blank = uri == nullptr || *uri == '\0' || std::string_view(uri) == "about:blank";
  return blank && page != nullptr && is_own_origin(origin_of(page));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // The page's own Blob and data links are saved, never shown.
      const char* page = webkit_web_view_get_uri(view);
      if (uri != nullptr && page != nullptr && is_allowed_download(uri, page)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      // Our own pages only: no other site, no dropped file (file://), no about: or data: documents.
      if (uri != nullptr && is_own_origin(origin_of(uri))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // The print window only (see on_create); links and every other window open nowhere.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_print_window_request(view, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return refuse_non_html_document(decision);
    default:
      return FALSE;
  }
}

// ---- the print window -------------------------------------------------------------------------------------
// The page prints by opening an empty window, writing its text into it and calling print(). That window is a
// child of the main window and closes with it; it gets no bridge (the bridge script is injected into our own
// pages only, and a message it posts carries no token, so on_script_message refuses it), refuses every
// navigation and every further window, and prints through WebKit's print operation. The page's policy
// (frame-src 'none') lets no subframe run script, so a request comes from the main view's top frame.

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

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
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

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* state = static_cast<MainWindowState*>(data);
  state->listeners.clear();
  state->close_requested = false;
  state->web_process_alive = true;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  state->web_process_alive = false;
  state->listeners.clear();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  // The page decides about a close request it listens to. A second request while the first is still
  // unanswered, or a page that is gone, closes the window as usual, so a hung page never keeps it open.
  if (!state->close_requested && state->web_process_alive &&
      state->page_listens_to(std::string(kCloseRequestedEvent))) {
    state->close_requested = true;
    state->emit_event(std::string(kCloseRequestedEvent), "{}");
    return TRUE;
  }
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  state->close_dialogs();
  state->window = nullptr;
  state->view = nullptr;
  state->listeners.clear();
  if (state->content_manager && state->message_handler_id != 0) {
    g_signal_handler_disconnect(state->content_manager.get(), state->message_handler_id);
    state->message_handler_id = 0;
  }
  if (auto done = std::exchange(state->on_destroyed, nullptr)) done();
}

#ifdef VELLORA_AUTOMATION
// ---- test automation --------------------------------------------------------------------------------------
// WebKitWebDriver's session asks for a browsing context: it gets the main view, once. Closing that view
// through the session ends the program as closing the window does.

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  if (state->view == nullptr || state->automation_view_taken) return nullptr;
  state->automation_view_taken = true;
  return state->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->context.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(state->context.version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3)
    webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), state);
}

void on_view_close(WebKitWebView*, gpointer data) { static_cast<MainWindowState*>(data)->destroy_window(); }
#endif

}  // namespace

// ---- MainWindowState
// ---------------------------------------------------------------------------------------

void MainWindowState::emit_event(const std::string& name, const std::string& payload_json) {
  if (view == nullptr) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "event", g_variant_new_string(utf8_lossy(name).c_str()));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(utf8_lossy(payload_json).c_str()));
  // The payload travels as an argument (a string the shim parses as JSON), never as source text.
  webkit_web_view_call_async_javascript_function(
      view, "if (window.__vellora) window.__vellora.__emit(event, payload);", -1,
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void MainWindowState::deliver_to_channel(long long channel_id, const std::string& payload_json) {
  if (view == nullptr) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "id", g_variant_new_int64(channel_id));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(utf8_lossy(payload_json).c_str()));
  webkit_web_view_call_async_javascript_function(
      view, "if (window.__vellora) window.__vellora.__channel(id, payload);", -1,
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool MainWindowState::page_listens_to(const std::string& event) const {
  for (const auto& [id, name] : listeners) {
    if (name == event) return true;
  }
  return false;
}

void MainWindowState::destroy_window() {
  if (window != nullptr) gtk_widget_destroy(window);
}

void MainWindowState::forget_dialog(GtkNativeDialog* dialog) {
  auto found = std::find(open_dialogs.begin(), open_dialogs.end(), GTK_FILE_CHOOSER_NATIVE(dialog));
  if (found == open_dialogs.end()) return;
  open_dialogs.erase(found);
  g_object_unref(dialog);
}

void MainWindowState::close_dialogs() {
  for (GtkFileChooserNative* dialog : std::exchange(open_dialogs, {})) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
  }
}

// ---- MainWindow ------------------------------------------------------------------------------------------

namespace {

// The web context: storage in the data folder, the embedded-asset scheme, downloads, automation in test
// builds.
void create_web_context(MainWindowState& state) {
  const std::filesystem::path& storage = state.context.website_data_dir;
  GObjectPtr<WebKitWebsiteDataManager> data_manager(
      webkit_website_data_manager_new("base-data-directory", (storage / "data").c_str(),
                                      "base-cache-directory", (storage / "cache").c_str(), nullptr));
  state.web_context =
      GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  WebKitWebContext* web_context = state.web_context.get();
  harden_web_context(web_context);
  // The page is Chinese whatever the system locale: its dates, number forms and Accept-Language follow it.
  const gchar* const languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(web_context, languages);

  // The web context owns the scheme's state and frees it when it is finalised.
  auto* scheme = new AssetScheme(state.context.assets,
                                 policy_with_script_hashes(config::kCsp, state.context.assets.script_hashes));
  std::string scheme_name(kScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme_name.c_str(), serve_asset, scheme,
                                         [](gpointer data) { delete static_cast<AssetScheme*>(data); });
  handle_downloads(web_context);
#ifdef VELLORA_AUTOMATION
  if (state.context.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &state);
  }
#endif
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure: crypto.randomUUID and Web Locks need a secure context. CORS-enabled: module scripts and
  // top-level loads are served through the handler.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());

#ifdef VELLORA_TEST_TRUST_CERT
  // Test builds only: the web view trusts the local class service's certificate for 127.0.0.1.
  {
    GErrorPtr error;
    GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_file(VELLORA_TEST_TRUST_CERT, error.out()));
    if (certificate)
      webkit_web_context_allow_tls_certificate_for_host(web_context, certificate.get(), "127.0.0.1");
  }
#endif
}

// The bridge: the shim injected into our own pages' top frame, and the message channel it posts to.
Status create_bridge(MainWindowState& state) {
  state.content_manager = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  WebKitUserContentManager* content_manager = state.content_manager.get();
  add_own_pages_script(content_manager, bridge_shim_source(), "@BRIDGE_TOKEN@", state.token);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_manager, "vellora",
                                                                              nullptr)) {
    return fail("无法注册页面消息通道");
  }
  state.message_handler_id = g_signal_connect(content_manager, "script-message-with-reply-received::vellora",
                                              G_CALLBACK(on_script_message), &state);
  return {};
}

bool controlled_by_automation(const MainWindowState& state) {
#ifdef VELLORA_AUTOMATION
  return state.context.automation;
#else
  (void)state;
  return false;
#endif
}

// The web view over the context and the bridge, with its settings.
void create_web_view(MainWindowState& state) {
  gboolean automated = controlled_by_automation(state) ? TRUE : FALSE;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context.get(),
                                            "user-content-manager", state.content_manager.get(),
                                            "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* view_settings = webkit_web_view_get_settings(view);
  harden_web_settings(view_settings);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(view_settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(view_settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(view_settings, FALSE);
  // The page's first paints, before its style sheet applies, are in its own background (#f6f7f3).
  const GdkRGBA page_background{0xf6 / 255.0, 0xf7 / 255.0, 0xf3 / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &page_background);
  state.view = view;
}

// The top-level window at its size, minimum and position, with the icon, holding the web view.
void create_window(MainWindowState& state) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  state.window = window;
  gtk_window_set_title(GTK_WINDOW(window), state.settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), state.settings.width, state.settings.height);
  GdkGeometry geometry{};
  geometry.min_width = state.settings.min_width;
  geometry.min_height = state.settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (state.settings.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  // Until the web process has painted, the view draws nothing and the window's own background shows: the
  // page's background colour, so the window opens in the page's colour instead of the desktop theme's.
  GObjectPtr<GtkCssProvider> background(gtk_css_provider_new());
  gtk_css_provider_load_from_data(background.get(), "window { background-color: #f6f7f3; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(background.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  if (state.context.icon_rgba.size() == 16 * 16 * 4) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(state.context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               16, 16, 16 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
  // The window's X background too: the X server fills the window with it as it maps, before the main loop
  // has run to paint anything (the set-up still runs on it after the window is shown).
  gtk_widget_realize(window);
  const GdkRGBA page_background{0xf6 / 255.0, 0xf7 / 255.0, 0xf3 / 255.0, 1.0};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(window), &page_background);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Handlers get the state's address; the state outlives the widgets (MainWindow destroys them first).
void connect_signals(MainWindowState& state) {
  WebKitWebView* view = state.view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete_event), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), &state);
#ifdef VELLORA_AUTOMATION
  if (controlled_by_automation(state)) g_signal_connect(view, "close", G_CALLBACK(on_view_close), &state);
#endif
}

}  // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(ShellContext context, WindowSettings settings,
                                                       std::function<void()> on_destroyed) {
  auto state = std::make_shared<MainWindowState>();
  state->context = std::move(context);
  state->settings = std::move(settings);
  state->on_destroyed = std::move(on_destroyed);
  state->token = random_token();

  create_web_context(*state);
  if (Status bridge = create_bridge(*state); !bridge) return bridge.failure();
  create_web_view(*state);
  install_speech_synthesis(state->view, state->content_manager.get());
  create_window(*state);
  connect_signals(*state);
  gtk_widget_show_all(state->window);
  return std::unique_ptr<MainWindow>(new MainWindow(std::move(state)));
}

MainWindow::MainWindow(std::shared_ptr<MainWindowState> state) : state_(std::move(state)) {}

MainWindow::~MainWindow() {
  state_->on_destroyed = nullptr;
  state_->destroy_window();
  if (state_->content_manager && state_->message_handler_id != 0) {
    g_signal_handler_disconnect(state_->content_manager.get(), state_->message_handler_id);
    state_->message_handler_id = 0;
  }
}

void MainWindow::set_command_router(CommandRouter router) { state_->router = std::move(router); }

void MainWindow::load(const std::string& url) {
  if (state_->view != nullptr) webkit_web_view_load_uri(state_->view, url.c_str());
}

EventEmitter MainWindow::emitter() const {
  std::weak_ptr<MainWindowState> weak = state_;
  auto post = main_thread_executor();
  return [weak, post](const std::string& name, const std::string& payload_json) {
    post([weak, name, payload_json] {
      if (auto state = weak.lock()) state->emit_event(name, payload_json);
    });
  };
}

void MainWindow::send_to_channel(long long channel_id, const std::string& payload_json) {
  state_->deliver_to_channel(channel_id, payload_json);
}

void MainWindow::bring_to_front() {
  if (state_->window == nullptr) return;
  GtkWindow* window = GTK_WINDOW(state_->window);
  gtk_window_deiconify(window);
  gtk_widget_show(state_->window);
  gtk_window_present(window);
}

bool MainWindow::alive() const { return state_->window != nullptr; }

void* MainWindow::native_window() const { return state_->window; }
int live_asset_scheme_handlers() { return live_schemes.load(); }
void* MainWindow::native_web_view() const { return state_->view; }

}  // namespace vellora::shell
