// The install layout: which executables run from it, the switch of "current" to a new version with the
// previous one kept and older ones removed, and crash safety: a process killed at any point of an install
// leaves a "current" that starts a complete version, and the next install succeeds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/process.h"
#include "support/temp_dir.h"
#include "update/install.h"
#include "update/update_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using update::install_layout_of;
using update::install_package;
using update::InstallError;
using update::InstallLayout;

// What "<root>/current/vellora" prints when started: the version that would start.
std::string started_version(const fs::path& root) {
  std::string command = (root / "current" / "vellora").string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(not started)";
  char line[128] = {0};
  std::string out = std::fgets(line, sizeof line, pipe) ? line : "";
  ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class InstallTest : public ::testing::Test {
 protected:
  TempDir dir_{"vellora-install"};
  fs::path root_ = dir_ / "vellora";

  void SetUp() override {
    for (const char* version : {"1.7.0", "1.8.0", "1.8.1"}) add_version(version);
    fs::create_directory_symlink("versions/1.8.1", root_ / "current");
  }

  void add_version(const std::string& version) {
    fs::create_directories(root_ / "versions" / version);
    fs::path program = root_ / "versions" / version / "vellora";
    write_file(program, "#!/bin/sh\necho " + version + "\n");
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  fs::path package(const std::string& version) {
    fs::path file = dir_ / ("vellora-" + version + ".tar.gz");
    write_package(file, good_entries(version));
    return file;
  }

  update::InstallOutcome install(const fs::path& file, const std::string& version) {
    int fd = ::open(file.c_str(), O_RDONLY);
    update::InstallOutcome outcome = install_package(InstallLayout{root_, "1.8.1"}, fd, version);
    ::close(fd);
    return outcome;
  }

  std::vector<std::string> versions() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "versions"))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(InstallTest, LayoutCheck) {
  struct Case {
    fs::path executable;
    const char* version;
    bool inside;
  };
  const Case cases[] = {
      {root_ / "versions/1.8.1/vellora", "1.8.1", true},
      {root_ / "versions/1.8.0/vellora", "1.8.1", false},  // another version's folder
      {dir_ / "build/src/lib/vellora", "1.8.1", false},    // a build tree
      {dir_ / "versions/1.8.1/vellora", "1.8.1", false},   // no "current" beside "versions"
      {root_ / "1.8.1/vellora", "1.8.1", false},
  };
  for (const Case& c : cases) {
    auto layout = install_layout_of(c.executable, c.version);
    EXPECT_EQ(layout.has_value(), c.inside) << c.executable;
    if (layout) {
      EXPECT_EQ(layout->root, root_);
      EXPECT_EQ(layout->running_version, "1.8.1");
    }
  }
  // This test executable does not run from an install layout.
  EXPECT_FALSE(update::running_install_layout("1.8.1"));
}

TEST_F(InstallTest, SwitchesCurrentKeepsThePreviousVersionAndRemovesOlderOnes) {
  fs::create_directories(root_ / "versions/1.9.0.partial/junk");  // a leftover of a killed install
  update::InstallOutcome outcome = install(package("1.8.2"), "1.8.2");
  ASSERT_EQ(outcome.error, InstallError::none) << outcome.detail;
  EXPECT_EQ(outcome.new_program, root_ / "versions/1.8.2/vellora");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.8.2");
  EXPECT_EQ(started_version(root_), "1.8.2");
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.8.1", "1.8.2"}));
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_TRUE(entry.path().filename() == "versions" || entry.path().filename() == "current")
        << entry.path();
  }
}

