// The speech engine's real output: Mandarin from espeak-ng measured in its buffer, and the worker's events
// over real GStreamer playback into a sink that needs no sound card.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib-object.h>
#include <gst/gst.h>

#include "shell/speech.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;
using namespace shell::speech;

const std::string kCall = "请张三同学到二楼数学办公室找王老师。";

std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char byte : text) count += (byte & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vellora-speech-XXXXXX";
    path_ = mkdtemp(pattern) != nullptr ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(SpeechEngineTest, ChineseTextsBecomeAudibleSpeechWhoseLengthFitsTheText) {
  auto engine = open_engine({});
  ASSERT_FALSE(chinese_voices(*engine).empty()) << "espeak-ng offers no Mandarin voice";
  EXPECT_EQ(chinese_voices(*engine).front().lang, "zh-CN");
  std::atomic<bool> never{false};
  double previous = 0;
  // Each text contains the one before it, so its speech takes longer.
  for (const std::string& text :
       {kCall, kCall + "请带上作业本。", kCall + "请带上作业本。下课后请到操场集合。"}) {
    Result<Pcm> pcm = synthesize(*engine, Utterance{text, 0.9}, never);
    ASSERT_TRUE(pcm.ok()) << pcm.error();
    double seconds = duration_seconds(*pcm);
    EXPECT_GT(rms(*pcm), 300.0) << text;
    // At least 80 ms a character, and within the page's own allowance of 600 ms a character.
    EXPECT_GT(seconds, 0.08 * code_points(text)) << text;
    EXPECT_LT(seconds, 0.6 * code_points(text)) << text;
    EXPECT_GT(seconds, previous) << text;
    previous = seconds;
  }
  Result<Pcm> call = synthesize(*engine, Utterance{kCall, 0.9}, never);
  ASSERT_TRUE(call.ok());
  EXPECT_GT(duration_seconds(*call), 1.5);
}

// espeak-ng reads a C string: a NUL anywhere in the text must not end what is spoken.
TEST(SpeechEngineTest, ANulInTheTextDoesNotCutTheSpeech) {
  auto engine = open_engine({});
  ASSERT_FALSE(chinese_voices(*engine).empty());
  std::atomic<bool> never{false};
  Result<Pcm> whole = synthesize(*engine, Utterance{kCall + " " + kCall, 0.9}, never);
  ASSERT_TRUE(whole.ok()) << whole.error();
  const std::string nul(1, '\0');
  for (const std::string& text :
       {kCall + nul + kCall, kCall + nul + nul + nul + kCall, nul + kCall + " " + kCall}) {
    Result<Pcm> pcm = synthesize(*engine, Utterance{text, 0.9}, never);
    ASSERT_TRUE(pcm.ok()) << pcm.error();
    EXPECT_GE(duration_seconds(*pcm), 0.9 * duration_seconds(*whole)) << text.size() << " bytes";
  }
}

// The page's messages are JSON: a lone surrogate escape becomes U+FFFD, everything else stays as it is.
TEST(SpeechMessageTest, LoneSurrogateEscapesBecomeTheReplacementCharacter) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {R"({"text":"a\ud800b"})", R"({"text":"a\uFFFDb"})"},
      {R"({"text":"a\uDC00"})", R"({"text":"a\uFFFD"})"},
      {R"({"text":"\udc00\ud800"})", R"({"text":"\uFFFD\uFFFD"})"},
      {R"({"text":"\ud800\u0041"})", R"({"text":"\uFFFD\u0041"})"},
      {R"({"text":"\ud83d\ude00 pair"})", R"({"text":"\ud83d\ude00 pair"})"},
      {R"({"text":"\\ud800 escaped backslash"})", R"({"text":"\\ud800 escaped backslash"})"},
      {R"({"text":"\"\ud800\"","id":"\u0000"})", R"({"text":"\"\uFFFD\"","id":"\u0000"})"},
      {R"({"text":"cut short \ud8)", R"({"text":"cut short \ud8)"},
  };
  for (const Case& c : cases) EXPECT_EQ(with_lone_surrogates_replaced(c.in), c.out) << c.in;
}

