// Start-up benchmark: time from exec to the end of a process whose page answers its first command and
// then closes the window, and that process's peak RSS, for the program and for a bare WebKitGTK window
// program built in the same run. The bare window runs twice per round: with its web process in WebKit's
// bubblewrap sandbox, as the program's runs (the baseline the target is taken against), and without it.
// Where the sandbox cannot start here the program runs without it too, and the unsandboxed bare window is
// the baseline. Prints min and median of each and the ratios against their targets.
//
//   startup_runner <program> <baseline> [--runs N]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Whether bubblewrap can make the namespaces WebKit's sandbox asks for (the program's own check, in
// short): the sandboxed baseline is only like the program where the program sandboxes too.
bool sandbox_available() {
  const char* bwrap = "/usr/bin/bwrap";
  if (access(bwrap, X_OK) != 0) return false;
  std::string command = std::string(bwrap) +
                        " --ro-bind / / --unshare-user-try --unshare-pid --unshare-ipc --unshare-uts"
                        " --die-with-parent -- /bin/true >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// One start in fresh per-user folders, so no run finds another's storage or instance lock.
Sample run_once(const std::string& program, const std::vector<std::string>& arguments = {}) {
  char pattern[] = "/tmp/vellora-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return {};
  std::filesystem::path root = pattern;
  for (const char* sub : {"home", "data", "config", "runtime"})
    std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR="}) {
      if (entry.rfind(name, 0) == 0) entry.clear();
    }
    if (!entry.empty()) env.push_back(entry);
  }
  env.push_back("HOME=" + (root / "home").string());
  env.push_back("XDG_DATA_HOME=" + (root / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
  env.push_back("XDG_RUNTIME_DIR=" + (root / "runtime").string());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program;
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Sample sample;
  double start = now();
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return sample;
  int status = 0;
  rusage usage{};
  // Bounded: a start that hangs is killed after 60 s and counts as failed.
  while (true) {
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (now() - start > 60) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      status = -1;
      break;
    }
    usleep(2000);
  }
  sample.seconds = now() - start;
  sample.peak_kib = usage.ru_maxrss;
  sample.ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return sample;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Subject {
  const char* label;
  std::string program;
  std::vector<std::string> arguments;
  std::vector<double> seconds;
  std::vector<long> peak_kib;
};

void print_ratio(const char* what, double ratio, double target) {
  std::printf("%s %.3f (target <= %.2f): %s\n", what, ratio, target, ratio <= target ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: startup_runner <program> <baseline> [--runs N]\n");
    return 2;
  }
  int runs = 7;
  for (int i = 3; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const bool sandbox = sandbox_available();
  std::vector<Subject> subjects = {{"vellora", argv[1], {}, {}, {}},
                                   {"bare window, sandboxed", argv[2], {"--sandbox"}, {}, {}},
                                   {"bare window, no sandbox", argv[2], {}, {}, {}}};
  if (!sandbox) subjects.erase(subjects.begin() + 1);
  // One warm-up each (file cache), then interleaved rounds so that all see the same machine state; each
  // round starts with the next subject, so none always runs right after another.
  for (Subject& s : subjects) run_once(s.program, s.arguments);
  for (int i = 0; i < runs; ++i) {
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      Subject& s = subjects[(i + k) % subjects.size()];
      Sample sample = run_once(s.program, s.arguments);
      if (!sample.ok) {
        std::fprintf(stderr, "startup: %s (%s) did not end normally\n", s.program.c_str(), s.label);
        return 1;
      }
      s.seconds.push_back(sample.seconds);
      s.peak_kib.push_back(sample.peak_kib);
    }
  }
  std::printf("start-up to first answered command, %d interleaved runs each (min / median):\n", runs);
  if (!sandbox) std::printf("  (the web sandbox cannot start here: the program runs without it too)\n");
  for (const Subject& s : subjects) {
    std::printf("  %-24s %.3f s / %.3f s, peak RSS median %ld KiB\n", s.label,
                *std::min_element(s.seconds.begin(), s.seconds.end()), median(s.seconds), median(s.peak_kib));
  }
  const Subject& ours = subjects[0];
  const Subject& like = subjects[1];  // same page, same web sandbox setting
  const Subject& unsandboxed = subjects.back();
  print_ratio("time ratio to the bare window with the same sandbox setting (median)",
              median(ours.seconds) / median(like.seconds), 1.10);
  std::printf("time ratio to the bare window, min to min: %.3f\n",
              *std::min_element(ours.seconds.begin(), ours.seconds.end()) /
                  *std::min_element(like.seconds.begin(), like.seconds.end()));
  if (sandbox) {
    std::printf("time ratio to the unsandboxed bare window (median): %.3f\n",
                median(ours.seconds) / median(unsandboxed.seconds));
  }
  print_ratio("RSS ratio to the bare window with the same sandbox setting (median)",
              static_cast<double>(median(ours.peak_kib)) / static_cast<double>(median(like.peak_kib)), 1.20);
  return 0;
}
