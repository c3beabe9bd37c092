/*
 * Wraps OpenSSL's EVP digest interface: Sha256 keeps one EVP context in its State, fed by update
 * and read out by finish, which initialises it again so the same object can hash the next message.
 * sha256 and sha256_hex are one-shot uses of it, sha1 calls EVP_Digest directly, and hex_lower and
 * base64_encode turn bytes into text. secure_wipe overwrites a string's whole buffer with
 * OPENSSL_cleanse before clearing it.
 */
#include "platform/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <utility>

namespace vellora {

// Owns the EVP context and frees it when the Sha256 is destroyed.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Allocation failure of a digest context leaves nothing sensible to do.
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  // A zero-length update is skipped, so data is not passed on when size is 0.
  if (size != 0) EVP_DigestUpdate(state_->context, data, size);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  // Ready for another message.
  EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr);
  return digest;
}

std::string Sha256::finish_hex() {
  auto digest = finish();
  return hex_lower(digest.data(), digest.size());
}

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  Sha256 hasher;
  hasher.update(data);
  return hasher.finish();
}

std::string sha256_hex(std::string_view data) {
  auto digest = sha256(data);
  return hex_lower(digest.data(), digest.size());
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

std::string hex_lower(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // Each byte gives two digits, high nibble first: 0x3c becomes "3c".
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return text;
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t index) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[index]));
  };
  // Each full 3-byte group is packed into 24 bits and yields four 6-bit indices into the alphabet.
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += kAlphabet[group >> 6 & 63];
    text += kAlphabet[group & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest != 0) {
    // A one-byte tail gives two characters and "==", a two-byte tail three characters and "=": "M"
    // encodes as "TQ==", "Ma" as "TWE=".
    std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    text += kAlphabet[group >> 18 & 63];
    text += kAlphabet[group >> 12 & 63];
    text += rest == 2 ? kAlphabet[group >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

void secure_wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  // Also wipe the spare capacity: earlier, longer contents may still sit there.
  std::size_t used = secret.size();
  // Growing to the capacity makes the spare bytes addressable; resize fills them with zeros first,
  // and the cleanse follows.
  secret.resize(secret.capacity());
  if (secret.size() > used) OPENSSL_cleanse(secret.data() + used, secret.size() - used);
  secret.clear();
}

}  // namespace vellora
