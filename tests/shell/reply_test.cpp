// Page calls that stay open for a long time (the classroom's long poll), and what their answers are made
// in. WebKit hands each bridge message and each script result to us in a script context of its own; it
// lets go of that context after some seconds unused and makes a new one (with a new script VM) when next
// needed, and it turns every reply value into the page's answer with its current context, whatever
// context the value was made in. A value from another VM leaves a string of that VM in the string table
// of WebKit's VM, which crashes the VM that is torn down last. So:
// - an open call keeps nothing of its message's context, and is never the one whose release ends it;
// - every answer is made in the context WebKit is serving with at that moment, even after it has renewed
//   its context while calls were open;
// - answers arrive whole and once: line and paragraph separators, megabytes, hundreds at once.
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "shell/web_view.h"
#include "shell_harness.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

// WebKit's allocations go through the system allocator, and freed memory is overwritten at once: a use
// of freed memory by a script VM (the crash these tests guard against) then shows in the test that
// causes it, not on a lucky day. Set before WebKit's first allocation; the sanitizer builds see freed
// memory themselves.
[[maybe_unused]] const bool freed_memory_is_overwritten = [] {
#if !defined(__SANITIZE_ADDRESS__)
  setenv("Malloc", "1", 1);
  mallopt(M_PERTURB, 0xa5);
#endif
  return true;
}();

// What WebKit hands out and what the shell answers with, seen through the two functions below, which
// stand in front of WebKit's own for the code linked into this test.
struct ContextLedger {
  JSCVirtualMachine* last_handed_out = nullptr;  // compared only: it may be gone
  int answers = 0;
  int answers_from_another_vm = 0;
};
ContextLedger ledger;

void note_handed_out(JSCValue* value) {
  if (value != nullptr)
    ledger.last_handed_out = jsc_context_get_virtual_machine(jsc_value_get_context(value));
}

}  // namespace
}  // namespace vellora::test

extern "C" {

JSCValue* webkit_web_view_call_async_javascript_function_finish(WebKitWebView* view, GAsyncResult* result,
                                                                GError** error) {
  using Finish = JSCValue* (*)(WebKitWebView*, GAsyncResult*, GError**);
  static auto real = reinterpret_cast<Finish>(dlsym(RTLD_NEXT, __func__));
  JSCValue* value = real(view, result, error);
  vellora::test::note_handed_out(value);
  return value;
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  using ReturnValue = void (*)(WebKitScriptMessageReply*, JSCValue*);
  static auto real = reinterpret_cast<ReturnValue>(dlsym(RTLD_NEXT, __func__));
  auto& ledger = vellora::test::ledger;
  ++ledger.answers;
  if (jsc_context_get_virtual_machine(jsc_value_get_context(value)) != ledger.last_handed_out)
    ++ledger.answers_from_another_vm;
  real(reply, value);
}

}  // extern "C"

namespace vellora::test {
namespace {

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
    note_handed_out(value);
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

