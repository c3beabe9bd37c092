/*
 * Serves the embedded page's table: a request path is mapped to one asset key, its Brotli bytes
 * are inflated to the size recorded at build time, and HTML pages get a policy with the build's
 * script hashes added. All functions are free of shared state; the scheme handler calls
 * find_asset, then decompress_asset, and is_html decides whether policy_with_script_hashes's
 * result is attached.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <cstdint>

namespace vellora::shell {

namespace {

// A dot anywhere in the last segment counts, so "/a.b/c" has none and "/x/.hidden" has one.
bool last_segment_has_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return segment.find('.') != std::string_view::npos;
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view key = request_path;
  // Examples: "", "/", "/docs/" and "/settings/profile" all become "/index.html"; "/assets/app.js"
  // is looked up as it is, by a linear scan.
  if (key.empty() || key.back() == '/' || !last_segment_has_extension(key)) key = "/index.html";
  for (const Asset& asset : table.assets) {
    if (asset.path == key) return &asset;
  }
  return nullptr;
}

Result<std::string> decompress_asset(const Asset& asset) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return fail("Brotli decoder unavailable");
  std::string out(asset.size, '\0');
  const uint8_t* next_in = asset.brotli.data();
  std::size_t available_in = asset.brotli.size();
  uint8_t* next_out = reinterpret_cast<uint8_t*>(out.data());
  std::size_t available_out = out.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The uncompressed size is known, so one pass suffices; a second output round only happens when the
  // table is inconsistent, which is reported rather than grown into.
  result =
      BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
  BrotliDecoderDestroyInstance(decoder);
  // Success with output space left means the stream ended short of the recorded size; either way
  // the entry is reported as corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0) {
    return fail("corrupt embedded asset " + std::string(asset.path));
  }
  return out;
}

// Example: "default-src 'self'; script-src 'self'" with 'sha256-A' gives "default-src 'self';
// script-src 'self' 'sha256-A'".
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string extra;
  for (std::string_view hash : hashes) {
    extra += ' ';
    extra += hash;
  }
  constexpr std::string_view directive = "script-src";
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::size_t name = policy.find_first_not_of(' ', start);
    // The name must end at a space or the directive's end, so "script-src-elem" is not taken for
    // script-src.
    if (name != std::string_view::npos && name < end && policy.substr(name, directive.size()) == directive &&
        (name + directive.size() == end || policy[name + directive.size()] == ' ')) {
      // Hashes go after the last non-space of the value, ahead of any spaces before the ';'.
      std::size_t value_end = policy.find_last_not_of(' ', end - 1) + 1;
      return std::string(policy.substr(0, value_end)) + extra + std::string(policy.substr(value_end));
    }
    start = end + 1;
  }
  // No script-src directive: the hashes form one of their own.
  return std::string(policy) + "; script-src 'self'" + extra;
}

bool is_html(const Asset& asset) { return asset.content_type == "text/html"; }

}  // namespace vellora::shell
