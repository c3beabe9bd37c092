// A poisoned index lock leaves its cache state unusable for good, so poisoning it has a test program of its
// own.
#include <gtest/gtest.h>

#include <stdexcept>

#include "download/commit.h"
#include "download_fixture.h"

namespace vellora::download::test {
namespace {

// The first list call has its stat hook throw, and the test expects that holder's failure to leave
// the index lock poisoned for every later caller.
TEST(IndexLockPoison, AHolderThatFailsMakesTheIndexUnavailable) {
  TempHome home;
  fs::create_directories(home.courseware());
  FileOps ops = system_file_ops();
  // The hook throws instead of returning an error code, so the failure leaves the call as an
  // exception.
  ops.stat = [](const std::string&, struct stat*) -> int { throw std::runtime_error("unexpected"); };
  Result<std::string> failed = list_courseware_cache(home.location(&ops));
  ASSERT_FALSE(failed.ok());

  // A valid index is written only after the failure, so later refusals can come only from the
  // poisoned state, not from a missing or broken file.
  write_text(home.courseware() / "index.json", "{\"schema\":1,\"entries\":{}}");
  std::string before = read_text(home.courseware() / "index.json");
  EXPECT_EQ(list_courseware_cache(home.location()).error(), "本机课件索引暂时不可用。");
  EXPECT_EQ(prune_courseware_cache(home.location(), 0, {}).error(), "本机课件索引暂时不可用。");
  CacheEntry entry{uuid("11111111-2222-4333-8444-555555555555"),
                   uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"),
                   "a.ppt",
                   std::string(64, 'a'),
                   1,
                   "/x",
                   "1"};
  // The entry's field values don't matter here; the upsert only has to be refused.
  EXPECT_EQ(upsert_cache_entry(home.location(), entry).error(), "本机课件索引暂时不可用。");
  // The refused upsert must leave the index bytes untouched.
  EXPECT_EQ(read_text(home.courseware() / "index.json"), before);
}

}  // namespace
}  // namespace vellora::download::test
