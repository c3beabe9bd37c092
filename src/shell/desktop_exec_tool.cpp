// vellora-desktop-exec PATH: prints the Exec value of a desktop entry that runs PATH with no arguments,
// quoted by the same rule as the program's own start-at-login entry. scripts/install writes its desktop
// entry with it. Fails (exit 1, the reason on standard error) for a path that cannot be written there.
#include <cstdio>

#include "shell/autostart.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vellora-desktop-exec PATH\n", stderr);
    return 2;
  }
  vellora::Result<std::string> exec = vellora::shell::desktop_exec_value(argv[1]);
  if (!exec) {
    std::fprintf(stderr, "%s\n", exec.error().c_str());
    return 1;
  }
  std::printf("%s\n", exec->c_str());
  return 0;
}
