// The page's speechSynthesis in the real window: Chinese voices from the shell's engine, events that follow
// the real audio (played into GStreamer's fakesink at the clock's pace: CI has no sound card), and no
// speech at all where the engine cannot speak Chinese.
#include <atomic>
#include <cstdlib>

#include "shell/speech.h"
#include "shell_harness.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

const std::string kCall = "请张三同学到二楼数学办公室找王老师。";

// Speaks args.text through the page's speechSynthesis; window.__speech collects its events in order.
constexpr const char* kSpeak = R"js(
  const record = { events: [], asked: performance.now() };
  window.__speech = record;
  // args.unit: one UTF-16 code unit put in place of the text's "|" (a NUL, a lone surrogate).
  const text = args.unit === undefined ? args.text : args.text.replace('|', String.fromCharCode(args.unit));
  const utterance = new SpeechSynthesisUtterance(text);
  utterance.lang = 'zh-CN';
  utterance.rate = 0.9;
  const voice = speechSynthesis.getVoices().find((v) => v.lang === 'zh-CN');
  if (voice) utterance.voice = voice;
  for (const type of ['start', 'end', 'error']) {
    utterance.addEventListener(type, (event) => {
      record.events.push({ type, at: performance.now(), elapsed: event.elapsedTime, error: event.error ?? null });
      if (type === 'start' && args.cancelOnStart) speechSynthesis.cancel();
    });
  }
  speechSynthesis.speak(utterance);
  return speechSynthesis.speaking;
)js";

class SpeechTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    setenv("VELLORA_SPEECH_SINK", "fakesink", 1);
  }
  void TearDown() override {
    ShellTest::TearDown();
    unsetenv("VELLORA_SPEECH_SINK");
    unsetenv("ESPEAK_DATA_PATH");
  }

  // The events of the utterance started by kSpeak once it has ended one way or the other.
  Json finished_events() {
    Json events;
    EXPECT_TRUE(spin_until(
        [&] {
          events = eval("(window.__speech && window.__speech.events) || []");
          return !events.empty() && events.back()["type"] != "start";
        },
        120s))
        << events.dump();
    return events;
  }

  void wait_for_voices() {
    ASSERT_TRUE(spin_until(
        [&] { return eval("window.speechSynthesis ? speechSynthesis.getVoices().length : 0") == 1; }, 60s))
        << eval("window.speechSynthesis ? speechSynthesis.getVoices() : 'none'").dump();
  }
};

TEST_F(SpeechTest, ChineseCallStartsWithTheAudioAndEndsOnlyAfterItHasPlayed) {
  // The audio's length, measured before the window's engine owns espeak-ng.
  double audio_ms = 0;
  {
    auto engine = shell::speech::open_engine({});
    std::atomic<bool> never{false};
    Result<shell::speech::Pcm> pcm = shell::speech::synthesize(*engine, {kCall, 0.9}, never);
    ASSERT_TRUE(pcm.ok()) << pcm.error();
    audio_ms = shell::speech::duration_seconds(*pcm) * 1000;
  }
  ASSERT_GT(audio_ms, 1500);
  start_app();
  wait_for_voices();
  Json voice = eval("speechSynthesis.getVoices()[0]");
  EXPECT_EQ(voice["lang"], "zh-CN") << voice.dump();
  EXPECT_EQ(voice["localService"], true);

  EXPECT_EQ(run_js(kSpeak, Json{{"text", kCall}}), true);
  Json events = finished_events();
  ASSERT_EQ(events.size(), 2u) << events.dump();
  EXPECT_EQ(events[0]["type"], "start");
  EXPECT_EQ(events[1]["type"], "end") << events.dump();
  // Lower bounds only, from when the page asked (a late start event would shorten a span from it): a
  // loaded machine makes the end later, never earlier.
  double asked = eval("window.__speech.asked").get<double>();
  EXPECT_GE(events[1]["at"].get<double>() - asked, audio_ms - 50) << events.dump();
  EXPECT_GE(events[1]["elapsed"].get<double>() * 1000, audio_ms - 50) << events.dump();
  EXPECT_EQ(eval("speechSynthesis.speaking"), false);
}

