// The single-instance hand-off under attack from other local processes: a run-time folder others can
// write to, a flood of idle connections, a process out of descriptors, a listener of another user.
#include "shell/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/fixed_env.h"
#include "support/spin.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kAppId = "com.vellora.test.instance";

// CPU time this thread spent while the main loop ran for `duration`.
std::chrono::milliseconds cpu_while_spinning(std::chrono::milliseconds duration) {
  // Sums the user and system CPU time of the calling thread alone (RUSAGE_THREAD) in whole
  // milliseconds. For example, 0 s 150000 µs of user time plus 0 s 20000 µs of system time gives
  // 170 ms.
  auto thread_cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::milliseconds(usage.ru_utime.tv_sec * 1000 + usage.ru_utime.tv_usec / 1000 +
                                     usage.ru_stime.tv_sec * 1000 + usage.ru_stime.tv_usec / 1000);
  };
  auto before = thread_cpu();
  auto until = std::chrono::steady_clock::now() + duration;
  // The predicate turns true only at the deadline, so the loop runs for `duration`. The timeout is
  // a second longer, so it is not what ends the wait.
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + 1s);
  return thread_cpu() - before;
}

// Counts the entries of /proc/self/fd, skipping "." and ".." because their names start with '.'.
int open_descriptors() {
  int count = 0;
  DIR* folder = opendir("/proc/self/fd");
  while (dirent* entry = readdir(folder)) count += entry->d_name[0] != '.';
  closedir(folder);
  // The descriptor opendir holds while the folder is read is subtracted, so two calls compare only
  // the descriptors the test owns.
  return count - 1;  // the folder's own
}

// Returns -1 when connect fails. With a nonblocking Unix socket, a full listener backlog makes
// connect fail at once instead of waiting.
int connect_to(const fs::path& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy leaves the last byte of sun_path zero, so the address stays terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_ / "runtime");
    fs::permissions(temp_ / "runtime", fs::perms::owner_all);
  }

  // The chosen run-time folder varies while the data home stays inside the temp folder, so any
  // fallback lands under temp_/data.
  EnvLookup env(const fs::path& runtime) {
    return fixed_env({{"XDG_RUNTIME_DIR", runtime.string()}, {"XDG_DATA_HOME", (temp_ / "data").string()}});
  }

  // The first instance, serving hand-offs on this thread's main loop.
  void start_primary() {
    auto paths = shell::instance_paths(kAppId, env(temp_ / "runtime"));
    ASSERT_TRUE(paths.ok()) << paths.error();
    paths_ = *paths;
    // In a fresh temp folder nothing else holds the lock, so this start must become primary.
    shell::InstanceOutcome outcome = shell::acquire_instance(paths_, {"first"});
    ASSERT_EQ(outcome.role, shell::InstanceRole::primary);
    primary_ = std::move(outcome.lock);
    // Hand-offs are collected on this thread's main loop. Tests read handoffs_ only after
    // iterating that loop.
    primary_->serve([this](const shell::Handoff& handoff) { handoffs_.push_back(handoff); });
  }

  // A second start on another thread (it waits for the acknowledgement while this thread serves);
  // `meanwhile` runs on this thread once the second start has been trying for a moment.
  shell::InstanceRole second_start(const std::function<void()>& meanwhile = {}) {
    shell::InstanceRole role = shell::InstanceRole::ordinary;
    std::atomic<bool> finished = false;
    // role and finished are captured by reference; the join below runs before they leave scope.
    std::thread second([&] {
      role = shell::acquire_instance(paths_, {"second", "--x"}, 3000).role;
      finished = true;
    });
    if (meanwhile) {
      // The pause lets the second start begin trying before `meanwhile` changes the listener's
      // state.
      std::this_thread::sleep_for(300ms);
      meanwhile();
    }
    // Iterating the main loop here is what lets the primary accept and acknowledge. Only waiting
    // for the thread would leave the second start unanswered.
    spin_until([&] { return finished.load(); }, 15s);
    second.join();
    return role;
  }

  // Declared first, so it is destroyed last, after primary_ has let go of the lock and socket
  // inside it.
  TempDir temp_{"vellora-instance"};
  shell::InstancePaths paths_;
  std::unique_ptr<shell::InstanceLock> primary_;
  std::vector<shell::Handoff> handoffs_;
};

