#include "platform/http_url.h"
#include "platform/ascii.h"

namespace vellora {
namespace {

enum class UrlPart { path, query };

bool needs_escape(unsigned char c, UrlPart part) {
  if (c <= 0x20 || c >= 0x7F) return true;  // controls, space, DEL and every non-ASCII byte
  switch (c) {
    case '"':
    case '<':
    case '>':
      return true;
    case '`':
    case '{':
    case '}':
      return part == UrlPart::path;
    case '\'':
      return part == UrlPart::query;  // https is a special scheme: its query escapes the apostrophe
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view text, UrlPart part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c, part)) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(ch);
    }
  }
}

bool starts_with_https(std::string_view url) {
  static constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (ascii_lower(url[i]) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

Result<std::string> encode_https_url(std::string_view url) {
  if (!starts_with_https(url)) return fail("only https URLs are supported");
  const std::size_t authority_start = 8;
  std::size_t authority_end = url.find_first_of("/?#", authority_start);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  if (authority_end == authority_start) return fail("URL without a host");
  // No user name or password in the URL: libcurl would turn it into an Authorization header, and a path
  // glued onto an origin ("https://api" + "@elsewhere/x") would move the request to another host.
  if (url.substr(authority_start, authority_end - authority_start).find_first_of("@\\") !=
      std::string_view::npos) {
    return fail("URL with user information");
  }

  std::string_view rest = url.substr(authority_end);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t query_start = rest.find('?');
  std::string out(url.substr(0, authority_end));
  out.reserve(url.size() + 16);
  append_encoded(out, rest.substr(0, query_start), UrlPart::path);
  if (query_start != std::string_view::npos) {
    out.push_back('?');
    append_encoded(out, rest.substr(query_start + 1), UrlPart::query);
  }
  return out;
}

}  // namespace vellora
