/*
 * Starts a child with posix_spawn, its standard input and output wired to pipes and its standard
 * error to a temporary file, then lets a test write to it, read its output line by line against
 * deadlines and reap it. A ChildProcess holds the parent's pipe ends, a buffer that read_line
 * fills and drains, and the exit code that wait_exit caches. The destructor reads that cached code
 * to decide whether the child still has to be killed and reaped. environment_with builds the
 * NAME=value list that spawn takes from the current environment.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace vellora::test {
namespace {

// Builds the null-terminated char* array that posix_spawn expects; the pointers borrow from
// `strings`, which must outlive the returned list.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (const std::string& s : strings) list.push_back(const_cast<char*>(s.c_str()));
  list.push_back(nullptr);
  return list;
}

// Shell-style code: a normal exit gives its status, a child killed by SIGKILL (9) gives 137, and
// any other status gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

// A name is the text before the first '=': with {"HOME", nullopt} every HOME=... entry is dropped,
// and with {"X", "1"} any X=... is dropped and X=1 is appended. Set overrides come after the kept
// entries, in map order.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!overrides.count(name)) environment.push_back(text);
  }
  for (const auto& [name, value] : overrides) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment) {
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  int in[2], out[2];
  // O_CLOEXEC keeps these ends out of the child; the dup2 actions give it its own copies on 0, 1
  // and 2, which do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return nullptr;
  }
  char stderr_template[] = "/tmp/vellora-child-stderr-XXXXXX";
  // mkostemp fills in the XXXXXX in place, so the array now holds the real name that stderr_text
  // and the destructor use.
  int err = ::mkostemp(stderr_template, O_CLOEXEC);
  if (err < 0) {
    ADD_FAILURE() << "mkostemp: " << std::strerror(errno);
    return nullptr;
  }
  child->stderr_path_ = stderr_template;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  std::vector<char*> args = pointers(argv);
  std::vector<char*> env = pointers(environment);
  // posix_spawn does not search PATH, so argv[0] must be a path; argv.at(0) throws on an empty
  // argv.
  int rc = ::posix_spawn(&child->pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err);
  // The parent keeps the write end of the input pipe and the read end of the output pipe; the
  // child's ends were closed just above.
  child->stdin_fd_ = in[1];
  child->stdout_fd_ = out[0];
  // pid_ goes back to -1 so the destructor of the discarded object kills nothing; that destructor
  // still closes the pipes and unlinks the stderr file.
  if (rc != 0) {
    child->pid_ = -1;
    ADD_FAILURE() << "posix_spawn " << argv.at(0) << ": " << std::strerror(rc);
    return nullptr;
  }
  return child;
}

ChildProcess::~ChildProcess() {
  close_stdin();
  // A child already reaped by wait_exit is left alone, since its pid may belong to another process
  // by now.
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Retries only on EINTR, so the killed child is reaped before the destructor returns.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (!stderr_path_.empty()) ::unlink(stderr_path_.c_str());
}

bool ChildProcess::write(std::string_view data) {
  // A child that has gone away must fail the write, not kill the test with SIGPIPE.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  // Fails at once once close_stdin has run.
  bool ok = stdin_fd_ >= 0;
  while (ok && !data.empty()) {
    ssize_t n = ::write(stdin_fd_, data.data(), data.size());
    // A short write loops on the rest of the data; a zero-byte write counts as a failure so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
  return ok;
}

void ChildProcess::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

// Complete lines already buffered are handed out before any new read: with "a\nb" buffered, this
// returns "a" and keeps "b". A last line that has no '\n' is never returned.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (stdout_ended_) return std::nullopt;
    // Recomputed on each pass, so EINTR retries and several partial reads all share the one
    // deadline.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{stdout_fd_, POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of output or a read error marks the stream ended; the loop runs once more to hand out
    // any full line still buffered.
    if (n <= 0) {
      stdout_ended_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  // The cached code avoids a second waitpid on a child that is already reaped.
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = decode_status(status);
      return exit_code_;
    }
    // waitpid returns 0 while the child runs; the loop polls every 5 ms until the deadline.
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads the file as it stands at the moment of the call, so it also works while the child is still
// running.
std::string ChildProcess::stderr_text() const {
  std::ifstream file(stderr_path_, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace vellora::test
