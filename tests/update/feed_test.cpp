// The update check against a loopback HTTPS feed: the version comparison, the feed's record for this
// platform, and every way the feed can fail, each answered with a text the page sorts into its kind.
#include <gtest/gtest.h>

#include <chrono>

#include "support/scripted_tls_server.h"
#include "support/tls_server.h"
#include "update/feed.h"
#include "update/texts.h"
#include "update/update_fixture.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;
using update::check_for_update;
using update::decode_feed;
using update::FeedSource;

// Builds a feed with one platform record under the given key. Any other key, such as
// "windows-x86_64", leaves no record for "linux-x86_64", which the missing-platform case relies
// on.
std::string feed_text(const std::string& version, const std::string& platform = "linux-x86_64") {
  Json feed{{"version", version},
            {"notes", "修复了若干问题"},
            {"pub_date", "2024-05-01T08:00:00Z"},
            {"platforms",
             {{platform,
               {{"url", "https://127.0.0.1:9/vellora-" + version + "-linux-x86_64.tar.gz"},
                {"signature", "c2lnbmF0dXJl"},
                {"size", 1234}}}}}};
  return feed.dump();
}

// Wraps a JSON body in a canned answer; status can be set, for example 500 for the server-error
// case.
CannedAnswer json_answer(std::string body, int status = 200) {
  CannedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = "application/json";
  return answer;
}

// Each test gets its own server on a fresh port. source() points a FeedSource at it, with a 5000
// ms time-out and trust in the test CA by default.
class FeedTest : public ::testing::Test {
 protected:
  TlsServer server_;
  FeedSource source(const std::string& path = "/windows/latest.json", long timeout_ms = 5000) {
    // Fields in order: the feed URL, the time-out in milliseconds, and the extra CA file to trust.
    return FeedSource{server_.url(path), timeout_ms, test_ca().ca_cert_file};
  }
};

TEST_F(FeedTest, OffersOnlyANewerVersion) {
  struct Case {
    const char* offered;
    bool offer;
  };
  // The installed version is 1.8.1. "2.0.0-beta" is expected to be offered, and "1.8.1-rc.1", a
  // pre-release of the current version, is not.
  const Case cases[] = {{"1.8.2", true},  {"1.10.0", true},     {"1.8.1", false},
                        {"1.8.0", false}, {"2.0.0-beta", true}, {"1.8.1-rc.1", false}};
  for (const Case& c : cases) {
    // A new server for each case: routes match first-registered-first, so a second answer() for
    // the same path on server_ would never be served.
    TlsServer server;
    server.answer("GET", "/windows/latest.json", json_answer(feed_text(c.offered)));
    auto found = check_for_update(
        FeedSource{server.url("/windows/latest.json"), 5000, test_ca().ca_cert_file}, "1.8.1");
    // The outer result tells whether the check succeeded; the inner optional is filled only when a
    // version is offered.
    ASSERT_TRUE(found) << c.offered << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offer) << c.offered;
    if (c.offer) {
      EXPECT_EQ((*found)->version, c.offered);
      EXPECT_EQ((*found)->notes, "修复了若干问题");
      EXPECT_EQ((*found)->pub_date, "2024-05-01T08:00:00Z");
      EXPECT_EQ((*found)->size, 1234u);
      // raw keeps the decoded feed JSON, so platform fields are still reachable.
      EXPECT_EQ((*found)->raw["platforms"]["linux-x86_64"]["size"], 1234);
    }
  }
  // A feed whose version is junk is a failure, not "no update".
  server_.answer("GET", "/windows/latest.json", json_answer(feed_text("junk")));
  auto junk = check_for_update(source(), "1.8.1");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().starts_with(update::texts::kFeedInvalid)) << junk.error();
}

