// In-process harness for the shell tests: a private HOME and XDG folders, the real ready step with the
// tests' own page, a main loop that is spun with deadlines, and a way to run JavaScript in the page and
// read the result back as JSON.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "lib/startup.h"
#include "platform/json.h"
#include "platform/secret_store.h"
#include "support/memory_secret_store.h"
#include "support/spin.h"

namespace vellora::test {

inline void spin_for(std::chrono::milliseconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

// The last visible top-level window of this type (a dialog the page opened), or null.
template <class Widget>
Widget* find_toplevel(GType type) {
  Widget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* item = all; item != nullptr; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = static_cast<Widget*>(item->data);
    }
  }
  g_list_free(all);
  return found;
}

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    char pattern[] = "/tmp/vellora-shell-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    for (const char* sub : {"home", "data", "config", "runtime"})
      std::filesystem::create_directories(root_ / sub);
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void TearDown() override {
    app_.window.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // The real ready step over the tests' page; waits until the page's first command has been answered.
  void start_app() {
    auto context = generate_context(shell::test_page_assets());
    ASSERT_TRUE(context.ok()) << context.error();
    auto autostart = shell::autostart_entry("Vellora");
    ASSERT_TRUE(autostart.ok()) << autostart.error();
    autostart_ = *autostart;
    AppOptions options;
    options.secrets = make_memory_secret_store();
    auto app = ready_step(*context, std::move(options), runtime_, *autostart, [this] { destroyed_ = true; });
    ASSERT_TRUE(app.ok()) << app.error();
    app_ = std::move(*app);
    // Generous: a loaded machine may be starting many web processes at once.
    ASSERT_TRUE(
        spin_until([this] { return !eval("window.__firstAnswer").is_null(); }, std::chrono::seconds(60)))
        << "the page did not load";
  }

  WebKitWebView* view() const { return static_cast<WebKitWebView*>(app_.window->native_web_view()); }
  GtkWindow* window() const { return static_cast<GtkWindow*>(app_.window->native_window()); }

  // Runs `body` as an async function in the page (it may await); answers its result as JSON, or the
  // text {"exception": "..."} when it threw.
  Json run_js(const std::string& body, const Json& arguments = Json::object()) {
    struct Call {
      bool done = false;
      Json result;
    } call;
    Result<std::string> argument_text = dump_json(arguments);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "argsText", g_variant_new_string(argument_text.value().c_str()));
    std::string wrapped = "const args = JSON.parse(argsText); const result = await (async () => { " + body +
                          " })(); return JSON.stringify(result === undefined ? null : result);";
    webkit_web_view_call_async_javascript_function(
        view(), wrapped.c_str(), -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* call = static_cast<Call*>(data);
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value == nullptr) {
            call->result = Json{{"exception", error ? error->message : "unknown"}};
            if (error) g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            auto parsed = parse_json(text ? text : "null");
            call->result = parsed ? *parsed : Json{{"exception", "unparsable result"}};
            g_free(text);
            g_object_unref(value);
          }
          call->done = true;
        },
        &call);
    EXPECT_TRUE(spin_until([&] { return call.done; })) << "script did not finish: " << body;
    return call.result;
  }

  Json eval(const std::string& expression) { return run_js("return " + expression + ";"); }

  // Invokes through the page's bridge: {ok, value} or {ok, error, type}.
  Json invoke(const std::string& name, const Json& args = Json::object()) {
    return run_js("return await window.__test.call(args.name, args.args);",
                  Json{{"name", name}, {"args", args}});
  }

  // Starts an invocation without waiting for it; its outcome lands in window.__pending[key].
  void invoke_later(const std::string& key, const std::string& name, const Json& args) {
    run_js(
        "window.__pending = window.__pending || {}; window.__pending[args.key] = null;"
        "window.__test.call(args.name, args.args).then((r) => { window.__pending[args.key] = r; }); return "
        "true;",
        Json{{"key", key}, {"name", name}, {"args", args}});
  }
  Json pending(const std::string& key) {
    return run_js("return (window.__pending || {})[args.key] ?? null;", Json{{"key", key}});
  }
  Json wait_pending(const std::string& key) {
    Json outcome;
    EXPECT_TRUE(spin_until([&] {
      outcome = pending(key);
      return !outcome.is_null();
    }));
    return outcome;
  }

  std::filesystem::path root_;
  Runtime runtime_{2, 16};
  RunningApp app_;
  shell::AutostartEntry autostart_;
  bool destroyed_ = false;
};

}  // namespace vellora::test
