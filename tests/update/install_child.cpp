// A child process for the install crash-safety tests: installs a package into a layout and kills itself
// with SIGKILL at a chosen point, as a power cut or a killed process would stop it.
//
//   update_install_child <root> <package> <version> <crash point>
//
// Crash points: "none", "member:<n>" (after n members of the package are on disk), or a step of the
// install ("unpacked", "renamed", "link-made", "switched"). Exit 0 when the install succeeded.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/install.h"

int main(int argc, char** argv) {
  using namespace vellora::update;
  if (argc != 5) return 2;
  std::string point = argv[4];
  auto die = [] { ::kill(::getpid(), SIGKILL); };
  InstallHooks hooks;
  if (point.starts_with("member:")) {
    std::size_t at = std::stoul(point.substr(7));
    hooks.extract.after_member = [at, die](std::size_t done) {
      if (done == at) die();
    };
  } else if (point != "none") {
    hooks.after_step = [point, die](std::string_view step) {
      if (step == point) die();
    };
  }
  int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 2;
  InstallOutcome outcome = install_package(InstallLayout{argv[1], "1.8.1"}, fd, argv[3], hooks);
  if (outcome.error != InstallError::none) {
    std::fprintf(stderr, "%s\n", outcome.detail.c_str());
    return 1;
  }
  return 0;
}
