// The JSON reader: any bytes are answered (a value or none), never a crash; what it accepts is valid UTF-8,
// and its compact writing reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vellora::DuplicateMembers duplicates;
  std::optional<vellora::Json> value = vellora::parse_json(text, &duplicates);
  std::optional<vellora::OrderedJson> ordered = vellora::parse_ordered_json(text);
  if (value.has_value() != vellora::parse_json(text).has_value()) std::abort();
  if (value) {
    if (!vellora::is_valid_utf8(text)) std::abort();
    vellora::Result<std::string> written = vellora::dump_json(*value);
    if (!written) std::abort();
    std::optional<vellora::Json> again = vellora::parse_json(*written);
    if (!again) std::abort();
    vellora::Result<std::string> rewritten = vellora::dump_json(*again);
    if (!rewritten || *rewritten != *written) std::abort();
  }
  if (ordered) (void)vellora::dump_json_pretty(*ordered);
  std::string lossy = vellora::utf8_lossy(text);
  if (!vellora::is_valid_utf8(lossy)) std::abort();
  (void)vellora::json_pointer_token(text);
  return 0;
}
