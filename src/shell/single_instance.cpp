#include "shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vellora::shell {

namespace fs = std::filesystem;

// The listening socket and what it serves (see watch_listener).
struct InstanceListener {
  int fd = -1;
  std::shared_ptr<std::function<void(const Handoff&)>> on_handoff;
  int open_connections = 0;
  guint watch_id = 0;
  guint retry_id = 0;
  bool closed = false;  // the lock is gone: never watched again
};

namespace {

using Listener = InstanceListener;

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string current_directory() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) return {};
  std::string text = cwd.string();
  // An unreadable or non-Unicode working directory is sent as the empty text.
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ? text : std::string();
}

bool fill_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, long long deadline) {
  while (true) {
    long long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, long long deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int socket_error(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 ? error : errno;
}

// The credentials the listening process had when it called listen().
bool listener_is_ours(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// The second process's side: true when the running instance took the message.
enum class SendResult { delivered, unreachable };

SendResult send_handoff(const fs::path& socket_path, const std::string& message, int connect_wait_ms) {
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) return SendResult::unreachable;
  long long connect_deadline = now_ms() + connect_wait_ms;
  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SendResult::unreachable;
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // EAGAIN: the running instance's accept queue is full for now (a Unix socket is never left half
    // connected), so it is tried again like a socket that is not there yet.
    if (rc == 0 || errno == EINPROGRESS) {
      long long deadline = now_ms() + 5000;
      bool connected = rc == 0 || (wait_ready(fd, POLLOUT, deadline) && socket_error(fd) == 0);
      // The arguments go to our own user's instance only, never to a socket someone else put there.
      if (connected && !listener_is_ours(fd)) {
        ::close(fd);
        return SendResult::unreachable;
      }
      if (connected && send_all(fd, message, deadline)) {
        // The first instance acknowledges once it has handled the message; a missing ack after a
        // delivered message still means there is a running instance.
        char ack = 0;
        if (wait_ready(fd, POLLIN, deadline)) (void)::recv(fd, &ack, 1, 0);
        ::close(fd);
        return SendResult::delivered;
      }
    }
    ::close(fd);
    if (now_ms() >= connect_deadline) return SendResult::unreachable;
    ::usleep(50 * 1000);  // the first instance is between taking the lock and listening
  }
}

// The listening socket and what it serves. At most kMaxConnections are open at once: at the cap, or when
// the process is out of descriptors, the listener is not watched (further connections wait in the kernel's
// queue), so a flood of idle connections can neither use up our descriptors nor keep the main loop busy.
constexpr int kMaxConnections = 16;
constexpr guint kConnectionTimeoutMs = 5000;
constexpr guint kDescriptorRetryMs = 250;

void watch_listener(const std::shared_ptr<Listener>& listener);

// One incoming connection: reads up to the NUL (bounded), then hands off and acknowledges.
struct Connection {
  int fd = -1;
  std::string buffer;
  guint io_id = 0;
  guint timeout_id = 0;
  std::shared_ptr<Listener> listener;
};

void close_connection(Connection* connection) {
  if (connection->io_id != 0) g_source_remove(connection->io_id);
  if (connection->timeout_id != 0) g_source_remove(connection->timeout_id);
  ::close(connection->fd);
  std::shared_ptr<Listener> listener = std::move(connection->listener);
  delete connection;
  --listener->open_connections;
  watch_listener(listener);
}

gboolean on_connection_timeout(gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  connection->timeout_id = 0;
  close_connection(connection);
  return G_SOURCE_REMOVE;
}

gboolean on_connection_readable(gint fd, GIOCondition, gpointer data) {
  auto* connection = static_cast<Connection*>(data);
  char chunk[4096];
  while (true) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    if (n <= 0) break;  // closed before a complete message
    connection->buffer.append(chunk, static_cast<std::size_t>(n));
    if (connection->buffer.size() > kHandoffMaxBytes) break;
    if (connection->buffer.size() > 4 && connection->buffer.back() == '\0') {
      Handoff handoff;
      if (decode_handoff(connection->buffer, handoff)) {
        (*connection->listener->on_handoff)(handoff);
        char ack = 1;
        (void)::send(fd, &ack, 1, MSG_NOSIGNAL);
      }
      break;
    }
  }
  connection->io_id = 0;  // returning REMOVE drops the source
  close_connection(connection);
  return G_SOURCE_REMOVE;
}

void unwatch_listener(Listener& listener) {
  if (listener.watch_id != 0) g_source_remove(listener.watch_id);
  listener.watch_id = 0;
}

gboolean on_listener_readable(gint fd, GIOCondition, gpointer data) {
  std::shared_ptr<Listener> listener = *static_cast<std::shared_ptr<Listener>*>(data);
  while (listener->open_connections < kMaxConnections) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return G_SOURCE_CONTINUE;
      // Out of descriptors: the pending connection stays readable, so look again later instead of at once.
      listener->watch_id = 0;
      if (listener->retry_id == 0) {
        listener->retry_id = g_timeout_add_full(
            G_PRIORITY_DEFAULT, kDescriptorRetryMs,
            [](gpointer p) -> gboolean {
              auto& retry = *static_cast<std::shared_ptr<Listener>*>(p);
              retry->retry_id = 0;
              watch_listener(retry);
              return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Listener>(listener),
            [](gpointer p) { delete static_cast<std::shared_ptr<Listener>*>(p); });
      }
      return G_SOURCE_REMOVE;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // Any local process can connect; only our own user may hand off.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
      ::close(client);
      continue;
    }
    auto* connection = new Connection{client, {}, 0, 0, listener};
    ++listener->open_connections;
    connection->io_id = g_unix_fd_add(client, G_IO_IN, on_connection_readable, connection);
    connection->timeout_id = g_timeout_add(kConnectionTimeoutMs, on_connection_timeout, connection);
  }
  // At the cap: the next closed connection watches the listener again.
  listener->watch_id = 0;
  return G_SOURCE_REMOVE;
}

