// Unpacking an update package: a good package comes out whole (executable bit, folders, an inner link);
// every member that could write outside its folder, or is no file, folder or link, stops the unpack.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"
#include "update/archive.h"
#include "update/update_fixture.h"

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using update::extract_package;
using update::ExtractError;

class ArchiveTest : public ::testing::Test {
 protected:
  TempDir dir_{"vellora-archive"};

  update::ExtractOutcome unpack(const std::vector<PackageEntry>& entries,
                                const std::string& version = "1.8.2",
                                const update::ExtractLimits& limits = {}) {
    write_package(dir_ / "package.tar.gz", entries);
    fs::create_directories(dir_ / "out");
    int fd = ::open((dir_ / "package.tar.gz").c_str(), O_RDONLY);
    update::ExtractOutcome outcome = extract_package(fd, version, dir_ / "out", {}, limits);
    ::close(fd);
    return outcome;
  }
};

TEST_F(ArchiveTest, GoodPackageComesOutWhole) {
  update::ExtractOutcome outcome = unpack(good_entries("1.8.2"));
  ASSERT_EQ(outcome.error, ExtractError::none) << outcome.detail;
  fs::path out = dir_ / "out";
  EXPECT_EQ(fs::status(out / "vellora").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::status(out / "libvellora-core.so").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::file_size(out / "libvellora-core.so"), 5000u);
  EXPECT_EQ(fs::read_symlink(out / "readme.txt"), "share/readme.txt");
  EXPECT_TRUE(fs::is_regular_file(out / "share/readme.txt"));
}

TEST_F(ArchiveTest, RefusalTable) {
  const std::string v = "versions/1.8.2/";
  struct Case {
    const char* what;
    PackageEntry bad;
  };
  const Case cases[] = {
      {"absolute path", {"/tmp/vellora-evil", AE_IFREG, "x"}},
      {"'..' component", {v + "../../evil", AE_IFREG, "x"}},
      {"'..' hidden inside", {v + "share/../../1.8.1/vellora", AE_IFREG, "x"}},
      {"link pointing outside", {v + "escape", AE_IFLNK, "", "../../../../etc/passwd", 0777}},
      {"absolute link", {v + "escape", AE_IFLNK, "", "/etc/passwd", 0777}},
      {"device file", {v + "null", AE_IFCHR, "", "", 0666}},
      {"named pipe", {v + "fifo", AE_IFIFO, "", "", 0644}},
      {"hard link", {v + "hard", AE_IFREG, "", v + "vellora", 0755}},
      {"another version's folder", {"versions/1.8.1/vellora", AE_IFREG, "x", "", 0755}},
      {"outside versions/", {"bin/vellora", AE_IFREG, "x", "", 0755}},
      {"a member twice", program_entry("1.8.2")},
  };
  for (const Case& c : cases) {
    std::vector<PackageEntry> entries = good_entries("1.8.2");
    entries.insert(entries.begin() + 3, c.bad);
    fs::remove_all(dir_ / "out");
    update::ExtractOutcome outcome = unpack(entries);
    EXPECT_EQ(outcome.error, ExtractError::refused) << c.what << ": " << outcome.detail;
    EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/vellora-evil"))) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "evil")) << c.what;
  }
}

TEST_F(ArchiveTest, PackageWithoutTheProgramOrNotATarIsRefused) {
  std::vector<PackageEntry> entries = good_entries("1.8.2");
  entries.erase(entries.begin() + 2);  // the program
  EXPECT_EQ(unpack(entries).error, ExtractError::refused);
  fs::remove_all(dir_ / "out");
  EXPECT_EQ(unpack(good_entries("1.8.2"), "1.8.3").error, ExtractError::refused)
      << "a package of another version";

  write_file(dir_ / "junk.tar.gz", "this is no archive at all");
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  int fd = ::open((dir_ / "junk.tar.gz").c_str(), O_RDONLY);
  EXPECT_EQ(extract_package(fd, "1.8.2", dir_ / "out").error, ExtractError::refused);
  ::close(fd);
}

}  // namespace
}  // namespace vellora::test

