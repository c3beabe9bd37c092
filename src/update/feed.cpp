/*
 * Fetches the update feed over HTTPS and turns it into an offer for one platform. check_for_update
 * builds an HTTP client and follows 3xx answers itself through resolve_location, accepting a hop
 * only when https_origin_of gives the same origin as the configured endpoint. A 200 body goes to
 * decode_feed, and the offer's semantic version is then compared with the running one.
 * https_origin_of serves both as the https test for the package URL in the feed and as the key of
 * the same-origin rule.
 */
#include "update/feed.h"

#include "platform/http_client.h"
#include "update/texts.h"
#include "update/transfer_failure.h"
#include "update/version.h"
#include "vellora/config.h"

namespace vellora::update {

namespace {

// Prefixes the reason with the kFeedInvalid text; a missing platform entry uses its own text
// instead.
Failure invalid(std::string_view why) { return fail(std::string(texts::kFeedInvalid) + std::string(why)); }

// Lowers ASCII A–Z only; every other byte passes through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_https(std::string_view url) {
  if (url.size() < 8) return false;
  std::string scheme;
  for (char c : url.substr(0, 8)) scheme += lower(c);
  return scheme == "https://";
}

// Where a redirect's Location leads, resolved against the URL that answered; empty when it cannot be read.
std::string resolve_location(std::string_view base, std::string_view location) {
  // An absolute https location is taken as it stands; any other scheme, a scheme-relative "//host"
  // and an empty value give empty, which the caller treats as a refused redirect.
  if (starts_with_https(location)) return std::string(location);
  if (location.find("://") != std::string_view::npos || location.starts_with("//") || location.empty())
    return {};
  std::string origin = https_origin_of(base);
  if (origin.empty()) return {};
  // A location starting with "/" replaces the whole path of the base.
  if (location.front() == '/') return origin + std::string(location);
  std::string_view path =
      base.substr(base.find('/', 8) == std::string_view::npos ? base.size() : base.find('/', 8));
  path = path.substr(0, path.find_first_of("?#"));
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string_view::npos ? "/" : std::string(path.substr(0, slash + 1));
  return origin + folder + std::string(location);
}

}  // namespace

std::string https_origin_of(std::string_view url) {
  if (!starts_with_https(url)) return {};
  std::string_view rest = url.substr(8);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A query or fragment right after the host ends the authority as a slash does; user info
  // ("user@host") gives empty.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return {};
  std::string host;
  for (char c : authority) host += lower(c);
  if (host.ends_with(":443")) host.resize(host.size() - 4);
  return "https://" + host;
}

// Fields are checked in the order version, notes, pub_date, platforms, the platform entry, url,
// signature and size, and the first bad one decides the failure. notes, pub_date and size may be
// absent or null, and then stay empty or unset.
Result<UpdateOffer> decode_feed(std::string_view body, std::string_view platform) {
  std::optional<Json> feed = parse_json(body);
  if (!feed) return invalid("the body is not JSON");
  if (!feed->is_object()) return invalid("the body is not a JSON object");
  UpdateOffer offer;
  auto version = feed->find("version");
  // check_for_update dereferences the parse of offer.version without a test, which holds only
  // because this check has passed.
  if (version == feed->end() || !version->is_string() || !parse_semver(version->get<std::string>())) {
    return invalid("\"version\" is missing or is no semantic version");
  }
  offer.version = version->get<std::string>();
  if (auto notes = feed->find("notes"); notes != feed->end() && !notes->is_null()) {
    if (!notes->is_string()) return invalid("\"notes\" is no text");
    offer.notes = notes->get<std::string>();
  }
  if (auto date = feed->find("pub_date"); date != feed->end() && !date->is_null()) {
    if (!date->is_string()) return invalid("\"pub_date\" is no text");
    offer.pub_date = date->get<std::string>();
  }
  auto platforms = feed->find("platforms");
  if (platforms == feed->end() || !platforms->is_object()) return invalid("\"platforms\" is missing");
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end()) return fail(std::string(texts::kPlatformMissing));
  if (!entry->is_object()) return invalid("the platform entry is no object");
  auto url = entry->find("url");
  if (url == entry->end() || !url->is_string() || https_origin_of(url->get<std::string>()).empty()) {
    return invalid("the package address is missing or not https");
  }
  offer.url = url->get<std::string>();
  auto signature = entry->find("signature");
  if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty()) {
    return invalid("the package has no signature");
  }
  offer.signature = signature->get<std::string>();
  if (auto size = entry->find("size"); size != entry->end() && !size->is_null()) {
    // 123 passes; -1 and 12.5 fail, since only unsigned or non-negative signed integers are
    // accepted.
    if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<long long>() >= 0)) {
      return invalid("\"size\" is no whole number of bytes");
    }
    offer.size = size->get<std::uint64_t>();
  }
  offer.raw = std::move(*feed);
  return offer;
}