// scripts/install names its unfinished folders with a suffix and may leave "current" on a stand-in when it
// is killed; the updater clears those leftovers but never the folder "current" names.
TEST_F(InstallTest, LeftoversOfTheInstallScriptAreClearedButNotWhatCurrentNames) {
  add_version("1.8.1.standin-41");
  fs::create_directories(root_ / "versions/1.8.1.partial-42/junk");
  fs::create_directories(root_ / "versions/1.8.1.retired-43/junk");
  fs::remove(root_ / "current");
  fs::create_directory_symlink("versions/1.8.1.standin-41", root_ / "current");
  std::vector<PackageEntry> entries = good_entries("1.8.2");
  entries.push_back({"versions/1.8.2/escape", AE_IFLNK, "", "../../../etc", 0777});
  fs::path refused = dir_ / "bad.tar.gz";
  write_package(refused, entries);
  EXPECT_EQ(install(refused, "1.8.2").error, InstallError::bad_package);
  EXPECT_EQ(started_version(root_), "1.8.1.standin-41");
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.7.0", "1.8.0", "1.8.1", "1.8.1.standin-41"}));

  update::InstallOutcome outcome = install(package("1.8.2"), "1.8.2");
  ASSERT_EQ(outcome.error, InstallError::none) << outcome.detail;
  EXPECT_EQ(started_version(root_), "1.8.2");
}

TEST_F(InstallTest, RefusedPackageChangesNothing) {
  std::vector<PackageEntry> entries = good_entries("1.8.2");
  entries.push_back({"versions/1.8.2/escape", AE_IFLNK, "", "../../../etc", 0777});
  fs::path file = dir_ / "bad.tar.gz";
  write_package(file, entries);
  update::InstallOutcome outcome = install(file, "1.8.2");
  EXPECT_EQ(outcome.error, InstallError::bad_package);
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.8.1");
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.7.0", "1.8.0", "1.8.1"}));
}

// A small signed package can hold a great many empty files: it is a bad package, refused before it
// becomes a version.
TEST_F(InstallTest, PackageOfManyEmptyFilesIsRefusedAndChangesNothing) {
  std::vector<PackageEntry> entries = good_entries("1.8.2");
  entries.push_back({"versions/1.8.2/empty/", AE_IFDIR, "", "", 0755});
  for (int i = 0; i < 20000; ++i)
    entries.push_back({"versions/1.8.2/empty/" + std::to_string(i), AE_IFREG, ""});
  fs::path file = dir_ / "many.tar.gz";
  write_package(file, entries);
  update::InstallOutcome outcome = install(file, "1.8.2");
  EXPECT_EQ(outcome.error, InstallError::bad_package) << outcome.detail;
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.8.1");
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.7.0", "1.8.0", "1.8.1"}));
}

TEST_F(InstallTest, KilledAtAnyPointLeavesAStartableVersionAndTheNextInstallSucceeds) {
  struct Case {
    const char* point;
    const char* starts;  // the version "current" starts after the kill
  };
  const Case cases[] = {{"member:2", "1.8.1"}, {"member:5", "1.8.1"},  {"unpacked", "1.8.1"},
                        {"renamed", "1.8.1"},  {"link-made", "1.8.1"}, {"switched", "1.8.2"}};
  fs::path file = package("1.8.2");
  for (const Case& c : cases) {
    fs::remove_all(root_);
    SetUp();
    auto child = ChildProcess::spawn(
        {VELLORA_BINARY_DIR "/tests/update_install_child", root_.string(), file.string(), "1.8.2", c.point},
        environment_with({}));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->wait_exit(std::chrono::seconds(30)), 128 + SIGKILL) << c.point << child->stderr_text();
    EXPECT_EQ(started_version(root_), c.starts) << c.point;

    update::InstallOutcome again = install(file, "1.8.2");
    ASSERT_EQ(again.error, InstallError::none) << c.point << ": " << again.detail;
    EXPECT_EQ(started_version(root_), "1.8.2") << c.point;
    EXPECT_EQ(versions(), (std::vector<std::string>{"1.8.1", "1.8.2"})) << c.point;
    for (const auto& entry : fs::directory_iterator(root_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("current.new-")) << c.point;
    }
  }
}

}  // namespace
}  // namespace vellora::test
