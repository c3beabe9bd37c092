// Downloads of the web view: which are allowed, the file name rules, and a Blob link saved in the real
// window.
#include <sys/stat.h>

#include <fstream>
#include <set>

#include "shell/downloads.h"
#include "shell_harness.h"
#include "support/temp_dir.h"

namespace vellora::test {
namespace {

using namespace std::chrono_literals;
using shell::download_basename;
using shell::is_allowed_download;
using shell::numbered_name;

TEST(DownloadRules, OnlyBlobAndDataLinksOfOurOwnPages) {
  const char* own_page = "vellora://localhost/index.html";
  struct Case {
    const char* url;
    const char* page;
    bool allowed;
  };
  const Case cases[] = {
      {"blob:vellora://localhost/0f8e3d2a-1111-4222-8333-944455556666", own_page, true},
      {"data:text/plain;charset=utf-8,abc", own_page, true},
      {"blob:https://example.test/0f8e3d2a-1111-4222-8333-944455556666", own_page, false},
      {"blob:null/0f8e3d2a", own_page, false},
      {"vellora://localhost/favicon.svg", own_page, false},
      {"https://127.0.0.1:8443/file.pptx", own_page, false},
      {"file:///etc/passwd", own_page, false},
      {"blob:vellora://localhost/0f8e3d2a", "https://example.test/", false},
      {"data:text/plain,abc", "about:blank", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_allowed_download(c.url, c.page), c.allowed) << c.url << " on " << c.page;
}

// Both slash kinds count as separators, so "..\\..\\windows\\x.txt" keeps only "x.txt". Leading
// dots are dropped, which turns ".bashrc" into "bashrc" and "..." into nothing, and an empty
// result, as for "a/" or "", falls back to "download". The NUL case is built with an explicit
// length of 7 so the string really holds the byte, which the expected "ab.txt" shows is removed.
TEST(DownloadRules, NamesAreReducedToABasename) {
  const std::pair<std::string, std::string> cases[] = {
      {"高一(3)班名单.csv", "高一(3)班名单.csv"},
      {"../../x.txt", "x.txt"},
      {"..\\..\\windows\\x.txt", "x.txt"},
      {"/etc/passwd", "passwd"},
      {".bashrc", "bashrc"},
      {"...", "download"},
      {"a/", "download"},
      {"", "download"},
      {std::string("a\0b.txt", 7), "ab.txt"},
  };
  for (const auto& [suggested, expected] : cases)
    EXPECT_EQ(download_basename(suggested), expected) << suggested;
}

// The number goes before the last dot only, so with 2 "backup.tar.gz" becomes "backup.tar (2).gz",
// and a name without a dot gets it at the end.
TEST(DownloadRules, NumbersGoBeforeTheExtension) {
  EXPECT_EQ(numbered_name("名单.csv", 1), "名单 (1).csv");
  EXPECT_EQ(numbered_name("backup.tar.gz", 2), "backup.tar (2).gz");
  EXPECT_EQ(numbered_name("README", 3), "README (3)");
}

// "a.txt" and "a (1).txt" already exist, so the first commit has to skip to "a (2).txt" and the
// second to "a (3).txt". Afterwards the original still reads "old" and no ".part" is left behind.
TEST(DownloadRules, CommitNeverReplacesAFile) {
  TempDir dir;
  std::filesystem::path folder = dir.path();
  auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  write(folder / "a.txt", "old");
  write(folder / "a (1).txt", "old 1");
  for (const char* content : {"new 2", "new 3"}) {
    // Written again each round because a successful commit leaves no ".part" behind, as the last
    // check shows.
    write(folder / ".part", content);
    auto saved = shell::commit_download(folder / ".part", folder, "a.txt");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved->filename(), content == std::string("new 2") ? "a (2).txt" : "a (3).txt");
  }
  std::ifstream old(folder / "a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  EXPECT_FALSE(std::filesystem::exists(folder / ".part"));
}

// Only the permission bits are kept (mask 07777), and 0 is returned when stat fails, so a missing
// file never passes as 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The page saves recovery codes this way: whatever mode the temporary file had, the saved one is the
// owner's alone.
TEST(DownloadRules, SavedFileIsReadableByItsOwnerOnly) {
  TempDir dir;
  std::filesystem::path folder = dir.path();
  std::ofstream(folder / ".part") << "恢复码";
  // The temporary file is made group- and world-readable first, so a 0600 result shows that the
  // commit set the mode rather than inheriting it.
  ASSERT_EQ(::chmod((folder / ".part").c_str(), 0644), 0);
  auto saved = shell::commit_download(folder / ".part", folder, "恢复码.txt");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(mode_of(*saved), 0600u);
}

class DownloadTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    if (HasFatalFailure()) return;
    // The XDG download folder, named the way a Chinese desktop names it.
    downloads_ = root_ / "home" / "下载";
    std::ofstream(root_ / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
    // GLib caches the special folders, so it must reread them from the new user-dirs.dirs before
    // start_app; otherwise the download folder could come from an earlier read.
    g_reload_user_special_dirs_cache();
    start_app();
  }

  // Clicks a link the way the page's text download does.
  void click_link(const std::string& href_expression, const std::string& name) {
    // The name and the CSV text travel as args rather than being spliced into the script, so
    // "../../x.txt" reaches a.download unchanged. href_expression, by contrast, is spliced in as
    // code, which lets a caller pass either a quoted URL or an expression that builds a Blob URL.
    run_js("const a = document.createElement('a'); a.href = " + href_expression +
               "; a.download = args.name; document.body.appendChild(a); a.click(); a.remove(); return true;",
           Json{{"name", name}, {"text", "张三,李四\n"}});
  }

  std::set<std::string> saved_files() const {
    std::set<std::string> names;
    std::error_code error;
    // The error_code overload makes a download folder that does not exist yet give an empty set
    // instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(downloads_, error)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::filesystem::path downloads_;
};

TEST_F(DownloadTest, BlobLinkNamedWithParentFoldersLandsAsAPlainFileAndNothingElseIsSaved) {
  // Refused: a link to one of our own files that is not a Blob.
  click_link("'vellora://localhost/favicon.svg'", "favicon.svg");
  // The expression is evaluated anew on each click, so each click makes a fresh Blob URL over the
  // same CSV text.
  const std::string blob = "URL.createObjectURL(new Blob([args.text], {type: 'text/csv'}))";
  click_link(blob, "../../x.txt");
  // Waiting for exactly {"x.txt"} also shows that the favicon link clicked before it saved
  // nothing.
  ASSERT_TRUE(spin_until([&] { return saved_files() == std::set<std::string>{"x.txt"}; }, 20s))
      << saved_files().size() << " files";
  std::filesystem::path saved = downloads_ / "x.txt";
  // symlink_status does not follow links, so a symbolic link named x.txt would fail this check.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(saved)));
  EXPECT_EQ(mode_of(saved), 0600u);
  std::ifstream in(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "张三,李四\n");
  // Neither folder above the download folder received the file, so the "../.." in the suggested
  // name did not climb out of it.
  EXPECT_FALSE(std::filesystem::exists(root_ / "x.txt"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "home" / "x.txt"));

  // The same name again keeps the first file and numbers the second.
  click_link(blob, "../../x.txt");
  // Numbering starts at (1), as in numbered_name, and the exact set rules out any third file.
  ASSERT_TRUE(spin_until([&] { return saved_files() == std::set<std::string>{"x.txt", "x (1).txt"}; }, 20s));
}

}  // namespace
}  // namespace vellora::test
