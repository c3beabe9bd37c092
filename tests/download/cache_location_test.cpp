#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "download/cache_listing.h"
#include "download/commit.h"
#include "download_fixture.h"

namespace vellora::download::test {
namespace {

constexpr const char* kPid = "11111111-2222-4333-8444-555555555555";
constexpr const char* kVid = "00000001-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// An environment whose values the test changes while a location made from it is in use.
struct ChangingEnv {
  std::shared_ptr<std::map<std::string, std::string>> values =
      std::make_shared<std::map<std::string, std::string>>();
  EnvLookup lookup() const {
    return [values = values](const char* name) -> const char* {
      auto found = values->find(name);
      return found == values->end() ? nullptr : found->second.c_str();
    };
  }
};

Status opened(const std::filesystem::path&, const std::vector<std::string>&) { return {}; }

Status status_of(const Result<std::string>& answer) {
  if (!answer) return answer.failure();
  return {};
}

// A location resolves its courseware folder when it is made: the commit, the listing, the prune and the
// opening through it all use that folder whatever the environment says afterwards, and a location made later
// resolves the folder anew.
TEST(CacheLocationTest, TheFolderIsResolvedOnceWhenTheLocationIsMade) {
  vellora::test::TempDir dir{"vellora-location"};
  ChangingEnv env;
  (*env.values)["HOME"] = dir.path().string();
  (*env.values)["XDG_DATA_HOME"] = (dir.path() / "first").string();
  std::shared_ptr<CacheState> cache = make_cache_state();
  CacheLocation location{kAppId, env.lookup(), cache};
  const fs::path first = dir.path() / "first" / kAppId / "courseware";
  ASSERT_TRUE(location.courseware.ok()) << location.courseware.error();
  EXPECT_EQ(*location.courseware, first);

  fs::path file = first / kPid / (std::string(kVid) + ".pptx");
  write_text(file, "x");
  (*env.values)["XDG_DATA_HOME"] = (dir.path() / "second").string();

  CacheEntry entry{uuid(kPid), uuid(kVid), "a.pptx", std::string(64, 'a'), 1, file.string(), "1"};
  ASSERT_TRUE(upsert_cache_entry(location, entry).ok());
  EXPECT_TRUE(fs::exists(first / "index.json"));
  Result<std::string> listed = list_courseware_cache(location);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_NE(listed->find(kVid), std::string::npos) << *listed;
  Status open = open_courseware(location, file.string(), opened);
  EXPECT_TRUE(open.ok()) << open.error();
  Result<std::string> pruned = prune_courseware_cache(location, 1, {});
  ASSERT_TRUE(pruned.ok()) << pruned.error();
  EXPECT_EQ(*pruned, "{\"removedEntries\":0,\"freedBytes\":0,\"usedBytes\":1}");
  EXPECT_FALSE(fs::exists(dir.path() / "second"));

  CacheLocation later{kAppId, env.lookup(), cache};
  ASSERT_TRUE(later.courseware.ok()) << later.courseware.error();
  EXPECT_EQ(*later.courseware, dir.path() / "second" / kAppId / "courseware");
  EXPECT_EQ(*list_courseware_cache(later), "[]");
}

// A folder that cannot be resolved is kept with the location, and every use of the cache through it answers
// that failure.
TEST(CacheLocationTest, AnUnresolvedFolderIsTheAnswerOfEveryUse) {
  CacheLocation location{kAppId, [](const char*) -> const char* { return nullptr; }, make_cache_state()};
  ASSERT_FALSE(location.courseware.ok());
  const std::string expected = location.courseware.error();
  EXPECT_TRUE(expected.starts_with("无法读取本机课件目录：")) << expected;

  CacheEntry entry{uuid(kPid), uuid(kVid), "a.pptx", std::string(64, 'a'), 1, "/nowhere/a.pptx", "1"};
  struct Use {
    const char* name;
    std::function<Status()> run;
  };
  const Use uses[] = {
      {"list", [&] { return status_of(list_courseware_cache(location)); }},
      {"prune", [&] { return status_of(prune_courseware_cache(location, 0, {})); }},
      {"commit", [&] { return upsert_cache_entry(location, entry); }},
  };
  for (const Use& use : uses) {
    Status status = use.run();
    ASSERT_FALSE(status.ok()) << use.name;
    EXPECT_EQ(status.error(), expected) << use.name;
  }
}

}  // namespace
}  // namespace vellora::download::test
