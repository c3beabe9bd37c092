/*
 * Tests the courseware cache index: the exact text a save writes, the rules a load applies, the
 * order of a save's file steps and the folder lock. Each test works in a TempHome whose courseware
 * folder holds index.json, with index.json.tmp and index.json.bak used during a save. Saves and
 * loads take a CacheIndexLock on a CacheLocation, and a location can carry a FileOps table through
 * which a test fails or records single file calls. Two readers are compared throughout:
 * parse_cache_index, which reads the plain written form without a JSON tree, and
 * parse_cache_index_tree; both must give the same index or the same error.
 */
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <future>

#include "download/cache_index.h"
#include "download/commit.h"
#include "download_fixture.h"
#include "platform/os_error.h"

namespace vellora::download::test {
namespace {

// The two version ids differ only in their first character, so kVid1 sorts before kVid2, which the
// written-order test depends on; kPid is the publication all entries share.
constexpr const char* kVid1 = "0aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char* kVid2 = "9aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr const char* kPid = "11111111-2222-4333-8444-555555555555";

class CacheIndexTest : public ::testing::Test {
 protected:
  // The courseware folder must exist before a save: MissingFolderLoadsEmptyAndSaveFails shows that
  // a save does not create it.
  void SetUp() override { fs::create_directories(home.courseware()); }

  // An entry whose file exists inside the cache folder.
  CacheEntry entry(const char* vid, std::string name = "a.pptx", std::uint64_t size = 3) {
    // Writes `size` bytes of 'x' at courseware/kPid/<vid>.pptx so the entry passes the load-time
    // check that drops entries without a regular file in the folder; sha256 and downloadedAt are
    // fixed values.
    fs::path file = home.courseware() / kPid / (std::string(vid) + ".pptx");
    write_text(file, std::string(size, 'x'));
    return CacheEntry{uuid(kPid), uuid(vid),     std::move(name), std::string(64, 'a'),
                      size,       file.string(), "1760000000"};
  }
  // Takes the index lock on the location and saves under it; `ops`, when given, goes into the
  // location so the save's file calls can fail or be recorded.
  Status save(const CacheIndex& index, const FileOps* ops = nullptr) {
    CacheLocation location = home.location(ops);
    CacheIndexLock lock(location);
    return save_cache_index(location, lock, index);
  }
  // Loads under the lock with the location's default calls.
  Result<CacheIndex> load() {
    CacheLocation location = home.location();
    CacheIndexLock lock(location);
    return load_cache_index(location, lock);
  }
  fs::path index_file() const { return home.courseware() / "index.json"; }
  fs::path backup_file() const { return home.courseware() / "index.json.bak"; }
  fs::path temporary_file() const { return home.courseware() / "index.json.tmp"; }

