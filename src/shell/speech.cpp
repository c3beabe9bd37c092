// espeak-ng synthesis into a buffer, GStreamer playback of it, and the one thread that owns both.
#include "shell/speech.h"

#include <espeak-ng/speak_lib.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/handle.h"
#include "shell/texts.h"

namespace vellora::shell::speech {

namespace {

// espeak-ng's Mandarin voice and the voice the page is offered for it.
constexpr const char* kMandarin = "cmn";
constexpr const char* kProbeText = "你好";  // synthesised to probe the voice, never played
constexpr int kNormalWordsPerMinute = 175;

using GstObjectHandle = Handle<GstElement, gst_object_unref>;
using GstBusHandle = Handle<GstBus, gst_object_unref>;
using GstMessageHandle = Handle<GstMessage, gst_message_unref>;

// What one espeak_Synth call collects; reached through the user data of its events.
struct Collector {
  std::vector<std::int16_t>* samples;
  const std::atomic<bool>* cancelled;
};

int collect(short* wav, int count, espeak_EVENT* events) {
  auto* collector = events != nullptr ? static_cast<Collector*>(events->user_data) : nullptr;
  if (collector == nullptr) return 0;
  if (wav != nullptr && count > 0) collector->samples->insert(collector->samples->end(), wav, wav + count);
  return collector->cancelled->load() ? 1 : 0;  // 1 stops the synthesis
}

}  // namespace

// espeak-ng's state is the process's: one Engine owns it at a time. Another one opened meanwhile (a second
// window's worker) gets no engine rather than re-initialising the first one's state under it.
//
// The state is never terminated: espeak-ng 1.51 hangs in the espeak_Initialize or espeak_Terminate that
// follows an espeak_Terminate (its queue thread waits for a start that never comes), so it stays set up
// for the process's life and is set up again only for another data folder.
struct EspeakState {
  std::mutex owner;
  bool initialised = false;  // under owner
  std::string data_path;
  int sample_rate = 0;
};

EspeakState& espeak_state() {
  static EspeakState* state = new EspeakState();  // lives to the process's end, as espeak-ng's own state
  return *state;
}

struct Engine {
  std::unique_lock<std::mutex> owner{espeak_state().owner, std::try_to_lock};
  int sample_rate = 0;  // 0: the engine could not start
  std::vector<Voice> voices;
};

namespace {

// The value of four hex digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string with_lone_surrogates_replaced(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (!in_string || c != '\\' || i + 1 >= json.size()) {
      if (c == '"') in_string = !in_string;
      out += c;
      continue;
    }
    // An escape inside a string: only "\uXXXX" can be a surrogate; any other is copied whole, so an
    // escaped backslash or quote never starts or ends anything.
    if (json[i + 1] != 'u') {
      out.append(json.substr(i, 2));
      ++i;
      continue;
    }
    long unit = hex4(json, i + 2);
    bool paired = is_high_surrogate(unit) && i + 12 <= json.size() && json[i + 6] == '\\' &&
                  json[i + 7] == 'u' && is_low_surrogate(hex4(json, i + 8));
    if (paired) {
      out.append(json.substr(i, 12));
      i += 11;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(json.substr(i, 2));
      ++i;
    }
  }
  return out;
}

std::optional<Json> read_page_message(std::string_view text) {
  std::optional<Json> message = parse_json(text);
  if (!message) message = parse_json(with_lone_surrogates_replaced(text));
  if (!message || !message->is_object()) return std::nullopt;
  return message;
}

std::optional<SpeakRequest> read_speak_request(const Json& message) {
  auto id = message.find("id");
  if (id == message.end() || !id->is_string()) return std::nullopt;
  SpeakRequest request{id->get<std::string>(), std::nullopt};
  auto text = message.find("text");
  if (text == message.end() || !text->is_string()) return request;
  auto number_or = [&](const char* key, double fallback) {
    auto found = message.find(key);
    return found != message.end() && found->is_number() ? found->get<double>() : fallback;
  };
  request.utterance = Utterance{text->get<std::string>(), number_or("rate", 1.0), number_or("pitch", 1.0),
                                number_or("volume", 1.0)};
  return request;
}

double duration_seconds(const Pcm& pcm) {
  return pcm.sample_rate > 0 ? static_cast<double>(pcm.samples.size()) / pcm.sample_rate : 0.0;
}

double rms(const Pcm& pcm) {
  if (pcm.samples.empty()) return 0.0;
  double sum = 0.0;
  for (std::int16_t sample : pcm.samples) sum += static_cast<double>(sample) * sample;
  return std::sqrt(sum / static_cast<double>(pcm.samples.size()));
}

