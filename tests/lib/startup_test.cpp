// The launcher's start when the system gives it no thread: every thread it starts before the desktop
// module runs (the module's loader, the context builder, the sandbox probe) ends the start the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;

const std::string kProgram = std::string(VELLORA_BINARY_DIR) + "/src/lib/vellora";
const std::string kFailingThreads = std::string(VELLORA_BINARY_DIR) + "/tests/libvellora_failing_threads.so";

class LauncherThreadTest : public ::testing::TestWithParam<int> {};

TEST_P(LauncherThreadTest, ThreadThatCannotBeCreatedEndsTheStartWithExit101AndTheSystemsError) {
  TempDir root;
  for (const char* sub : {"home", "data", "config", "runtime"})
    std::filesystem::create_directories(root.path() / sub);
  std::filesystem::permissions(root.path() / "runtime", std::filesystem::perms::owner_all);
  // The sanitizers' runtime must otherwise come first among the preloaded objects.
  std::string asan_options = "verify_asan_link_order=0";
  if (const char* inherited = std::getenv("ASAN_OPTIONS"))
    asan_options = std::string(inherited) + ":" + asan_options;
  auto child = ChildProcess::spawn(
      {kProgram}, environment_with({{"LD_PRELOAD", kFailingThreads},
                                    {"VELLORA_TEST_FAILING_THREAD", std::to_string(GetParam())},
                                    {"ASAN_OPTIONS", asan_options},
                                    {"HOME", (root.path() / "home").string()},
                                    {"XDG_DATA_HOME", (root.path() / "data").string()},
                                    {"XDG_CONFIG_HOME", (root.path() / "config").string()},
                                    {"XDG_RUNTIME_DIR", (root.path() / "runtime").string()},
                                    {"DISPLAY", std::nullopt},
                                    {"WAYLAND_DISPLAY", std::nullopt}}));
  ASSERT_TRUE(child);
  child->close_stdin();
  std::optional<int> code = child->wait_exit(60s);
  ASSERT_TRUE(code) << "the start did not end";
  std::string errors = child->stderr_text();
  EXPECT_EQ(*code, 101) << errors;
  EXPECT_NE(errors.find(std::string("unable to create thread with 8MiB stack: ") + std::strerror(EAGAIN)),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
}

// In the launcher's order: the desktop module's loader, the context builder, the web sandbox probe.
INSTANTIATE_TEST_SUITE_P(EachThreadOfTheStart, LauncherThreadTest, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace vellora::test