  TempHome home;
};

TEST_F(CacheIndexTest, WritesTheExactPrettyTextInVersionOrder) {
  CacheIndex index;
  CacheEntry second = entry(kVid2, "第二课.pptx", 12);
  CacheEntry first = entry(kVid1, "a\"b\tc/\x01.ppt", 5);
  index.entries[kVid2] = second;
  index.entries[kVid1] = first;
  ASSERT_TRUE(save(index).ok());

  std::string expected = std::string("{\n") +
                         "  \"schema\": 1,\n"
                         "  \"entries\": {\n"
                         "    \"" +
                         kVid1 +
                         "\": {\n"
                         "      \"publicationId\": \"" +
                         kPid +
                         "\",\n"
                         "      \"versionId\": \"" +
                         kVid1 +
                         "\",\n"
                         "      \"originalName\": \"a\\\"b\\tc/\\u0001.ppt\",\n"
                         "      \"sha256\": \"" +
                         std::string(64, 'a') +
                         "\",\n"
                         "      \"sizeBytes\": 5,\n"
                         "      \"localPath\": \"" +
                         first.local_path +
                         "\",\n"
                         "      \"downloadedAt\": \"1760000000\"\n"
                         "    },\n"
                         "    \"" +
                         kVid2 +
                         "\": {\n"
                         "      \"publicationId\": \"" +
                         kPid +
                         "\",\n"
                         "      \"versionId\": \"" +
                         kVid2 +
                         "\",\n"
                         "      \"originalName\": \"第二课.pptx\",\n"
                         "      \"sha256\": \"" +
                         std::string(64, 'a') +
                         "\",\n"
                         "      \"sizeBytes\": 12,\n"
                         "      \"localPath\": \"" +
                         second.local_path +
                         "\",\n"
                         "      \"downloadedAt\": \"1760000000\"\n"
                         "    }\n"
                         "  }\n"
                         "}";
  EXPECT_EQ(read_text(index_file()), expected);
  // Only the index remains after a save.
  EXPECT_FALSE(fs::exists(backup_file()));
  EXPECT_FALSE(fs::exists(temporary_file()));

  // The written text loads back to equal entries.
  Result<CacheIndex> loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->entries, index.entries);
}

TEST_F(CacheIndexTest, EmptyEntriesAreWrittenAsEmptyBraces) {
  ASSERT_TRUE(save(CacheIndex{}).ok());
  EXPECT_EQ(read_text(index_file()), "{\n  \"schema\": 1,\n  \"entries\": {}\n}");
}

// With neither index nor backup a load gives schema 1 with no entries and writes nothing, so a
// read leaves no files behind.
TEST_F(CacheIndexTest, NoFilesLoadEmptyAndCreateNothing) {
  Result<CacheIndex> loaded = load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->schema, 1);
  EXPECT_TRUE(loaded->entries.empty());
  EXPECT_TRUE(fs::is_empty(home.courseware()));
}

// Without the folder a load still succeeds empty, but a save fails with the ENOENT text after the
// save prefix and does not recreate the folder.
TEST_F(CacheIndexTest, MissingFolderLoadsEmptyAndSaveFails) {
  fs::remove_all(home.courseware());
  Result<CacheIndex> loaded = load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->entries.empty());
  Status saved = save(CacheIndex{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "无法保存本机课件索引：No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home.courseware()));
}

// With index.json absent, the load falls back to index.json.bak.
TEST_F(CacheIndexTest, OnlyTheBackupIsRead) {
  CacheIndex index;
  index.entries[kVid1] = entry(kVid1);
  ASSERT_TRUE(save(index).ok());
  fs::rename(index_file(), backup_file());
  Result<CacheIndex> loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->entries, index.entries);
}

// Builds one entry object with members in the map's alphabetical key order. Each member whose
// quoted key appears in `overrides` is left out and `overrides` is appended last; `drop` omits one
// member outright. With no overrides an unknown "x":0 member is appended, which the reader must
// skip. E.g. overrides "\"sizeBytes\":-3" gives the six other members followed by "sizeBytes":-3.
std::string entry_object(const std::string& local_path, const std::string& overrides = "",
                         const std::string& drop = "") {
  std::map<std::string, std::string> members{
      {"publicationId", std::string("\"") + kPid + "\""},
      {"versionId", std::string("\"") + kVid1 + "\""},
      {"originalName", "\"a.pptx\""},
      {"sha256", "\"" + std::string(64, 'a') + "\""},
      {"sizeBytes", "3"},
      {"localPath", "\"" + local_path + "\""},
      {"downloadedAt", "\"1\""},
  };
  std::string text = "{";
  for (const auto& [key, value] : members) {
    // A substring search, so an override holding two sha256 members (the duplicate case) still
    // removes the map's single one.
    if (key == drop || overrides.find("\"" + key + "\"") != std::string::npos) continue;
    text += "\"" + key + "\":" + value + ",";
  }
  text += overrides.empty() ? "\"x\":0" : overrides;
  return text + "}";
}