std::unique_ptr<Engine, void (*)(Engine*)> open_engine(const EngineOptions& options) {
  std::unique_ptr<Engine, void (*)(Engine*)> engine(new Engine(), [](Engine* e) { delete e; });
  if (!engine->owner.owns_lock()) return engine;
  EspeakState& state = espeak_state();
  if (!state.initialised || state.data_path != options.data_path) {
    const char* path = options.data_path.empty() ? nullptr : options.data_path.c_str();
    state.sample_rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, path, espeakINITIALIZE_DONT_EXIT);
    state.initialised = true;
    state.data_path = options.data_path;
  }
  if (state.sample_rate <= 0) return engine;
  engine->sample_rate = state.sample_rate;
  espeak_SetSynthCallback(collect);
  // The Mandarin voice counts only when it really speaks: its dictionary may be missing from the data.
  if (espeak_SetVoiceByName(kMandarin) != EE_OK) return engine;
  std::atomic<bool> never{false};
  Result<Pcm> probe = synthesize(*engine, Utterance{kProbeText}, never);
  if (!probe || rms(*probe) <= 0.0) return engine;
  engine->voices.push_back(
      Voice{std::string(texts::kMandarinVoiceName), "zh-CN", "espeak-ng:cmn", kMandarin});
  return engine;
}

const std::vector<Voice>& chinese_voices(Engine& engine) { return engine.voices; }

Result<Pcm> synthesize(Engine& engine, const Utterance& utterance, const std::atomic<bool>& cancelled) {
  if (engine.sample_rate <= 0) return fail(kSynthesisUnavailable);
  if (utterance.text.size() > kMaxTextBytes) return fail(kTextTooLong);
  if (espeak_SetVoiceByName(kMandarin) != EE_OK) return fail(kSynthesisUnavailable);
  auto scaled = [](double value, double low, double high, double fallback) {
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
  };
  int words_per_minute =
      static_cast<int>(std::lround(kNormalWordsPerMinute * scaled(utterance.rate, 0.1, 10.0, 1.0)));
  espeak_SetParameter(espeakRATE, std::clamp(words_per_minute, espeakRATE_MINIMUM, espeakRATE_MAXIMUM), 0);
  espeak_SetParameter(espeakPITCH, static_cast<int>(std::lround(50 * scaled(utterance.pitch, 0.0, 2.0, 1.0))),
                      0);
  espeak_SetParameter(espeakVOLUME,
                      static_cast<int>(std::lround(100 * scaled(utterance.volume, 0.0, 1.0, 1.0))), 0);

  // espeak-ng reads the text as a C string: a NUL in it would end the text there, unspoken after it.
  std::string text = utterance.text;
  std::replace(text.begin(), text.end(), '\0', ' ');
  Pcm pcm;
  pcm.sample_rate = engine.sample_rate;
  Collector collector{&pcm.samples, &cancelled};
  // Synchronous mode: every sample has been handed to collect() when this returns.
  espeak_ERROR status =
      espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &collector);
  if (cancelled.load()) return fail(kInterrupted);
  // Nothing to hear is never a spoken text.
  if (status != EE_OK || rms(pcm) <= 0.0) return fail(kSynthesisFailed);
  return pcm;
}

// ---- the worker -------------------------------------------------------------------------------------------

struct SpeechWorker::Shared {
  EngineOptions options;
  std::mutex mutex;
  std::condition_variable wake;
  struct Job {
    std::function<void(std::vector<Voice>)> voices;  // set: a voice question
    Utterance utterance;
    UtteranceEvents events;
    std::uint64_t generation = 0;
  };
  std::deque<Job> jobs;
  bool stopping = false;
  // Bumped by every cancel: an utterance asked for before it is not spoken.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> synthesis_cancelled{false};
  GstBus* playing_bus = nullptr;  // the bus of the audio being played, to wake it on a cancel

  // Under the mutex: stops the synthesis or wakes the playback in progress.
  void interrupt_playback() {
    synthesis_cancelled = true;
    if (playing_bus != nullptr)
      gst_bus_post(playing_bus, gst_message_new_application(nullptr, gst_structure_new_empty("cancel")));
  }
};

namespace {

using Shared = SpeechWorker::Shared;

bool is_fallback_sink(GstElement* sink) {
  // autoaudiosink plays into a fake sink when no audio output opens: nothing would be heard.
  if (!GST_IS_BIN(sink)) return false;
  bool fake = false;
  GstIterator* children = gst_bin_iterate_elements(GST_BIN(sink));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(children, &item) == GST_ITERATOR_OK) {
    auto* child = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(child);
    if (factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), "fakesink") == 0) fake = true;
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(children);
  return fake;
}

