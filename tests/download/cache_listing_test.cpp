/*
 * Exercises listing and pruning of the downloaded courseware cache through a fixture that writes
 * real files under a temporary home, records matching entries in an in-memory CacheIndex, and
 * saves that index under the index lock before the call under test. Listing tests compare exact
 * text against cache_entry_json output and check that the index file stays byte-identical. Pruning
 * tests parse the returned JSON counts, then inspect which files, folders and index entries
 * remain. Several cases inject a failing unlink or rmdir through FileOps. The later tests drive
 * the remembered folder checks and background work, using the wait helpers before they assert.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "download/cache_listing.h"
#include "download_fixture.h"
#include "platform/os_error.h"

namespace vellora::download::test {
namespace {

// Publication id shared by most entries, so their files land in one folder under courseware();
// tests that need another publication use ids that differ only in the first group.
constexpr const char* kPid = "11111111-2222-4333-8444-555555555555";

// Builds a distinct version id from n by printing n as the eight zero-padded hex digits of the
// first group, e.g. n = 10 gives "0000000a-bbbb-…". The 40-byte buffer holds the 36 characters
// plus the terminator, and the ids sort as n does.
std::string vid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-bbbb-4ccc-8ddd-eeeeeeeeeeee", n);
  return text;
}

class CacheListingTest : public ::testing::Test {
 protected:
  // The courseware folder must exist before any test lists or prunes; EmptyCache then checks that
  // neither call adds anything to it.
  void SetUp() override { fs::create_directories(home.courseware()); }

  // Writes a one-byte file but records the given size in the entry, so the byte counts in prune
  // results come from the index, not the disk. The entry is stored in `index` under its version id
  // text and returned, so a test can alter it and store it again.
  CacheEntry add(int n, std::uint64_t size, std::string downloaded_at, const char* pid = kPid) {
    fs::path file = home.courseware() / pid / (vid(n) + ".pptx");
    write_text(file, "x");
    CacheEntry entry{uuid(pid),     uuid(vid(n).c_str()),    "a.pptx", std::string(64, 'a'), size,
                     file.string(), std::move(downloaded_at)};
    index.entries[vid(n)] = entry;
    return entry;
  }
  // Saves while holding a CacheIndexLock on the same location, as save_cache_index takes the lock
  // as an argument; a failed ASSERT here only returns from this helper, not from the calling test.
  void save(const CacheIndex& saved) {
    CacheLocation location = home.location();
    CacheIndexLock lock(location);
    ASSERT_TRUE(save_cache_index(location, lock, saved).ok());
  }
  // Returns an empty Json when the prune fails, after recording a non-fatal failure with the error
  // text, so the caller's comparisons fail instead of dereferencing a bad result.
  Json prune(std::uint64_t max_bytes, std::vector<Uuid> protected_ids = {}, const FileOps* ops = nullptr) {
    Result<std::string> result = prune_courseware_cache(home.location(ops), max_bytes, protected_ids);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *parse_json(*result) : Json();
  }
  // Raw bytes of the saved index, so tests can tell whether a call rewrote it at all.
  std::string index_text() { return read_text(home.courseware() / "index.json"); }
  // Only valid for entries added under kPid.
  bool file_of(int n) { return fs::exists(home.courseware() / kPid / (vid(n) + ".pptx")); }

  TempHome home;
  CacheIndex index;
};

// With no index file, listing gives an empty array and a zero-budget prune reports all zeros; the
// final check shows neither call creates an index or any other file.
TEST_F(CacheListingTest, EmptyCache) {
  EXPECT_EQ(*list_courseware_cache(home.location()), "[]");
  EXPECT_EQ(*prune_courseware_cache(home.location(), 0, {}),
            "{\"removedEntries\":0,\"freedBytes\":0,\"usedBytes\":0}");
  EXPECT_TRUE(fs::is_empty(home.courseware()));
}

// Version 2 is added before version 1 and has the earlier time, yet it is listed second, so the
// list order follows the version id. Version 3's file is deleted after saving and is left out of
// the list, while the index text stays unchanged.
TEST_F(CacheListingTest, ListIsCompactInVersionOrderAndNeverWrites) {
  CacheEntry b = add(2, 10, "5");
  CacheEntry a = add(1, 20, "6");
  CacheEntry gone = add(3, 30, "7");
  save(index);
  fs::remove(gone.local_path);
  std::string before = index_text();
  Result<std::string> listed = list_courseware_cache(home.location());
  ASSERT_TRUE(listed.ok());
  // Joined with no spaces, the compact form dump_json prints.
  EXPECT_EQ(*listed, "[" + *dump_json(cache_entry_json(a)) + "," + *dump_json(cache_entry_json(b)) + "]");
  EXPECT_EQ(index_text(), before);
}

// Each listed entry is printed by hand straight into the answer; it must read as the JSON writer prints it.
TEST_F(CacheListingTest, ListedEntriesAreAsTheJsonWriterPrintsThem) {
  // The names carry a quote, tab, slash, control byte, multi-byte UTF-8, backslash and DEL. Sizes
  // reach 0 and UINT64_MAX, and one time has a leading plus, so the hand-built output must match
  // the writer's escaping and number printing.
  struct Case {
    const char* name;
    std::uint64_t size;
    const char* downloaded_at;
  };
  const Case cases[] = {
      {"a\"b\tc/\x01.ppt", 0, "0"},
      {"第二课.pptx", 12, "1760000000"},
      {"back\\slash\x7f.pptx", UINT64_MAX, "+17"},
  };
  std::string expected = "[";
  int n = 0;
  for (const Case& c : cases) {
    // add stores the entry before original_name is changed, so it is stored again below with the
    // new name.
    CacheEntry entry = add(++n, c.size, c.downloaded_at);
    entry.original_name = c.name;
    index.entries[vid(n)] = entry;
    // Commas go only between elements, as the writer places them.
    if (n > 1) expected += ',';
    expected += *dump_json(cache_entry_json(entry));
  }
  save(index);
  EXPECT_EQ(*list_courseware_cache(home.location()), expected + "]");
}

// Four 100-byte entries, budget 250, version 3 protected. Oldest first by time, then by version
// id, the order is 2, 4, 3, 1. Removing 2 takes usage from 400 to 300, still over budget; removing
// 4 brings it to 200, which fits, so pruning stops there with 200 bytes freed.
TEST_F(CacheListingTest, PrunesOldestUnprotectedFirstAndStopsWhenItFits) {
  add(1, 100, "300");
  add(2, 100, "100");
  add(3, 100, "200");
  add(4, 100, "100");  // same time as 2: the lower versionId goes first
  save(index);
  Json result = prune(250, {uuid(vid(3).c_str())});
  EXPECT_EQ(result, Json::parse(R"({"removedEntries":2,"freedBytes":200,"usedBytes":200})"));
  EXPECT_FALSE(file_of(2));
  EXPECT_FALSE(file_of(4));
  EXPECT_TRUE(file_of(1));
  EXPECT_TRUE(file_of(3));
  // The saved index must equal, as text, what saving only the two survivors would write.
  CacheIndex expected;
  expected.entries[vid(1)] = index.entries[vid(1)];
  expected.entries[vid(3)] = index.entries[vid(3)];
  EXPECT_EQ(index_text(), *cache_index_text(expected));
}

// "fits" uses exactly 300 of a 300 budget and removes nothing, so the limit is inclusive. "zero"
// removes all three entries. "all protected" removes nothing and reports 300 used even though that
// is over a budget of 0.
TEST_F(CacheListingTest, BudgetTable) {
  struct Case {
    std::string name;
    std::uint64_t max_bytes;
    bool protect_all;
    std::string result;
  };
  std::vector<Case> cases{
      {"fits", 300, false, R"({"removedEntries":0,"freedBytes":0,"usedBytes":300})"},
      {"zero", 0, false, R"({"removedEntries":3,"freedBytes":300,"usedBytes":0})"},
      {"all protected", 0, true, R"({"removedEntries":0,"freedBytes":0,"usedBytes":300})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same three entries; add rewrites any files an earlier case pruned.
    index = {};
    add(1, 100, "1");
    add(2, 100, "2");
    add(3, 100, "3");
    save(index);
    std::string before = index_text();
    std::vector<Uuid> protect;
    // Protection matches UUID values, whatever the case of the text they came from.
    if (c.protect_all) {
      // The tail groups are upper-cased while vid prints them in lower case, so protection has to
      // compare parsed UUID values and not text.
      for (int n : {1, 2, 3})
        protect.push_back(*parse_uuid(vid(n).substr(0, 8) + "-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
    }
    EXPECT_EQ(prune(c.max_bytes, protect), Json::parse(c.result));
    // A prune that removes nothing must not rewrite the index file.
    if (Json::parse(c.result)["removedEntries"] == 0) {
      EXPECT_EQ(index_text(), before);
    }
  }
}

// Six 100-byte entries and a budget of 200, so four must go. The times "abc", "", "-5" and the
// 65-bit value all read as 0, so those four sort first and go. That leaves "4" and "+5", which
// reads as 5.
TEST_F(CacheListingTest, UnreadableTimesCountAsZero) {
  add(1, 100, "+5");
  add(2, 100, "abc");
  add(3, 100, "");
  add(4, 100, "-5");
  add(5, 100, "18446744073709551616");  // above 64 bits
  add(6, 100, "4");
  save(index);
  prune(200);
  // Four unreadable ones went first; "4" and "+5" remain.
  EXPECT_TRUE(file_of(1));
  EXPECT_TRUE(file_of(6));
  for (int n : {2, 3, 4, 5}) EXPECT_FALSE(file_of(n)) << n;
  // A leading plus is accepted and UINT64_MAX itself parses, but a leading space or a lone sign
  // gives 0.
  EXPECT_EQ(downloaded_at_seconds("+5"), 5u);
  EXPECT_EQ(downloaded_at_seconds("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(downloaded_at_seconds(" 5"), 0u);
  EXPECT_EQ(downloaded_at_seconds("+"), 0u);
}

// With budget 0 both entries go. The other publication's folder is removed with its last file,
// while kPid's folder stays because an unindexed .part file is in it. The courseware folder itself
// is kept.
TEST_F(CacheListingTest, LastVersionTakesItsFolderAPartialFileKeepsIt) {
  const char* other = "22222222-2222-4333-8444-555555555555";
  add(1, 100, "1");
  add(2, 100, "2", other);
  write_text(home.courseware() / kPid / (vid(9) + ".pptx.part"), "partial");
  save(index);
  // Deletion failures are reported on stderr, so empty output shows that every removal succeeded.
  testing::internal::CaptureStderr();
  prune(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::exists(home.courseware() / kPid));
  EXPECT_FALSE(fs::exists(home.courseware() / other));
  EXPECT_TRUE(fs::exists(home.courseware()));
}

TEST_F(CacheListingTest, WhatAPresentationProgramLeftBesideAFileGoesWithIt) {
  // A presentation program's lock or owner file beside a cached file (left by a crash, or by the file being
  // pruned while open) neither keeps the publication's folder nor outlives the file; the download's own
  // files and other versions' leftovers stay. Past eight removals the files are moved out of the tree first.
  struct Case {
    // Cases: one version with budget 0; two versions with budget 100, so only the older goes; and
    // twelve versions with budget 0, enough to pass the removal count at which files are moved out
    // first.
    std::string name;
    int versions;  // of one publication each, all pruned but the last when `keep_last`
    bool keep_last;
  };
  const std::vector<Case> cases{{"the last version of a publication", 1, false},
                                {"one version of two", 2, true},
                                {"a large prune", 12, false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempHome local;
    fs::create_directories(local.courseware());
    CacheIndex entries;
    std::vector<fs::path> files;
    for (int n = 1; n <= test.versions; ++n) {
      fs::path file = local.courseware() / kPid / (vid(n) + ".pptx");
      write_text(file, "x");
      std::string name = file.filename().string();
      // Each file gets three leftovers: .~lock.<name>#, ~$<name> and .~<name>.
      for (const std::string& leftover : {".~lock." + name + "#", "~$" + name, ".~" + name})
        write_text(file.parent_path() / leftover, "lock");
      entries.entries[vid(n)] =
          CacheEntry{uuid(kPid), uuid(vid(n).c_str()), "a.pptx",         std::string(64, 'a'),
                     100,        file.string(),        std::to_string(n)};
      files.push_back(file);
    }
    // A partial download beside them is the download's own, and stays.
    if (test.keep_last) write_text(files.front().string() + ".part", "partial");
    // A leftover in a folder that has no indexed entry must survive the prune.
    fs::path other_folder = local.courseware() / "22222222-2222-4333-8444-555555555555";
    write_text(other_folder / ".~lock.other.pptx#", "lock");
    {
      // The block ends the lock's lifetime before prune_courseware_cache runs on the same
      // location.
      CacheLocation location = local.location();
      CacheIndexLock lock(location);
      ASSERT_TRUE(save_cache_index(location, lock, entries).ok());
    }
    // A budget of 100 keeps exactly one 100-byte version; with budget 0 every version goes and the
    // folder must vanish.
    std::uint64_t keep = test.keep_last ? 100 : 0;
    testing::internal::CaptureStderr();
    Result<std::string> pruned = prune_courseware_cache(local.location(), keep, {});
    ASSERT_TRUE(pruned.ok()) << pruned.error();
    // Files moved out of the tree are deleted later, so the test waits up to 30 seconds before it
    // checks stderr and the folder.
    ASSERT_TRUE(wait_for_pruned_files(local.cache(), std::chrono::seconds(30)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fs::path folder = local.courseware() / kPid;
    if (test.keep_last) {
      std::vector<std::string> left;
      for (const auto& item : fs::directory_iterator(folder)) left.push_back(item.path().filename().string());
      std::sort(left.begin(), left.end());
      std::string last = files.back().filename().string();
      std::string partial = files.front().filename().string() + ".part";
      // What survives: the last file and its three leftovers, plus the first file's .part. The
      // first file and its own leftovers are gone.
      std::vector<std::string> expected{".~" + last, ".~lock." + last + "#", partial, last, "~$" + last};
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(left, expected);
    } else {
      EXPECT_FALSE(fs::exists(folder));
    }
    EXPECT_TRUE(fs::exists(other_folder / ".~lock.other.pptx#"));
  }
}

// Version 1's unlink fails with EBUSY and version 3's with ENOENT. The busy one is reported, kept
// in the index and counted in usedBytes. The vanished one counts as removed, and its recorded 100
// bytes count as freed, giving 2 removals and 200 freed.
TEST_F(CacheListingTest, UndeletableFileIsReportedAndKept) {
  CacheEntry stuck = add(1, 100, "1");
  add(2, 100, "2");
  add(3, 100, "3");  // vanishes between the load and the deletion
  save(index);
  FileOps ops = system_file_ops();
  // The comma expression sets errno and returns -1; every other path goes to the real unlink.
  ops.unlink = [&](const std::string& path) {
    if (path == stuck.local_path) return errno = EBUSY, -1;
    if (path.find(vid(3)) != std::string::npos) return errno = ENOENT, -1;
    return system_file_ops().unlink(path);
  };
  testing::internal::CaptureStderr();
  Json result = prune(0, {}, &ops);
  // Exact report: fixed message prefix, path, colon and space, os_error_text of the code, newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "无法删除过期课件缓存 " + stuck.local_path + ": " + os_error_text(EBUSY) + "\n");
  EXPECT_EQ(result, Json::parse(R"({"removedEntries":2,"freedBytes":200,"usedBytes":100})"));
  EXPECT_TRUE(file_of(1));
  CacheIndex expected;
  expected.entries[vid(1)] = stuck;
  EXPECT_EQ(index_text(), *cache_index_text(expected));
}

// rmdir always fails with EIO. The entry still counts as removed, and one report names the emptied
// publication folder.
TEST_F(CacheListingTest, FolderThatCannotBeRemovedIsReported) {
  add(1, 100, "1");
  save(index);
  FileOps ops = system_file_ops();
  ops.rmdir = [](const std::string&) { return errno = EIO, -1; };
  testing::internal::CaptureStderr();
  EXPECT_EQ(prune(0, {}, &ops)["removedEntries"], 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "无法清理空课件目录 " + (home.courseware() / kPid).string() + ": " + os_error_text(EIO) + "\n");
}

// Version 2's file is gone, so usage counts only version 1's 100 bytes. That fits budget 100, so
// nothing changes and the stale entry stays in the index. With budget 0 only version 1 counts as
// removed, yet the rewritten index drops the stale entry too and ends up empty.
TEST_F(CacheListingTest, StaleEntriesAreNotCountedAndLeaveOnlyWithARemoval) {
  add(1, 100, "1");
  CacheEntry gone = add(2, 100, "2");
  save(index);
  fs::remove(gone.local_path);
  std::string before = index_text();
  EXPECT_EQ(prune(100), Json::parse(R"({"removedEntries":0,"freedBytes":0,"usedBytes":100})"));
  EXPECT_EQ(index_text(), before);
  EXPECT_EQ(prune(0)["removedEntries"], 1);
  EXPECT_EQ(index_text(), *cache_index_text(CacheIndex{}));
}

TEST_F(CacheListingTest, NothingOutsideTheFolderIsEverDeleted) {
  // Four ways out of the cache: an absolute path elsewhere, a path climbing with "..", a file
  // reached through a link inside a publication folder, and a publication folder that is itself a
  // link. Each must count as outside, so nothing is removed or listed and the target survives.
  fs::path outside = home.root() / "documents" / "thesis.pptx";
  write_text(outside, "precious");
  fs::path escape = home.courseware() / kPid / "escape";
  fs::create_directories(escape.parent_path());
  fs::create_symlink(outside.parent_path(), escape);
  CacheEntry direct = add(1, 100, "1");
  direct.local_path = outside.string();
  // add still writes a real file at each entry's own path; only local_path in the returned copy is
  // redirected before it is stored again below.
  CacheEntry climbing = add(2, 100, "1");
  climbing.local_path = (home.courseware() / ".." / ".." / ".." / "documents" / "thesis.pptx").string();
  CacheEntry linked = add(3, 100, "1");
  linked.local_path = (escape / "thesis.pptx").string();
  // A publication folder that is itself a link out of the cache.
  const char* linked_pid = "33333333-2222-4333-8444-555555555555";
  fs::create_symlink(outside.parent_path(), home.courseware() / linked_pid);
  CacheEntry linked_folder = add(4, 100, "1");
  linked_folder.local_path = (home.courseware() / linked_pid / "thesis.pptx").string();
  index.entries[vid(1)] = direct;
  index.entries[vid(2)] = climbing;
  index.entries[vid(3)] = linked;
  index.entries[vid(4)] = linked_folder;
  save(index);
  Json result = prune(0);
  EXPECT_EQ(result["removedEntries"], 0);
  EXPECT_EQ(read_text(outside), "precious");
  EXPECT_TRUE(fs::exists(outside.parent_path()));
  EXPECT_EQ(*list_courseware_cache(home.location()), "[]");
}

// A long list is checked on several threads; every kind of path must get the one-thread answer.
TEST_F(CacheListingTest, ManyPathsCheckedAtOnceAnswerAsOneByOne) {
  // 4100 paths cycle through six kinds. Only the plain file and the ".." form that stays inside
  // expect 1; the others expect 0.
  fs::path outside = home.root() / "documents";
  write_text(outside / "thesis.pptx", "precious");
  const std::string folder = home.courseware().string();
  const char* linked_pid = "33333333-2222-4333-8444-555555555555";
  fs::create_symlink(outside, home.courseware() / linked_pid);
  std::vector<std::string> paths;
  std::vector<std::uint8_t> expected;
  for (int n = 0; n < 4100; ++n) {
    std::string pid = vid(n);
    fs::path file = home.courseware() / pid / "a.pptx";
    switch (n % 6) {
      case 0:  // a plain cached file
        write_text(file, "x");
        paths.push_back(file.string());
        expected.push_back(1);
        break;
      case 1:  // its file is gone
        paths.push_back(file.string());
        expected.push_back(0);
        break;
      case 2:  // through a publication folder that links out of the cache
        paths.push_back(folder + "/" + linked_pid + "/thesis.pptx");
        expected.push_back(0);
        break;
      case 3:  // not in plain form, yet inside
        write_text(file, "x");
        paths.push_back(folder + "/" + pid + "/../" + pid + "/a.pptx");
        expected.push_back(1);
        break;
      case 4:  // the file itself links out
        fs::create_directories(file.parent_path());
        fs::create_symlink(outside / "thesis.pptx", file);
        paths.push_back(file.string());
        expected.push_back(0);
        break;
      default:  // a folder where the file should be
        fs::create_directories(file);
        paths.push_back(file.string());
        expected.push_back(0);
    }
  }
  // The checks take addresses into paths, so paths must not grow or be reassigned after this
  // point.
  std::vector<const std::string*> pointers;
  for (const std::string& path : paths) pointers.push_back(&path);
  // holds_each over the whole list must match holds called on each path with a separate check.
  CacheFolderCheck together(folder);
  EXPECT_EQ(together.holds_each(pointers), expected);
  CacheFolderCheck one_by_one(folder);
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(one_by_one.holds(paths[i]), expected[i] != 0) << paths[i];

  // Remembered under the lock: the same answers the first time, from memory the second, and files removed
  // since are noticed.
  CacheIndexLock lock(home.location());
  ASSERT_TRUE(lock.status().ok());
  // With the lock held, checks built with it share remembered answers, and the second call must
  // still agree. i steps by 12, so every removed path is a plain case-0 file whose answer flips
  // from 1 to 0, and the third call must see that.
  EXPECT_EQ(CacheFolderCheck(folder, lock).holds_each(pointers), expected);
  EXPECT_EQ(CacheFolderCheck(folder, lock).holds_each(pointers), expected);
  for (std::size_t i = 0; i < paths.size(); i += 12) {
    fs::remove(paths[i]);
    expected[i] = 0;
  }
  EXPECT_EQ(CacheFolderCheck(folder, lock).holds_each(pointers), expected);
}

// Files found by one listing are not looked at again while nothing changed; every change that can take a
// file away must still show in the next listing, alone, with the other publication's file still listed.
TEST_F(CacheListingTest, EveryChangeAfterAListingShowsInTheNext) {
  // Version 1 is always the one changed, and version 2 sits in another publication folder and must
  // stay listed.
  const fs::path outside = home.root() / "documents";
  write_text(outside / "thesis.pptx", "precious");
  const char* other_pid = "22222222-2222-4333-8444-555555555555";
  struct Case {
    const char* name;
    std::function<void(const fs::path& file)> change;
  };
  const Case cases[] = {
      {"file removed", [](const fs::path& file) { fs::remove(file); }},
      {"file renamed away", [](const fs::path& file) { fs::rename(file, file.string() + ".old"); }},
      {"file replaced by a link out",
       [&](const fs::path& file) {
         // The link is made beside the file and renamed over it, so the path is replaced in one
         // step without first disappearing.
         fs::create_symlink(outside / "thesis.pptx", file.string() + ".link");
         fs::rename(file.string() + ".link", file);
       }},
      {"file replaced by a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file);
       }},
      {"publication folder renamed away",
       [](const fs::path& file) { fs::rename(file.parent_path(), file.parent_path().string() + ".old"); }},
      {"publication folder replaced by a link out",
       [&](const fs::path& file) {
         // The folder is renamed away and a file of the same name is copied into the outside
         // folder, so the link really leads to that name, now outside the cache.
         fs::rename(file.parent_path(), file.parent_path().string() + ".old");
         fs::copy_file(outside / "thesis.pptx", outside / file.filename(),
                       fs::copy_options::overwrite_existing);
         fs::create_symlink(outside, file.parent_path());
       }},
      {"courseware folder moved away and made again with the index",
       [&](const fs::path&) {
         // The courseware folder is replaced by a fresh one holding the same index and only the
         // other publication's file.
         fs::path old = home.courseware().string() + ".old";
         fs::rename(home.courseware(), old);
         fs::create_directories(home.courseware() / other_pid);
         fs::copy_file(old / "index.json", home.courseware() / "index.json");
         fs::copy_file(old / other_pid / (vid(2) + ".pptx"),
                       home.courseware() / other_pid / (vid(2) + ".pptx"));
       }},
  };
  for (const Case& c : cases) {
    // Both the folder and any ".old" copy left by the previous case are cleared.
    fs::remove_all(home.courseware());
    fs::remove_all(home.courseware().string() + ".old");
    fs::create_directories(home.courseware());
    index = {};
    CacheEntry changed = add(1, 100, "1");
    CacheEntry kept = add(2, 100, "2", other_pid);
    save(index);
    // Listing twice before the change lets whatever the first listing remembered be used by the
    // second.
    ASSERT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 2u) << c.name;
    ASSERT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 2u) << c.name;
    c.change(changed.local_path);
    Json listed = *parse_json(*list_courseware_cache(home.location()));
    ASSERT_EQ(listed.size(), 1u) << c.name;
    EXPECT_EQ(listed[0]["versionId"], vid(2)) << c.name;
    // Put back as it was, it is listed again.
    if (std::string_view(c.name) == "file removed") {
      // Only the removal case is undone, by writing the file back at the same path.
      write_text(changed.local_path, "x");
      EXPECT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 2u);
    }
  }
}

// A long cache's first listing looks at its files and leaves watching their folders to a thread, after the
// answer. A change made while that thread works, or after it is done, still shows in the next listing.
TEST_F(CacheListingTest, ChangesShowWhetherTheyComeBeforeOrAfterTheFilesAreRemembered) {
  // 44 entries past kWatchLaterFrom, each in its own publication folder, so the first listing
  // takes the path that hands the watching to a thread.
  const int kEntries = static_cast<int>(CacheFolderCheck::kWatchLaterFrom) + 44;
  const fs::path outside = home.root() / "documents";
  write_text(outside / "thesis.pptx", "precious");
  struct Change {
    const char* name;
    std::function<void(const fs::path& file)> apply;
  };
  const Change changes[] = {
      {"file removed", [](const fs::path& file) { fs::remove(file); }},
      {"publication folder renamed away",
       [](const fs::path& file) { fs::rename(file.parent_path(), file.parent_path().string() + ".old"); }},
      {"file replaced by a link out",
       [&](const fs::path& file) {
         fs::create_symlink(outside / "thesis.pptx", file.string() + ".link");
         fs::rename(file.string() + ".link", file);
       }},
  };
  // Gives each entry a distinct publication id and so its own folder.
  auto pid = [](int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-2222-4333-8444-555555555555", n);
    return std::string(text);
  };
  // In the false pass the change may land while the thread is still working; in the true pass the
  // test waits for it and lists once more before changing anything.
  for (bool remembered_first : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.name) +
                   (remembered_first ? ", once remembered" : ", while remembering"));
      TempHome fresh;  // a process of its own: nothing remembered yet
      fs::create_directories(fresh.courseware());
      CacheIndex cache;
      for (int n = 1; n <= kEntries; ++n) {
        fs::path file = fresh.courseware() / pid(n) / (vid(n) + ".pptx");
        write_text(file, "x");
        cache.entries[vid(n)] =
            CacheEntry{uuid(pid(n).c_str()), uuid(vid(n).c_str()), "a.pptx", std::string(64, 'a'), 1,
                       file.string(),        std::to_string(n)};
      }
      {
        CacheLocation location = fresh.location();
        CacheIndexLock lock(location);
        ASSERT_TRUE(save_cache_index(location, lock, cache).ok());
      }
      ASSERT_EQ(parse_json(*list_courseware_cache(fresh.location()))->size(), std::size_t(kEntries));
      if (remembered_first) {
        ASSERT_TRUE(wait_for_remembered_files(fresh.cache(), std::chrono::seconds(60)));
        ASSERT_EQ(parse_json(*list_courseware_cache(fresh.location()))->size(), std::size_t(kEntries));
      }
      // A middle entry is changed, not the first or last.
      const int changed = kEntries / 2;
      change.apply(cache.entries[vid(changed)].local_path);
      // Both listings run after the thread is idle again, with a wait between them, so the entry
      // must stay dropped across the refresh.
      ASSERT_TRUE(wait_for_remembered_files(fresh.cache(), std::chrono::seconds(60)));
      for (int listing = 0; listing < 2; ++listing) {
        Json listed = *parse_json(*list_courseware_cache(fresh.location()));
        ASSERT_EQ(listed.size(), std::size_t(kEntries - 1));
        for (const Json& entry : listed) EXPECT_NE(entry["versionId"], vid(changed));
        ASSERT_TRUE(wait_for_remembered_files(fresh.cache(), std::chrono::seconds(60)));
      }
    }
  }
}

// After a first listing loads the index, three changes must each be noticed: a rename over it, an
// in-place rewrite with a different size, and its removal with only index.json.bak left. The
// backup is read when index.json is missing, and with neither file the list is empty.
TEST_F(CacheListingTest, IndexKeptInMemoryIsReadAgainWhenTheFileChanges) {
  add(1, 100, "1");
  add(2, 100, "2");
  save(index);
  std::string both = index_text();
  EXPECT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 2u);
  // Another process replaces the file, as every save does.
  CacheIndex one;
  one.entries[vid(1)] = index.entries[vid(1)];
  write_text(home.courseware() / "other.tmp", *cache_index_text(one));
  fs::rename(home.courseware() / "other.tmp", home.courseware() / "index.json");
  EXPECT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 1u);
  // Rewritten in place with another size.
  write_text(home.courseware() / "index.json", both);
  EXPECT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 2u);
  // Gone, with only a backup left.
  fs::rename(home.courseware() / "index.json", home.courseware() / "index.json.bak");
  EXPECT_EQ(parse_json(*list_courseware_cache(home.location()))->size(), 2u);
  fs::remove(home.courseware() / "index.json.bak");
  EXPECT_EQ(*list_courseware_cache(home.location()), "[]");
}

// Thirty 100-byte entries in thirty publication folders, with times 1 to 30 and budget 500. The 25
// oldest go, freeing 2500; that passes the move-out threshold, so the files go through ".pruned",
// which must be empty after the wait, and each pruned folder goes too.
TEST_F(CacheListingTest, LargePruneMovesFilesOutAndLeavesNothingBehind) {
  for (int n = 1; n <= 30; ++n) {
    char pid[40];
    std::snprintf(pid, sizeof pid, "%08x-2222-4333-8444-555555555555", n);
    add(n, 100, std::to_string(n), pid);
  }
  save(index);
  testing::internal::CaptureStderr();
  EXPECT_EQ(prune(500), Json::parse(R"({"removedEntries":25,"freedBytes":2500,"usedBytes":500})"));
  ASSERT_TRUE(wait_for_pruned_files(home.cache(), std::chrono::seconds(30)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  CacheIndex expected;
  for (int n = 26; n <= 30; ++n) expected.entries[vid(n)] = index.entries[vid(n)];
  EXPECT_EQ(index_text(), *cache_index_text(expected));
  for (int n = 1; n <= 30; ++n) {
    EXPECT_EQ(fs::exists(index.entries[vid(n)].local_path), n > 25) << n;
    EXPECT_EQ(fs::exists(fs::path(index.entries[vid(n)].local_path).parent_path()), n > 25) << n;
  }
  EXPECT_TRUE(fs::is_empty(home.courseware() / ".pruned"));
}

// An index that is not valid JSON fails both calls with the same error, unlike a missing index,
// which reads as empty.
TEST_F(CacheListingTest, CorruptIndexBlocksListAndPrune) {
  write_text(home.courseware() / "index.json", "{");
  EXPECT_EQ(list_courseware_cache(home.location()).error(), "本机课件索引已损坏。");
  EXPECT_EQ(prune_courseware_cache(home.location(), 0, {}).error(), "本机课件索引已损坏。");
}

}  // namespace
}  // namespace vellora::download::test
