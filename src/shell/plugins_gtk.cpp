// The shell's own operations that the page may call once the permission set has granted them: events,
// window, dialogs, start at login, and the cheap app and web-view queries. Every call is answered once.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <utility>

#include "shell/window_state_gtk.h"
#include "vellora/config.h"

namespace vellora::shell {

namespace {

Result<std::string> json_text(const Json& value) { return dump_json(value); }

std::string full_name(std::string_view plugin, std::string_view operation) {
  return "plugin:" + std::string(plugin) + "|" + std::string(operation);
}

Result<std::string> not_supported(std::string_view plugin, std::string_view operation) {
  return fail("Command " + full_name(plugin, operation) + " is not supported");
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool bool_member(const Json& object, const char* key, bool fallback) {
  const Json* value = member(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

Result<std::string> invalid_args(std::string_view plugin, std::string_view operation, std::string_view why) {
  return fail("invalid args for command " + full_name(plugin, operation) + ": " + std::string(why));
}

// ---- event ------------------------------------------------------------------------------------------------

Result<std::string> event_operation(MainWindowState& state, std::string_view operation, const Json& args) {
  if (operation == "listen") {
    std::string event = string_member(args, "event");
    const Json* handler = member(args, "handler");
    if (!valid_event_name(event)) return invalid_args("event", operation, "invalid event name");
    if (!handler || !handler->is_number_integer())
      return invalid_args("event", operation, "handler must be an id");
    state.listeners[handler->get<long long>()] = event;
    return json_text(*handler);
  }
  if (operation == "unlisten") {
    const Json* id = member(args, "eventId");
    if (!id || !id->is_number_integer()) return invalid_args("event", operation, "eventId must be an id");
    state.listeners.erase(id->get<long long>());
    return std::string("null");
  }
  if (operation == "emit" || operation == "emit_to") {
    std::string event = string_member(args, "event");
    if (!valid_event_name(event)) return invalid_args("event", operation, "invalid event name");
    const Json* payload = member(args, "payload");
    Result<std::string> text = json_text(payload ? *payload : Json());
    if (!text) return text.failure();
    state.emit_event(event, *text);
    return std::string("null");
  }
  return not_supported("event", operation);
}

// ---- window -----------------------------------------------------------------------------------------------

bool window_state_has(MainWindowState& state, GdkWindowState flag) {
  GdkWindow* gdk = state.window ? gtk_widget_get_window(state.window) : nullptr;
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

Json size_of(int width, int height) { return Json{{"width", width}, {"height", height}}; }

Result<std::string> window_operation(MainWindowState& state, std::string_view operation) {
  if (state.window == nullptr) return fail("window main is gone");
  GtkWindow* window = GTK_WINDOW(state.window);
  int scale = gtk_widget_get_scale_factor(state.window);
  if (operation == "destroy") {
    // Answer first, then let the window go on the next turn of the loop.
    std::weak_ptr<MainWindowState> weak = state.weak_from_this();
    main_thread_executor()([weak] {
      if (auto alive = weak.lock()) alive->destroy_window();
    });
    return std::string("null");
  }
  if (operation == "inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return json_text(size_of(width * scale, height * scale));
  }
  if (operation == "outer_size") {
    GdkWindow* gdk = gtk_widget_get_window(state.window);
    GdkRectangle frame{};
    if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
    return json_text(size_of(frame.width * scale, frame.height * scale));
  }
  if (operation == "inner_position" || operation == "outer_position") {
    int x = 0, y = 0;
    GdkWindow* gdk = gtk_widget_get_window(state.window);
    if (gdk != nullptr && operation == "inner_position") gdk_window_get_origin(gdk, &x, &y);
    if (gdk != nullptr && operation == "outer_position") {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      x = frame.x;
      y = frame.y;
    }
    return json_text(Json{{"x", x * scale}, {"y", y * scale}});
  }
  if (operation == "is_maximized") return json_text(window_state_has(state, GDK_WINDOW_STATE_MAXIMIZED));
  if (operation == "is_minimized") return json_text(window_state_has(state, GDK_WINDOW_STATE_ICONIFIED));
  if (operation == "is_fullscreen") return json_text(window_state_has(state, GDK_WINDOW_STATE_FULLSCREEN));
  if (operation == "is_focused") return json_text(static_cast<bool>(gtk_window_is_active(window)));
  if (operation == "is_visible") return json_text(static_cast<bool>(gtk_widget_is_visible(state.window)));
  if (operation == "is_resizable") return json_text(static_cast<bool>(gtk_window_get_resizable(window)));
  if (operation == "is_decorated") return json_text(static_cast<bool>(gtk_window_get_decorated(window)));
  if (operation == "is_closable" || operation == "is_maximizable" || operation == "is_minimizable" ||
      operation == "is_enabled") {
    return json_text(true);
  }
  if (operation == "is_always_on_top") return json_text(false);
  if (operation == "title")
    return json_text(Json(gtk_window_get_title(window) ? gtk_window_get_title(window) : ""));
  if (operation == "scale_factor") return json_text(scale);
  if (operation == "theme") return json_text("light");
  if (operation == "get_all_windows") return json_text(Json::array({state.settings.label}));
  if (operation == "internal_toggle_maximize") {
    if (window_state_has(state, GDK_WINDOW_STATE_MAXIMIZED)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return std::string("null");
  }
  return not_supported("window", operation);
}

// ---- app and webview
// ----------------------------------------------------------------------------------------

Result<std::string> app_operation(MainWindowState& state, std::string_view operation) {
  if (operation == "name") return json_text(state.context.product_name);
  if (operation == "version" || operation == "shell_version") return json_text(state.context.version);
  if (operation == "identifier") return json_text(state.context.app_id);
  if (operation == "supports_multiple_windows") return json_text(false);
  return not_supported("app", operation);
}

Result<std::string> webview_operation(MainWindowState& state, std::string_view operation) {
  if (operation == "get_all_webviews") {
    return json_text(
        Json::array({Json{{"label", state.settings.label}, {"windowLabel", state.settings.label}}}));
  }
  if (state.view == nullptr) return fail("window main is gone");
  if (operation == "webview_size") {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(state.view));
    return json_text(size_of(gtk_widget_get_allocated_width(GTK_WIDGET(state.view)) * scale,
                             gtk_widget_get_allocated_height(GTK_WIDGET(state.view)) * scale));
  }
  if (operation == "webview_position") return json_text(Json{{"x", 0}, {"y", 0}});
#ifndef NDEBUG
  if (operation == "internal_toggle_devtools") {
    webkit_web_inspector_show(webkit_web_view_get_inspector(state.view));
    return std::string("null");
  }
#endif
  return not_supported("webview", operation);
}

// ---- dialog -----------------------------------------------------------------------------------------------

struct PendingDialog {
  CommandReply reply;
  bool multiple = false;
};

void on_folder_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  Json answer;  // null: cancelled
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.push_back(utf8_lossy(static_cast<const char*>(item->data)));
    }
    g_slist_free_full(files, g_free);
    if (pending->multiple) {
      answer = paths;
    } else if (!paths.empty()) {
      answer = paths.front();
    }
  }
  CommandReply reply = std::move(pending->reply);
  delete pending;
  g_object_unref(dialog);
  reply(dump_json(answer));
}

void open_dialog(MainWindowState& state, const Json& args, CommandReply reply) {
  const Json* options_member = member(args, "options");
  Json options = options_member && options_member->is_object() ? *options_member : Json::object();
  bool directory = bool_member(options, "directory", false);
  bool multiple = bool_member(options, "multiple", false);
  std::string title = string_member(options, "title");
  std::string default_path = string_member(options, "defaultPath");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), state.window ? GTK_WINDOW(state.window) : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (!default_path.empty()) {
    if (g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), default_path.c_str());
    } else {
      gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), default_path.c_str());
    }
  }
  auto* pending = new PendingDialog{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  CommandReply reply = std::move(pending->reply);
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
  reply(dump_json(Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES)));
}

