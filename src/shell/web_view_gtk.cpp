// Window `main`, its WebKitGTK web view and the bridge transport: the replies, the signals, automation in
// test builds and the window's state. The embedded-asset scheme and the print window have files of their own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/downloads.h"
#include "shell/embedded.h"
#include "shell/hardening_gtk.h"
#include "shell/speech_gtk.h"
#include "shell/texts.h"
#include "shell/window_state_gtk.h"

namespace vellora::shell {

namespace {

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
      // The print window only (print_window_gtk.cpp); links and every other window open nowhere.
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

  register_asset_scheme(web_context, state.context.assets);
  handle_downloads(web_context);
#ifdef VELLORA_AUTOMATION
  if (state.context.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &state);
  }
#endif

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
    return fail(texts::kBridgeNotRegistered);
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
  g_signal_connect(view, "create", G_CALLBACK(create_print_window), &state);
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
void* MainWindow::native_web_view() const { return state_->view; }

}  // namespace vellora::shell
