/*
 * Process-start protections that need no toolkit. In release builds the inspector variables are
 * cleared. The GnuTLS priority in the environment gets the pre-1.2 versions removed. bwrap is
 * tried once to see whether the web process's namespaces can be made. That trial spawns bwrap with
 * its error output on a pipe, reads the pipe and reaps the child against one shared deadline, and
 * turns the outcome into a reason, or an empty string on success. A function-local SandboxProbe
 * stores one shared future of the trial, so the two probe functions can be called in any order and
 * from any thread and only the first successful start runs it.
 */
#include "shell/hardening.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

// The current environment, handed whole to the bubblewrap child by posix_spawn.
extern char** environ;

namespace vellora::shell {

void remove_inspector_variables() {
#ifdef NDEBUG
  ::unsetenv("WEBKIT_INSPECTOR_SERVER");
  ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
}

namespace {

// Removing a version can only narrow what a priority allows, whatever comes before it.
constexpr std::string_view kWithoutOldVersions = ":-VERS-SSL3.0:-VERS-TLS1.0:-VERS-TLS1.1:-VERS-DTLS1.0";
// GLib's own default: the library's NORMAL with its compatibility workarounds.
constexpr std::string_view kDefaultPriority = "NORMAL:%COMPAT";

}  // namespace

std::string web_tls_priority(const char* user_priority) {
  // An unset or empty variable falls back to the default, so a null pointer gives "NORMAL:%COMPAT"
  // followed by the four removals.
  std::string priority = user_priority != nullptr && user_priority[0] != '\0' ? std::string(user_priority)
                                                                              : std::string(kDefaultPriority);
  // The suffix is appended only when it is not already there, so feeding a result back in answers
  // the same string.
  if (!priority.ends_with(kWithoutOldVersions)) priority += kWithoutOldVersions;
  return priority;
}

void require_modern_web_tls() {
  // The priority is built, copying getenv's text, before setenv overwrites the variable (last
  // argument 1) and can invalidate that pointer.
  std::string priority = web_tls_priority(std::getenv("G_TLS_GNUTLS_PRIORITY"));
  ::setenv("G_TLS_GNUTLS_PRIORITY", priority.c_str(), 1);
}

namespace {

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds on the monotonic clock, so wall-clock changes do not move the deadline.
  // Nanoseconds are truncated: 2 s plus 999999999 ns gives 2999.
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The first line bubblewrap wrote on its error output (it says which namespace it could not make).
std::string first_line(std::string text) {
  // The text is cut at the first newline and then to 200 bytes, so "a\nb" gives "a" and a long
  // diagnostic cannot flood the reason.
  if (std::size_t end = text.find('\n'); end != std::string::npos) text.resize(end);
  constexpr std::size_t kLongest = 200;
  if (text.size() > kLongest) text.resize(kLongest);
  return text;
}

}  // namespace

std::string web_sandbox_unavailable_reason(const std::string& bwrap) {
  if (::access(bwrap.c_str(), X_OK) != 0) return "bubblewrap (" + bwrap + ") is not installed";
  int errors[2];
  // Both ends are close-on-exec. The child gets the write end only through the dup2 onto fd 2,
  // whose copy does not carry the flag, so no other pipe descriptor reaches bwrap.
  if (::pipe2(errors, O_CLOEXEC) != 0) return std::string("cannot run bubblewrap: ") + std::strerror(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin and stdout go to /dev/null; only stderr reaches the pipe.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
  // The namespaces WebKit asks bubblewrap for: a user namespace (unless bwrap is set-uid), pid, ipc, uts.
  std::vector<std::string> args = {bwrap,
                                   "--ro-bind",
                                   "/",
                                   "/",
                                   "--unshare-user-try",
                                   "--unshare-pid",
                                   "--unshare-ipc",
                                   "--unshare-uts",
                                   "--die-with-parent",
                                   "--",
                                   "/bin/true"};
  // argv points into the strings of `args`, which must outlive the spawn, and ends with the null
  // entry posix_spawn requires.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn returns an error number rather than setting errno, which is why strerror takes
  // `spawned` below.
  int spawned = posix_spawn(&child, bwrap.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(errors[1]);
  // The parent has already closed its write end, so the read loop sees end of file once the
  // child's copies are gone. On a failed spawn the read end is closed too and there is no child to
  // reap.
  if (spawned != 0) {
    ::close(errors[0]);
    return std::string("cannot run bubblewrap: ") + std::strerror(spawned);
  }
  // Bounded: a bubblewrap that hangs counts as unusable.
  std::string output;
  // One 5000 ms deadline covers both reading and reaping: reading ends on timeout, error or end of
  // file, and the wait loop gets only what is left.
  long long deadline = now_ms() + 5000;
  while (true) {
    long long left = deadline - now_ms();
    if (left <= 0) break;
    pollfd p{errors[0], POLLIN, 0};
    // poll waits only the time left, so wakeups never stretch the total. EINTR retries with a
    // fresh wait; a timeout (0) or any other error stops reading.
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[512];
    ssize_t n = ::read(errors[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output is capped near 4096 bytes, at most one 512-byte chunk beyond, but the pipe keeps
    // being drained, so a chatty child cannot block on a full pipe.
    if (output.size() < 4096) output.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(errors[0]);
  int status = 0;
  pid_t ended = 0;
  // The child is polled every 5 ms with WNOHANG, retrying on EINTR. Past the deadline it is killed
  // and reaped with a blocking wait, so no zombie remains.
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 || (ended < 0 && errno == EINTR)) {
    if (now_ms() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return "bubblewrap did not answer";
    }
    ::usleep(5000);
  }
  if (ended < 0) return std::string("cannot wait for bubblewrap: ") + std::strerror(errno);
  // Only a normal exit with status 0 counts as usable; any other exit or a signal is reported with
  // bwrap's first error line.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string why = first_line(output);
  return why.empty() ? "bubblewrap cannot create the sandbox's namespaces" : "bubblewrap: " + why;
}

namespace {

// The mutex guards `answer`, which stays empty until a thread has started and then holds the
// future every caller waits on.
struct SandboxProbe {
  std::mutex mutex;
  std::optional<std::shared_future<std::string>> answer;
};

SandboxProbe& sandbox_probe() {
  static SandboxProbe probe;
  return probe;
}

}  // namespace

// Under the mutex only a caller that finds no future starts one. If std::async throws system_error
// because no thread can be made, `answer` stays empty and a later call tries again.
Status start_web_sandbox_probe() {
  SandboxProbe& probe = sandbox_probe();
  std::lock_guard<std::mutex> lock(probe.mutex);
  if (!probe.answer) {
    try {
      probe.answer = std::async(std::launch::async, [] { return web_sandbox_unavailable_reason(); }).share();
    } catch (const std::system_error& error) {
      return fail(std::strerror(error.code().value()));
    }
  }
  return {};
}

std::string web_sandbox_probe_answer() {
  // Starting first guarantees that `answer` is set below, whichever function runs first.
  if (Status started = start_web_sandbox_probe(); !started) {
    return "the sandbox probe cannot start a thread: " + started.error();
  }
  SandboxProbe& probe = sandbox_probe();
  std::shared_future<std::string> answer;
  {
    std::lock_guard<std::mutex> lock(probe.mutex);
    answer = *probe.answer;
  }
  return answer.get();
}

}  // namespace vellora::shell