TEST_F(FeedTest, DowngradeOnlyWhenAsked) {
  server_.answer("GET", "/windows/latest.json", json_answer(feed_text("1.8.0")));
  auto normal = check_for_update(source(), "1.8.1");
  ASSERT_TRUE(normal);
  EXPECT_FALSE(normal->has_value());
  // The third argument allows an older version to be offered.
  auto allowed = check_for_update(source(), "1.8.1", true);
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(allowed->has_value());
}

// decode_feed runs on plain text with no server. An empty error means the case must decode;
// otherwise the error must start with that text and classify() must sort it into kind.
TEST(FeedDecoding, RecordTable) {
  struct Case {
    const char* what;
    std::string body;
    std::string_view error;  // empty: decodes
    Kind kind = Kind::other;
  };
  // Size, notes and date are removed to show each may be absent.
  Json no_size = Json::parse(feed_text("1.8.2"));
  no_size["platforms"]["linux-x86_64"].erase("size");
  no_size.erase("notes");
  no_size.erase("pub_date");
  Json http_url = Json::parse(feed_text("1.8.2"));
  http_url["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1/p.tar.gz";
  Json no_signature = Json::parse(feed_text("1.8.2"));
  no_signature["platforms"]["linux-x86_64"].erase("signature");
  Json negative = Json::parse(feed_text("1.8.2"));
  negative["platforms"]["linux-x86_64"]["size"] = -1;
  const Case cases[] = {
      {"complete", feed_text("1.8.2"), ""},
      {"without size, notes and date", no_size.dump(), ""},
      {"missing platform", feed_text("1.8.2", "windows-x86_64"), update::texts::kPlatformMissing,
       Kind::not_found},
      {"bad JSON", "{\"version\": \"1.8.2\",", update::texts::kFeedInvalid},
      {"not an object", "[1, 2]", update::texts::kFeedInvalid},
      {"plain http package", http_url.dump(), update::texts::kFeedInvalid},
      {"no signature", no_signature.dump(), update::texts::kFeedInvalid, Kind::signature},
      {"negative size", negative.dump(), update::texts::kFeedInvalid},
      {"byte-order mark", "\xEF\xBB\xBF" + feed_text("1.8.2"), update::texts::kFeedInvalid},
  };
  for (const Case& c : cases) {
    auto offer = decode_feed(c.body);
    if (c.error.empty()) {
      EXPECT_TRUE(offer) << c.what << ": " << offer.error();
      continue;
    }
    ASSERT_FALSE(offer) << c.what;
    EXPECT_TRUE(offer.error().starts_with(c.error)) << c.what << ": " << offer.error();
    // "no signature" starts with kFeedInvalid yet is expected to sort as signature, so more than
    // its start decides the kind.
    EXPECT_EQ(classify(offer.error()), c.kind) << c.what << ": " << offer.error();
  }
}

TEST_F(FeedTest, TransportFailuresTable) {
  std::string oversize = feed_text("1.8.2");
  // Inserted before the final brace, the pad keeps the body valid JSON. The body grows by
  // kMaxFeedBytes plus nine characters, so only its size can cause the failure.
  oversize.insert(oversize.size() - 1, ",\"pad\":\"" + std::string(update::kMaxFeedBytes, 'p') + "\"");
  server_.answer("GET", "/big.json", json_answer(oversize));
  CannedAnswer elsewhere;
  elsewhere.status = 302;
  elsewhere.headers = {
      {"Location", "https://localhost:" + std::to_string(server_.port()) + "/windows/latest.json"}};
  server_.answer("GET", "/moved-away.json", elsewhere);
  CannedAnswer slow = json_answer(feed_text("1.8.2"));
  // The 3000 ms delay is well past the 800 ms time-out the case uses.
  slow.delay = 3000ms;
  server_.answer("GET", "/slow.json", slow);
  server_.answer("GET", "/broken.json", json_answer("oops", 500));
  SilentListener silent;

  struct Case {
    const char* what;
    FeedSource source;
    std::string_view error;
    Kind kind;
  };
  // The untrusted-certificate case leaves the extra CA file empty, so the CA-signed server
  // certificate has no trusted issuer. The 404 case has no route, so route() answers 404.
  const Case cases[] = {
      {"oversize body", source("/big.json"), update::texts::kFeedTooLarge, Kind::other},
      {"redirect to another origin", source("/moved-away.json"), update::texts::kRedirected, Kind::other},
      {"404", source("/missing.json"), update::texts::kNotFound, Kind::not_found},
      {"server error", source("/broken.json"), update::texts::kHttpStatus, Kind::other},
      {"time-out", source("/slow.json", 800), update::texts::kTimedOut, Kind::network},
      {"TLS handshake never completes", FeedSource{silent.origin() + "/f.json", 800, test_ca().ca_cert_file},
       update::texts::kTimedOut, Kind::network},
      {"connection refused",
       FeedSource{"https://127.0.0.1:" + std::to_string(refused_port()) + "/f.json", 5000,
                  test_ca().ca_cert_file},
       update::texts::kNetwork, Kind::network},
      {"untrusted certificate", FeedSource{server_.url("/windows/latest.json"), 5000, ""},
       update::texts::kNetwork, Kind::network},
      {"plain http endpoint", FeedSource{"http://127.0.0.1:1/f.json", 5000, ""}, update::texts::kNotHttps,
       Kind::other},
  };
  for (const Case& c : cases) {
    auto found = check_for_update(c.source, "1.8.1");
    ASSERT_FALSE(found) << c.what;
    EXPECT_TRUE(found.error().starts_with(c.error)) << c.what << ": " << found.error();
    EXPECT_EQ(classify(found.error()), c.kind) << c.what << ": " << found.error();
  }
}

TEST_F(FeedTest, RedirectWithinTheOriginIsFollowed) {
  CannedAnswer moved;
  moved.status = 301;
  // A relative Location stays on the same origin and is expected to be followed.
  moved.headers = {{"Location", "/feeds/current.json"}};
  server_.answer("GET", "/windows/latest.json", moved);
  server_.answer("GET", "/feeds/current.json", json_answer(feed_text("1.8.2")));
  auto found = check_for_update(source(), "1.8.1");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "1.8.2");

  CannedAnswer loop;
  loop.status = 302;
  loop.headers = {{"Location", "/loop.json"}};
  // The route points to itself. The check must stop with exactly kTooManyRedirects, compared whole
  // rather than by prefix.
  server_.answer("GET", "/loop.json", loop);
  auto looping = check_for_update(source("/loop.json"), "1.8.1");
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error(), update::texts::kTooManyRedirects);
}

