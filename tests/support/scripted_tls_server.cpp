/*
 * Runs loopback servers that tests drive byte by byte. ScriptedTlsServer loads a test_ca key pair
 * into an SSL_CTX and listens on an ephemeral port. An acceptor thread polls every 20 ms and
 * starts one worker per connection. Each worker completes the TLS handshake, reads one request,
 * records it and plays the shared script. Impl's mutex guards the open sockets, the workers and
 * the recorded requests. Its condition variable wakes both wait_for_requests and pause steps. The
 * destructor sets stopping, shuts down open sockets, then joins the acceptor before the workers.
 * SilentListener only accepts and holds connections; refused_port gives a port with no listener.
 */
#include "scripted_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace vellora::test {
namespace {

// These helpers run in constructors and threads that have no error value to return, so any setup
// failure aborts the process.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "loopback server: %s failed\n", what);
  std::abort();
}

// A listening TCP socket on 127.0.0.1 at an ephemeral port.
int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is left at 0, so the kernel picks a free port; getsockname below reads back which
  // one.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  if (::listen(fd, 64) != 0) die("listen");
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) die("getsockname");
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits up to timeout_ms for a connection; -1 when none came.
int accept_within(int listen_fd, int timeout_ms) {
  pollfd p{listen_fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return -1;
  // Can still return -1 when accept4 itself fails after poll reported a connection.
  return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

std::string loopback_origin(int port) { return "https://127.0.0.1:" + std::to_string(port); }

// Length of the body announced by a request header block (0 when none).
std::size_t content_length(const std::string& head) {
  // Each header is matched only right after a CRLF, so the request line never matches. The name
  // match ignores case: "POST / HTTP/1.1\r\ncontent-length: 12\r\n" gives 12, because strtoull
  // skips the space before the digits.
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string::npos) {
    pos += 2;
    static const char kName[] = "content-length:";
    if (strncasecmp(head.c_str() + pos, kName, sizeof kName - 1) == 0) {
      return std::strtoull(head.c_str() + pos + sizeof kName - 1, nullptr, 10);
    }
  }
  return 0;
}

}  // namespace

struct ScriptedTlsServer::Impl {
  std::vector<ScriptStep> script;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  // Atomic because the acceptor and the workers read it without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  mutable std::mutex mutex;
  // One condition variable serves both waits, a new recorded request and the stop flag, so
  // notify_all is used everywhere.
  mutable std::condition_variable recorded;
  std::vector<std::thread> workers;
  std::set<int> open_fds;
  std::vector<std::string> requests;

  void serve(int fd);
  // Returns early once stopping is set, so a long pause step cannot hold up the destructor.
  void sleep_for(std::chrono::milliseconds total) const {
    std::unique_lock<std::mutex> lock(mutex);
    recorded.wait_for(lock, total, [this] { return stopping.load(); });
  }
};

void ScriptedTlsServer::Impl::serve(int fd) {
  // A bound on a hang only: the client's handshake and request may take many seconds on a loaded machine
  // under the sanitizers. The destructor wakes a worker still blocked in a read.
  timeval timeout{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  bool clean_end = true;
  // After a failed handshake nothing is read, recorded or played, but clean_end stays true, so
  // SSL_shutdown is still tried.
  if (SSL_accept(ssl) == 1) {
    std::string raw;
    char buffer[16384];
    // If the header block ends at index 100 and announces Content-Length 5, wanted becomes 100 + 4
    // + 5 = 109, and reading goes on until raw holds 109 bytes.
    std::size_t wanted = std::string::npos;  // total request size, once the header block is complete
    while (raw.size() < wanted) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      // End of stream, an error or the SO_RCVTIMEO timeout ends reading; whatever arrived so far
      // is still recorded.
      if (n <= 0) break;
      raw.append(buffer, static_cast<std::size_t>(n));
      if (wanted == std::string::npos) {
        const std::size_t end = raw.find("\r\n\r\n");
        if (end != std::string::npos) wanted = end + 4 + content_length(raw.substr(0, end + 2));
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(raw);
    }
    recorded.notify_all();
    // Steps run in order. A step with empty bytes sends nothing, and a failed write ends the
    // script early.
    for (const ScriptStep& step : script) {
      if (stopping.load()) break;
      if (step.kind == ScriptStep::Kind::bytes) {
        if (!step.bytes.empty() &&
            SSL_write(ssl, step.bytes.data(), static_cast<int>(step.bytes.size())) <= 0)
          break;
      } else if (step.kind == ScriptStep::Kind::pause) {
        sleep_for(step.pause);
      } else {
        clean_end = false;  // an abrupt close: no TLS close_notify, as when a connection breaks
        break;
      }
    }
  }
  // After a close step the socket is dropped without close_notify.
  if (clean_end) SSL_shutdown(ssl);
  SSL_free(ssl);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Removed under the mutex before close, so the destructor never calls shutdown on a descriptor
    // number the system has already reused.
    open_fds.erase(fd);
  }
  ::close(fd);
}

