// The web view's speech synthesis: the page's utterances arrive through the "velloraSpeech" message
// handler, are spoken by the speech worker, and their events go back as JSON text handed to the script as
// an argument. Messages are accepted only with the script's token from one of our own pages; the script is
// injected into the top frame only, so a subframe's messages carry no token.
#include "shell/speech_gtk.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/glib_handle.h"
#include "platform/json.h"
#include "shell/bridge.h"
#include "shell/hardening_gtk.h"
#include "shell/permissions.h"
#include "shell/speech.h"
#include "shell/web_view.h"
#include "vellora/config.h"

namespace vellora::shell {

namespace {

constexpr const char* kHandlerName = "velloraSpeech";
constexpr const char* kLayerKey = "vellora-speech-layer";
// Where to play instead of the desktop's audio output, in GStreamer's pipeline description (tests:
// "fakesink", or "wavenc ! filesink location=…" to keep what was played).
constexpr const char* kSinkVariable = "VELLORA_SPEECH_SINK";

speech::EngineOptions engine_options() {
  speech::EngineOptions options;
  if (const char* sink = std::getenv(kSinkVariable); sink != nullptr) options.audio_sink = sink;
  return options;
}

// Owned by the web view (object data); the worker's answers reach it through a weak reference posted to
// the main thread, so one that arrives after the view is gone is dropped.
struct SpeechLayer {
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content_manager;
  gulong message_handler = 0;
  gulong load_handler = 0;
  std::string token;
  // Bumped by every new document: an older document's utterance events are not delivered to it.
  std::uint64_t document = 0;
  speech::SpeechWorker worker{engine_options()};

