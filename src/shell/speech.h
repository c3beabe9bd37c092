// Speech synthesis with Chinese voices: Mandarin from espeak-ng (voice "cmn") synthesised to a buffer and
// played through GStreamer. Portable: no GTK or WebKit; the web view's layer over it is speech_gtk.cpp.
//
// espeak-ng keeps process-wide state, so one SpeechWorker thread owns it: synthesis and playback run there,
// one utterance after the other, never on the caller's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace vellora::shell::speech {

// A voice as the page sees it.
struct Voice {
  std::string name;
  std::string lang;       // BCP 47, e.g. "zh-CN"
  std::string voice_uri;  // stable identifier, e.g. "espeak-ng:cmn"
  std::string engine_voice;
};

// 16-bit signed mono samples.
struct Pcm {
  std::vector<std::int16_t> samples;
  int sample_rate = 0;
};

double duration_seconds(const Pcm& pcm);
// Root mean square of the samples on the 16-bit scale; 0 for silence or no samples.
double rms(const Pcm& pcm);

struct Utterance {
  std::string text;     // UTF-8
  double rate = 1.0;    // 0.1..10, 1 is the engine's normal speed
  double pitch = 1.0;   // 0..2
  double volume = 1.0;  // 0..1
};

// The error names of the web's speech synthesis events.
inline constexpr const char* kSynthesisUnavailable = "synthesis-unavailable";
inline constexpr const char* kSynthesisFailed = "synthesis-failed";
inline constexpr const char* kAudioHardware = "audio-hardware";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kTextTooLong = "text-too-long";

inline constexpr std::size_t kMaxTextBytes = 32 * 1024;

// The page's message (JSON text) with every lone surrogate escape, a "\uD800" to "\uDFFF" that is not
// one half of a pair, written as "\uFFFD". JSON.stringify writes a lone surrogate of a page's string that
// way, and the JSON reader refuses the whole message for it; this way the text around it is kept.
std::string with_lone_surrogates_replaced(std::string_view json);

// A message of the page's speech script, read as an object: as it is, else with its lone surrogates
// replaced; nullopt when it is no JSON object even so.
std::optional<Json> read_page_message(std::string_view text);

// A "speak" message: its utterance id, and the utterance, or none when the message holds no text to speak
// (the layer then ends the utterance with an error at once). Nullopt without a string id: nobody to answer.
struct SpeakRequest {
  std::string id;
  std::optional<Utterance> utterance;
};
std::optional<SpeakRequest> read_speak_request(const Json& message);

struct EngineOptions {
  std::string data_path;  // espeak-ng's data folder; empty: the engine's own search (ESPEAK_DATA_PATH, ...)
  // The output in GStreamer's pipeline description, played at the clock's pace ("fakesink",
  // "wavenc ! filesink location=…"); empty: the desktop's audio output.
  std::string audio_sink;
};

// The engine's own state, owned by the worker thread (see speech.cpp).
struct Engine;

// Synthesis on the calling thread, for the worker and for tests that own the process: the Chinese voices
// the engine can speak (empty without the engine or its Mandarin data, and while another engine of the
// process is open), and one text to a buffer. A failure text is one of the error names above.
std::unique_ptr<Engine, void (*)(Engine*)> open_engine(const EngineOptions& options);
const std::vector<Voice>& chinese_voices(Engine& engine);
Result<Pcm> synthesize(Engine& engine, const Utterance& utterance, const std::atomic<bool>& cancelled);

// What became of one utterance, reported from the worker thread.
struct UtteranceEvents {
  std::function<void()> started;  // the audio has begun
  // The audio has been played to its end (error empty) or the utterance failed (an error name above);
  // elapsed_ms counts from the start of the audio (0 when none began).
  std::function<void(std::string error, double elapsed_ms)> finished;
};

class SpeechWorker {
 public:
  explicit SpeechWorker(EngineOptions options);
  ~SpeechWorker();  // stops what is playing and waits for the thread
  SpeechWorker(const SpeechWorker&) = delete;
  SpeechWorker& operator=(const SpeechWorker&) = delete;

  // The Chinese voices, answered on the worker thread.
  void voices(std::function<void(std::vector<Voice>)> done);
  // Queued behind what is already asked; events arrive on the worker thread.
  void speak(Utterance utterance, UtteranceEvents events);
  // Stops the utterance being spoken ("interrupted") and drops the queued ones ("interrupted" too).
  void cancel_all();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vellora::shell::speech
