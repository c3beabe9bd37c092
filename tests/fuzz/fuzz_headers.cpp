// The answer headers the native side reads: a header block (lines "name: value", as the HTTP client hands
// them on) looked up the way the envelope reads Retry-After and X-Request-Id, and the download reads
// Content-Range and its version and digest headers. Nothing crashes; the envelope's texts are empty or
// printable ASCII only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "auth/service_request.h"
#include "download/download_task.h"
#include "platform/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view block(reinterpret_cast<const char*>(data), size);
  std::vector<vellora::HttpHeader> headers;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  }
  for (std::string_view name : {"retry-after", "x-request-id", "Retry-After", "X-REQUEST-ID"}) {
    std::string text = vellora::auth::envelope_header_text(headers, name);
    for (unsigned char c : text) {
      if (c != '\t' && (c < 0x20 || c > 0x7e)) std::abort();
    }
  }
  for (std::string_view name : {"content-range", "x-courseware-version", "x-courseware-sha256", "location"}) {
    const vellora::HttpHeader* header = vellora::find_header(headers, name);
    std::optional<std::string_view> value;
    if (header != nullptr) value = header->value;
    (void)vellora::download::header_equals_ignore_ascii_case(value, "bytes 0-");
    (void)vellora::download::header_equals_ignore_ascii_case(value, "");
  }
  return 0;
}
