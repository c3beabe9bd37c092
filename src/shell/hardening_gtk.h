// The web view's protections that need WebKit: the sandbox of the web process, no speculative
// connections, no document other than HTML in the main frame, and scripts of ours only in our own pages.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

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

// Adds `source`, each `placeholder` in it replaced by `token`, as a document-start script of the top frame of
// our own pages only (and of the development server's in a build for it).
void add_own_pages_script(WebKitUserContentManager* content_manager, std::string_view source,
                          std::string_view placeholder, const std::string& token);

}  // namespace vellora::shell