  bool all_finalised() const {
    return std::all_of(seen.begin(), seen.end(), [](const Seen& entry) { return entry.finalised; });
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
    ledger = ContextLedger{};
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

  // Opens `count` held calls, keyed prefix0, prefix1, ...
  void hold_calls(const std::string& prefix, std::size_t count) {
    std::size_t before = held_.size();
    run_js(
        "window.__pending = window.__pending || {};"
        "for (let i = 0; i < args.count; i++) { const key = args.prefix + i; window.__pending[key] = null;"
        "  window.__test.call('hold', {}).then((r) => { window.__pending[key] = r; }); }"
        "return true;",
        Json{{"prefix", prefix}, {"count", count}});
    ASSERT_TRUE(spin_until([&] { return held_.size() == before + count; }));
  }

  // Answers the held calls from worker threads, as the commands' answers are: call i with answer(i).
  template <class Answer>
  void answer_from_workers(Answer answer) {
    std::vector<shell::CommandReply> calls = std::exchange(held_, {});
    std::vector<std::thread> workers;
    constexpr std::size_t kWorkers = 4;
    for (std::size_t w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&calls, &answer, w] {
        for (std::size_t i = w; i < calls.size(); i += kWorkers) {
          calls[i](answer(i));
          calls[i] = nullptr;
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }

  // The page's outcomes of calls prefix0 ... prefix(count-1), once all have settled.
  std::vector<Json> outcomes(const std::string& prefix, std::size_t count) {
    Json all;
    EXPECT_TRUE(spin_until(
        [&] {
          all = run_js(
              "const out = []; for (let i = 0; i < args.count; i++) out.push(window.__pending[args.prefix + "
              "i]);"
              "return out.every((o) => o !== null) ? out : null;",
              Json{{"prefix", prefix}, {"count", count}});
          return all.is_array();
        },
        120s))
        << "calls " << prefix << "* did not all settle";
    return all.is_array() ? all.get<std::vector<Json>>() : std::vector<Json>{};
  }

  // Spins without any script in the page or any message, long enough for WebKit to let go of the
  // script context it last handed out (it does after ten seconds unused).
  void stay_idle_past_context_release() { spin_for(15s); }

  guint signal_ = 0;
  gulong hook_ = 0;
  ContextWatch watch_;
  std::vector<shell::CommandReply> held_;
};

TEST_F(ReplyTest, OpenCallsKeepNothingOfTheMessagesScriptContextAndStillSettleOnce) {
  invoke_later("answered", "hold", Json::object());
  invoke_later("dropped", "hold", Json::object());
  ASSERT_TRUE(spin_until([&] { return held_.size() == 2; }));
  ASSERT_FALSE(watch_.seen.empty());
  // Spun without running script in the page: a script's result comes back in such a context too. The
  // bound only keeps a fault from hanging the test.
  EXPECT_TRUE(spin_until([&] { return watch_.all_finalised(); }, 90s))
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

// The classroom's day: long polls held while the page is idle, WebKit renewing its context meanwhile,
// answers (and drops) coming from workers afterwards, round after round. Every answer is made in the VM
// WebKit last handed out, and the process survives the VMs WebKit tears down.
TEST_F(ReplyTest, CallsHeldWhileWebKitRenewsItsContextAreAnsweredInTheContextItServesWith) {
  constexpr std::size_t kCalls = 24;
  for (int round = 0; round < 3; ++round) {
    std::string prefix = "round" + std::to_string(round) + "-";
    hold_calls(prefix, kCalls);
    stay_idle_past_context_release();
    // A new message after the idle spell: WebKit serves with a new context from here on.
    invoke_later("fresh" + std::to_string(round), "hold", Json::object());
    ASSERT_TRUE(spin_until([&] { return held_.size() == kCalls + 1; }));
    answer_from_workers([&](std::size_t i) -> Result<std::string> {
      if (i % 5 == 4) return fail("放弃 " + std::to_string(i));
      return std::string(R"({"round":)") + std::to_string(round) + R"(,"i":)" + std::to_string(i) + "}";
    });
    std::vector<Json> settled = outcomes(prefix, kCalls);
    ASSERT_EQ(settled.size(), kCalls);
    for (std::size_t i = 0; i < kCalls; ++i) {
      if (i % 5 == 4) {
        EXPECT_EQ(settled[i],
                  Json({{"ok", false}, {"error", "放弃 " + std::to_string(i)}, {"type", "string"}}));
      } else {
        EXPECT_EQ(settled[i], Json({{"ok", true}, {"value", {{"round", round}, {"i", i}}}}));
      }
    }
    EXPECT_FALSE(pending("fresh" + std::to_string(round)).is_null()) << "the fresh call was not settled";
  }
  // The first answer after an idle spell, with no message since.
  hold_calls("last", 1);
  stay_idle_past_context_release();
  answer_from_workers([](std::size_t) -> Result<std::string> { return std::string(R"("last")"); });
  EXPECT_EQ(outcomes("last", 1), std::vector<Json>{Json({{"ok", true}, {"value", "last"}})});
  EXPECT_GT(ledger.answers, 0);
  EXPECT_EQ(ledger.answers_from_another_vm, 0)
      << "answers were made in a script VM other than the one WebKit serves with";
}

// Texts the page must get back exactly: separators that end a line in older script grammars, every
// plane of Unicode, a megabytes-long answer, and hundreds of answers given at once from several threads.
TEST_F(ReplyTest, AnswersArriveWholeAndOnce) {
  const std::string separators = "a\u2028b\u2029c \"q\" \\ \t 课件 😀 \u00e9";
  std::string big(4 * 1024 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  constexpr std::size_t kMany = 300;

  hold_calls("text", 2);
  answer_from_workers([&](std::size_t i) -> Result<std::string> {
    return Json({{"text", i == 0 ? separators : big}}).dump();
  });
  std::vector<Json> texts = outcomes("text", 2);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], Json({{"ok", true}, {"value", {{"text", separators}}}}));
  EXPECT_EQ(texts[1]["ok"], true);
  EXPECT_TRUE(texts[1]["value"]["text"] == big) << "the big answer came back changed";

  hold_calls("many", kMany);
  answer_from_workers([](std::size_t i) -> Result<std::string> { return std::to_string(i); });
  std::vector<Json> many = outcomes("many", kMany);
  ASSERT_EQ(many.size(), kMany);
  for (std::size_t i = 0; i < kMany; ++i) EXPECT_EQ(many[i], Json({{"ok", true}, {"value", i}})) << i;
  EXPECT_EQ(ledger.answers_from_another_vm, 0);
}

}  // namespace
}  // namespace vellora::test
