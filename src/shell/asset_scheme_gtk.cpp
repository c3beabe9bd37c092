// The embedded assets on vellora://localhost/: a URI scheme of each window's web context that serves the
// asset table, with the page's policy on every HTML document.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>
#include <utility>

#include "shell/window_state_gtk.h"
#include "vellora/config.h"

namespace vellora::shell {

namespace {

std::atomic<int> live_schemes{0};

// Registered with each window's web context and freed with it.
struct AssetScheme {
  AssetScheme(AssetTable assets, std::string policy)
      : table(std::move(assets)), html_policy(std::move(policy)) {
    ++live_schemes;
  }
  ~AssetScheme() { --live_schemes; }
  AssetScheme(const AssetScheme&) = delete;
  AssetScheme& operator=(const AssetScheme&) = delete;

  AssetTable table;
  std::string html_policy;  // the configured policy plus the script hashes
};

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const AssetScheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (uri != nullptr && origin_of(uri) == kOwnOrigin) asset = find_asset(scheme->table, path ? path : "/");
  if (asset == nullptr) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Result<std::string> bytes = decompress_asset(*asset);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", bytes.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(bytes).value());
  GBytes* gbytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(gbytes));
  gsize size = g_bytes_get_size(gbytes);
  g_bytes_unref(gbytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (is_html(*asset))
    soup_message_headers_append(headers, "Content-Security-Policy", scheme->html_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const AssetTable& assets) {
  // The web context owns the scheme's state and frees it when it is finalised.
  auto* scheme = new AssetScheme(assets, policy_with_script_hashes(config::kCsp, assets.script_hashes));
  std::string scheme_name(kScheme);
  webkit_web_context_register_uri_scheme(web_context, scheme_name.c_str(), serve_asset, scheme,
                                         [](gpointer data) { delete static_cast<AssetScheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Secure: crypto.randomUUID and Web Locks need a secure context. CORS-enabled: module scripts and
  // top-level loads are served through the handler.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());
}

int live_asset_scheme_handlers() { return live_schemes.load(); }

}  // namespace vellora::shell