TEST_F(CacheIndexTest, ReadingRules) {
  std::string path = entry(kVid1).local_path;
  std::string good_entry = entry_object(path);
  // Wraps one entry under kVid1, with the schema given as raw value text.
  auto index_text = [&](const std::string& entry_text, const std::string& schema = "1") {
    return "{\"schema\":" + schema + ",\"entries\":{\"" + kVid1 + "\":" + entry_text + "}}";
  };
  const std::string corrupt = "本机课件索引已损坏。";
  struct Case {
    std::string name;
    std::string text;
    std::string failure;  // empty: loads with one entry
  };
  // Failures split two ways: schema 2 gets its own text, while schema 300, -1, 1.0 and "1" and
  // every malformed entry get the corrupt text; a top-level array [schema, {id: [members in
  // written order]}] is also accepted.
  std::vector<Case> cases{
      {"pretty text with unknown members", index_text(good_entry), ""},
      {"trailing white space", index_text(good_entry) + " \n\r\t", ""},
      {"members in any order",
       "{\"entries\":{\"" + std::string(kVid1) + "\":" + good_entry + "},\"schema\":1,\"z\":[]}", ""},
      {"array forms",
       "[1,{\"" + std::string(kVid1) + "\":[\"" + kPid + "\",\"" + kVid1 + "\",\"a.pptx\",\"" +
           std::string(64, 'a') + "\",3,\"" + path + "\",\"1\"]}]",
       ""},
      {"upper-case UUID",
       index_text(entry_object(path, "\"versionId\":\"0AAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE\"")), ""},
      {"not JSON", "{\"schema\":1,", corrupt},
      {"byte-order mark", "\xEF\xBB\xBF" + index_text(good_entry), corrupt},
      {"text after the value", index_text(good_entry) + "x", corrupt},
      {"schema 2", index_text(good_entry, "2"), "本机课件索引版本不兼容。"},
      {"schema 300", index_text(good_entry, "300"), corrupt},
      {"schema -1", index_text(good_entry, "-1"), corrupt},
      {"schema 1.0", index_text(good_entry, "1.0"), corrupt},
      {"schema as text", index_text(good_entry, "\"1\""), corrupt},
      {"downloadedAt a number", index_text(entry_object(path, "\"downloadedAt\":1")), corrupt},
      {"negative size", index_text(entry_object(path, "\"sizeBytes\":-3")), corrupt},
      {"fractional size", index_text(entry_object(path, "\"sizeBytes\":3.5")), corrupt},
      {"UUID that does not parse", index_text(entry_object(path, "\"publicationId\":\"nope\"")), corrupt},
      {"missing member", index_text(entry_object(path, "", "sha256")), corrupt},
      {"duplicate member in an entry", index_text(entry_object(path, "\"sha256\":\"a\",\"sha256\":\"b\"")),
       corrupt},
      {"duplicate schema", "{\"schema\":1,\"schema\":1,\"entries\":{}}", corrupt},
      {"entries not an object", "{\"schema\":1,\"entries\":[]}", corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(index_file(), c.text);
    Result<CacheIndex> loaded = load();
    if (c.failure.empty()) {
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      ASSERT_EQ(loaded->entries.size(), 1u);
      // Matching local_path also shows the entry was not dropped as stale.
      EXPECT_EQ(loaded->entries.begin()->second.local_path, path);
    } else {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), c.failure);
    }
  }
}

