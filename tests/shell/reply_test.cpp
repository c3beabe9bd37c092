// Page calls that stay open for a long time (the classroom's long poll). WebKit hands each bridge message
// to us in a script context that WebKit itself manages: it lets go of it once it is done with the message
// (or once it has been idle) and makes a new one for later messages. An open call must neither keep that
// context alive nor be the one whose release ends it (and its script VM) from one of our tasks.
#include <algorithm>
#include <thread>
#include <vector>

#include "shell/web_view.h"
#include "shell_harness.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

// The script context of every bridge message, and whether it has been finalised since.
struct ContextWatch {
  struct Seen {
    JSCContext* context = nullptr;  // compared only: it may be gone
    bool finalised = false;
  };
  std::vector<Seen> seen;

  static void on_finalised(gpointer data, GObject* gone) {
    for (Seen& entry : static_cast<ContextWatch*>(data)->seen) {
      if (entry.context == reinterpret_cast<JSCContext*>(gone)) entry.finalised = true;
    }
  }

  static gboolean on_message(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer data) {
    auto* watch = static_cast<ContextWatch*>(data);
    if (hint->detail != g_quark_from_static_string("vellora") || count < 2) return TRUE;
    auto* value = static_cast<JSCValue*>(g_value_get_object(&values[1]));
    JSCContext* context = value != nullptr ? jsc_value_get_context(value) : nullptr;
    if (context == nullptr || watch->alive(context)) return TRUE;
    watch->seen.push_back({context, false});
    g_object_weak_ref(G_OBJECT(context), &ContextWatch::on_finalised, watch);
    return TRUE;
  }

  bool alive(JSCContext* context) const {
    for (const Seen& entry : seen) {
      if (entry.context == context && !entry.finalised) return true;
    }
    return false;
  }
};

class ReplyTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    start_app();
    if (HasFatalFailure()) return;
    signal_ = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    ASSERT_NE(signal_, 0u);
    hook_ = g_signal_add_emission_hook(signal_, 0, &ContextWatch::on_message, &watch_, nullptr);
    // "hold" stays open until the test answers or drops it.
    app_.window->set_command_router([this](std::string_view name, const Json&, shell::CommandReply reply) {
      if (name != "hold") return false;
      held_.push_back(std::move(reply));
      return true;
    });
  }

  void TearDown() override {
    held_.clear();
    if (hook_ != 0) g_signal_remove_emission_hook(signal_, hook_);
    // A weak reference left on a context that outlives the test would call into a watch that is gone.
    for (const ContextWatch::Seen& entry : watch_.seen) {
      if (!entry.finalised)
        g_object_weak_unref(G_OBJECT(entry.context), &ContextWatch::on_finalised, &watch_);
    }
    ShellTest::TearDown();
  }

  guint signal_ = 0;
  gulong hook_ = 0;
  ContextWatch watch_;
  std::vector<shell::CommandReply> held_;
};

TEST_F(ReplyTest, OpenCallsKeepNothingOfTheMessagesScriptContextAndStillSettleOnce) {
  invoke_later("answered", "hold", Json::object());
  invoke_later("dropped", "hold", Json::object());
  ASSERT_TRUE(spin_until([&] { return held_.size() == 2; }));
  ASSERT_EQ(watch_.seen.size(), 2u);
  // Spun without running script in the page: a script's result comes back in such a context too. WebKit
  // lets go of an idle context within seconds; the bound only keeps a fault from hanging the test.
  EXPECT_TRUE(spin_until(
      [&] {
        return std::none_of(watch_.seen.begin(), watch_.seen.end(),
                            [](const ContextWatch::Seen& entry) { return !entry.finalised; });
      },
      90s))
      << "an open call keeps its message's script context alive";

  // Answered and dropped from a worker thread, as the commands' answers are: each settles once.
  std::thread worker([calls = std::move(held_)]() mutable {
    calls[0](std::string(R"({"text":"课件 ✓ \u2028"})"));
    calls[0](std::string(R"({"text":"second answer"})"));
    calls.clear();
  });
  worker.join();
  held_.clear();
  Json answered = wait_pending("answered");
  EXPECT_EQ(answered["ok"], true) << answered.dump();
  EXPECT_EQ(answered["value"], Json({{"text", "课件 ✓ \u2028"}})) << answered.dump();
  Json dropped = wait_pending("dropped");
  EXPECT_EQ(dropped["ok"], false) << dropped.dump();
  EXPECT_EQ(dropped["error"], "the call was dropped without an answer") << dropped.dump();
  EXPECT_EQ(dropped["type"], "string") << dropped.dump();
}

}  // namespace
}  // namespace vellora::test
