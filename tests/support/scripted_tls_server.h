// Raw loopback servers for tests that need byte-exact control: a scripted TLS server, a TCP listener that
// never speaks, and a port with nothing listening.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"

namespace vellora::test {

// A scripted step of a raw answer.
struct ScriptStep {
  enum class Kind { bytes, pause, close } kind;
  std::string bytes;
  std::chrono::milliseconds pause{0};

  static ScriptStep send(std::string bytes) { return {Kind::bytes, std::move(bytes), {}}; }
  static ScriptStep wait(std::chrono::milliseconds ms) { return {Kind::pause, {}, ms}; }
  static ScriptStep close() { return {Kind::close, {}, {}}; }
};

// Raw TLS over a socket: each accepted connection reads one request (header block plus a Content-Length
// body), records it byte for byte, then plays the script (the same script for every connection). The
// connection is closed after the last step.
class ScriptedTlsServer {
 public:
  explicit ScriptedTlsServer(std::vector<ScriptStep> script, TlsIdentity identity = TlsIdentity::trusted);
  ~ScriptedTlsServer();
  ScriptedTlsServer(const ScriptedTlsServer&) = delete;
  ScriptedTlsServer& operator=(const ScriptedTlsServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;
  std::string url(const std::string& target) const { return origin() + target; }

  std::vector<std::string> raw_requests() const;  // each request exactly as received
  std::size_t connection_count() const { return connections_.load(); }

  // Waits (bounded) until n requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::atomic<std::size_t> connections_{0};
};

// Accepts TCP connections on 127.0.0.1 and never sends a byte: a TLS handshake against it never completes.
// Also usable as "a plain TCP listener" that counts connections.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // "https://127.0.0.1:<port>"
  std::size_t connection_count() const { return connections_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
  std::vector<int> accepted_;
};

// A 127.0.0.1 port with nothing listening at the moment of the call (connecting to it is refused).
int refused_port();

}  // namespace vellora::test
