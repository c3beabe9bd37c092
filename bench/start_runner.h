// Small pieces the benchmarks' start runners share.
#pragma once

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

// Seconds on the monotonic clock.
inline double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Whether bubblewrap can make the namespaces WebKit's sandbox asks for (the program's own check, in
// short): the sandboxed baseline is only like the program where the program sandboxes too.
inline bool sandbox_available() {
  const char* bwrap = "/usr/bin/bwrap";
  if (access(bwrap, X_OK) != 0) return false;
  std::string command = std::string(bwrap) +
                        " --ro-bind / / --unshare-user-try --unshare-pid --unshare-ipc --unshare-uts"
                        " --die-with-parent -- /bin/true >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace bench
