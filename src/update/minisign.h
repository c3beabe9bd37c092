// Minisign signatures, checked with libsodium.
//
// Public key file (its text Base64-encoded is the updater's compiled-in key):
//   untrusted comment: <text>\n
//   Base64 of "Ed" || key id (8 bytes) || Ed25519 public key (32 bytes)\n
// Signature file (its text Base64-encoded is the feed's "signature"):
//   untrusted comment: <text>\n
//   Base64 of algorithm ("ED": Ed25519 over the BLAKE2b-512 of the file; legacy "Ed": over the file itself)
//             || key id (8) || signature (64)\n
//   trusted comment: <text>\n
//   Base64 of the global signature (64): Ed25519 over signature (64) || the trusted comment's text\n
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vellora::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the Base64 text of the key file. The failure names the public key.
Result<MinisignPublicKey> decode_public_key(std::string_view base64_key_file);
// From the Base64 text of the signature file. The failure names the signature.
Result<MinisignSignature> decode_signature(std::string_view base64_signature_file);

// Checks the key id, the file's signature and the trusted comment's global signature. Reads fd from its
// start to its end (and leaves its offset there). Every failure names the signature.
Status verify_file(int fd, const MinisignPublicKey& key, const MinisignSignature& signature);

}  // namespace vellora::update
