// Opens files through GIO with a handler of the test's own: temporary XDG folders, a .desktop file whose
// program records the path it was given, and a mimeapps.list that makes it the default. Every case runs
// in a forked child that sets the XDG variables before its first GLib call (GLib reads them once per
// process); the parent never touches GLib.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/opener.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellora-opener-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(root_ / "data" / "applications");
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "files with spaces");
    record_ = root_ / "record.txt";
    fs::path script = root_ / "record-open.sh";
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record_.string() + ".tmp\"\nmv \"" +
                      record_.string() + ".tmp\" \"" + record_.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    write(root_ / "data" / "applications" / "vellora-test-opener.desktop",
          "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + script.string() +
              " %f\nMimeType=application/vnd.openxmlformats-officedocument.presentationml.presentation;"
              "application/vnd.ms-powerpoint;\nNoDisplay=true\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  void map_presentations() {
    write(root_ / "config" / "mimeapps.list",
          "[Default Applications]\n"
          "application/"
          "vnd.openxmlformats-officedocument.presentationml.presentation=vellora-test-opener.desktop\n"
          "application/vnd.ms-powerpoint=vellora-test-opener.desktop\n");
  }

  // Runs the opener in a child with the temporary XDG folders; true when it reported success.
  bool open_in_child(const fs::path& file) {
    pid_t child = fork();
    if (child == 0) {
      setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      // System-wide handlers must not answer for the test; the system's MIME database is still needed.
      fs::create_directories(root_ / "system");
      std::error_code ignored;
      fs::create_directory_symlink("/usr/share/mime", root_ / "system" / "mime", ignored);
      setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
      setenv("XDG_CONFIG_DIRS", (root_ / "nowhere").c_str(), 1);
      Status opened = open_with_default_application(file);
      if (!opened) std::fprintf(stderr, "opener: %s\n", opened.error().c_str());
      _exit(opened.ok() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Waits (bounded) for the handler's record.
  std::string recorded_path() {
    for (int i = 0; i < 500 && !fs::exists(record_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path root_;
  fs::path record_;
};

TEST_F(OpenerTest, DefaultHandlerReceivesThePath) {
  map_presentations();
  for (const char* name : {"课件 一.pptx", "old.ppt"}) {
    SCOPED_TRACE(name);
    fs::remove(record_);
    fs::path file = root_ / "files with spaces" / name;
    write(file, "presentation");
    ASSERT_TRUE(open_in_child(file));
    EXPECT_EQ(recorded_path(), file.string());
  }
}

TEST_F(OpenerTest, NoHandlerIsAFailure) {
  fs::path file = root_ / "files with spaces" / "a.pptx";
  write(file, "presentation");
  EXPECT_FALSE(open_in_child(file));
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace vellora