namespace vellora::test {
namespace {

// A small package of zeros must not unpack into a full disk: the data of one member and of all of them is
// held to a ceiling, counted as it is unpacked; the holes of a sparse member are no data.
TEST_F(ArchiveTest, UnpackedDataIsHeldToItsCeilings) {
  const std::string v = "versions/1.8.2/";
  const update::ExtractLimits limits{1 << 20, 3 << 19};  // 1 MiB a member, 1.5 MiB in all
  const std::string zeros(2 << 20, '\0');
  const std::string part(600 << 10, 'p');
  std::string sparse(8 << 20, '\0');
  sparse.replace(4 << 20, 4096, std::string(4096, 's'));
  struct Case {
    const char* what;
    std::vector<PackageEntry> extra;
    ExtractError error;
  };
  const Case cases[] = {
      {"one member over its ceiling", {{v + "zeros.bin", AE_IFREG, zeros}}, ExtractError::refused},
      {"members over the total",
       {{v + "a.bin", AE_IFREG, part}, {v + "b.bin", AE_IFREG, part}, {v + "c.bin", AE_IFREG, part}},
       ExtractError::refused},
      {"members within both",
       {{v + "a.bin", AE_IFREG, part}, {v + "b.bin", AE_IFREG, part}},
       ExtractError::none},
      {"sparse member longer than the ceiling, little data",
       {{v + "sparse.bin", AE_IFREG, sparse, "", 0644, {{4 << 20, 4096}}}},
       ExtractError::none},
  };
  for (const Case& c : cases) {
    std::vector<PackageEntry> entries = good_entries("1.8.2");
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    fs::remove_all(dir_ / "out");
    update::ExtractOutcome outcome = unpack(entries, "1.8.2", limits);
    EXPECT_EQ(outcome.error, c.error) << c.what << ": " << outcome.detail;
  }
  // The sparse member came out whole, its data in place.
  std::ifstream in(dir_ / "out/sparse.bin", std::ios::binary);
  std::string unpacked((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(unpacked == sparse) << "sparse member differs, size " << unpacked.size();
}

// Empty files take no data but each takes an entry of the file system: the number of members is held to
// a ceiling, folders and links counted too.
TEST_F(ArchiveTest, MembersAreHeldToTheirCeiling) {
  const std::string v = "versions/1.8.2/";
  const std::size_t good = good_entries("1.8.2").size();
  auto empty_files = [&](std::size_t count) {
    std::vector<PackageEntry> extra;
    for (std::size_t i = 0; i < count; ++i) extra.push_back({v + "e" + std::to_string(i), AE_IFREG, ""});
    return extra;
  };
  std::vector<PackageEntry> folders;
  for (int i = 0; i < 6; ++i) folders.push_back({v + "d" + std::to_string(i) + "/", AE_IFDIR, "", "", 0755});
  struct Case {
    const char* what;
    std::vector<PackageEntry> extra;
    ExtractError error;
  };
  const update::ExtractLimits limits{1 << 20, 1 << 20, good + 5};
  const Case cases[] = {
      {"members up to the ceiling", empty_files(5), ExtractError::none},
      {"one empty file over the ceiling", empty_files(6), ExtractError::refused},
      {"one folder over the ceiling", folders, ExtractError::refused},
  };
  for (const Case& c : cases) {
    std::vector<PackageEntry> entries = good_entries("1.8.2");
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    fs::remove_all(dir_ / "out");
    update::ExtractOutcome outcome = unpack(entries, "1.8.2", limits);
    EXPECT_EQ(outcome.error, c.error) << c.what << ": " << outcome.detail;
  }

  // The default ceiling: many empty files stop there, and no more than that many are written.
  fs::remove_all(dir_ / "out");
  update::ExtractOutcome outcome = unpack(
      [&] {
        std::vector<PackageEntry> entries = good_entries("1.8.2");
        std::vector<PackageEntry> extra = empty_files(20000);
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
      }(),
      "1.8.2");
  EXPECT_EQ(outcome.error, ExtractError::refused) << outcome.detail;
  std::size_t written = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) ++written;
  EXPECT_LE(written, update::ExtractLimits{}.members);
}

// What a version of this program really holds (its install, as the update package carries it) stays far
// below the ceiling: a hundred times over fits.
TEST_F(ArchiveTest, ARealVersionFitsTheMemberCeilingManyTimesOver) {
  fs::path prefix = dir_ / "versions/1.8.1";
  std::string command = "cmake --install '" + std::string(VELLORA_BINARY_DIR) + "' --prefix '" +
                        prefix.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::size_t members = 2;  // "versions/" and "versions/<version>/"
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(prefix)) ++members;
  EXPECT_GE(members, 4u) << "the install holds the program";
  EXPECT_LE(members * 100, update::ExtractLimits{}.members) << members << " members";
}

}  // namespace
}  // namespace vellora::test
