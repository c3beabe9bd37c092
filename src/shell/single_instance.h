// One running instance per user. The first process takes an exclusive flock on
// "<app id>-sim.lock" and at once binds the Unix socket "<app id>-sic.sock" beside it, in
// $XDG_RUNTIME_DIR (or a mode-0700 folder in the data folder). A later process finds the lock busy,
// connects, sends the hand-off message and waits for the one-byte acknowledgement, then exits 0.
//
// Hand-off message: the kind 1542 as four bytes little-endian, then UTF-8 text: the working directory and
// each argument joined by "|", then one NUL. At most 64 KiB; the sender's uid must be ours, and the sender
// sends only to a listener whose uid is ours. $XDG_RUNTIME_DIR serves only when it is a folder of ours with
// mode 0700 (no access for others). At most 16 hand-off connections are served at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_dir.h"
#include "platform/result.h"

namespace vellora::shell {

inline constexpr std::uint32_t kHandoffKind = 1542;
inline constexpr std::size_t kHandoffMaxBytes = 64 * 1024;

struct Handoff {
  std::string cwd;
  std::vector<std::string> args;
};

std::string encode_handoff(std::string_view cwd, const std::vector<std::string>& args);
// Decodes a complete message (kind included); false when it is not one.
bool decode_handoff(std::string_view bytes, Handoff& out);

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

Result<InstancePaths> instance_paths(std::string_view app_id, const EnvLookup& env = process_env());

enum class InstanceRole {
  primary,     // holds the lock; hand-offs arrive on the socket
  handed_off,  // another instance took the hand-off: this process must exit 0
  ordinary,    // the lock is held but nobody answered: run without lock and socket
};

class InstanceLock;
struct InstanceListener;

struct InstanceOutcome {
  InstanceRole role = InstanceRole::ordinary;
  std::unique_ptr<InstanceLock> lock;  // set for primary
};

// The single-instance step. connect_wait bounds how long a second process keeps trying to reach the
// first one's socket before it goes on as an ordinary instance.
InstanceOutcome acquire_instance(const InstancePaths& paths, const std::vector<std::string>& args,
                                 int connect_wait_ms = 2000);

class InstanceLock {
 public:
  InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Attaches the socket to the GLib default main context: every valid hand-off calls on_handoff on the
  // main thread and is then acknowledged.
  void serve(std::function<void(const Handoff&)> on_handoff);

 private:
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::shared_ptr<InstanceListener> listener_;  // set once serving
};

// The arguments of this process as the kernel has them (/proc/self/cmdline).
std::vector<std::string> process_arguments();

}  // namespace vellora::shell
