// Internal to src/shell: the web view's speech synthesis with Chinese voices (speech_shim.js over the
// engine of speech.h).
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace vellora::shell {

// src/shell/speech_shim.js, compiled in.
std::string_view speech_shim_source();

// Offers `speechSynthesis` and `SpeechSynthesisUtterance` to the top frame of our own pages in `view`: a
// document-start script and its message handler on `content_manager`. The layer lives as long as the view.
// Call before the first load.
void install_speech_synthesis(WebKitWebView* view, WebKitUserContentManager* content_manager);

}  // namespace vellora::shell