// What the layer makes of a speak message: an utterance to speak, an utterance to end with an error at once
// (a message it cannot read the text of), or nothing to answer (no message, no id).
TEST(SpeechMessageTest, SpeakMessagesAreSpokenEndedAtOnceOrLeftWithoutAnswer) {
  struct Case {
    const char* what;
    std::string message;
    std::string outcome;  // "spoken: <text>", "error at once: <id>" or "no answer"
  };
  const Case cases[] = {
      {"a text", R"({"op":"speak","id":"d:1","text":"请安静。","rate":0.9})", "spoken: 请安静。"},
      {"a lone surrogate", R"({"op":"speak","id":"d:2","text":"请\ud800安静"})", "spoken: 请\uFFFD安静"},
      {"a NUL", R"({"op":"speak","id":"d:3","text":"请\u0000安静"})",
       std::string("spoken: 请") + '\0' + "安静"},
      {"no text", R"({"op":"speak","id":"d:4"})", "error at once: d:4"},
      {"a text that is no string", R"({"op":"speak","id":"d:5","text":42})", "error at once: d:5"},
      {"no id", R"({"op":"speak","text":"请安静。"})", "no answer"},
      {"no JSON", R"({"op":"speak","id":"d:6","text":"请)", "no answer"},
      {"no object", R"(["speak","d:7"])", "no answer"},
  };
  for (const Case& c : cases) {
    std::string outcome = "no answer";
    if (std::optional<Json> message = read_page_message(c.message)) {
      if (std::optional<SpeakRequest> request = read_speak_request(*message)) {
        outcome =
            request->utterance ? "spoken: " + request->utterance->text : "error at once: " + request->id;
      }
    }
    EXPECT_EQ(outcome, c.outcome) << c.what;
  }
}

TEST(SpeechEngineTest, ASecondEngineWhileOneIsOpenSpeaksNothingAndLeavesTheFirstSpeaking) {
  auto first = open_engine({});
  ASSERT_FALSE(chinese_voices(*first).empty());
  std::atomic<bool> never{false};
  {
    auto second = open_engine({});
    EXPECT_TRUE(chinese_voices(*second).empty());
    Result<Pcm> none = synthesize(*second, Utterance{kCall}, never);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), kSynthesisUnavailable);
  }
  // Closing the second one did not end the process's engine under the first.
  Result<Pcm> pcm = synthesize(*first, Utterance{kCall}, never);
  ASSERT_TRUE(pcm.ok()) << pcm.error();
  EXPECT_GT(rms(*pcm), 300.0);
  first.reset();
  EXPECT_FALSE(chinese_voices(*open_engine({})).empty())
      << "the engine can be opened again once it is closed";
}

TEST(SpeechEngineTest, WithoutMandarinDataNoVoiceIsOfferedAndNothingIsSpoken) {
  TempFolder empty;
  // espeak-ng's own data with the Mandarin dictionary left out.
  TempFolder partial;
  std::filesystem::path installed;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib")) {
    if (std::filesystem::is_directory(entry.path() / "espeak-ng-data"))
      installed = entry.path() / "espeak-ng-data";
  }
  ASSERT_FALSE(installed.empty()) << "espeak-ng-data is not installed";
  std::filesystem::path copy = partial.path() / "espeak-ng-data";
  std::filesystem::copy(installed, copy, std::filesystem::copy_options::recursive);
  std::filesystem::remove(copy / "cmn_dict");

  for (const std::filesystem::path& data : {empty.path(), partial.path()}) {
    auto engine = open_engine(EngineOptions{data.string(), ""});
    EXPECT_TRUE(chinese_voices(*engine).empty()) << data;
    std::atomic<bool> never{false};
    Result<Pcm> pcm = synthesize(*engine, Utterance{kCall}, never);
    EXPECT_FALSE(pcm.ok()) << data;
    engine.reset();
  }
}

// What one utterance reported, in order.
struct Record {
  std::mutex mutex;
  std::vector<std::string> events;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point finished;
  double elapsed_ms = 0;
  std::promise<void> done;
  std::promise<void> began;

