// The embedded page: a table generated at build time (tools/embed-assets) from the page's build folder.
// Portable: no GTK or WebKit here.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora::shell {

struct Asset {
  std::string_view path;          // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view content_type;  // by extension, decided at build time
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // uncompressed
};

struct AssetTable {
  std::span<const Asset> assets;
  // 'sha256-<Base64>' of each uncompressed script, single quotes included, as policies write hashes.
  std::span<const std::string_view> script_hashes;
};

// The request path as the scheme handler sees it. "/" and paths whose last segment has no extension are
// answered with "/index.html" (client-side routes); anything else must match a key exactly.
const Asset* find_asset(const AssetTable& table, std::string_view request_path);

Result<std::string> decompress_asset(const Asset& asset);

// The policy sent with every HTML page: the configured policy with the script hashes appended to
// script-src (and nothing else changed).
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

bool is_html(const Asset& asset);

// Generated tables; each program links the one it embeds.
AssetTable page_assets();        // the page of this build (web/dist, or the test page without one)
AssetTable test_page_assets();   // the shell tests' own page (tests/shell/page)
AssetTable bench_page_assets();  // the start-up benchmark's page

}  // namespace vellora::shell
