// The tests' page files as the build embedded them, and the policy's hash form of a script.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vellora::test {

inline std::string test_page_file(const std::string& key) {
  std::ifstream in(std::string(VELLORA_SOURCE_DIR) + "/tests/shell/page" + key, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// 'sha256-<Base64 of SHA-256>', quotes included.
inline std::string script_hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char text[64];
  int length = EVP_EncodeBlock(text, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(length)) + "'";
}

}  // namespace vellora::test
