// Opens files through GIO with the test's own desktop: temporary XDG folders that hold only the
// applications a case registers (stand-ins whose program records which entry was started with which path,
// and Debian's real archive manager entry with its program replaced by such a recorder), indexed as an
// installation indexes them, and the case's mimeapps.list, besides the system's MIME database. Every case
// runs in a forked child that sets the XDG variables before its first GLib call (GLib reads them once per
// process); the parent never touches GLib.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/opener.h"

namespace vellora {
namespace {

namespace fs = std::filesystem;

const std::string kPptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
const std::string kPpt = "application/vnd.ms-powerpoint";
const std::vector<std::string> kPptxFirst{kPptx, kPpt};
const std::vector<std::string> kPptFirst{kPpt, kPptx};
const fs::path kArchiveManagerEntry = "/usr/share/applications/xarchiver.desktop";

class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vellora-opener-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    fs::create_directories(applications());
    fs::create_directories(root_ / "config");
    fs::create_directories(root_ / "files with spaces");
    fs::create_directories(root_ / "records");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path applications() const { return root_ / "data" / "applications"; }

  // A program that records the path it was given under the entry's name.
  std::string recorder(const std::string& entry) {
    fs::path record = root_ / "records" / entry;
    fs::path script = root_ / ("record-" + entry + ".sh");
    write(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record.string() + ".tmp\"\nmv \"" + record.string() +
                      ".tmp\" \"" + record.string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  // A stand-in application declaring these types.
  void register_stand_in(const std::string& entry, const std::vector<std::string>& types) {
    std::string mime;
    for (const std::string& type : types) mime += type + ";";
    write(applications() / (entry + ".desktop"), "[Desktop Entry]\nType=Application\nName=" + entry +
                                                     "\nExec=" + recorder(entry) + " %f\nMimeType=" + mime +
                                                     "\nNoDisplay=true\n");
  }
  // The archive manager's own entry, as Debian installs it, with its program swapped for a recorder.
  void register_archive_manager() {
    std::istringstream lines(read(kArchiveManagerEntry));
    std::string entry, line;
    bool swapped = false;
    while (std::getline(lines, line)) {
      if (line.starts_with("Exec=")) {
        line = "Exec=" + recorder("xarchiver") + " %f";
        swapped = true;
      }
      if (line.starts_with("TryExec=")) continue;
      entry += line + "\n";
    }
    ASSERT_TRUE(swapped);
    ASSERT_NE(entry.find("application/zip;"), std::string::npos);
    write(applications() / "xarchiver.desktop", entry);
  }
  // Indexes the registered entries by type, as installing a desktop entry does (update-desktop-database).
  void index_applications() {
    std::string command = "update-desktop-database '" + applications().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void defaults(const std::string& lines) {
    write(root_ / "config" / "mimeapps.list", "[Default Applications]\n" + lines);
  }

  // Runs the opener in a child with the temporary XDG folders; true when it reported success.
  bool open_in_child(const fs::path& file, const std::vector<std::string>& types) {
    pid_t child = fork();
    if (child == 0) {
      setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      // System-wide applications must not answer for the test; the system's MIME database is still needed.
      fs::create_directories(root_ / "system");
      std::error_code ignored;
      fs::create_directory_symlink("/usr/share/mime", root_ / "system" / "mime", ignored);
      setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
      setenv("XDG_CONFIG_DIRS", (root_ / "nowhere").c_str(), 1);
      Status opened = open_with_application_for(file, types);
      if (!opened) std::fprintf(stderr, "opener: %s\n", opened.error().c_str());
      _exit(opened.ok() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // The entries that were started, each with the path it got, once `expected` records are there (bounded).
  std::vector<std::string> started(std::size_t expected) {
    auto count = [this] {
      std::size_t n = 0;
      for (const auto& item : fs::directory_iterator(root_ / "records"))
        n += item.path().extension() != ".tmp";
      return n;
    };
    for (int i = 0; i < 500 && count() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> out;
    for (const auto& item : fs::directory_iterator(root_ / "records")) {
      if (item.path().extension() != ".tmp")
        out.push_back(item.path().filename().string() + " " + read(item.path()));
    }
    return out;
  }

  fs::path root_;
};

TEST_F(OpenerTest, TheDefaultApplicationOfTheTypeReceivesThePath) {
  register_stand_in("presenter", {kPptx, kPpt});
  defaults(kPptx + "=presenter.desktop\n" + kPpt + "=presenter.desktop\n");
  struct Case {
    const char* name;
    std::vector<std::string> types;
  };
  for (const Case& c : {Case{"课件 一.pptx", kPptxFirst}, Case{"-old.ppt", kPptFirst}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "records");
    fs::create_directories(root_ / "records");
    fs::path file = root_ / "files with spaces" / c.name;
    write(file, "presentation");
    ASSERT_TRUE(open_in_child(file, c.types));
    EXPECT_EQ(started(1), std::vector<std::string>{"presenter " + file.string()});
  }
}

TEST_F(OpenerTest, OnlyAnApplicationDeclaringThePresentationTypeIsStarted) {
  // A .pptx is a zip archive to the MIME database: the archive manager takes it only as a supertype's
  // handler, and is never the presentation program, whatever the defaults say.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> stand_ins;
    std::string defaults;
    std::vector<std::string> types;
    std::string started;  // empty: the open fails and nothing starts
  };
  const std::vector<Case> cases{
      {"archive manager alone", {}, "", kPptxFirst, ""},
      {"archive manager as the default for zip", {}, "application/zip=xarchiver.desktop\n", kPptxFirst, ""},
      {"archive manager named for the presentation type",
       {},
       kPptx + "=xarchiver.desktop\napplication/zip=xarchiver.desktop\n",
       kPptxFirst,
       ""},
      {"a presentation program beside it",
       {{"presenter", {kPptx}}},
       kPptx + "=xarchiver.desktop\napplication/zip=xarchiver.desktop\n",
       kPptxFirst,
       "presenter"},
      {"a program for the other type of the pair",
       {{"old-presenter", {kPpt}}},
       "",
       kPptxFirst,
       "old-presenter"},
      {"the type's own program before the pair's",
       {{"old-presenter", {kPpt}}, {"presenter", {kPptx}}},
       kPpt + "=old-presenter.desktop\n",
       kPptxFirst,
       "presenter"},
      {"the default among the declaring ones",
       {{"first", {kPptx}}, {"second", {kPptx}}},
       kPptx + "=second.desktop\n",
       kPptxFirst,
       "second"},
  };
  ASSERT_TRUE(fs::exists(kArchiveManagerEntry)) << "scripts/setup installs xarchiver";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(applications());
    fs::create_directories(applications());
    fs::remove_all(root_ / "records");
    fs::create_directories(root_ / "records");
    register_archive_manager();
    for (const auto& [entry, types] : c.stand_ins) register_stand_in(entry, types);
    index_applications();
    defaults(c.defaults);
    fs::path file = root_ / "files with spaces" / "课件.pptx";
    // A real zip archive, as a .pptx is.
    write(file, std::string("PK\x03\x04", 4) + std::string(26, '\0'));
    bool opened = open_in_child(file, c.types);
    if (c.started.empty()) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(started(0), std::vector<std::string>{});
    } else {
      EXPECT_TRUE(opened);
      EXPECT_EQ(started(1), std::vector<std::string>{c.started + " " + file.string()});
    }
  }
}

}  // namespace
}  // namespace vellora
