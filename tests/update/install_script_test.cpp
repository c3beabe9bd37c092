// scripts/install re-installing the version that is installed: killed after any of its steps, it leaves a
// "current" naming a complete version that starts, both where the file system swaps two folders in one
// step and where it cannot; the next run then finishes the install and leaves no leftovers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/autostart.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/update_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kKilled = 128 + 9;
constexpr int kMaxSteps = 40;  // bounds the loop; the script has far fewer steps

// What a program prints when started (its first line), or "(not started)".
std::string started(const fs::path& program) {
  std::string command = "'" + program.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(not started)";
  char line[128] = {0};
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "(not started)";
  ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.insert(entry.path().filename());
  return names;
}

class InstallScriptTest : public ::testing::Test {
 protected:
  TempDir dir_{"vellora-install-script"};
  fs::path build_ = dir_ / "build";
  fs::path root_ = dir_ / "data/vellora";
  fs::path launcher_ = dir_ / "home/.local/bin/vellora";

  void SetUp() override {
    fs::create_directories(build_ / "generated/vellora");
    fs::create_directories(build_ / "src/lib");
    write_file(build_ / "generated/vellora/config.h",
               "inline constexpr std::string_view kVersion = \"1.8.1\";\n");
    // A build tree whose install is the program and a library, as the real one installs.
    write_file(build_ / "cmake_install.cmake",
               "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}\" TYPE PROGRAM FILES \"" +
                   (build_ / "src/lib/vellora").string() + "\")\n" +
                   "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}\" TYPE FILE FILES \"" +
                   (build_ / "src/lib/libvellora-core.so").string() + "\")\n");
    fs::create_directories(dir_ / "home");
    // The build's own quoting tool, as every build has it.
    fs::create_directories(build_ / "src/shell");
    fs::copy_file(fs::path(VELLORA_BINARY_DIR) / "src/shell/vellora-desktop-exec",
                  build_ / "src/shell/vellora-desktop-exec");
  }

  // The build now holds a program that prints label, and a library it checks is beside it.
  void build(const std::string& label) {
    write_file(build_ / "src/lib/vellora",
               "#!/bin/sh\n[ -f \"$(dirname \"$0\")/libvellora-core.so\" ] && echo " + label + "\n");
    fs::permissions(build_ / "src/lib/vellora", fs::perms::owner_all);
    write_file(build_ / "src/lib/libvellora-core.so", label);
  }

  // Runs the script; its exit code (kKilled when the hook killed it), or -1 when it hung.
  int run(int kill_after_step, bool exchange) {
    std::map<std::string, std::optional<std::string>> env{
        {"HOME", (dir_ / "home").string()},
        {"XDG_DATA_HOME", (dir_ / "data").string()},
        {"VELLORA_INSTALL_KILL_AFTER_STEP", std::to_string(kill_after_step)},
        {"VELLORA_INSTALL_NO_EXCHANGE", exchange ? std::optional<std::string>() : std::string("1")}};
    auto child = ChildProcess::spawn(
        {"/bin/bash", std::string(VELLORA_SOURCE_DIR) + "/scripts/install", "--build-dir", build_.string()},
        environment_with(env));
    if (!child) return -1;
    std::optional<int> code = child->wait_exit(120s);
    if (code && *code != 0 && *code != kKilled) ADD_FAILURE() << child->stderr_text();
    return code.value_or(-1);
  }

  void killed_at_every_step(bool exchange) {
    build("v0");
    ASSERT_EQ(run(0, exchange), 0);
    ASSERT_EQ(started(launcher_), "v0");
    int step = 1;
    for (; step <= kMaxSteps; ++step) {
      const std::string before = "v" + std::to_string(step - 1);
      const std::string after = "v" + std::to_string(step);
      build(after);
      int code = run(step, exchange);
      ASSERT_TRUE(code == kKilled || code == 0) << "step " << step << ": exit " << code;
      // Whatever the step, "current" and the launcher start one whole version: the old or the new.
      std::string now = started(root_ / "current/vellora");
      EXPECT_TRUE(now == before || now == after) << "killed after step " << step << ": " << now;
      EXPECT_EQ(started(launcher_), now) << "killed after step " << step;
      if (code == 0) break;
      // The next run finishes the install and clears what the killed one left.
      ASSERT_EQ(run(0, exchange), 0) << "after step " << step;
      EXPECT_EQ(started(launcher_), after) << "after step " << step;
      EXPECT_EQ(names_in(root_ / "versions"), std::set<std::string>{"1.8.1"}) << "after step " << step;
      EXPECT_EQ(names_in(root_), (std::set<std::string>{"current", "versions"})) << "after step " << step;
    }
    EXPECT_GT(step, 5) << "the script has its steps";
    EXPECT_LE(step, kMaxSteps) << "the script never ran to its end";
  }
};

