// The web view's protections that need WebKit: the sandbox of the web process, no speculative
// connections, and no document other than HTML in the main frame.
#pragma once

#include <webkit2/webkit2.h>

namespace vellora::shell {

// Before the context's first web process starts: the web process runs in WebKit's bubblewrap sandbox
// where it can start. Where it cannot, the program runs without it and says why once on standard error.
void harden_web_context(WebKitWebContext* context);

// No DNS prefetching and no link pre-connection or prefetching: the page reaches no origin outside its
// policy's connect-src, not even for a handshake.
void harden_web_settings(WebKitSettings* settings);

// A response policy decision: a main-frame document that is not HTML (an SVG, a script, a style sheet
// opened as a page) is refused, so no embedded asset becomes a document without the page's policy.
// Answers whether it decided.
gboolean refuse_non_html_document(WebKitPolicyDecision* decision);

}  // namespace vellora::shell
