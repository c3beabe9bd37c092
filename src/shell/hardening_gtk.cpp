/*
 * Applies the WebKit-side protections to a context, to settings, to response decisions and to user
 * scripts. The sandbox answer comes from the shared probe in hardening.cpp and is cached behind a
 * once_flag, so the wait for it and its line on stderr happen once however many contexts are
 * hardened. The other three functions work from their arguments alone.
 */
#include "shell/hardening_gtk.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/hardening.h"
#include "shell/permissions.h"
#include "vellora/config.h"

namespace vellora::shell {

namespace {

// Probed once per process; the answer holds for every later window.
bool sandbox_available() {
  static std::once_flag probed;
  static bool available = false;
  // call_once makes concurrent first callers wait for the single probe, so `available` is read
  // only after it is set.
  std::call_once(probed, [] {
    std::string reason = web_sandbox_probe_answer();
    available = reason.empty();
    if (!available)
      std::fprintf(stderr, "Vellora: the web content runs without its sandbox: %s\n", reason.c_str());
  });
  return available;
}

}  // namespace

void harden_web_context(WebKitWebContext* context) {
  // When the sandbox is unavailable nothing is called, so the context keeps whatever setting it
  // already had.
  if (sandbox_available()) webkit_web_context_set_sandbox_enabled(context, TRUE);
}

void harden_web_settings(WebKitSettings* settings) {
  constexpr std::string_view kOff[] = {"LinkDNSPrefetch", "LinkPreconnect", "LinkPreconnectEarlyHints",
                                       "LinkPrefetch"};
  // Every feature WebKit knows is walked and each one whose identifier equals an entry of kOff is
  // turned off. The list is owned here and unreffed afterwards.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (std::string_view off : kOff) {
      if (id != nullptr && off == id) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

gboolean refuse_non_html_document(WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Only the top frame's own document is judged; for subresources and subframes FALSE lets other
  // handling decide.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  const char* type = response != nullptr ? webkit_uri_response_get_mime_type(response) : nullptr;
  // A missing response or MIME type counts as not HTML and is ignored.
  if (type != nullptr && std::string_view(type) == "text/html") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void add_own_pages_script(WebKitUserContentManager* content_manager, std::string_view source,
                          std::string_view placeholder, const std::string& token) {
  std::string text(source);
  // Each search resumes after the inserted token, so placeholder text that the token itself
  // contains is never replaced again.
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + token.size()))
    text.replace(at, placeholder.size(), token);
  std::string own_pages = std::string(kOwnOrigin) + "/*";
  std::vector<const gchar*> allow_list{own_pages.c_str()};
#ifdef VELLORA_DEV_SERVER
  std::string dev_pages = origin_of(config::kDevServerUrl) + "/*";
  allow_list.push_back(dev_pages.c_str());
#endif
  allow_list.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(content_manager, script);
  // The content manager keeps its own reference, so this one is dropped.
  webkit_user_script_unref(script);
}

}  // namespace vellora::shell
