/*
 * Checks the digest helpers against fixed expected outputs: one-shot SHA-256, the streaming Sha256
 * hasher fed in uneven pieces, reused after finish and after a move, SHA-1 with lowercase hex,
 * standard base64 with padding, and secure_wipe leaving a string empty.
 */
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
  // Piece sizes grow as 1, 4, 13, 40, 121 and so on, each capped by what remains, so the million
  // bytes arrive in uneven pieces that do not line up with the hash's blocks.
  for (std::size_t chunk = 1; offset < million.size(); chunk = chunk * 3 + 1) {
    std::size_t size = std::min(chunk, million.size() - offset);
    hasher.update(million.data() + offset, size);
    offset += size;
  }
  // An empty update with a null pointer must be accepted and leave the digest unchanged.
  hasher.update(nullptr, 0);
  EXPECT_EQ(hasher.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // finish() leaves the hasher ready for a new message.
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_hex(), sha256_hex("abc"));
  // A moved-to hasher must still work for a fresh message.
  Sha256 moved = std::move(hasher);
  moved.update("abc");
  EXPECT_EQ(moved.finish_hex(), sha256_hex("abc"));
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
  // Two zero bytes are 16 bits, which encode as three six-bit characters plus one '=' of padding:
  // "AAA=".
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

TEST(SecureWipe, ClearsTheValue) {
  std::string secret = "refresh-token-value";
  // Capacity is made larger than the content, so the wipe covers a buffer longer than the string;
  // only the resulting emptiness is checked.
  secret.reserve(64);
  secure_wipe(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace vellora