// Texts of the plain form the program writes (no escapes, no other members) are read without a JSON tree;
// each must read exactly as the general reader reads it, and texts just outside that form must still get
// the general reader's answer.
TEST_F(CacheIndexTest, PlainTextsReadAsTheGeneralReaderReadsThem) {
  std::string path = entry(kVid1).local_path;
  // Builds the members in the order the program writes them, with the name as raw JSON text, so
  // most cases stay within the plain form.
  auto plain_entry = [&](const std::string& name, const std::string& size = "3") {
    return "{\"publicationId\":\"" + std::string(kPid) + "\",\"versionId\":\"" + kVid1 +
           "\",\"originalName\":" + name + ",\"sha256\":\"" + std::string(64, 'a') +
           "\",\"sizeBytes\":" + size + ",\"localPath\":\"" + path + "\",\"downloadedAt\":\"1\"}";
  };
  // Reproduces the saved layout around a single entry.
  auto index_text = [&](const std::string& entry_text) {
    return "{\n  \"schema\": 1,\n  \"entries\": {\n    \"" + std::string(kVid1) + "\": " + entry_text +
           "\n  }\n}";
  };
  const std::string corrupt = "本机课件索引已损坏。";
  struct Case {
    std::string name;
    std::string text;
    std::string original_name;  // empty: the failure below
    std::uint64_t size = 3;
    std::string failure;
  };
  // Accepted: a raw UTF-8 name, an escaped name, the largest 64-bit size 2^64-1 and keys out of
  // order. Rejected with the corrupt text: a raw control byte, malformed or cut UTF-8, a size of
  // 2^64, a leading zero or an exponent, and a text without the entries member.
  const std::vector<Case> cases{
      {"plain UTF-8 name", index_text(plain_entry("\"课件 😀.pptx\"")), "课件 😀.pptx"},
      {"escaped name", index_text(plain_entry(R"("\u8bfe\"a\\.pptx")")), "课\"a\\.pptx"},
      {"largest size", index_text(plain_entry("\"a.pptx\"", "18446744073709551615")), "a.pptx",
       18446744073709551615ull},
      {"keys out of order",
       "{\"entries\":{\"" + std::string(kVid1) + "\":" + plain_entry("\"b.ppt\"") + "},\"schema\":1}",
       "b.ppt"},
      {"control character in a name", index_text(plain_entry("\"a\x01.pptx\"")), "", 3, corrupt},
      {"overlong UTF-8", index_text(plain_entry("\"\xC0\xAF.pptx\"")), "", 3, corrupt},
      {"UTF-8 of a surrogate", index_text(plain_entry("\"\xED\xA0\x80.pptx\"")), "", 3, corrupt},
      {"UTF-8 beyond U+10FFFF", index_text(plain_entry("\"\xF4\x90\x80\x80.pptx\"")), "", 3, corrupt},
      {"cut UTF-8 sequence", index_text(plain_entry("\"\xE8\xAF\"")), "", 3, corrupt},
      {"size with a leading zero", index_text(plain_entry("\"a.pptx\"", "03")), "", 3, corrupt},
      {"size beyond 64 bits", index_text(plain_entry("\"a.pptx\"", "18446744073709551616")), "", 3, corrupt},
      {"size with an exponent", index_text(plain_entry("\"a.pptx\"", "3e0")), "", 3, corrupt},
      {"no entries member", "{\"schema\":1}", "", 3, corrupt},
      {"empty object", "{}", "", 3, corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(index_file(), c.text);
    Result<CacheIndex> loaded = load();
    if (c.failure.empty()) {
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      ASSERT_EQ(loaded->entries.size(), 1u);
      EXPECT_EQ(loaded->entries.begin()->second.original_name, c.original_name);
      EXPECT_EQ(loaded->entries.begin()->second.size_bytes, c.size);
    } else {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), c.failure);
    }
  }
}

// Both readers answer alike for every text: the written form with each byte replaced, dropped or
// repeated, which reaches every branch of the plain reader and every way out of it.
TEST_F(CacheIndexTest, PlainAndGeneralReadersAgreeOnEveryVariantOfAWrittenIndex) {
  // Starts from the text cache_index_text gives for a two-entry index and compares both readers on
  // it and on every variant below.
  CacheIndex index;
  CacheEntry first = entry(kVid1, "课件.pptx", 12);
  CacheEntry second = entry(kVid2, "b.ppt", 3);
  index.entries[first.version_id.to_string()] = first;
  index.entries[second.version_id.to_string()] = second;
  Result<std::string> written = cache_index_text(index);
  ASSERT_TRUE(written.ok());
  // 19 replacement bytes: 15 quote, backslash, digit, punctuation, letter and control bytes, then
  // four bytes at or above 0x80.
  const std::string replacements = std::string("\"\\0 9-.e}{,:[\x01\x7f", 15) + "\x80\xC3\xE8\xF4";
  std::size_t variants = 0, loaded = 0;
  auto compare = [&](const std::string& text) {
    ++variants;
    Result<CacheIndex> plain = parse_cache_index(text);
    Result<CacheIndex> tree = parse_cache_index_tree(text);
    // Both must succeed or both fail; a failed ASSERT here leaves only this lambda call, so the
    // remaining variants are still compared.
    ASSERT_EQ(plain.ok(), tree.ok()) << text;
    if (plain.ok()) {
      ++loaded;
      EXPECT_EQ(plain->entries, tree->entries) << text;
      EXPECT_EQ(plain->schema, tree->schema) << text;
    } else {
      EXPECT_EQ(plain.error(), tree.error()) << text;
    }
  };
  compare(*written);
  // Each position gives 19 replacements, one deletion and one repeat of the byte there, so a
  // written text of n bytes gives 21n + 1 comparisons counting the unchanged text.
  for (std::size_t at = 0; at < written->size(); ++at) {
    for (char c : replacements) {
      std::string text = *written;
      text[at] = c;
      compare(text);
    }
    compare(written->substr(0, at) + written->substr(at + 1));
    compare(written->substr(0, at + 1) + written->substr(at));
  }
  // Some variants still load (a changed digit or letter of a value), most do not.
  EXPECT_GT(loaded, 100u);
  EXPECT_GT(variants - loaded, 1000u);
}