// The given output instead of the desktop's: a sink element or a chain of elements ending in sinks, in
// GStreamer's pipeline description (e.g. "fakesink", "wavenc ! filesink location=speech.wav"). Null when
// the description does not parse.
GstElement* sink_bin(const std::string& description) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (error != nullptr) {
    g_error_free(error);
    if (bin != nullptr) gst_object_unref(bin);
    return nullptr;
  }
  return bin;
}

// Every sink of the bin renders at the clock's pace, so the end comes when the audio has been played
// (a file or fakesink included), as it does on a sound card.
void play_at_clock_pace(GstElement* sink) {
  GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(sink));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
    auto* child = G_OBJECT(g_value_get_object(&item));
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(child), "sync") != nullptr)
      g_object_set(child, "sync", TRUE, nullptr);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(sinks);
}

struct PlaybackOutcome {
  std::string error;
  double elapsed_ms = 0;
};

// Plays the buffer to its end; `started` when the pipeline runs. Cancelled through shared.playing_bus.
PlaybackOutcome play(Shared& shared, std::uint64_t generation, const Pcm& pcm,
                     const std::function<void()>& started) {
  if (!gst_init_check(nullptr, nullptr, nullptr)) return {kAudioHardware};
  GstObjectHandle pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("vellora-speech"))));
  GstElement* source = gst_element_factory_make("appsrc", nullptr);
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  const std::string& sink_name = shared.options.audio_sink;
  GstElement* sink =
      sink_name.empty() ? gst_element_factory_make("autoaudiosink", nullptr) : sink_bin(sink_name);
  // A given output is paced by the clock before it (an encoder's output carries no times for its sink to
  // wait on); the desktop's audio sink keeps its own pace.
  GstElement* pace = sink_name.empty() ? gst_element_factory_make("identity", nullptr)
                                       : gst_element_factory_make("clocksync", nullptr);
  for (GstElement* element : {source, convert, resample, pace, sink}) {
    if (element != nullptr) gst_bin_add(GST_BIN(pipeline.get()), element);  // the bin takes it
  }
  if (source == nullptr || convert == nullptr || resample == nullptr || pace == nullptr || sink == nullptr ||
      !gst_element_link_many(source, convert, resample, pace, sink, nullptr)) {
    return {kAudioHardware};
  }
  GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                      G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, pcm.sample_rate,
                                      "channels", G_TYPE_INT, 1, nullptr);
  gsize bytes = pcm.samples.size() * sizeof(std::int16_t);
  g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", static_cast<guint64>(bytes + 1),
               nullptr);
  gst_caps_unref(caps);
  if (!sink_name.empty()) play_at_clock_pace(sink);

  struct Stop {
    GstElement* pipeline;
    ~Stop() { gst_element_set_state(pipeline, GST_STATE_NULL); }
  } stop{pipeline.get()};
  if (gst_element_set_state(pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE ||
      (sink_name.empty() && is_fallback_sink(sink))) {
    return {kAudioHardware};
  }

  // In 20 ms pieces, each with its time, so that what follows the audio keeps to its pace.
  const std::size_t piece = std::max<std::size_t>(1, static_cast<std::size_t>(pcm.sample_rate) / 50);
  for (std::size_t at = 0; at < pcm.samples.size(); at += piece) {
    std::size_t count = std::min(piece, pcm.samples.size() - at);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, count * sizeof(std::int16_t), nullptr);
    gst_buffer_fill(buffer, 0, pcm.samples.data() + at, count * sizeof(std::int16_t));
    GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(at, GST_SECOND, pcm.sample_rate);
    GST_BUFFER_DURATION(buffer) =
        gst_util_uint64_scale(at + count, GST_SECOND, pcm.sample_rate) - GST_BUFFER_PTS(buffer);
    if (gst_app_src_push_buffer(GST_APP_SRC(source), buffer) != GST_FLOW_OK) return {kAudioHardware};
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source));

  GstBusHandle bus(gst_element_get_bus(pipeline.get()));
  {
    std::lock_guard lock(shared.mutex);
    if (shared.generation.load() != generation || shared.stopping) return {kInterrupted};
    shared.playing_bus = bus.get();
  }
  struct Forget {
    Shared& shared;
    ~Forget() {
      std::lock_guard lock(shared.mutex);
      shared.playing_bus = nullptr;
    }
  } forget{shared};
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return {kAudioHardware};

  // Bounds a hang only: a stalled output ends as an audio failure, never as a spoken text.
  auto audio = std::chrono::duration<double>(duration_seconds(pcm));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30) +
                  2 * std::chrono::duration_cast<std::chrono::steady_clock::duration>(audio);
  bool running = false;
  // The pipeline's running time: how much of the audio has been played, whenever this thread gets to look.
  auto elapsed = [&] {
    GstClockTime played =
        running ? gst_element_get_current_running_time(pipeline.get()) : GST_CLOCK_TIME_NONE;
    return GST_CLOCK_TIME_IS_VALID(played) ? static_cast<double>(played) / GST_MSECOND : 0.0;
  };
  auto types = static_cast<GstMessageType>(GST_MESSAGE_STATE_CHANGED | GST_MESSAGE_EOS | GST_MESSAGE_ERROR |
                                           GST_MESSAGE_APPLICATION);
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return {kAudioHardware, elapsed()};
    auto left_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    GstMessageHandle message(
        gst_bus_timed_pop_filtered(bus.get(), static_cast<GstClockTime>(left_ns), types));
    if (!message) continue;
    switch (GST_MESSAGE_TYPE(message.get())) {
      case GST_MESSAGE_STATE_CHANGED: {
        if (GST_MESSAGE_SRC(message.get()) != GST_OBJECT(pipeline.get())) break;
        GstState now = GST_STATE_NULL;
        gst_message_parse_state_changed(message.get(), nullptr, &now, nullptr);
        if (now == GST_STATE_PLAYING && !running) {
          running = true;
          started();
        }
        break;
      }
      case GST_MESSAGE_EOS:
        if (!running) return {kAudioHardware};
        return {"", elapsed()};
      case GST_MESSAGE_ERROR:
        return {kAudioHardware, elapsed()};
      case GST_MESSAGE_APPLICATION:
        return {kInterrupted, elapsed()};
      default:
        break;
    }
  }
}

