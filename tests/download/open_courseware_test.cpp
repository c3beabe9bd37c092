/*
 * Tests open_courseware, which accepts only a PPT or PPTX file inside the courseware cache folder
 * and passes its resolved path and a list of MIME types to an opener callback. The fixture's
 * opener records each call and always succeeds, so each refusal comes from open_courseware itself.
 * The tests cover case-insensitive extensions, paths through "..", symlinks and directories, a
 * sibling folder with a similar name, and a missing cache folder. They also cover an opener that
 * fails and a location whose data folder cannot be resolved.
 */
#include <gtest/gtest.h>

#include "download_fixture.h"

namespace vellora::download::test {
namespace {

class OpenCoursewareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inside = home.courseware() / "11111111-2222-4333-8444-555555555555" / "v.pptx";
    write_text(inside, "slides");
  }
  // The recorded file and type list let tests check what the opener received.
  Status open(const std::string& path) {
    return open_courseware(home.location(), path,
                           [this](const std::filesystem::path& file, const std::vector<std::string>& types) {
                             opened.push_back(file.string());
                             asked_types.push_back(types);
                             return Status{};
                           });
  }
  // Turns a status into "ok" or its error text, so tables of cases compare as plain strings.
  std::string failure(const std::string& path) {
    Status status = open(path);
    return status.ok() ? "ok" : status.error();
  }

  TempHome home;
  fs::path inside;
  std::vector<std::string> opened;
  std::vector<std::vector<std::string>> asked_types;
};

TEST_F(OpenCoursewareTest, OpensACachedPresentationByItsCanonicalPath) {
  fs::path upper = inside.parent_path() / "w.PPTX";
  fs::path mixed = inside.parent_path() / "x.Ppt";
  write_text(upper, "a");
  write_text(mixed, "b");
  // The ".." step leaves the entry folder and enters it again, so this path resolves back to
  // v.pptx.
  fs::path roundabout = home.courseware() / "11111111-2222-4333-8444-555555555555" / ".." /
                        "11111111-2222-4333-8444-555555555555" / "v.pptx";
  for (const fs::path& path : {inside, upper, mixed, roundabout})
    EXPECT_EQ(failure(path.string()), "ok") << path;
  ASSERT_EQ(opened.size(), 4u);
  // The fourth, roundabout path reaches the opener in canonical form, with the ".." step gone.
  EXPECT_EQ(opened[3], fs::canonical(inside).string());
  // A program for the file's own type first, then one for the other presentation type.
  const std::string pptx = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  const std::string ppt = "application/vnd.ms-powerpoint";
  using Types = std::vector<std::vector<std::string>>;
  // Only the ".Ppt" file gets the legacy type first, so the extension check ignores case.
  EXPECT_EQ(asked_types, (Types{{pptx, ppt}, {pptx, ppt}, {ppt, pptx}, {pptx, ppt}}));
}

TEST_F(OpenCoursewareTest, Refusals) {
  const std::string extension = "只能打开已下载的 PPT 或 PPTX 课件。";
  const std::string missing = "课件文件不存在，请重新下载。";
  const std::string outside = "不允许打开课件缓存目录以外的文件。";
  fs::path elsewhere = home.root() / "elsewhere.pptx";
  write_text(elsewhere, "x");
  // This folder's name only starts with the cache folder's name, so a plain string-prefix check
  // would accept it.
  fs::path sibling = home.data_dir() / "courseware2" / "s.pptx";
  write_text(sibling, "x");
  // A link inside the cache that points outside it must be judged by its target.
  fs::path link = inside.parent_path() / "link.pptx";
  fs::create_symlink(elsewhere, link);
  fs::path folder = inside.parent_path() / "folder.pptx";
  fs::create_directories(folder);
  // These files exist, so their refusals come from the name check and not from absence.
  write_text(inside.parent_path() / "v.pptx.part", "x");
  write_text(inside.parent_path() / "v.pdf", "x");
  write_text(inside.parent_path() / "noext", "x");
  write_text(inside.parent_path() / ".pptx", "x");

  struct Case {
    std::string path;
    std::string failure;
  };
  // Relative and empty paths get the extension message as well. A missing file inside the cache
  // gets the missing text instead.
  std::vector<Case> cases{
      {"v.pptx", extension},
      {"", extension},
      {(inside.parent_path() / "v.pptx.part").string(), extension},
      {(inside.parent_path() / "v.pdf").string(), extension},
      {(inside.parent_path() / "noext").string(), extension},
      {(inside.parent_path() / ".pptx").string(), extension},
      {(inside.parent_path() / "v.pp\xfft").string(), extension},
      {(inside.parent_path() / "gone.pptx").string(), missing},
      {elsewhere.string(), outside},
      {(home.courseware() / ".." / ".." / ".." / "elsewhere.pptx").string(), outside},
      {link.string(), outside},
      {folder.string(), outside},
      {sibling.string(), outside},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(c.path), c.failure) << c.path;
  // No refused path may reach the opener.
  EXPECT_TRUE(opened.empty());
}

// With the cache folder removed, a path under it is still reported as a missing file. A path
// outside it gets the message that the folder was never created.
TEST_F(OpenCoursewareTest, MissingFolderAndMissingFileAreToldApart) {
  fs::path elsewhere = home.root() / "elsewhere.pptx";
  write_text(elsewhere, "x");
  fs::remove_all(home.courseware());
  EXPECT_EQ(failure((home.courseware() / "a.pptx").string()), "课件文件不存在，请重新下载。");
  EXPECT_EQ(failure(elsewhere.string()), "本机课件目录尚未创建，请重新下载课件。");
}

TEST_F(OpenCoursewareTest, OpenerFailureHasItsOwnText) {
  Status status =
      open_courseware(home.location(), inside.string(),
                      [](const std::filesystem::path&, const std::vector<std::string>&) -> Status {
                        return fail("no handler");
                      });
  ASSERT_FALSE(status.ok());
  // The opener's own error text is replaced by a fixed message about having no program to open
  // presentations.
  EXPECT_EQ(status.error(), "未检测到可以打开 PPT 的程序，请安装 LibreOffice Impress 等演示文稿程序。");
}

TEST_F(OpenCoursewareTest, UnresolvableDataFolder) {
  // The lookup returns null for every name, and the opener is left empty, so the call must fail
  // before it could reach the opener.
  CacheLocation location{kAppId, [](const char*) -> const char* { return nullptr; }};
  Status status = open_courseware(location, inside.string(), {});
  ASSERT_FALSE(status.ok());
  // Only the prefix is fixed; the rest of the message carries the failure's detail.
  EXPECT_TRUE(status.error().starts_with("无法读取本机课件目录：")) << status.error();
}

}  // namespace
}  // namespace vellora::download::test