// The first line a program writes on standard output within a bound, or "(nothing)".
std::string first_line_of(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  auto child = ChildProcess::spawn(argv, environment);
  if (!child) return "(not started)";
  std::optional<std::string> line = child->read_line(60s);
  child->wait_exit(60s);
  return line.value_or("(nothing) " + child->stderr_text());
}

// The home folder goes into the desktop entry and the launcher: whatever characters it holds, the entry
// is valid and written by the program's own rule, and both start the installed program.
TEST_F(InstallScriptTest, AHomeWithCharactersThatNeedQuotingGetsAValidEntryAndALauncherThatStarts) {
  build("started");
  const char* homes[] = {"with space",    "per%cent %U", "dollar$HOME", "single'quote",
                         "double\"quote", "back\\slash", "back`tick`",  "all % $x '\" \\ ` of them"};
  for (const char* name : homes) {
    fs::path home = dir_ / "homes" / name;
    fs::create_directories(home);
    std::vector<std::string> environment =
        environment_with({{"HOME", home.string()},
                          {"XDG_DATA_HOME", std::nullopt},
                          {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                          {"VELLORA_INSTALL_KILL_AFTER_STEP", std::nullopt}});
    auto install = ChildProcess::spawn(
        {"/bin/bash", std::string(VELLORA_SOURCE_DIR) + "/scripts/install", "--build-dir", build_.string()},
        environment);
    ASSERT_TRUE(install);
    ASSERT_EQ(install->wait_exit(120s), 0) << name << ": " << install->stderr_text();

    fs::path entry = home / ".local/share/applications/Vellora.desktop";
    fs::path launcher = home / ".local/bin/vellora";
    auto validate = ChildProcess::spawn({"/usr/bin/desktop-file-validate", entry.string()}, environment);
    ASSERT_TRUE(validate);
    std::optional<std::string> complaint = validate->read_line(60s);
    EXPECT_EQ(validate->wait_exit(60s), 0)
        << name << ": " << complaint.value_or("") << validate->stderr_text();
    EXPECT_FALSE(complaint) << name << ": " << *complaint;

    std::ifstream in(entry);
    std::string line, exec;
    while (std::getline(in, line))
      if (line.starts_with("Exec=")) exec = line.substr(5);
    auto expected = shell::desktop_exec_value(launcher);
    ASSERT_TRUE(expected.ok()) << name;
    EXPECT_EQ(exec, *expected) << name;

    std::ostringstream text;
    text << std::ifstream(entry).rdbuf();
    EXPECT_TRUE(shell::entry_text_enabled(text.str(), launcher)) << name << ": the entry runs " << exec;

    EXPECT_EQ(first_line_of({launcher.string()}, environment), "started") << name;
    // As a desktop starts it: GIO reads the entry's Exec by the Desktop Entry rules. (GLib 2.74 looks for
    // the program before it reads "%%" as "%", so it loads no entry whose program's path holds a "%".)
    if (std::string_view(name).find('%') == std::string_view::npos) {
      EXPECT_EQ(first_line_of({"/usr/bin/gio", "launch", entry.string()}, environment), "started") << name;
    }
  }
}

// A path no desktop entry can hold (a control character) stops the install before anything is written.
TEST_F(InstallScriptTest, AHomeThatNoDesktopEntryCanHoldInstallsNothing) {
  build("started");
  fs::path home = dir_ / "homes" / "tab\there";
  fs::create_directories(home);
  auto install = ChildProcess::spawn(
      {"/bin/bash", std::string(VELLORA_SOURCE_DIR) + "/scripts/install", "--build-dir", build_.string()},
      environment_with({{"HOME", home.string()}, {"XDG_DATA_HOME", std::nullopt}}));
  ASSERT_TRUE(install);
  EXPECT_EQ(install->wait_exit(120s), 1) << install->stderr_text();
  EXPECT_TRUE(fs::is_empty(home)) << "nothing is installed";
}

TEST_F(InstallScriptTest, KilledAfterAnyStepOfAReinstallLeavesAVersionThatStarts) {
  killed_at_every_step(true);
}

TEST_F(InstallScriptTest, WithoutAnExchangeKilledAfterAnyStepLeavesAVersionThatStarts) {
  killed_at_every_step(false);
}

}  // namespace
}  // namespace vellora::test