// What a save writes reads back as the same index, whatever the names hold.
TEST_F(CacheIndexTest, SavedIndexReadsBackTheSame) {
  CacheIndex index;
  // Names with multi-byte characters, quotes, backslashes and control bytes, with sizes 1 to 4
  // from the loop index.
  const char* names[] = {"a.pptx", "课件 😀.pptx", "quote\" back\\slash\x01\x1f.ppt", "\t/\\.PPT"};
  const char* versions[] = {kVid1, kVid2, "5aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee",
                            "7aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    CacheEntry e = entry(versions[i], names[i], i + 1);
    index.entries[e.version_id.to_string()] = e;
  }
  ASSERT_TRUE(save(index).ok());
  Result<std::string> text = cache_index_text(index);
  ASSERT_TRUE(text.ok());
  Result<CacheIndex> parsed = parse_cache_index(*text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->entries, index.entries);
}

// A present but corrupt index is reported as corrupt; the backup is read only when the index is
// absent.
TEST_F(CacheIndexTest, CorruptIndexIsReportedEvenWithAGoodBackup) {
  ASSERT_TRUE(save(CacheIndex{}).ok());
  fs::copy_file(index_file(), backup_file());
  write_text(index_file(), "{\"schema\":1,\"entries\":{}}x");
  Result<CacheIndex> loaded = load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), "本机课件索引已损坏。");
}

// A repeated key inside entries is allowed and the last one kept, unlike a repeated member within
// an entry or a repeated schema, which ReadingRules rejects.
TEST_F(CacheIndexTest, LaterDuplicateKeyInEntriesWins) {
  std::string path = entry(kVid1).local_path;
  write_text(index_file(), "{\"schema\":1,\"entries\":{\"" + std::string(kVid1) +
                               "\":" + entry_object(path, "\"originalName\":\"first.ppt\"") + ",\"" + kVid1 +
                               "\":" + entry_object(path, "\"originalName\":\"second.ppt\"") + "}}");
  Result<CacheIndex> loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->entries.at(kVid1).original_name, "second.ppt");
}

