// The update package's download against a hostile origin: the feed is not signed, so neither its size nor
// the answer's length bounds what is written; a ceiling of the program's own does, and free space is
// checked before and while writing. Every refusal leaves nothing in the download folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "platform/http_client.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"
#include "update/package_download.h"
#include "update/texts.h"
#include "update/update_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kCeiling = 2 << 20;  // the tests' ceiling: 2 MiB
constexpr std::uint64_t kBody = 6 << 20;     // what the origin sends

std::string pattern(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = TlsServer::pattern_byte(i);
  return bytes;
}

class PackageDownloadTest : public ::testing::Test {
 protected:
  TempDir dir_{"vellora-package"};
  TlsServer server_;
  TestKey key_ = TestKey::generate();
  fs::path folder_ = dir_ / "data/update";

  void SetUp() override {
    http_global_init();
    // The same pattern with no length announced: the size is known only when the body ends.
    server_.on("GET", "/chunked.tar.gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= kBody) {
              sink.done();
              return true;
            }
            std::string chunk(std::min<std::uint64_t>(64 << 10, kBody - offset), '\0');
            for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = TlsServer::pattern_byte(offset + i);
            return sink.write(chunk.data(), chunk.size());
          });
    });
    server_.serve_pattern("/announced.tar.gz", kBody);
  }

  // The offer of the origin's body, signed with our key: before its bounds the download would keep it.
  update::UpdateOffer offer(const std::string& path, std::optional<std::uint64_t> size) {
    static const std::string body = pattern(kBody);
    update::UpdateOffer o;
    o.version = "1.8.2";
    o.url = server_.url(path);
    o.signature = sign(key_, body).setting();
    o.size = size;
    return o;
  }

  Result<fs::path> download(const update::UpdateOffer& o, update::DownloadOptions options) {
    options.extra_ca_file = test_ca().ca_cert_file;
    return update::download_package(o, *update::decode_public_key(key_.setting()), folder_, options, {});
  }

  std::size_t files_left() const {
    std::error_code ignored;
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_, ignored)) ++n;
    return n;
  }
};

TEST_F(PackageDownloadTest, BodyIsHeldToTheProgramsCeilingWhateverTheFeedSays) {
  struct Case {
    const char* what;
    const char* path;
    std::optional<std::uint64_t> feed_size;
    std::size_t package_requests;  // a feed size over the ceiling is refused before asking
  };
  const Case cases[] = {
      {"no size in the feed, no length in the answer", "/chunked.tar.gz", std::nullopt, 1},
      {"no size in the feed, the answer announces more", "/announced.tar.gz", std::nullopt, 1},
      {"the feed itself gives more", "/announced.tar.gz", kBody, 0},
  };
  for (const Case& c : cases) {
    std::size_t before = server_.request_count();
    update::DownloadOptions options;
    options.max_package_bytes = kCeiling;
    Result<fs::path> file = download(offer(c.path, c.feed_size), options);
    ASSERT_FALSE(file) << c.what;
    EXPECT_EQ(file.error(), update::texts::kTooLarge) << c.what;
    EXPECT_EQ(server_.request_count() - before, c.package_requests) << c.what;
    EXPECT_EQ(files_left(), 0u) << c.what;
  }
  // Within the ceiling the same signed body is kept.
  update::DownloadOptions roomy;
  roomy.max_package_bytes = kBody;
  Result<fs::path> kept = download(offer("/chunked.tar.gz", std::nullopt), roomy);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(fs::file_size(*kept), kBody);
}

TEST_F(PackageDownloadTest, FreeSpaceIsCheckedBeforeAndWhileWriting) {
  struct Case {
    const char* what;
    const char* path;
    std::uint64_t free_at_start;  // then it falls to free_later
    std::uint64_t free_later;
  };
  const Case cases[] = {
      {"announced length does not fit beside the margin", "/announced.tar.gz",
       update::kFreeSpaceMargin + kBody - 1, update::kFreeSpaceMargin + kBody - 1},
      {"the space runs out while an unannounced body streams", "/chunked.tar.gz", update::kFreeSpaceMargin,
       update::kFreeSpaceMargin - 1},
  };
  for (const Case& c : cases) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    update::DownloadOptions options;
    options.free_bytes = [c, calls](const fs::path&) -> std::optional<std::uint64_t> {
      return calls->fetch_add(1) == 0 ? c.free_at_start : c.free_later;
    };
    Result<fs::path> file = download(offer(c.path, std::nullopt), options);
    ASSERT_FALSE(file) << c.what;
    EXPECT_EQ(file.error(), update::texts::kDiskSpace) << c.what;
    EXPECT_EQ(classify(file.error()), Kind::disk) << c.what;
    EXPECT_EQ(files_left(), 0u) << c.what;
  }
}

}  // namespace
}  // namespace vellora::test
