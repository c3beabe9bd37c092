// A child process for tests: started with a chosen environment, fed on standard input, read line by line
// from standard output with deadlines. Standard error goes to a file the test can read afterwards.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora::test {

// The current environment with `overrides` applied; an override with an empty optional removes the name.
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& overrides);

class ChildProcess {
 public:
  // argv[0] is the executable's path. Returns null (with a GoogleTest failure) when it cannot start.
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environment);
  // Kills the child if it is still running and reaps it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool write(std::string_view data);
  bool write_line(std::string_view line) { return write(std::string(line) + "\n"); }
  void close_stdin();

  // The next line of standard output without its line end; nullopt at end of output or at the deadline.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Exit code, or 128 + signal number when a signal ended it; nullopt when still running at the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

 private:
  ChildProcess() = default;

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string stderr_path_;
  std::string buffer_;
  bool stdout_ended_ = false;
  std::optional<int> exit_code_;
};

}  // namespace vellora::test