void message_dialog(MainWindowState& state, const Json& args, CommandReply reply) {
  std::string message = string_member(args, "message");
  std::string title = string_member(args, "title");
  std::string kind = string_member(args, "kind");
  std::string ok_label = string_member(args, "okLabel");
  if (ok_label.empty()) ok_label = string_member(args, "okButtonLabel");
  std::string cancel_label = string_member(args, "cancelLabel");
  if (cancel_label.empty()) cancel_label = string_member(args, "cancelButtonLabel");
  std::string buttons = string_member(args, "buttons");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  bool two_buttons = !cancel_label.empty() || buttons == "OkCancel" || buttons == "YesNo";

  GtkWidget* dialog =
      gtk_message_dialog_new(state.window ? GTK_WINDOW(state.window) : nullptr,
                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_NONE, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (two_buttons) {
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          cancel_label.empty() ? (buttons == "YesNo" ? "否" : "取消") : cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        ok_label.empty() ? (buttons == "YesNo" ? "是" : "确定") : ok_label.c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  auto* pending = new PendingDialog{std::move(reply), false};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_dialog_response), pending);
  gtk_widget_show_all(dialog);
}

// ---- autostart
// ----------------------------------------------------------------------------------------------

Result<std::string> autostart_operation(MainWindowState& state, std::string_view operation) {
  const AutostartEntry& entry = state.context.autostart;
  if (operation == "enable") {
    Status done = enable_autostart(entry);
    return done ? Result<std::string>(std::string("null")) : Result<std::string>(done.failure());
  }
  if (operation == "disable") {
    Status done = disable_autostart(entry);
    return done ? Result<std::string>(std::string("null")) : Result<std::string>(done.failure());
  }
  if (operation == "is_enabled") {
    Result<bool> enabled = autostart_enabled(entry);
    if (!enabled) return enabled.failure();
    return json_text(*enabled);
  }
  return not_supported("autostart", operation);
}

}  // namespace

void run_shell_operation(MainWindowState& state, std::string_view plugin, std::string_view operation,
                         const Json& args, CommandReply reply) {
  if (plugin == "dialog" && operation == "open") return open_dialog(state, args, std::move(reply));
  if (plugin == "dialog" && operation == "message") return message_dialog(state, args, std::move(reply));
  if (plugin == "event") return reply(event_operation(state, operation, args));
  if (plugin == "window") return reply(window_operation(state, operation));
  if (plugin == "app") return reply(app_operation(state, operation));
  if (plugin == "webview") return reply(webview_operation(state, operation));
  if (plugin == "autostart") return reply(autostart_operation(state, operation));
  if (plugin == "updater") {
    return reply(fail("Command " + full_name(plugin, operation) + " is not built yet"));
  }
  reply(not_supported(plugin, operation));
}

}  // namespace vellora::shell
