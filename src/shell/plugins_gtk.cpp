// The shell's own operations that the page may call once the permission set has granted them: events,
// window, dialogs, start at login, and the cheap app and web-view queries. One table maps each operation's
// full name to its handler; the handlers decode their arguments with the record decoder. Every call is
// answered once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/record_decode.h"
#include "shell/operations.h"
#include "shell/texts.h"
#include "shell/updater_gtk.h"
#include "shell/window_state_gtk.h"
#include "vellora/config.h"

namespace vellora::shell {

namespace {

using decode::Field;
using decode::into;

// Every JSON answer goes through this, so a serialisation failure becomes the call's failure.
Result<std::string> json_text(const Json& value) { return dump_json(value); }

// The JSON text answered by operations that return nothing.
const std::string kNull = "null";

// Every argument failure reads "invalid args for command <name>: <why>".
Failure invalid_args(std::string_view name, std::string_view why) {
  return fail("invalid args for command " + std::string(name) + ": " + std::string(why));
}

// A text member that may also be null (the page's way of leaving an option out).
Result<std::string> read_text(const Json& value) {
  // Null reads as an empty string, so a null option behaves like an empty one; any other type must
  // be a string.
  if (value.is_null()) return std::string();
  return decode::read_string(value);
}

Result<bool> read_flag(const Json& value) {
  // Null reads as false; any other type must be a boolean.
  if (value.is_null()) return false;
  return decode::read_bool(value);
}

// A listener or event id of the page's bridge script.
Result<long long> read_id(const Json& value) {
  // Only JSON integers count, so 1.5 or "1" fails.
  if (!value.is_number_integer()) return decode::invalid_type(value, "an id");
  return value.get<long long>();
}

// Takes the value as it is, for members checked later or not at all.
Result<Json> read_any(const Json& value) { return value; }

// Decodes the operation's argument record; the failure names the operation.
Status read_args(std::string_view name, const Json& args, std::string_view record,
                 std::span<const Field> fields) {
  Status status = decode::read_record(args, record, fields);
  if (!status) return invalid_args(name, status.error());
  return {};
}

// ---- event ------------------------------------------------------------------------------------------------

Result<std::string> event_listen(MainWindowState& state, std::string_view name, const Json& args) {
  std::string event;
  long long handler = 0;
  const Field fields[] = {{"event", true, into(event, &decode::read_string)},
                          {"handler", true, into(handler, &read_id)}};
  if (Status read = read_args(name, args, "ListenArgs", fields); !read) return read.failure();
  if (!valid_event_name(event)) return invalid_args(name, "invalid event name");
  // The page's handler id is stored under the event name; listening again with the same id
  // replaces its event. The id itself is the answer.
  state.listeners[handler] = event;
  return json_text(handler);
}

Result<std::string> event_unlisten(MainWindowState& state, std::string_view name, const Json& args) {
  long long id = 0;
  const Field fields[] = {{"eventId", true, into(id, &read_id)}};
  if (Status read = read_args(name, args, "UnlistenArgs", fields); !read) return read.failure();
  // Unknown ids are ignored, so unlisten can be repeated.
  state.listeners.erase(id);
  return kNull;
}

Result<std::string> event_emit(MainWindowState& state, std::string_view name, const Json& args) {
  std::string event;
  Json payload;
  // emit_to is routed here too, and only event and payload are read. An absent payload stays
  // default-constructed and is sent as it is.
  const Field fields[] = {{"event", true, into(event, &decode::read_string)},
                          {"payload", false, into(payload, &read_any)}};
  if (Status read = read_args(name, args, "EmitArgs", fields); !read) return read.failure();
  if (!valid_event_name(event)) return invalid_args(name, "invalid event name");
  Result<std::string> text = json_text(payload);
  if (!text) return text.failure();
  state.emit_event(event, *text);
  return kNull;
}

// ---- window -----------------------------------------------------------------------------------------------

bool window_state_has(const MainWindowState& state, GdkWindowState flag) {
  // A missing window, or one not yet realised and so without a GdkWindow, counts as not in that
  // state.
  GdkWindow* gdk = state.window ? gtk_widget_get_window(state.window) : nullptr;
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

// Sizes and positions are multiplied by this, turning logical pixels into device pixels: 800x600
// at scale 2 is answered as 1600x1200.
int scale_of(const MainWindowState& state) { return gtk_widget_get_scale_factor(state.window); }

Json size_of(int width, int height) { return Json{{"width", width}, {"height", height}}; }

GdkRectangle frame_of(const MainWindowState& state) {
  GdkRectangle frame{};
  // Without a GdkWindow the zeroed rectangle stays, so outer sizes and positions read 0.
  if (GdkWindow* gdk = gtk_widget_get_window(state.window)) gdk_window_get_frame_extents(gdk, &frame);
  return frame;
}

Result<std::string> window_destroy(MainWindowState& state) {
  // Answer first, then let the window go on the next turn of the loop.
  std::weak_ptr<MainWindowState> weak = state.weak_from_this();
  // The weak pointer lets the queued task do nothing when the state is gone by the time the main
  // queue runs it.
  main_thread_executor()([weak] {
    if (auto alive = weak.lock()) alive->destroy_window();
  });
  return kNull;
}

Result<std::string> window_inner_size(MainWindowState& state) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(state.window), &width, &height);
  return json_text(size_of(width * scale_of(state), height * scale_of(state)));
}

Result<std::string> window_outer_size(MainWindowState& state) {
  GdkRectangle frame = frame_of(state);
  return json_text(size_of(frame.width * scale_of(state), frame.height * scale_of(state)));
}

Result<std::string> window_inner_position(MainWindowState& state) {
  int x = 0;
  int y = 0;
  // The client area's origin in root-window coordinates; without a GdkWindow it stays 0,0.
  if (GdkWindow* gdk = gtk_widget_get_window(state.window)) gdk_window_get_origin(gdk, &x, &y);
  return json_text(Json{{"x", x * scale_of(state)}, {"y", y * scale_of(state)}});
}

// Frame extents include the decorations, unlike the inner queries, which measure the client area.
Result<std::string> window_outer_position(MainWindowState& state) {
  GdkRectangle frame = frame_of(state);
  return json_text(Json{{"x", frame.x * scale_of(state)}, {"y", frame.y * scale_of(state)}});
}

Result<std::string> window_title(MainWindowState& state) {
  const char* title = gtk_window_get_title(GTK_WINDOW(state.window));
  // A window with no title answers an empty string, not null.
  return json_text(Json(title != nullptr ? title : ""));
}

Result<std::string> window_toggle_maximize(MainWindowState& state) {
  GtkWindow* window = GTK_WINDOW(state.window);
  // Decided from the GdkWindow state, so a window not yet realised is maximized rather than
  // unmaximized.
  if (window_state_has(state, GDK_WINDOW_STATE_MAXIMIZED)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return kNull;
}

// ---- webview ----------------------------------------------------------------------------------------------

Result<std::string> webview_all(MainWindowState& state) {
  // One web view, labelled like its window.
  return json_text(
      Json::array({Json{{"label", state.settings.label}, {"windowLabel", state.settings.label}}}));
}

Result<std::string> webview_size(MainWindowState& state) {
  // The view can be gone while the state lives; the scale is read from the view itself.
  if (state.view == nullptr) return fail("window main is gone");
  GtkWidget* view = GTK_WIDGET(state.view);
  int scale = gtk_widget_get_scale_factor(view);
  return json_text(
      size_of(gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale));
}

Result<std::string> webview_toggle_devtools(MainWindowState& state) {
#ifndef NDEBUG
  if (state.view == nullptr) return fail("window main is gone");
  webkit_web_inspector_show(webkit_web_view_get_inspector(state.view));
  return kNull;
#else
  (void)state;
  return fail("Command plugin:webview|internal_toggle_devtools is not supported");
#endif
}

// ---- dialog -----------------------------------------------------------------------------------------------

constexpr const char* kPendingKey = "vellora-pending-call";

// One dialog's call, owned by the dialog object and freed with it. A dialog that goes away unanswered (its
// window was destroyed, say) still settles the call.
class PendingDialog {
 public:
  // The reply is delivered at most once: by answer(), or with a failure when the object is deleted
  // unanswered.
  PendingDialog(CommandReply reply, bool multiple) : reply_(std::move(reply)), multiple_(multiple) {}
  PendingDialog(const PendingDialog&) = delete;
  PendingDialog& operator=(const PendingDialog&) = delete;
  ~PendingDialog() { answer(fail("the dialog was closed without an answer")); }

  void answer(Result<std::string> result) {
    // exchange empties reply_ before the call, so any later answer, including the destructor's,
    // does nothing.
    if (CommandReply reply = std::exchange(reply_, nullptr)) reply(std::move(result));
  }
  bool multiple() const { return multiple_; }

  static void attach(gpointer dialog, PendingDialog* pending) {
    // The dialog object owns the pending call; GObject's destroy notify deletes it when the object
    // is finalised, which runs the destructor above.
    g_object_set_data_full(G_OBJECT(dialog), kPendingKey, pending,
                           [](gpointer data) { delete static_cast<PendingDialog*>(data); });
  }
  static PendingDialog* of(gpointer dialog) {
    return static_cast<PendingDialog*>(g_object_get_data(G_OBJECT(dialog), kPendingKey));
  }

 private:
  CommandReply reply_;
  bool multiple_;
};

// An absent or null option keeps these defaults: one file, no title, no starting path.
struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
};

// The outer record has an optional `options` member of any type. Null or absent becomes an empty
// object before the inner record is decoded, so {} and {"options":null} give the same defaults.
Result<OpenDialogOptions> read_open_options(std::string_view name, const Json& args) {
  Json options = Json::object();
  const Field outer[] = {{"options", false, into(options, &read_any)}};
  if (Status read = read_args(name, args, "OpenDialogArgs", outer); !read) return read.failure();
  if (options.is_null()) options = Json::object();
  OpenDialogOptions open;
  const Field fields[] = {{"defaultPath", false, into(open.default_path, &read_text)},
                          {"directory", false, into(open.directory, &read_flag)},
                          {"multiple", false, into(open.multiple, &read_flag)},
                          {"title", false, into(open.title, &read_text)}};
  if (Status read = read_args(name, options, "OpenDialogOptions", fields); !read) return read.failure();
  return open;
}

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<MainWindowState*>(data);
  PendingDialog* pending = PendingDialog::of(dialog);
  Json answer;  // null: cancelled
  // Any response other than accept, such as cancel or closing the chooser, answers null.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      // Names are converted lossily, so a path that is not valid UTF-8 still becomes a JSON
      // string.
      paths.push_back(utf8_lossy(static_cast<const char*>(item->data)));
    }
    g_slist_free_full(files, g_free);
    // With multiple the whole array is answered, possibly empty; otherwise the first path, or null
    // when there is none.
    if (pending->multiple()) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  // Answering before the window forgets the dialog means a PendingDialog freed along with it finds
  // nothing left to answer.
  pending->answer(dump_json(answer));
  state->forget_dialog(dialog);
}

