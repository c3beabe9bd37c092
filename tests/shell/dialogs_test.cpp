// The print dialog and the upload file chooser in the real window, reached as a person reaches them: the
// page prints its print window, and a click on the page's upload button opens the chooser.
#include <fstream>

#include "shell_harness.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

// The page's print window as the setup's print action builds it, then print() started without waiting for
// it (it returns when the print dialog is closed).
constexpr const char* kOpenPrintWindow = R"js(
  const popup = window.open('', '_blank', 'width=700,height=700');
  if (!popup) return false;
  popup.document.title = '班级加入信息';
  const pre = popup.document.createElement('pre');
  pre.textContent = '班级：三年二班\n班级号：123456';
  popup.document.body.replaceChildren(pre);
  popup.opener = null;
  window.__printed = 'waiting';
  setTimeout(() => { popup.print(); window.__printed = 'returned'; }, 0);
  return true;
)js";

// The upload dialog's chooser: a hidden file input that a button opens, as the courseware upload has it.
constexpr const char* kAddUploadButton = R"js(
  const input = document.createElement('input');
  input.type = 'file';
  input.accept = '.pptx,.ppt';
  input.style.display = 'none';
  input.addEventListener('change', async () => {
    const file = input.files[0];
    window.__chosen = file ? { name: file.name, size: file.size, text: await file.text() } : 'none';
  });
  const button = document.createElement('button');
  button.textContent = '选择课件';
  button.style.cssText = 'position:fixed;left:40px;top:40px;width:160px;height:48px;z-index:9';
  button.addEventListener('click', () => input.click());
  document.body.append(input, button);
  window.__chosen = null;
  const box = button.getBoundingClientRect();
  return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
)js";

// A toplevel other than the main window that holds a web view: the print window.
GtkWindow* find_print_window(GtkWindow* main_window) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    GtkWidget* child = GTK_IS_BIN(item->data) ? gtk_bin_get_child(GTK_BIN(item->data)) : nullptr;
    if (item->data != main_window && child != nullptr && WEBKIT_IS_WEB_VIEW(child))
      found = GTK_WINDOW(item->data);
  }
  g_list_free(all);
  return found;
}

// What the print dialog looked like when it came up. The dialog runs its own loop inside the print
// request, so it is looked for, and cancelled, from a source that runs in that loop.
struct PrintDialogSeen {
  bool seen = false;
  GtkWindow* parent = nullptr;
  bool modal = false;
};

// GTK's print dialog, by name: its type is registered once WebKit first makes one (0 before that).
GtkDialog* find_print_dialog() {
  GType type = g_type_from_name("GtkPrintUnixDialog");
  return type != 0 ? find_toplevel<GtkDialog>(type) : nullptr;
}

gboolean cancel_print_dialog(gpointer data) {
  auto* seen = static_cast<PrintDialogSeen*>(data);
  GtkDialog* dialog = find_print_dialog();
  if (dialog == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(dialog))) return G_SOURCE_CONTINUE;
  seen->seen = true;
  seen->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
  seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
  gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

class DialogsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    start_app();
  }

  // A left click at (x, y) of the web view as the pointer makes it: press and release events of the seat's
  // pointer in the view's window, queued for the main loop like the display server's. Aimed at our window
  // alone, so windows of tests running beside this one cannot take it.
  void click_view_at(int x, int y) {
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view()));
    ASSERT_NE(target, nullptr);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
    ASSERT_NE(pointer, nullptr);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = origin_x + x;
      event->button.y_root = origin_y + y;
      event->button.button = GDK_BUTTON_PRIMARY;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gdk_event_set_device(event, pointer);
      gdk_event_set_source_device(event, pointer);
      gdk_event_put(event);
      gdk_event_free(event);
    }
  }
};

TEST_F(DialogsTest, PrintWindowShowsThePrintDialogAndThePageCarriesOnWhenItIsCancelled) {
  // The window and its content come up first; the dialog follows once print() is called.
  PrintDialogSeen seen;
  guint watcher = g_timeout_add(20, cancel_print_dialog, &seen);
  ASSERT_EQ(run_js(kOpenPrintWindow), true);
  GtkWindow* print_window = nullptr;
  bool returned = spin_until(
      [&] {
        if (print_window == nullptr) print_window = find_print_window(window());
        return seen.seen && eval("window.__printed") == "returned";
      },
      60s);
  if (!seen.seen) g_source_remove(watcher);
  ASSERT_TRUE(seen.seen) << "no print dialog came up";
  ASSERT_NE(print_window, nullptr);
  EXPECT_TRUE(returned) << "print() did not return after the dialog was cancelled";
  EXPECT_EQ(seen.parent, print_window) << "the dialog belongs to the print window";
  EXPECT_TRUE(seen.modal);
  EXPECT_EQ(gtk_window_get_transient_for(print_window), window());
  EXPECT_TRUE(spin_until([&] {
    return std::string_view(gtk_window_get_title(print_window)) == "班级加入信息";
  })) << "the print window is titled by its document: "
      << gtk_window_get_title(print_window);

  // Nothing is left open but the print window, and the main page still answers through the bridge.
  EXPECT_EQ(find_print_dialog(), nullptr);
  EXPECT_EQ(invoke("list_courseware_cache")["ok"], true);
}

TEST_F(DialogsTest, ClickOnTheUploadButtonOpensAFileChooserAndThePageGetsTheChosenFile) {
  std::filesystem::path file = root_ / "home" / "第三单元 分数.pptx";
  const std::string content = "课件的内容";
  std::ofstream(file, std::ios::binary) << content;
  Json at = run_js(kAddUploadButton);
  ASSERT_TRUE(at.contains("x")) << at.dump();
  click_view_at(at["x"].get<int>(), at["y"].get<int>());

  GtkDialog* chooser = nullptr;
  ASSERT_TRUE(spin_until(
      [&] { return (chooser = find_toplevel<GtkDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }, 60s))
      << "no file chooser came up";
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), window())
      << "the chooser belongs to window main";
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(chooser)));
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
  ASSERT_TRUE(spin_until(
      [&] {
        char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        bool ready = chosen != nullptr && file == chosen;
        g_free(chosen);
        return ready;
      },
      30s));
  gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);

  Json chosen;
  ASSERT_TRUE(spin_until(
      [&] {
        chosen = eval("window.__chosen");
        return !chosen.is_null();
      },
      30s));
  EXPECT_EQ(chosen, Json({{"name", "第三单元 分数.pptx"}, {"size", content.size()}, {"text", content}}));
  EXPECT_EQ(find_toplevel<GtkDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
}

}  // namespace
}  // namespace vellora::test