ScriptedTlsServer::ScriptedTlsServer(std::vector<ScriptStep> script, TlsIdentity identity)
    : impl_(std::make_unique<Impl>()) {
  const TestCa& ca = test_ca();
  // trusted selects the pair signed by the test CA; otherwise the self-signed pair is used.
  const bool trusted = identity == TlsIdentity::trusted;
  impl_->script = std::move(script);
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (impl_->ctx == nullptr ||
      SSL_CTX_use_certificate_chain_file(
          impl_->ctx, (trusted ? ca.server_cert_file : ca.untrusted_cert_file).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, (trusted ? ca.server_key_file : ca.untrusted_key_file).c_str(),
                                  SSL_FILETYPE_PEM) != 1) {
    die("loading the test certificate");
  }
  // The socket is listening before the acceptor starts, so port_ is valid as soon as the
  // constructor returns.
  impl_->listen_fd = listen_loopback(port_);
  impl_->acceptor = std::thread([this] {
    Impl& impl = *impl_;
    while (!impl.stopping.load()) {
      const int fd = accept_within(impl.listen_fd, 20);
      if (fd < 0) continue;
      // Counted at accept, before any handshake, so connections whose handshake fails are counted
      // too.
      connections_.fetch_add(1);
      // Workers are appended under the mutex, and the lambda holds impl by reference, which stays
      // valid because the destructor joins every worker before Impl goes away.
      std::lock_guard<std::mutex> lock(impl.mutex);
      impl.open_fds.insert(fd);
      impl.workers.emplace_back([&impl, fd] { impl.serve(fd); });
    }
  });
}

// The acceptor is joined first, so no new worker is appended while the worker list is being
// joined.
ScriptedTlsServer::~ScriptedTlsServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping.store(true);
    // Wakes workers blocked in a read; they then close their own sockets.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes workers sleeping in a pause step; they see stopping and end their scripts.
  impl_->recorded.notify_all();
  impl_->acceptor.join();
  for (std::thread& worker : impl_->workers) worker.join();
  ::close(impl_->listen_fd);
  // Freed only after every worker using it has been joined.
  SSL_CTX_free(impl_->ctx);
}

std::string ScriptedTlsServer::origin() const { return loopback_origin(port_); }

std::vector<std::string> ScriptedTlsServer::raw_requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

bool ScriptedTlsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Returns true at once if n requests were already recorded before the call.
  return impl_->recorded.wait_for(lock, deadline, [&] { return impl_->requests.size() >= n; });
}

SilentListener::SilentListener() {
  fd_ = listen_loopback(port_);
  thread_ = std::thread([this] {
    while (!stop_.load()) {
      const int fd = accept_within(fd_, 20);
      if (fd < 0) continue;
      connections_.fetch_add(1);
      // accepted_ is used only by this thread until the destructor has joined it.
      accepted_.push_back(fd);  // held open, never read or written
    }
  });
}

SilentListener::~SilentListener() {
  stop_.store(true);
  thread_.join();
  for (int fd : accepted_) ::close(fd);
  ::close(fd_);
}

std::string SilentListener::origin() const { return loopback_origin(port_); }

int refused_port() {
  // Bound but never listening, then closed: the kernel refuses connections to it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("bind");
  }
  ::close(fd);
  // The port number is read before the socket is closed.
  return ntohs(addr.sin_port);
}

}  // namespace vellora::test