Result<std::optional<UpdateOffer>> check_for_update(const FeedSource& source,
                                                    std::string_view current_version, bool allow_downgrades,
                                                    std::string_view platform) {
  std::optional<SemVer> current = parse_semver(current_version);
  if (!current) return invalid("the running version is no semantic version");
  std::string origin = https_origin_of(source.endpoint);
  if (origin.empty()) return fail(std::string(texts::kNotHttps));

  HttpClientConfig config;
  // A zero or negative timeout falls back to 15 s, and the connect timeout never exceeds the
  // total.
  config.total_timeout_ms = source.timeout_ms > 0 ? source.timeout_ms : 15000;
  config.connect_timeout_ms = std::min(config.total_timeout_ms, 15000L);
  config.user_agent = std::string(config::kUserAgent);
  config.extra_ca_file = source.extra_ca_file;
  auto client = HttpClient::create(config);
  if (!client) return fail(std::string(texts::kNetwork));

  std::string url = source.endpoint;
  // hop counts redirects already followed: with kMaxFeedRedirects at 5, five are followed and the
  // sixth 3xx answer fails. The origin check comes first, so a cross-origin redirect reports
  // kRedirected at any hop.
  for (int hop = 0;; ++hop) {
    HttpRequest request;
    request.url = url;
    request.headers.push_back({"Accept", "application/json"});
    request.max_body_bytes = kMaxFeedBytes;
    HttpResponse response = (*client)->perform(request);
    if (response.error != HttpError::none) return fail(std::string(transfer_failure_text(response.error)));
    if (response.status >= 300 && response.status < 400) {
      const HttpHeader* location = find_header(response.headers, "location");
      std::string next = location ? resolve_location(url, location->value) : std::string();
      if (next.empty() || https_origin_of(next) != origin) return fail(std::string(texts::kRedirected));
      if (hop + 1 > kMaxFeedRedirects) return fail(std::string(texts::kTooManyRedirects));
      url = next;
      continue;
    }
    // 204 means the feed offers nothing, which is a success with no offer.
    if (response.status == 204) return std::optional<UpdateOffer>();
    if (response.status == 404) return fail(std::string(texts::kNotFound));
    if (response.status != 200)
      return fail(std::string(texts::kHttpStatus) + std::to_string(response.status));
    Result<UpdateOffer> offer = decode_feed(response.body, platform);
    if (!offer) return offer.failure();
    std::optional<SemVer> offered = parse_semver(offer->version);
    int order = compare_semver(*offered, *current);
    // With the running version 1.8.2 and the feed at 1.8.1 the order is negative, so it is offered
    // only when downgrades are allowed; an equal version is never offered.
    bool wanted = allow_downgrades ? order != 0 : order > 0;
    if (!wanted) return std::optional<UpdateOffer>();
    return std::optional<UpdateOffer>(std::move(*offer));
  }
}

}  // namespace vellora::update
