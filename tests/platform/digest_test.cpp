#include "platform/digest.h"

#include <gtest/gtest.h>

namespace vellora {
namespace {

TEST(Sha256, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, StreamingEqualsOneShotWhateverTheChunks) {
  std::string million(1000000, 'a');
  Sha256 hasher;
  std::size_t offset = 0;
  for (std::size_t chunk = 1; offset < million.size(); chunk = chunk * 3 + 1) {
    std::size_t size = std::min(chunk, million.size() - offset);
    hasher.update(million.data() + offset, size);
    offset += size;
  }
  hasher.update(nullptr, 0);
  EXPECT_EQ(hasher.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // finish() leaves the hasher ready for a new message.
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
  Sha256 moved = std::move(hasher);
  moved.update("abc");
  EXPECT_EQ(moved.finish_hex(), sha256_hex("abc"));
}

TEST(Sha256Pipeline, EqualsOneShotAtBlockEdgesWithAndWithoutAPrefix) {
  constexpr std::size_t kBlock = Sha256Pipeline::kBlockBytes;
  // Long enough that the caller has to wait for free blocks.
  std::string data(3 * Sha256Pipeline::kBlocks * kBlock + 7, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 977) % 251);
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, data.size()}) {
    for (std::size_t prefix : {std::size_t{0}, std::size_t{5}}) {
      SCOPED_TRACE(std::to_string(length) + " after " + std::to_string(prefix));
      if (prefix > length) continue;
      Sha256 start;
      start.update(data.data(), prefix);
      Sha256Pipeline pipeline(std::move(start));
      // Chunks of uneven sizes, as a network stream delivers them.
      for (std::size_t offset = prefix, chunk = 1; offset < length; chunk = chunk * 5 % 300007 + 1) {
        std::size_t size = std::min(chunk, length - offset);
        pipeline.update(std::string_view(data.data() + offset, size));
        offset += size;
      }
      EXPECT_EQ(pipeline.finish_hex(), sha256_hex(std::string_view(data.data(), length)));
    }
  }
}

TEST(Sha256Pipeline, DroppedMidwayStopsItsThread) {
  std::string block(Sha256Pipeline::kBlockBytes, 'x');
  for (int round = 0; round < 3; ++round) {
    Sha256Pipeline pipeline{Sha256()};
    for (std::size_t i = 0; i < 2 * Sha256Pipeline::kBlocks; ++i) pipeline.update(block);
  }  // each destructor returns: the test ends instead of hanging
}

TEST(Sha1, KnownVector) {
  auto digest = sha1("abc");
  EXPECT_EQ(hex_lower(digest.data(), digest.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Base64, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF\xBF", "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

TEST(SecureWipe, ClearsTheValue) {
  std::string secret = "refresh-token-value";
  secret.reserve(64);
  secure_wipe(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace vellora