void open_dialog(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply) {
  Result<OpenDialogOptions> options = read_open_options(name, args);
  // Bad arguments are answered at once and no dialog is created.
  if (!options) return reply(options.failure());
  // An empty title passes null; directory selects folders instead of files.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options->title.empty() ? nullptr : options->title.c_str(),
      state.window ? GTK_WINDOW(state.window) : nullptr,
      options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options->multiple);
  if (const std::string& path = options->default_path; !path.empty()) {
    // An existing directory opens the chooser inside it; any other path is preselected as a file
    // name.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), path.c_str());
    } else {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), path.c_str());
    }
  }
  PendingDialog::attach(dialog, new PendingDialog(std::move(reply), options->multiple));
  // The state reaches the response handler as a raw pointer, which relies on the window destroying
  // its open dialogs with itself.
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), &state);
  // The window holds the dialog until it is answered, or destroys it with itself.
  state.open_dialogs.push_back(dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

struct MessageDialogArgs {
  std::string message;
  std::string title;
  std::string kind;
  std::string ok_label;
  std::string cancel_label;
  std::string buttons;
};

// Each label has two spellings; the okLabel or cancelLabel member wins, and the ...ButtonLabel one
// fills in only when that is empty. For example {"okLabel":"","okButtonLabel":"Go"} gives "Go".
Result<MessageDialogArgs> read_message_args(std::string_view name, const Json& args) {
  MessageDialogArgs message;
  std::string ok_button;
  std::string cancel_button;
  const Field fields[] = {{"buttons", false, into(message.buttons, &read_text)},
                          {"cancelButtonLabel", false, into(cancel_button, &read_text)},
                          {"cancelLabel", false, into(message.cancel_label, &read_text)},
                          {"kind", false, into(message.kind, &read_text)},
                          {"message", true, into(message.message, &decode::read_string)},
                          {"okButtonLabel", false, into(ok_button, &read_text)},
                          {"okLabel", false, into(message.ok_label, &read_text)},
                          {"title", false, into(message.title, &read_text)}};
  if (Status read = read_args(name, args, "MessageDialogArgs", fields); !read) return read.failure();
  if (message.ok_label.empty()) message.ok_label = ok_button;
  if (message.cancel_label.empty()) message.cancel_label = cancel_button;
  return message;
}

// OK and Yes count as true; cancel, closing the dialog or any other response as false. Destroying
// the dialog then frees its PendingDialog, which has already answered.
void on_message_dialog_response(GtkDialog* dialog, gint response, gpointer) {
  PendingDialog::of(dialog)->answer(
      dump_json(Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES)));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void message_dialog(MainWindowState& state, std::string_view name, const Json& args, CommandReply reply) {
  Result<MessageDialogArgs> message = read_message_args(name, args);
  if (!message) return reply(message.failure());
  const std::string& buttons = message->buttons;
  // An unknown or empty kind shows an information message.
  GtkMessageType type = message->kind == "error"     ? GTK_MESSAGE_ERROR
                        : message->kind == "warning" ? GTK_MESSAGE_WARNING
                                                     : GTK_MESSAGE_INFO;
  // A second button appears when a cancel label is given or buttons is "OkCancel" or "YesNo".
  // "YesNo" without labels gives the No and Yes texts.
  bool two_buttons = !message->cancel_label.empty() || buttons == "OkCancel" || buttons == "YesNo";

  GtkWidget* dialog =
      gtk_message_dialog_new(state.window ? GTK_WINDOW(state.window) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", message->message.c_str());
  if (!message->title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), message->title.c_str());
  if (two_buttons) {
    const std::string& cancel = message->cancel_label;
    std::string fallback(buttons == "YesNo" ? texts::kButtonNo : texts::kButtonCancel);
    // Only the CANCEL and OK responses are used, so a Yes/No dialog answers through them too.
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.empty() ? fallback.c_str() : cancel.c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  const std::string& ok = message->ok_label;
  std::string ok_fallback(buttons == "YesNo" ? texts::kButtonYes : texts::kButtonOk);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? ok_fallback.c_str() : ok.c_str(), GTK_RESPONSE_OK);
  // Enter activates the OK button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  PendingDialog::attach(dialog, new PendingDialog(std::move(reply), false));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_dialog_response), nullptr);
  gtk_widget_show_all(dialog);
}

// ---- autostart --------------------------------------------------------------------------------------------

Result<std::string> null_or_failure(const Status& done) {
  // A Status becomes null on success and its failure otherwise.
  if (!done) return done.failure();
  return kNull;
}

// ---- the table --------------------------------------------------------------------------------------------

using SyncHandler = Result<std::string> (*)(MainWindowState&, std::string_view name, const Json& args);
using AsyncHandler = void (*)(MainWindowState&, std::string_view name, const Json& args, CommandReply);

// One row of the table. Each row sets exactly one of answer and start. needs_window rows are
// refused before their handler once the window is null.
struct ShellOperation {
  std::string_view name;
  SyncHandler answer = nullptr;  // answered at once
  AsyncHandler start = nullptr;  // answered later (dialogs)
  bool needs_window = false;     // fails once window main is gone
};

// Adapters for handlers that take no arguments.
template <Result<std::string> (*Query)(MainWindowState&)>
Result<std::string> no_args(MainWindowState& state, std::string_view, const Json&) {
  // The adapters give one-argument queries the table's handler type, ignoring name and args.
  return Query(state);
}
template <GdkWindowState Flag>
Result<std::string> has_state(MainWindowState& state, std::string_view, const Json&) {
  return json_text(window_state_has(state, Flag));
}
template <gboolean (*Query)(GtkWindow*)>
Result<std::string> window_flag(MainWindowState& state, std::string_view, const Json&) {
  // The cast makes the answer a JSON boolean rather than gboolean's integer.
  return json_text(static_cast<bool>(Query(GTK_WINDOW(state.window))));
}
Result<std::string> answer_true(MainWindowState&, std::string_view, const Json&) { return json_text(true); }
Result<std::string> answer_false(MainWindowState&, std::string_view, const Json&) { return json_text(false); }
// gtk_widget_is_visible also requires every parent to be visible.
gboolean widget_visible(GtkWindow* window) { return gtk_widget_is_visible(GTK_WIDGET(window)); }

// Sorted by name.
const ShellOperation kOperations[] = {
    {"plugin:app|identifier",
     [](MainWindowState& s, std::string_view, const Json&) { return json_text(s.context.app_id); }},
    {"plugin:app|name",
     [](MainWindowState& s, std::string_view, const Json&) { return json_text(s.context.product_name); }},
    {"plugin:app|shell_version",
     [](MainWindowState& s, std::string_view, const Json&) { return json_text(s.context.version); }},
    {"plugin:app|supports_multiple_windows", answer_false},
    {"plugin:app|version",
     [](MainWindowState& s, std::string_view, const Json&) { return json_text(s.context.version); }},
    {"plugin:autostart|disable",
     [](MainWindowState& s, std::string_view, const Json&) {
       // A failed autostart step becomes the call's failure; success answers null.
       return null_or_failure(disable_autostart(s.context.autostart));
     }},
    {"plugin:autostart|enable",
     [](MainWindowState& s, std::string_view, const Json&) {
       return null_or_failure(enable_autostart(s.context.autostart));
     }},
    {"plugin:autostart|is_enabled",
     [](MainWindowState& s, std::string_view, const Json&) -> Result<std::string> {
       // A failed read is the call's failure; otherwise the answer is true or false.
       Result<bool> enabled = autostart_enabled(s.context.autostart);
       if (!enabled) return enabled.failure();
       return json_text(*enabled);
     }},
    {"plugin:dialog|message", nullptr, message_dialog},
    {"plugin:dialog|open", nullptr, open_dialog},
    {"plugin:event|emit", event_emit},
    {"plugin:event|emit_to", event_emit},
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:updater|check", nullptr, updater_check},
    {"plugin:updater|download", nullptr, updater_download},
    {"plugin:updater|download_and_install", nullptr, updater_download_and_install},
    {"plugin:updater|install", nullptr, updater_install},
    {"plugin:webview|get_all_webviews", no_args<webview_all>},
    {"plugin:webview|internal_toggle_devtools", no_args<webview_toggle_devtools>},
    {"plugin:webview|webview_position",
     [](MainWindowState&, std::string_view, const Json&) {
       // A constant 0,0; nothing is read from the view or the window.
       return json_text(Json{{"x", 0}, {"y", 0}});
     },
     nullptr, true},
    {"plugin:webview|webview_size", no_args<webview_size>},
    {"plugin:window|destroy", no_args<window_destroy>, nullptr, true},
    {"plugin:window|get_all_windows",
     [](MainWindowState& s, std::string_view, const Json&) {
       // The only window, by its label.
       return json_text(Json::array({s.settings.label}));
     },
     nullptr, true},
    {"plugin:window|inner_position", no_args<window_inner_position>, nullptr, true},
    {"plugin:window|inner_size", no_args<window_inner_size>, nullptr, true},
    {"plugin:window|internal_toggle_maximize", no_args<window_toggle_maximize>, nullptr, true},
    {"plugin:window|is_always_on_top", answer_false, nullptr, true},
    {"plugin:window|is_closable", answer_true, nullptr, true},
    {"plugin:window|is_decorated", window_flag<gtk_window_get_decorated>, nullptr, true},
    {"plugin:window|is_enabled", answer_true, nullptr, true},
    {"plugin:window|is_focused", window_flag<gtk_window_is_active>, nullptr, true},
    {"plugin:window|is_fullscreen", has_state<GDK_WINDOW_STATE_FULLSCREEN>, nullptr, true},
    {"plugin:window|is_maximizable", answer_true, nullptr, true},
    {"plugin:window|is_maximized", has_state<GDK_WINDOW_STATE_MAXIMIZED>, nullptr, true},
    {"plugin:window|is_minimizable", answer_true, nullptr, true},
    {"plugin:window|is_minimized", has_state<GDK_WINDOW_STATE_ICONIFIED>, nullptr, true},
    {"plugin:window|is_resizable", window_flag<gtk_window_get_resizable>, nullptr, true},
    {"plugin:window|is_visible", window_flag<widget_visible>, nullptr, true},
    {"plugin:window|outer_position", no_args<window_outer_position>, nullptr, true},
    {"plugin:window|outer_size", no_args<window_outer_size>, nullptr, true},
    {"plugin:window|scale_factor",
     [](MainWindowState& s, std::string_view, const Json&) { return json_text(scale_of(s)); }, nullptr, true},
    {"plugin:window|theme",
     [](MainWindowState&, std::string_view, const Json&) { return json_text("light"); }, nullptr, true},
    {"plugin:window|title", no_args<window_title>, nullptr, true},
};

// Granted operations this shell answers "not supported" on purpose: the page never needs them on this
// desktop. A name ending in "|" stands for every operation of that plug-in.
const std::string_view kNotSupported[] = {
    "plugin:app|bundle_type",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:image|",
    "plugin:menu|",
    "plugin:path|",
    "plugin:resources|",
    "plugin:tray|",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|monitor_from_point",
    "plugin:window|primary_monitor",
    "plugin:window|scene_identifier",
};
// Granted operations of a plug-in that is not built yet: none.
const std::span<const std::string_view> kNotBuilt;

bool listed(std::span<const std::string_view> list, std::string_view name) {
  // An entry ending in "|" matches every name that starts with it; others match exactly.
  // "plugin:tray|" matches "plugin:tray|new", while "plugin:window|cursor_position" matches only
  // itself. An empty list matches nothing.
  return std::any_of(list.begin(), list.end(), [name](std::string_view entry) {
    return entry.back() == '|' ? name.substr(0, entry.size()) == entry : name == entry;
  });
}

const ShellOperation* find_operation(std::string_view name) {
  // This binary search needs kOperations kept sorted by name in byte order, or rows go unfound. A
  // row is returned only on an exact match.
  auto found = std::lower_bound(std::begin(kOperations), std::end(kOperations), name,
                                [](const ShellOperation& op, std::string_view key) { return op.name < key; });
  return found != std::end(kOperations) && found->name == name ? &*found : nullptr;
}

}  // namespace

std::vector<std::string_view> shell_operation_names() {
  std::vector<std::string_view> names;
  // Collected in table order, so the names come out sorted.
  for (const ShellOperation& op : kOperations) names.push_back(op.name);
  return names;
}

bool shell_operation_not_supported(std::string_view name) { return listed(kNotSupported, name); }
bool shell_operation_not_built(std::string_view name) { return listed(kNotBuilt, name); }

void run_shell_operation(MainWindowState& state, std::string_view name, const Json& args,
                         CommandReply reply) {
  const ShellOperation* op = find_operation(name);
  if (op == nullptr) {
    // Names outside the not-built list get "is not supported", whether or not they are on the
    // deliberate list.
    const char* why = shell_operation_not_built(name) ? " is not built yet" : " is not supported";
    return reply(fail("Command " + std::string(name) + why));
  }
  // Window-bound rows are refused here when the window is gone; the others, such as webview_size,
  // check what they need themselves.
  if (op->needs_window && state.window == nullptr) return reply(fail("window main is gone"));
  // Asynchronous handlers take the reply and answer later; synchronous results are answered at
  // once.
  if (op->start != nullptr) return op->start(state, name, args, std::move(reply));
  reply(op->answer(state, name, args));
}

}  // namespace vellora::shell