void run_worker(const std::shared_ptr<Shared>& shared) {
  std::unique_ptr<Engine, void (*)(Engine*)> engine(nullptr, [](Engine*) {});
  auto ready_engine = [&]() -> Engine& {
    if (!engine) engine = open_engine(shared->options);
    return *engine;
  };
  for (;;) {
    Shared::Job job;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
      if (shared->stopping) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    if (job.voices) {
      job.voices(chinese_voices(ready_engine()));
      continue;
    }
    if (job.generation != shared->generation.load()) {
      job.events.finished(kInterrupted, 0);
      continue;
    }
    // A cancel from here on stops the synthesis too; one before it shows in the generation.
    shared->synthesis_cancelled = false;
    if (job.generation != shared->generation.load()) {
      job.events.finished(kInterrupted, 0);
      continue;
    }
    Result<Pcm> pcm = [&] {
      Engine& ready = ready_engine();
      if (chinese_voices(ready).empty()) return Result<Pcm>(fail(kSynthesisUnavailable));
      return synthesize(ready, job.utterance, shared->synthesis_cancelled);
    }();
    if (job.generation != shared->generation.load()) {
      job.events.finished(kInterrupted, 0);
      continue;
    }
    if (!pcm) {
      job.events.finished(pcm.error(), 0);
      continue;
    }
    PlaybackOutcome outcome = play(*shared, job.generation, *pcm, job.events.started);
    job.events.finished(outcome.error, outcome.elapsed_ms);
  }
}

}  // namespace

SpeechWorker::SpeechWorker(EngineOptions options) : shared_(std::make_shared<Shared>()) {
  shared_->options = std::move(options);
  try {
    thread_ = std::thread(run_worker, shared_);
  } catch (const std::system_error&) {
    // Without a thread nothing is spoken: every question is answered at once below.
  }
}

SpeechWorker::~SpeechWorker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    ++shared_->generation;
    shared_->interrupt_playback();
  }
  shared_->wake.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SpeechWorker::voices(std::function<void(std::vector<Voice>)> done) {
  if (!thread_.joinable()) {
    done({});
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(Shared::Job{std::move(done), {}, {}, 0});
  }
  shared_->wake.notify_all();
}

void SpeechWorker::speak(Utterance utterance, UtteranceEvents events) {
  if (!thread_.joinable()) {
    events.finished(kSynthesisUnavailable, 0);
    return;
  }
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(
        Shared::Job{nullptr, std::move(utterance), std::move(events), shared_->generation.load()});
  }
  shared_->wake.notify_all();
}

void SpeechWorker::cancel_all() {
  std::lock_guard lock(shared_->mutex);
  ++shared_->generation;
  shared_->interrupt_playback();
}

}  // namespace vellora::shell::speech