void watch_listener(const std::shared_ptr<Listener>& listener) {
  if (listener->closed || listener->watch_id != 0 || listener->retry_id != 0 ||
      listener->open_connections >= kMaxConnections) {
    return;
  }
  listener->watch_id = g_unix_fd_add_full(G_PRIORITY_DEFAULT, listener->fd, G_IO_IN, on_listener_readable,
                                          new std::shared_ptr<Listener>(listener), [](gpointer p) {
                                            delete static_cast<std::shared_ptr<Listener>*>(p);
                                          });
}

}  // namespace

std::string encode_handoff(std::string_view cwd, const std::vector<std::string>& args) {
  std::string message(4, '\0');
  for (int i = 0; i < 4; ++i) message[i] = static_cast<char>((kHandoffKind >> (8 * i)) & 0xff);
  message += cwd;
  for (const std::string& arg : args) {
    message += '|';
    message += arg;
  }
  message += '\0';
  return message;
}

bool decode_handoff(std::string_view bytes, Handoff& out) {
  if (bytes.size() < 5 || bytes.size() > kHandoffMaxBytes || bytes.back() != '\0') return false;
  std::uint32_t kind = 0;
  for (int i = 0; i < 4; ++i)
    kind |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  if (kind != kHandoffKind) return false;
  std::string_view text = bytes.substr(4, bytes.size() - 5);
  if (text.find('\0') != std::string_view::npos) return false;
  out = Handoff{};
  std::size_t start = 0;
  bool first = true;
  while (true) {
    std::size_t bar = text.find('|', start);
    std::string part(
        text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (first) {
      out.cwd = std::move(part);
      first = false;
    } else {
      out.args.push_back(std::move(part));
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return true;
}

namespace {

// A run-time folder another user could write to (or that is not ours) could hold a socket of theirs.
bool is_private_folder(const char* path) {
  struct stat info {};
  return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
         (info.st_mode & 077) == 0;
}

}  // namespace

Result<InstancePaths> instance_paths(std::string_view app_id, const EnvLookup& env) {
  fs::path folder;
  const char* runtime = env("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && is_private_folder(runtime)) {
    folder = runtime;
  } else {
    auto data = resolve_data_dir(app_id, env);
    if (!data) return data.failure();
    folder = *data / "instance";
    if (Status made = ensure_private_folder(*data); !made) {
      return fail("cannot create " + data->string() + ": " + made.error());
    }
    if (Status made = ensure_private_folder(folder); !made) {
      return fail("cannot create " + folder.string() + ": " + made.error());
    }
  }
  std::string id(app_id);
  return InstancePaths{folder / (id + "-sim.lock"), folder / (id + "-sic.sock")};
}

InstanceOutcome acquire_instance(const InstancePaths& paths, const std::vector<std::string>& args,
                                 int connect_wait_ms) {
  int lock_fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return {InstanceRole::ordinary, nullptr};
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd);
    std::string message = encode_handoff(current_directory(), args);
    if (message.size() > kHandoffMaxBytes) message = encode_handoff(current_directory(), {});
    if (send_handoff(paths.socket, message, connect_wait_ms) == SendResult::delivered) {
      return {InstanceRole::handed_off, nullptr};
    }
    return {InstanceRole::ordinary, nullptr};
  }
  // We hold the lock, so a socket file left by a dead instance can go.
  ::unlink(paths.socket.c_str());
  int listen_fd = -1;
  sockaddr_un address{};
  if (fill_address(paths.socket, address)) {
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    mode_t previous = ::umask(0177);
    bool bound =
        listen_fd >= 0 && ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(listen_fd, 16) != 0) {
      if (listen_fd >= 0) ::close(listen_fd);
      listen_fd = -1;
    }
  }
  return {InstanceRole::primary, std::make_unique<InstanceLock>(lock_fd, listen_fd, paths.socket)};
}

InstanceLock::InstanceLock(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceLock::~InstanceLock() {
  if (listener_) {
    listener_->closed = true;
    unwatch_listener(*listener_);
    if (listener_->retry_id != 0) g_source_remove(listener_->retry_id);
    listener_->retry_id = 0;
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  ::close(lock_fd_);
}

void InstanceLock::serve(std::function<void(const Handoff&)> on_handoff) {
  if (listen_fd_ < 0 || listener_) return;
  listener_ = std::make_shared<Listener>();
  listener_->fd = listen_fd_;
  listener_->on_handoff = std::make_shared<std::function<void(const Handoff&)>>(std::move(on_handoff));
  watch_listener(listener_);
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace vellora::shell