TEST(FailureTexts, EachSortsAsItsKind) {
  namespace t = update::texts;
  // Texts about network, missing records, disk and signatures sort into those kinds; the rest sort
  // as other.
  const std::pair<std::string_view, Kind> table[] = {
      {t::kNetwork, Kind::network},           {t::kTimedOut, Kind::network},
      {t::kConnectionLost, Kind::network},    {t::kNotFound, Kind::not_found},
      {t::kPlatformMissing, Kind::not_found}, {t::kDiskSpace, Kind::disk},
      {t::kRedirected, Kind::other},          {t::kTooManyRedirects, Kind::other},
      {t::kFeedTooLarge, Kind::other},        {t::kFeedInvalid, Kind::other},
      {t::kHttpStatus, Kind::other},          {t::kNotHttps, Kind::other},
      {t::kCannotSave, Kind::other},          {t::kWrongSize, Kind::other},
      {t::kUnknownHandle, Kind::other},       {t::kBusy, Kind::other},
      {t::kBadPublicKey, Kind::signature},    {t::kBadSignature, Kind::signature},
      {t::kKeyIdMismatch, Kind::signature},   {t::kFileSignature, Kind::signature},
      {t::kGlobalSignature, Kind::signature}, {t::kUnreadable, Kind::signature},
  };
  for (const auto& [text, kind] : table) EXPECT_EQ(classify(std::string(text)), kind) << text;
}

}  // namespace
}  // namespace vellora::test