// Five entries fail the file check in different ways: file removed, path now a folder, path
// outside the cache, a symlink in the cache pointing outside, and a path climbing out with "..".
// The load drops all five yet index.json stays byte for byte, so the dropping happens in memory
// only.
TEST_F(CacheIndexTest, StaleEntriesAreDroppedInMemoryOnly) {
  fs::path outside = home.root() / "outside.pptx";
  write_text(outside, "user's own file");
  fs::path link = home.courseware() / kPid / "link.pptx";
  CacheIndex index;
  index.entries[kVid1] = entry(kVid1);
  CacheEntry gone = entry("1aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  CacheEntry folder = entry("2aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  CacheEntry out = entry("3aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  CacheEntry linked = entry("4aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  CacheEntry climbing = entry("5aaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  fs::remove(gone.local_path);
  fs::remove(folder.local_path);
  fs::create_directories(folder.local_path);
  out.local_path = outside.string();
  fs::create_symlink(outside, link);
  linked.local_path = link.string();
  climbing.local_path = (home.courseware() / ".." / ".." / ".." / "outside.pptx").string();
  for (const CacheEntry* e : {&gone, &folder, &out, &linked, &climbing})
    index.entries[e->version_id.to_string()] = *e;
  ASSERT_TRUE(save(index).ok());
  std::string written = read_text(index_file());

  Result<CacheIndex> loaded = load();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_TRUE(loaded->entries.contains(kVid1));
  EXPECT_EQ(read_text(index_file()), written);
}

// A table of file calls where one named call fails with the given errno for paths ending in `suffix` (for a
// rename: the source path).
struct FailingOps {
  // Starts from the system calls and replaces at most one; an unknown call name leaves all four
  // real.
  FileOps ops = system_file_ops();
  FailingOps(const std::string& call, const std::string& suffix, int error) {
    auto matches = [suffix](const std::string& path) { return path.ends_with(suffix); };
    if (call == "open") {
      ops.open = [=](const std::string& path, int flags, mode_t mode) {
        // The comma expression sets errno and yields -1, the failure return after which the save
        // reads errno.
        if (matches(path)) return errno = error, -1;
        return system_file_ops().open(path, flags, mode);
      };
    } else if (call == "rename") {
      ops.rename = [=](const std::string& from, const std::string& to) {
        if (matches(from)) return errno = error, -1;
        return system_file_ops().rename(from, to);
      };
    } else if (call == "unlink") {
      ops.unlink = [=](const std::string& path) {
        if (matches(path)) return errno = error, -1;
        return system_file_ops().unlink(path);
      };
    } else if (call == "fsync") {
      // fsync ignores the suffix: every fsync of the save fails, starting with the temporary
      // file's.
      ops.fsync = [=](int) { return errno = error, -1; };
    }
  }
};

// Each case fails one step of the save with EIO after a good save of old_index, and requires the
// old index to remain both on disk and as the load result.
TEST_F(CacheIndexTest, SaveFailuresLeaveTheOldIndex) {
  CacheIndex old_index;
  old_index.entries[kVid1] = entry(kVid1);
  CacheIndex new_index = old_index;
  new_index.entries[kVid2] = entry(kVid2);
  struct Case {
    std::string call, suffix;
    std::string prefix;
    bool backup_before;  // a backup from an earlier stop lies there
    bool complete_temporary;
  };
  // Open and fsync fail while the temporary file is written and get the save prefix; unlinking a
  // leftover backup and either rename get the update prefix. Suffix "/index.json" matches the
  // index as a rename source, the step that moves it to the backup.
  std::vector<Case> cases{
      {"open", "index.json.tmp", "无法保存本机课件索引：", false, false},
      {"fsync", "", "无法保存本机课件索引：", false, true},
      {"unlink", "index.json.bak", "无法更新本机课件索引：", true, true},
      {"rename", "/index.json", "无法更新本机课件索引：", false, true},
      {"rename", "index.json.tmp", "无法更新本机课件索引：", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call + " " + c.suffix);
    // Clears what a previous case left, so each starts with only index.json.
    fs::remove(temporary_file());
    fs::remove(backup_file());
    ASSERT_TRUE(save(old_index).ok());
    std::string old_text = read_text(index_file());
    if (c.backup_before) fs::copy_file(index_file(), backup_file());
    FailingOps failing(c.call, c.suffix, EIO);
    Status saved = save(new_index, &failing.ops);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error(), c.prefix + os_error_text(EIO));
    EXPECT_EQ(read_text(index_file()), old_text);
    // Where the temporary file was fully written before the failing step, it is left holding the
    // new text.
    if (c.complete_temporary) {
      EXPECT_EQ(read_text(temporary_file()), *cache_index_text(new_index));
    }
    Result<CacheIndex> loaded = load();
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(loaded->entries, old_index.entries);
  }
}

// A change made through an edit reaches the next reader only through a save that succeeded: an edit that
// ends unsaved, or whose save fails, leaves the next reader with what the file holds.
TEST_F(CacheIndexTest, AnEditIsSeenOnlyOnceSaved) {
  CacheIndex on_disk;
  on_disk.entries[kVid1] = entry(kVid1);
  const CacheEntry added = entry(kVid2);
  FailingOps failing("fsync", "", EIO);
  struct Case {
    const char* name;
    bool save;
    const FileOps* ops;
    bool seen;
  };
  const Case cases[] = {
      {"ended without a save", false, nullptr, false},
      {"its save failed", true, &failing.ops, false},
      {"saved", true, nullptr, true},
  };
  // Each case saves on_disk, opens an edit on a location whose calls may fail, swaps kVid1 for
  // kVid2 in memory, and saves or not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save(on_disk).ok());
    CacheLocation location = home.location(c.ops);
    {
      // The inner scope ends the edit and its lock before the reader takes a lock of its own.
      CacheIndexLock lock(location);
      Result<CacheIndexEdit> edit = edit_cached_index(location, lock);
      ASSERT_TRUE(edit.ok()) << edit.error();
      edit->index().entries[kVid2] = added;
      edit->index().entries.erase(kVid1);
      if (c.save) {
        EXPECT_EQ(edit->save().ok(), c.seen);
      }
    }
    CacheLocation reader = home.location();
    CacheIndexLock lock(reader);
    // Whatever the edit did in memory, the cached index the reader gets must equal a fresh parse
    // of index.json.
    Result<const CacheIndex*> next = cached_cache_index(reader, lock);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ((*next)->entries.contains(kVid2), c.seen);
    EXPECT_EQ((*next)->entries.contains(kVid1), !c.seen);
    EXPECT_EQ((*next)->entries, parse_cache_index(read_text(index_file()))->entries);
  }
}

// Records each file call of one save by file name. The order keeps a complete index on disk
// throughout: the temporary file is synced before it replaces the index, the old index becomes the
// backup first so a stop between the renames leaves index.json.bak for a load to fall back on, and
// the folder is synced so both renames last before the backup is unlinked.
TEST_F(CacheIndexTest, StepsAreDurableAndInOrder) {
  ASSERT_TRUE(save(CacheIndex{}).ok());
  std::vector<std::string> calls;
  FileOps ops = system_file_ops();
  const FileOps& real = system_file_ops();
  // Maps descriptors to file names, so fsync, which gets only a descriptor, is logged by name.
  std::map<int, std::string> names;
  ops.open = [&](const std::string& path, int flags, mode_t mode) {
    int fd = real.open(path, flags, mode);
    names[fd] = fs::path(path).filename().string();
    calls.push_back("open " + names[fd]);
    return fd;
  };
  ops.fsync = [&](int fd) {
    calls.push_back("fsync " + names[fd]);
    return real.fsync(fd);
  };
  ops.rename = [&](const std::string& from, const std::string& to) {
    calls.push_back("rename " + fs::path(from).filename().string() + " " + fs::path(to).filename().string());
    return real.rename(from, to);
  };
  ops.unlink = [&](const std::string& path) {
    calls.push_back("unlink " + fs::path(path).filename().string());
    return real.unlink(path);
  };
  CacheLocation location = home.location(&ops);
  {
    CacheIndexLock lock(location);
    // Drops any calls made while taking the lock, so only the save's own steps are compared.
    calls.clear();
    ASSERT_TRUE(save_cache_index(location, lock, CacheIndex{}).ok());
  }
  std::vector<std::string> expected{"open index.json.tmp",
                                    "fsync index.json.tmp",
                                    "rename index.json index.json.bak",
                                    "rename index.json.tmp index.json",
                                    "open courseware",
                                    "fsync courseware",
                                    "unlink index.json.bak"};
  EXPECT_EQ(calls, expected);
}

TEST_F(CacheIndexTest, FolderLockExcludesAnotherHolder) {
  // Another holder of the folder lock (as a second instance would be) makes a save wait for it.
  int other = ::open(home.courseware().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(other, 0);
  // A separate descriptor on the folder holding an exclusive flock stands for the other holder.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  CacheEntry e = entry(kVid1);
  // upsert_cache_entry runs on another thread and must wait for the lock: after 300 ms it has not
  // finished and no index exists. Closing the other descriptor releases the flock, after which it
  // completes within the 20 s bound and the entry loads.
  auto saving = std::async(std::launch::async, [&] { return upsert_cache_entry(home.location(), e); });
  EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(index_file()));
  ::close(other);
  ASSERT_EQ(saving.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(saving.get().ok());
  EXPECT_TRUE(load()->entries.contains(kVid1));
}

}  // namespace
}  // namespace vellora::download::test