TEST_F(SingleInstanceTest, RunTimeFolderServesOnlyWhenItIsPrivateToTheUser) {
  // Where the paths must land when the run-time folder is unfit: the data home, then the app id,
  // then "instance".
  fs::path fallback = temp_ / "data" / kAppId / "instance";
  struct Case {
    const char* name;
    std::function<fs::path()> make;
    bool used;
  };
  // Each case makes its folder when it is reached. `used` says whether the socket must sit
  // directly in that folder.
  const Case cases[] = {
      {"ours, 0700", [&] { return temp_ / "runtime"; }, true},
      {"open to the group",
       [&] {
         fs::create_directories(temp_ / "group");
         chmod((temp_ / "group").c_str(), 0770);
         return temp_ / "group";
       },
       false},
      {"open to everyone",
       [&] {
         fs::create_directories(temp_ / "world");
         // World-writable with the sticky bit, like /tmp, is refused just as group write is.
         chmod((temp_ / "world").c_str(), 01777);
         return temp_ / "world";
       },
       false},
      {"missing", [&] { return temp_ / "missing"; }, false},
  };
  for (const Case& c : cases) {
    fs::path runtime = c.make();
    auto paths = shell::instance_paths(kAppId, env(runtime));
    ASSERT_TRUE(paths.ok()) << c.name << ": " << paths.error();
    EXPECT_EQ(paths->socket.parent_path(), c.used ? runtime : fallback) << c.name;
    // Lock and socket share a folder whichever one was chosen.
    EXPECT_EQ(paths->lock.parent_path(), paths->socket.parent_path()) << c.name;
  }
  // After the loop, the fallback must exist with exactly mode 0700 (07777 keeps the setuid, setgid
  // and sticky bits in the check) and be owned by this user.
  struct stat info {};
  ASSERT_EQ(stat(fallback.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, getuid());
}

TEST_F(SingleInstanceTest, FloodOfIdleConnectionsIsCappedDoesNotSpinAndHandOffsWorkAfterIt) {
  ASSERT_NO_FATAL_FAILURE(start_primary());
  // The baseline already includes the listener and whatever the primary opened, so the later
  // difference counts accepted connections.
  const int before = open_descriptors();
  std::vector<int> idle;
  // One main-loop iteration after each connect lets the primary accept. Connects refused once the
  // backlog is full are not kept.
  for (int i = 0; i < 200; ++i) {
    int fd = connect_to(paths_.socket);
    if (fd >= 0) idle.push_back(fd);
    g_main_context_iteration(nullptr, FALSE);
  }
  // Fewer than 16 would leave the cap unreached and the bound below untested.
  ASSERT_GE(idle.size(), 16u) << "the flood did not reach the listener";
  std::chrono::milliseconds busy = cpu_while_spinning(600ms);
  // Our own ends are in idle; the rest are connections the primary accepted. For example, 30
  // before, 246 now and 200 idle gives 16.
  const int accepted = open_descriptors() - before - static_cast<int>(idle.size());
  EXPECT_LE(accepted, 16) << idle.size() << " connections made";
  EXPECT_LT(busy, 200ms) << "the main loop kept busy with a flooded listener";

  // A second start while the queue is still full keeps trying, and is handed off once the flood ends.
  EXPECT_EQ(second_start([&] {
              // Closing our ends frees the primary's accepted slots and the backlog, so the
              // waiting second start can get through.
              for (int fd : idle) close(fd);
            }),
            shell::InstanceRole::handed_off);
  ASSERT_EQ(handoffs_.size(), 1u);
  EXPECT_EQ(handoffs_[0].args, (std::vector<std::string>{"second", "--x"}));
}

TEST_F(SingleInstanceTest, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
  ASSERT_NO_FATAL_FAILURE(start_primary());
  std::vector<int> waiting;
  // Eight pending connections give the listener work it cannot accept once the limit is lowered.
  for (int i = 0; i < 8; ++i) {
    int fd = connect_to(paths_.socket);
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // With only three descriptors to spare, accept soon fails with EMFILE. The loop must then wait
  // instead of retrying at once.
  tight.rlim_cur = static_cast<rlim_t>(open_descriptors() + 3);  // room for three more descriptors
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::chrono::milliseconds busy = cpu_while_spinning(600ms);
  // The limit is restored before any expectation, so a failure leaves later tests their
  // descriptors.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_LT(busy, 200ms) << "the main loop kept busy while out of descriptors";

  // With the pending connections closed, a fresh second start is still handed off.
  for (int fd : waiting) close(fd);
  EXPECT_EQ(second_start(), shell::InstanceRole::handed_off);
  EXPECT_EQ(handoffs_.size(), 1u);
}

// A socket at our path that another user listens on gets nothing from us: not the working directory,
// not the arguments.
TEST_F(SingleInstanceTest, SecondStartSendsNothingToAListenerOfAnotherUser) {
  // Binding as user 65534 needs a change of uid, which requires root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  fs::path shared = temp_ / "shared";
  fs::create_directories(shared);
  // Parent 0755 and shared 01777 let the child, as another user, reach shared and create its
  // socket there.
  chmod(temp_.path().c_str(), 0755);
  chmod(shared.c_str(), 01777);
  shell::InstancePaths paths{shared / "x-sim.lock", shared / "x-sic.sock"};
  int lock = open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // Holding the lock makes acquire_instance see a running instance and look for its socket.
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);  // as a running instance holds it

  // report carries the byte count back; ready tells the parent the socket is listening before
  // acquire_instance runs.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    // Another user's listener: counts the bytes it is sent within two seconds.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, paths.socket.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) _exit(3);
    (void)!write(ready[1], "r", 1);
    long received = 0;
    // The timeout bounds both accept and recv, so the child reports even if nobody connects or
    // sends.
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int client = accept(fd, nullptr, nullptr);
    if (client >= 0) {
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[4096];
      ssize_t n;
      while ((n = recv(client, buffer, sizeof buffer, 0)) > 0) received += n;
    }
    (void)!write(report[1], &received, sizeof received);
    _exit(0);
  }
  // With our write ends closed, a read sees end of file instead of hanging if the child exits
  // without writing.
  close(ready[1]);
  close(report[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other user's listener did not start";

  shell::InstanceOutcome outcome = shell::acquire_instance(paths, {"vellora", "secret-argument"}, 300);
  // Neither primary (the lock is held) nor handed off.
  EXPECT_EQ(outcome.role, shell::InstanceRole::ordinary);
  long received = -1;
  ASSERT_EQ(read(report[0], &received, sizeof received), static_cast<ssize_t>(sizeof received));
  EXPECT_EQ(received, 0) << "the hand-off was sent to another user's socket";
  int status = 0;
  // Reaps the child once it has reported.
  waitpid(child, &status, 0);
  close(report[0]);
  close(ready[0]);
  close(lock);
}

}  // namespace
}  // namespace vellora::test