  UtteranceEvents events_for() {
    UtteranceEvents callbacks;
    callbacks.started = [this] {
      {
        std::lock_guard lock(mutex);
        started = std::chrono::steady_clock::now();
        events.push_back("start");
      }
      began.set_value();
    };
    callbacks.finished = [this](std::string error, double elapsed) {
      {
        std::lock_guard lock(mutex);
        finished = std::chrono::steady_clock::now();
        elapsed_ms = elapsed;
        events.push_back(error.empty() ? "end" : "error:" + error);
      }
      done.set_value();
    };
    return callbacks;
  }
  bool wait() { return done.get_future().wait_for(120s) == std::future_status::ready; }
};

// The samples of a 16-bit WAV file's data chunk.
std::vector<std::int16_t> wav_samples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, sizeof size);
    if (bytes.compare(at, 4, "data") == 0) {
      std::vector<std::int16_t> samples(std::min<std::size_t>(size, bytes.size() - at - 8) / 2);
      std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * 2);
      return samples;
    }
    at += 8 + size + (size % 2);
  }
  return {};
}

TEST(SpeechEngineTest, WorkerStartsWhenTheAudioBeginsAndEndsOnlyAfterItHasPlayed) {
  auto engine = open_engine({});
  std::atomic<bool> never{false};
  Result<Pcm> pcm = synthesize(*engine, Utterance{kCall, 0.9}, never);
  ASSERT_TRUE(pcm.ok()) << pcm.error();
  double audio_ms = duration_seconds(*pcm) * 1000;
  engine.reset();

  TempFolder folder;
  std::filesystem::path heard = folder.path() / "heard.wav";
  // A sink element, and a chain that keeps what was played in a file.
  for (const std::string& sink : {std::string("fakesink"), "wavenc ! filesink location=" + heard.string()}) {
    SCOPED_TRACE(sink);
    SpeechWorker worker(EngineOptions{"", sink});
    std::promise<std::vector<Voice>> voices;
    worker.voices([&](std::vector<Voice> list) { voices.set_value(std::move(list)); });
    auto offered = voices.get_future();
    ASSERT_EQ(offered.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(offered.get().size(), 1u);

    Record record;
    auto asked = std::chrono::steady_clock::now();
    worker.speak(Utterance{kCall, 0.9}, record.events_for());
    ASSERT_TRUE(record.wait());
    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.events, (std::vector<std::string>{"start", "end"}));
    // The output runs on the clock: the end cannot come before the audio's length has passed since it was
    // asked for, nor before the pipeline has played that much (lower bounds, which load only makes later).
    double waited = std::chrono::duration<double, std::milli>(record.finished - asked).count();
    EXPECT_GE(waited, audio_ms - 50) << "audio of " << audio_ms << " ms";
    EXPECT_GE(record.elapsed_ms, audio_ms - 50);
  }
  // By the end the file held the text's whole speech.
  Pcm kept{wav_samples(heard), pcm->sample_rate};
  // (Within 10 ms: the resampler on the way may pad its last block.)
  EXPECT_NEAR(static_cast<double>(kept.samples.size()), static_cast<double>(pcm->samples.size()),
              pcm->sample_rate / 100.0);
  EXPECT_NEAR(rms(kept), rms(*pcm), rms(*pcm) * 0.02);
}

// GStreamer's leak tracer, active when GST_TRACERS named it before GStreamer was set up in this process.
gpointer leak_tracer() {
  gpointer found = nullptr;
  GList* tracers = gst_tracing_get_active_tracers();
  for (GList* at = tracers; at != nullptr; at = at->next) {
    if (found == nullptr && std::string(G_OBJECT_TYPE_NAME(at->data)) == "GstLeaksTracer")
      found = gst_object_ref(at->data);
  }
  g_list_free_full(tracers, gst_object_unref);
  return found;
}