TEST_F(SpeechTest, CancelInterruptsTheUtteranceAndTheNextOneIsSpokenToItsEnd) {
  start_app();
  wait_for_voices();
  run_js(kSpeak, Json{{"text", kCall + kCall}, {"cancelOnStart", true}});
  Json cancelled = finished_events();
  ASSERT_EQ(cancelled.size(), 2u) << cancelled.dump();
  EXPECT_EQ(cancelled[1]["type"], "error");
  EXPECT_EQ(cancelled[1]["error"], "interrupted");

  run_js(kSpeak, Json{{"text", "请安静。"}});
  Json next = finished_events();
  ASSERT_EQ(next.size(), 2u) << next.dump();
  EXPECT_EQ(next[0]["type"], "start");
  EXPECT_EQ(next[1]["type"], "end");
}

// A page's string may hold characters the engine cannot take: the whole text is still spoken, to its end.
TEST_F(SpeechTest, TextsWithANulOrALoneSurrogateAreSpokenWhole) {
  double whole_ms = 0;
  {
    auto engine = shell::speech::open_engine({});
    std::atomic<bool> never{false};
    Result<shell::speech::Pcm> pcm = shell::speech::synthesize(*engine, {kCall + " " + kCall, 0.9}, never);
    ASSERT_TRUE(pcm.ok()) << pcm.error();
    whole_ms = shell::speech::duration_seconds(*pcm) * 1000;
  }
  start_app();
  wait_for_voices();
  struct Case {
    const char* what;
    int unit;
  };
  const Case cases[] = {{"NUL", 0x0000}, {"lone high surrogate", 0xD800}, {"lone low surrogate", 0xDC00}};
  for (const Case& c : cases) {
    run_js(kSpeak, Json{{"text", kCall + "|" + kCall}, {"unit", c.unit}});
    Json events = finished_events();
    ASSERT_EQ(events.size(), 2u) << c.what << ": " << events.dump();
    EXPECT_EQ(events[0]["type"], "start") << c.what;
    EXPECT_EQ(events[1]["type"], "end") << c.what << ": " << events.dump();
    // Cut at the character, it would last half as long.
    EXPECT_GE(events[1]["elapsed"].get<double>() * 1000, 0.8 * whole_ms) << c.what << ": " << events.dump();
  }
}

TEST_F(SpeechTest, EventsWithoutTheTokenAreIgnoredAndTheLayerCannotBeReplaced) {
  start_app();
  wait_for_voices();
  Json facts = run_js(R"js(
    const before = window.speechSynthesis;
    window.__velloraSpeech('not-the-token', 'voices', JSON.stringify({ voices: [] }));
    try { window.speechSynthesis = {}; } catch (e) {}
    try { window.SpeechSynthesisUtterance = function () {}; } catch (e) {}
    try { window.__velloraSpeech = null; } catch (e) {}
    return { same: window.speechSynthesis === before, voices: speechSynthesis.getVoices().length,
             utterance: new SpeechSynthesisUtterance('x') instanceof EventTarget,
             receiver: typeof window.__velloraSpeech };
  )js");
  EXPECT_EQ(facts, Json({{"same", true}, {"voices", 1}, {"utterance", true}, {"receiver", "function"}}));
}

TEST_F(SpeechTest, WithoutAnEngineThatSpeaksChineseThePageHasNoSpeechSynthesis) {
  char pattern[] = "/tmp/vellora-no-voices-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  setenv("ESPEAK_DATA_PATH", pattern, 1);
  start_app();
  // The web view's own synthesis (English voices only) is not what the page gets either.
  EXPECT_TRUE(spin_until([&] { return eval("window.speechSynthesis === undefined") == true; }, 60s));
  EXPECT_EQ(eval("typeof SpeechSynthesisUtterance === 'function' && !('voiceURI' in new "
                 "SpeechSynthesisUtterance())"),
            true);
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
}

}  // namespace
}  // namespace vellora::test
