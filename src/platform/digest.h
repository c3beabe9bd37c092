// Streaming SHA-256 and SHA-1 (OpenSSL libcrypto) and standard Base64.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// SHA-256 of a stream computed on a second thread: bytes are gathered into blocks, and each full block goes
// to the hashing thread through a bounded queue, so hashing runs beside the caller's own work. Memory stays
// at most kBlocks blocks whatever the length; a caller that gets ahead waits for a free block. The thread
// starts with the first full block, so a short stream is hashed inline by finish_hex().
class Sha256Pipeline {
 public:
  static constexpr std::size_t kBlockBytes = 1 << 20;
  static constexpr std::size_t kBlocks = 4;

  // Continues from `digest`, which may already hold a prefix of the stream.
  explicit Sha256Pipeline(Sha256 digest);
  // Stops the thread; blocks not hashed yet are dropped.
  ~Sha256Pipeline();
  Sha256Pipeline(const Sha256Pipeline&) = delete;
  Sha256Pipeline& operator=(const Sha256Pipeline&) = delete;

  void update(std::string_view data);
  // Hands over the rest, waits for the thread and answers the lower-case hex digest of everything.
  std::string finish_hex();

 private:
  void hand_over();
  void run();
  void stop();

  Sha256 digest_;  // the hashing thread's own once it runs
  std::vector<char> current_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> full_;  // waiting to be hashed, in order
  std::vector<std::vector<char>> free_;
  std::size_t allocated_ = 0;
  bool closing_ = false;
  std::thread worker_;
};

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256_hex(std::string_view data);
std::array<std::uint8_t, 20> sha1(std::string_view data);

std::string hex_lower(const std::uint8_t* data, std::size_t size);
std::string base64_encode(std::string_view bytes);

// Wipes memory that held a secret, in a way the compiler cannot drop.
void secure_wipe(std::string& secret);

}  // namespace vellora