TEST(SpeechEngineTest, ManyUtterancesInARowLeaveNoGStreamerObjectBehind) {
  if (gst_is_initialized())
    GTEST_SKIP() << "GStreamer was set up before this test: run it in a process of its own";
  setenv("GST_TRACERS", "leaks", 1);
  SpeechWorker worker(EngineOptions{"", "fakesink"});
  auto speak = [&] {
    Record record;
    worker.speak(Utterance{"好。", 3.0}, record.events_for());
    ASSERT_TRUE(record.wait());
    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.events, (std::vector<std::string>{"start", "end"}));
  };
  speak();  // GStreamer's one-time objects (registry, clock) are made by the first one
  gpointer tracer = leak_tracer();
  ASSERT_NE(tracer, nullptr);
  // The GStreamer objects alive now, by type.
  auto alive = [&] {
    std::map<std::string, int> count;
    GstStructure* live = nullptr;
    g_signal_emit_by_name(tracer, "get-live-objects", &live);
    const GValue* list = live != nullptr ? gst_structure_get_value(live, "live-objects-list") : nullptr;
    for (guint i = 0; list != nullptr && i < gst_value_list_get_size(list); ++i) {
      const GValue* object =
          gst_structure_get_value(gst_value_get_structure(gst_value_list_get_value(list, i)), "object");
      const char* type = object != nullptr ? G_VALUE_TYPE_NAME(object) : nullptr;
      ++count[type != nullptr ? type : "?"];
    }
    if (live != nullptr) gst_structure_free(live);
    return count;
  };
  // A pipeline is let go of just after its end is reported: counts are read once they have settled (the
  // bound only keeps a leak from hanging the test).
  auto settled = [&](const std::map<std::string, int>* target) {
    std::map<std::string, int> last = alive();
    for (int tries = 0; tries < 300; ++tries) {
      std::this_thread::sleep_for(100ms);
      std::map<std::string, int> now = alive();
      if (target != nullptr ? now == *target : now == last) return now;
      last = std::move(now);
    }
    return last;
  };
  const std::map<std::string, int> before = settled(nullptr);
  for (int i = 0; i < 10; ++i) speak();
  EXPECT_EQ(settled(&before), before) << "objects left alive by ten more utterances";
  gst_object_unref(tracer);
  unsetenv("GST_TRACERS");
}

TEST(SpeechEngineTest, CancelStopsThePlayingUtteranceAndDropsTheQueuedOnes) {
  SpeechWorker worker(EngineOptions{"", "fakesink"});
  Record playing;
  Record queued;
  worker.speak(Utterance{kCall + kCall + kCall}, playing.events_for());
  worker.speak(Utterance{kCall}, queued.events_for());
  // Cancel once the first has begun to play.
  ASSERT_EQ(playing.began.get_future().wait_for(120s), std::future_status::ready);
  worker.cancel_all();
  ASSERT_TRUE(playing.wait());
  ASSERT_TRUE(queued.wait());
  EXPECT_EQ(playing.events, (std::vector<std::string>{"start", "error:interrupted"}));
  EXPECT_EQ(queued.events, (std::vector<std::string>{"error:interrupted"}));
}

TEST(SpeechEngineTest, NoWorkingAudioOutputIsAnAudioFailureNeverAnEnd) {
  // No sound server and no ALSA device: the desktop's output cannot open and nothing would be heard.
  setenv("PULSE_SERVER", "unix:/nonexistent/vellora-no-pulse", 1);
  setenv("PIPEWIRE_REMOTE", "/nonexistent/vellora-no-pipewire", 1);
  setenv("ALSA_CONFIG_PATH", "/dev/null", 1);
  setenv("AUDIODEV", "/nonexistent/vellora-no-dsp", 1);
  for (const std::string& sink : std::vector<std::string>{"", "no-such-sink-element"}) {
    SpeechWorker worker(EngineOptions{"", sink});
    Record record;
    worker.speak(Utterance{kCall}, record.events_for());
    ASSERT_TRUE(record.wait());
    std::lock_guard lock(record.mutex);
    EXPECT_EQ(record.events, (std::vector<std::string>{"error:audio-hardware"})) << "sink '" << sink << "'";
  }
}

TEST(SpeechEngineTest, WorkerWithoutAnEngineAnswersNoVoiceAndFailsTheUtterance) {
  TempFolder empty;
  SpeechWorker worker(EngineOptions{empty.path().string(), "fakesink"});
  std::promise<std::vector<Voice>> voices;
  worker.voices([&](std::vector<Voice> list) { voices.set_value(std::move(list)); });
  auto offered = voices.get_future();
  ASSERT_EQ(offered.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(offered.get().empty());
  Record record;
  worker.speak(Utterance{kCall}, record.events_for());
  ASSERT_TRUE(record.wait());
  EXPECT_EQ(record.events, (std::vector<std::string>{"error:synthesis-unavailable"}));
}

}  // namespace
}  // namespace vellora::test