  ~SpeechLayer() {
    if (message_handler != 0) g_signal_handler_disconnect(content_manager.get(), message_handler);
    if (load_handler != 0 && view != nullptr) g_signal_handler_disconnect(view, load_handler);
    webkit_user_content_manager_unregister_script_message_handler(content_manager.get(), kHandlerName);
  }
};

struct LayerHolder {
  std::shared_ptr<SpeechLayer> layer;
};

// Main thread: one event to the script, its payload as JSON text.
void deliver(const SpeechLayer& layer, const char* kind, const Json& payload) {
  if (layer.view == nullptr) return;
  Result<std::string> text = dump_json(payload);
  if (!text) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "token", g_variant_new_string(layer.token.c_str()));
  g_variant_builder_add(&builder, "{sv}", "kind", g_variant_new_string(kind));
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(text->c_str()));
  webkit_web_view_call_async_javascript_function(
      layer.view, "if (window.__velloraSpeech) window.__velloraSpeech(token, kind, payload);", -1,
      g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// From any thread: runs `task` on the main thread while the layer and its document still exist.
void post_to_document(const std::weak_ptr<SpeechLayer>& weak, std::uint64_t document,
                      std::function<void(SpeechLayer&)> task) {
  main_thread_executor()([weak, document, task = std::move(task)] {
    auto layer = weak.lock();
    if (layer && layer->document == document) task(*layer);
  });
}

Json voices_json(const std::vector<speech::Voice>& voices) {
  Json list = Json::array();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    list.push_back(Json{{"voiceURI", voices[i].voice_uri},
                        {"name", voices[i].name},
                        {"lang", voices[i].lang},
                        {"localService", true},
                        {"default", i == 0}});
  }
  return Json{{"voices", list}};
}

void speak(SpeechLayer& layer, const std::shared_ptr<SpeechLayer>& self, const Json& message) {
  std::optional<speech::SpeakRequest> request = speech::read_speak_request(message);
  if (!request) return;  // nobody to answer
  std::string utterance_id = request->id;
  if (!request->utterance) {
    // An utterance that cannot be read ends at once: the page's promise never waits on it.
    deliver(layer, "error",
            Json{{"id", utterance_id}, {"error", speech::kSynthesisFailed}, {"elapsedTime", 0.0}});
    return;
  }
  speech::Utterance utterance = std::move(*request->utterance);
  std::weak_ptr<SpeechLayer> weak = self;
  std::uint64_t document = layer.document;
  speech::UtteranceEvents events;
  events.started = [weak, document, utterance_id] {
    post_to_document(weak, document, [utterance_id](SpeechLayer& to) {
      deliver(to, "start", Json{{"id", utterance_id}});
    });
  };
  events.finished = [weak, document, utterance_id](std::string error, double elapsed_ms) {
    post_to_document(weak, document, [utterance_id, error, elapsed_ms](SpeechLayer& to) {
      if (error.empty()) {
        deliver(to, "end", Json{{"id", utterance_id}, {"elapsedTime", elapsed_ms / 1000.0}});
      } else {
        deliver(to, "error",
                Json{{"id", utterance_id}, {"error", error}, {"elapsedTime", elapsed_ms / 1000.0}});
      }
    });
  };
  layer.worker.speak(std::move(utterance), std::move(events));
}

void on_speech_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* holder = static_cast<LayerHolder*>(data);
  SpeechLayer& layer = *holder->layer;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value) || layer.view == nullptr) return;
  GCharPtr text(jsc_value_to_string(value));
  // A text with a lone surrogate (a page's string may hold one) is spoken with U+FFFD in its place.
  std::optional<Json> message = speech::read_page_message(text.get() != nullptr ? text.get() : "");
  if (!message) return;
  auto token = message->find("token");
  const char* page_uri = webkit_web_view_get_uri(layer.view);
  if (token == message->end() || !token->is_string() || *token != layer.token || page_uri == nullptr ||
      !is_own_origin(origin_of(page_uri))) {
    return;
  }
  auto op = message->find("op");
  if (op == message->end() || !op->is_string()) return;
  std::weak_ptr<SpeechLayer> weak = holder->layer;
  if (*op == "voices") {
    std::uint64_t document = layer.document;
    layer.worker.voices([weak, document](std::vector<speech::Voice> voices) {
      Json payload = voices_json(voices);
      post_to_document(weak, document, [payload](SpeechLayer& to) { deliver(to, "voices", payload); });
    });
  } else if (*op == "speak") {
    speak(layer, holder->layer, *message);
  } else if (*op == "cancel") {
    layer.worker.cancel_all();
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  SpeechLayer& layer = *static_cast<LayerHolder*>(data)->layer;
  // A new document: what the old one asked for stops.
  ++layer.document;
  layer.worker.cancel_all();
}

// The window's destruction ends the layer: the worker stops what it plays and its thread is joined.
void on_view_destroy(GtkWidget* view, gpointer data) {
  auto* holder = static_cast<LayerHolder*>(data);
  g_signal_handlers_disconnect_by_data(view, holder);
  holder->layer->load_handler = 0;
  holder->layer->view = nullptr;
  delete holder;
}

}  // namespace

void install_speech_synthesis(WebKitWebView* view, WebKitUserContentManager* content_manager) {
  if (view == nullptr || content_manager == nullptr) return;
  if (!webkit_user_content_manager_register_script_message_handler(content_manager, kHandlerName))
    return;  // without the channel the web view keeps its own speech synthesis
  auto* holder = new LayerHolder{std::make_shared<SpeechLayer>()};
  SpeechLayer& layer = *holder->layer;
  layer.view = view;
  layer.content_manager = GObjectPtr<WebKitUserContentManager>::ref(content_manager);
  layer.token = random_token();

  add_own_pages_script(content_manager, speech_shim_source(), "@SPEECH_TOKEN@", layer.token);

  layer.message_handler = g_signal_connect(content_manager, "script-message-received::velloraSpeech",
                                           G_CALLBACK(on_speech_message), holder);
  layer.load_handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), holder);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), holder);
}

}  // namespace vellora::shell
