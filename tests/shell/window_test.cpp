// Windows made and destroyed in one process leave nothing of theirs behind.
#include "shell/web_view.h"
#include "shell_harness.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

class WindowTest : public ShellTest {};

// Each of eight rounds opens a window and checks that it adds exactly one live asset scheme
// handler. It then waits for the page load to end and destroys the window. A handler that outlives
// its window leaves the count above the baseline, and that round fails.
TEST_F(WindowTest, ManyWindowsCreatedAndDestroyedDoNotGrowTheLiveSchemeHandlers) {
  auto context = generate_context(shell::test_page_assets());
  ASSERT_TRUE(context.ok()) << context.error();
  // Taken after the context exists, so handlers unrelated to windows fall into the baseline.
  const int before = shell::live_asset_scheme_handlers();
  for (int round = 0; round < 8; ++round) {
    shell::ShellContext shell_context;
    shell_context.assets = context->assets;
    shell_context.permissions = context->permissions;
    shell_context.website_data_dir = root_ / "data" / "webview";
    auto window = shell::MainWindow::create(std::move(shell_context), context->window, [] {});
    ASSERT_TRUE(window.ok()) << window.error();
    (*window)->load(context->start_url);
    // Checked right after load and before the main loop spins, so the handler exists as soon as
    // the window does.
    EXPECT_EQ(shell::live_asset_scheme_handlers(), before + 1);
    // Waiting until the load has ended makes the reset tear down a window that has served its
    // page, not one still mid-request.
    ASSERT_TRUE(spin_until([&] {
      auto* view = static_cast<WebKitWebView*>((*window)->native_web_view());
      return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
    }));
    // Destroys the window itself while the result object that held it stays in scope.
    window->reset();
    // Release can happen on later main-loop iterations, so the count is polled rather than read
    // once.
    ASSERT_TRUE(spin_until([&] { return shell::live_asset_scheme_handlers() == before; }))
        << "round " << round << ": " << shell::live_asset_scheme_handlers() << " handlers alive";
  }
}

// Before the main loop has run once (the set-up still runs on it), the window already shows the page's
// background colour: the X server fills the mapped window with it, no paint of ours needed.
TEST_F(WindowTest, OpensInThePageBackgroundBeforeAnythingIsPainted) {
  auto context = generate_context(shell::test_page_assets());
  ASSERT_TRUE(context.ok()) << context.error();
  shell::ShellContext shell_context;
  shell_context.assets = context->assets;
  shell_context.permissions = context->permissions;
  shell_context.website_data_dir = root_ / "data" / "webview";
  auto window = shell::MainWindow::create(std::move(shell_context), context->window, [] {});
  ASSERT_TRUE(window.ok()) << window.error();
  // The GdkWindow exists only once the widget is realized; null fails the test here.
  GdkWindow* gdk_window = gtk_widget_get_window(static_cast<GtkWidget*>((*window)->native_window()));
  ASSERT_NE(gdk_window, nullptr);
  // A round trip to the display server, so the map and its background fill are done before any
  // pixel is read, without running the main loop.
  gdk_display_sync(gdk_window_get_display(gdk_window));
  const int width = gdk_window_get_width(gdk_window);
  const int height = gdk_window_get_height(gdk_window);
  // Samples the centre and two opposite corners, 4 pixels in from the edges.
  for (auto [x, y] : {std::pair{width / 2, height / 2}, std::pair{4, 4}, std::pair{width - 4, height - 4}}) {
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(gdk_window, x, y, 1, 1);
    ASSERT_NE(pixel, nullptr);
    const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
    // The pixbuf's first three bytes are red, green and blue, packed here as 0xRRGGBB.
    EXPECT_EQ((rgb[0] << 16) | (rgb[1] << 8) | rgb[2], 0xf6f7f3) << "at " << x << "," << y;
    g_object_unref(pixel);
  }
  // Destroys the window before the fixture is torn down.
  window->reset();
}

}  // namespace
}  // namespace vellora::test
