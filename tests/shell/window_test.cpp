// Windows made and destroyed in one process leave nothing of theirs behind.
#include "shell/web_view.h"
#include "shell_harness.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

class WindowTest : public ShellTest {};

TEST_F(WindowTest, ManyWindowsCreatedAndDestroyedDoNotGrowTheLiveSchemeHandlers) {
  auto context = generate_context(shell::test_page_assets());
  ASSERT_TRUE(context.ok()) << context.error();
  const int before = shell::live_asset_scheme_handlers();
  for (int round = 0; round < 8; ++round) {
    shell::ShellContext shell_context;
    shell_context.assets = context->assets;
    shell_context.permissions = context->permissions;
    shell_context.website_data_dir = root_ / "data" / "webview";
    auto window = shell::MainWindow::create(std::move(shell_context), context->window, [] {});
    ASSERT_TRUE(window.ok()) << window.error();
    (*window)->load(context->start_url);
    EXPECT_EQ(shell::live_asset_scheme_handlers(), before + 1);
    ASSERT_TRUE(spin_until([&] {
      auto* view = static_cast<WebKitWebView*>((*window)->native_web_view());
      return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
    }));
    window->reset();
    ASSERT_TRUE(spin_until([&] { return shell::live_asset_scheme_handlers() == before; }))
        << "round " << round << ": " << shell::live_asset_scheme_handlers() << " handlers alive";
  }
}

}  // namespace
}  // namespace vellora::test
