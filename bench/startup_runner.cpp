// Start-up benchmark: time from exec to the end of a process whose page answers its first command and
// then closes the window, and that process's peak RSS, for the program and for a bare WebKitGTK window
// program built in the same run. The bare window runs twice per round: with its web process in WebKit's
// bubblewrap sandbox, as the program's runs (the baseline the target is taken against), and without it.
// Where the sandbox cannot start here the program runs without it too, and the unsandboxed bare window is
// the baseline. Prints min and median of each and the ratios against their targets.
//
//   startup_runner <program> <baseline> [--runs N] [--breakdown N]
//
// --breakdown N: after the timed runs, N more interleaved runs of each with the step marks of
// startup_trace.so (beside the runner) preloaded, and the median time of each step from exec: where the
// time goes (module load, toolkit, web context, web process launch and start, page, first command, exit).
#include <fcntl.h>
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
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "start_runner.h"

extern char** environ;

namespace {

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
  std::vector<std::pair<std::string, double>> steps;  // breakdown runs: first time of each step, ms
};

using bench::now;
using bench::sandbox_available;

// One start in fresh per-user folders, so no run finds another's storage or instance lock.
// With trace_library, the program's standard error goes to a file and its step marks are collected.
Sample run_once(const std::string& program, const std::vector<std::string>& arguments = {},
                const std::string& trace_library = {}) {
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
  const bool traced = !trace_library.empty();
  const std::filesystem::path trace_file = root / "trace.txt";
  if (traced) {
    env.push_back("LD_PRELOAD=" + trace_library);
    env.push_back("VELLORA_TRACE_T0=");  // the spawn time, set below
  }
  std::string path = program;
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (traced) {
    posix_spawn_file_actions_addopen(&actions, 2, trace_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  Sample sample;
  double start = now();
  if (traced) env.back() = "VELLORA_TRACE_T0=" + std::to_string(start * 1000);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return sample;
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
  if (traced) {
    std::ifstream marks(trace_file);
    std::string line;
    while (std::getline(marks, line)) {
      std::istringstream fields(line);
      std::string tag, step;
      double ms = 0;
      if (!(fields >> tag >> ms) || tag != "startup-trace") continue;
      std::getline(fields >> std::ws, step);
      bool seen = false;
      for (const auto& [name, at] : sample.steps) seen = seen || name == step;
      if (!seen) sample.steps.emplace_back(step, ms);
    }
    sample.steps.emplace_back("process ended (seen by the runner)", sample.seconds * 1000);
  }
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
  std::map<std::string, std::vector<double>> steps;  // breakdown: each step's times, ms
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
  int breakdown_runs = 0;
  for (int i = 3; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--breakdown") == 0) breakdown_runs = std::max(0, std::atoi(argv[i + 1]));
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
  if (breakdown_runs == 0) return 0;

  // The breakdown: untimed runs with the step marks, interleaved as above.
  std::string library = (std::filesystem::absolute(argv[0]).parent_path() / "startup_trace.so").string();
  if (access(library.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "startup: no %s for the breakdown\n", library.c_str());
    return 1;
  }
  for (int i = 0; i < breakdown_runs; ++i) {
    for (std::size_t k = 0; k < subjects.size(); ++k) {
      Subject& s = subjects[(i + k) % subjects.size()];
      Sample sample = run_once(s.program, s.arguments, library);
      if (!sample.ok) {
        std::fprintf(stderr, "startup: %s (%s) did not end normally\n", s.program.c_str(), s.label);
        return 1;
      }
      for (const auto& [step, ms] : sample.steps) s.steps[step].push_back(ms);
    }
  }
  std::printf(
      "\nwhere the time goes, %d runs each with step marks (ms from exec, median; + since the step "
      "before):\n",
      breakdown_runs);
  for (const Subject& s : subjects) {
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [step, times] : s.steps) order.emplace_back(median(times), step);
    std::sort(order.begin(), order.end());
    std::printf("  %s\n", s.label);
    double before = 0;
    for (const auto& [at, step] : order) {
      std::printf("    %7.1f  +%6.1f  %s\n", at, at - before, step.c_str());
      before = at;
    }
  }
  return 0;
}
