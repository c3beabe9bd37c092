// Streaming SHA-256 and SHA-1 (OpenSSL libcrypto) and standard Base64.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vellora {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  std::array<std::uint8_t, 32> finish();
  // Lower-case hex of finish().
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::array<std::uint8_t, 20> sha1(std::string_view data);

std::string hex_lower(const std::uint8_t* data, std::size_t size);
std::string base64_encode(std::string_view bytes);

// Wipes memory that held a secret, in a way the compiler cannot drop.
void secure_wipe(std::string& secret);

}  // namespace vellora
