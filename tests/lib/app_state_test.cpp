/*
 * Builds the application state from test options (an app id, an in-memory secret store and a fixed
 * environment) and checks the results on disk and in the wiring. The courseware folder is created
 * under XDG_DATA_HOME, or under HOME/.local/share when that variable is relative, and an existing
 * folder keeps its contents. The service client gets fixed time-outs, user agent and redirect
 * settings. Start fails when the courseware path is a file or no home is usable. The data folder
 * and the files written into it are kept private to the user whatever the umask. Each test works
 * inside its own temporary directory.
 */
#include "lib/app_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "auth/device_identity.h"
#include "download/cache_index.h"
#include "support/fixed_env.h"
#include "support/memory_secret_store.h"
#include "support/temp_dir.h"
#include "vellora/config.h"

namespace vellora {
namespace {

class AppStateTest : public ::testing::Test {
 protected:
  // A null argument leaves that variable unset; the environment holds only the given values.
  AppOptions options(const char* xdg_data_home, const char* home) {
    AppOptions o;
    o.app_id = "com.vellora.test.state";
    o.secrets = make_memory_secret_store();
    std::map<std::string, std::string> values;
    if (xdg_data_home) values["XDG_DATA_HOME"] = xdg_data_home;
    if (home) values["HOME"] = home;
    o.env = test::fixed_env(std::move(values));
    return o;
  }

  test::TempDir temp_{"vellora-app-state"};
  const std::filesystem::path& root_ = temp_.path();
};

TEST_F(AppStateTest, CreatesTheCoursewareFolderWithItsParentsAndKeepsAnExistingOne) {
  std::string data = (root_ / "deep" / "data").string();
  // "deep/data" does not exist yet, so the build must create the parent folders as well.
  auto state = build_app_state(options(data.c_str(), nullptr));
  ASSERT_TRUE(state.ok()) << state.error();
  std::filesystem::path folder = root_ / "deep" / "data" / "com.vellora.test.state" / "courseware";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  std::ofstream(folder / "kept.bin") << "x";
  // A second build over the existing folder must keep the file placed in it.
  auto again = build_app_state(options(data.c_str(), nullptr));
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(std::filesystem::exists(folder / "kept.bin"));

  const AppState& s = **state;
  EXPECT_EQ(s.app_id, "com.vellora.test.state");
  EXPECT_EQ(s.api_origin, config::kApiOrigin);
  ASSERT_TRUE(s.service_client && s.event_wait && s.credentials && s.downloads && s.opener && s.emit);
  EXPECT_EQ(s.service_client->config().connect_timeout_ms, 15000);
  EXPECT_EQ(s.service_client->config().total_timeout_ms, 70000);
  EXPECT_EQ(s.service_client->config().user_agent, "Vellora/desktop");
  EXPECT_FALSE(s.service_client->config().follow_redirects);
  EXPECT_TRUE(s.service_client->config().extra_ca_file.empty());
  EXPECT_EQ(s.identity_sources.app_id, "com.vellora.test.state");
  EXPECT_EQ(s.credentials->prefixes()[0], config::kTokenPrefixes[0]);
  EXPECT_EQ(s.credentials->prefixes()[2], config::kTokenPrefixes[2]);
}

TEST_F(AppStateTest, FallsBackToHomeWhenXdgDataHomeIsRelative) {
  std::string home = root_.string();
  // The relative XDG_DATA_HOME is ignored and HOME/.local/share is used instead.
  auto state = build_app_state(options("relative/data", home.c_str()));
  ASSERT_TRUE(state.ok()) << state.error();
  EXPECT_TRUE(std::filesystem::is_directory(root_ / ".local/share/com.vellora.test.state/courseware"));
}

TEST_F(AppStateTest, AFileNamedCoursewareFailsTheStart) {
  std::filesystem::create_directories(root_ / "com.vellora.test.state");
  // A regular file where the folder belongs; the error names the path and carries the OS error
  // number.
  std::ofstream(root_ / "com.vellora.test.state" / "courseware") << "not a folder";
  std::string data = root_.string();
  auto state = build_app_state(options(data.c_str(), nullptr));
  ASSERT_FALSE(state.ok());
  EXPECT_NE(state.error().find("courseware"), std::string::npos) << state.error();
  EXPECT_NE(state.error().find("(os error "), std::string::npos) << state.error();
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // Keeps the permission bits including setuid, setgid and sticky; a failed stat gives 07777,
  // which matches no expected mode, so a missing file fails its check.
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
}

// The data folder holds the device id, the web view's storage and the courseware: no other local user may
// list it, whatever the umask, also when an earlier version left it open; the files are the user's alone.
TEST_F(AppStateTest, DataFolderAndItsFilesArePrivateToTheUser) {
  // Under umask 022 a new folder would get 0755, so seeing 0700 shows the build sets the mode
  // itself.
  mode_t previous = ::umask(022);
  std::filesystem::path folder = root_ / "com.vellora.test.state";
  // The first pass creates the folder; the second loosens it to 0755 first and expects the build
  // to tighten it again.
  for (bool existed : {false, true}) {
    if (existed) {
      ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    }
    std::string data = root_.string();
    auto state = build_app_state(options(data.c_str(), nullptr));
    ASSERT_TRUE(state.ok()) << state.error();
    EXPECT_EQ(mode_of(folder), 0700u) << (existed ? "an existing folder" : "a new folder");
  }
  std::string data = root_.string();
  auto state = build_app_state(options(data.c_str(), nullptr));
  ASSERT_TRUE(state.ok()) << state.error();
  // Writes the device id and the cache index so the modes of both files can be checked.
  ASSERT_TRUE(auth::load_or_create_device_id((*state)->identity_sources).ok());
  download::CacheLocation location{"com.vellora.test.state", (*state)->env, (*state)->cache};
  {
    // The index lock is held while saving, and the scope releases it before the umask is restored.
    download::CacheIndexLock lock(location);
    ASSERT_TRUE(lock.status().ok()) << lock.status().error();
    ASSERT_TRUE(download::save_cache_index(location, lock, download::CacheIndex{}).ok());
  }
  ::umask(previous);
  EXPECT_EQ(mode_of(folder / "device-id"), 0600u);
  EXPECT_EQ(mode_of(folder / "courseware" / "index.json"), 0600u);
}

TEST_F(AppStateTest, NoUsableHomeFailsTheStart) {
  // With neither XDG_DATA_HOME nor HOME set the build fails and gives a non-empty reason.
  auto state = build_app_state(options(nullptr, nullptr));
  ASSERT_FALSE(state.ok());
  EXPECT_FALSE(state.error().empty());
}

}  // namespace
}  // namespace vellora
