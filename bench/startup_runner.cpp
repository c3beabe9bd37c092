// Start-up benchmark: time from exec to the end of a process whose page answers its first command and
// then closes the window, and that process's peak RSS, for the program and for a bare WebKitGTK window
// program built in the same run. Prints medians and the ratios against their targets.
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

// One start in fresh per-user folders, so no run finds another's storage or instance lock.
Sample run_once(const std::string& program) {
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
  char* argv[] = {path.data(), nullptr};

  Sample sample;
  double start = now();
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return sample;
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
  const std::string program = argv[1];
  const std::string baseline = argv[2];
  // One warm-up each (file cache), then interleaved runs so that both see the same machine state.
  run_once(program);
  run_once(baseline);
  std::vector<double> program_s, baseline_s;
  std::vector<long> program_kib, baseline_kib;
  for (int i = 0; i < runs; ++i) {
    for (bool ours : {true, false}) {
      Sample s = run_once(ours ? program : baseline);
      if (!s.ok) {
        std::fprintf(stderr, "startup: %s did not end normally\n", ours ? program.c_str() : baseline.c_str());
        return 1;
      }
      (ours ? program_s : baseline_s).push_back(s.seconds);
      (ours ? program_kib : baseline_kib).push_back(s.peak_kib);
    }
  }
  double t_program = median(program_s), t_baseline = median(baseline_s);
  long m_program = median(program_kib), m_baseline = median(baseline_kib);
  double time_ratio = t_program / t_baseline;
  double rss_ratio = static_cast<double>(m_program) / static_cast<double>(m_baseline);
  std::printf("start-up to first answered command (median of %d): vellora %.3f s, bare window %.3f s\n", runs,
              t_program, t_baseline);
  std::printf("peak RSS of the native process (median): vellora %ld KiB, bare window %ld KiB\n", m_program,
              m_baseline);
  std::printf("time ratio %.3f (target <= 1.10): %s\n", time_ratio, time_ratio <= 1.10 ? "ok" : "OVER");
  std::printf("RSS ratio  %.3f (target <= 1.20): %s\n", rss_ratio, rss_ratio <= 1.20 ? "ok" : "OVER");
  return 0;
}
