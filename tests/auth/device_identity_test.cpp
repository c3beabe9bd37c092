// Device identity: the "device-id" file, the derived classroom id, the name and the presence flags.
#include "auth/device_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "auth/test_env.h"
#include "platform/json.h"
#include "platform/uuid.h"
#include "support/memory_secret_store.h"

namespace vellora::auth {
namespace {

using test::fixed_env;
using test::TempDir;
using test::write_file;

// kUnreadable is only a prefix; the system's error text follows it, as the exact strings below
// show.
const std::string kDamaged = "本机设备标识已损坏，请联系维护人员。";
const std::string kUnreadable = "无法读取本机设备标识：";
// The app id is the folder name under the data home, and the id file lives in that folder.
constexpr char kApp[] = "app.test";

class DeviceIdentityTest : public ::testing::Test {
 protected:
  // emplace does not overwrite a key that is already there, so a caller's own XDG_DATA_HOME wins
  // over the temp default. DataFolderFailures relies on this.
  DeviceIdentitySources sources(std::map<std::string, std::string> env = {}) {
    env.emplace("XDG_DATA_HOME", (temp_.path() / "data").string());
    DeviceIdentitySources s;
    s.app_id = kApp;
    s.env = fixed_env(std::move(env));
    // Machine ids are read only from files under the temp folder, in this order, so the host's
    // real ids never leak in.
    s.machine_id_paths = {temp_.path() / "machine-id", temp_.path() / "dbus-machine-id"};
    // A fixed kernel host name keeps device_name independent of the machine running the tests.
    s.kernel_host_name = [] { return std::optional<std::string>("kernel-host"); };
    return s;
  }
  std::filesystem::path data_dir() const { return temp_.path() / "data" / kApp; }
  std::filesystem::path id_file() const { return data_dir() / "device-id"; }
  // The folder listing is used to prove that no temporary file is left beside device-id.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir temp_;
};

// Only the ends are trimmed, and the whole Unicode White_Space set counts, including NEL, NBSP,
// U+2028 and U+3000. The inner space in "x y" stays.
TEST(UnicodeTrim, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  EXPECT_EQ(
      trim_unicode_white_space(" \t\n\v\f\r\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x y"
                               "\u3000\u00a0 "),
      "x y");
  EXPECT_EQ(trim_unicode_white_space("\u200bx\u200b"), "\u200bx\u200b")
      << "zero width space is not White_Space";
  // A string made only of white space trims to empty.
  EXPECT_EQ(trim_unicode_white_space(" \u3000 "), "");
  EXPECT_EQ(trim_unicode_white_space("中文"), "中文");
}

TEST_F(DeviceIdentityTest, FirstCallCreatesTheFileOnceAndForAll) {
  ASSERT_FALSE(std::filesystem::exists(data_dir()));
  auto first = load_or_create_device_id(sources());
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string content = test::read_file(id_file());
  // 36 characters is the hyphenated form: 32 hex digits plus 4 hyphens.
  EXPECT_EQ(content.size(), 36u);
  EXPECT_EQ(content, *first);
  auto parsed = parse_uuid(content);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->to_string(), content) << "lower-case hyphenated";
  // The high nibble of byte 6 holds the UUID version.
  EXPECT_EQ(parsed->bytes[6] >> 4, 4) << "version 4";
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"device-id"}) << "no temporary file left behind";

  // The second call reads the file back and does not generate a new id.
  auto second = load_or_create_device_id(sources());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
}

// Eight threads race to create the id. A single distinct result shows that one id won and the
// others read it back.
TEST_F(DeviceIdentityTest, ConcurrentCreatorsAgreeOnOneId) {
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  const DeviceIdentitySources s = sources();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] {
      auto id = load_or_create_device_id(s);
      // A failure is kept as a distinct "failed: ..." string, so it makes the set larger and shows
      // up in the failure message.
      ids[i] = id.ok() ? *id : "failed: " + id.error();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u) << ids[0];
  EXPECT_EQ(test::read_file(id_file()), ids[0]);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"device-id"});
}

TEST_F(DeviceIdentityTest, LeftoverTemporaryFileFromACrashDoesNotBlock) {
  // A crash after writing part of the temporary file: "device-id" itself was never linked.
  write_file(data_dir() / "device-id.0b5c1d62-6a0e-4c55-9f0e-3a8d5a1f7c11.tmp", "5d1f0c");
  // The stray temporary file is not taken as the id. The first call creates device-id, and the
  // second reads that same value.
  auto first = load_or_create_device_id(sources());
  ASSERT_TRUE(first.ok()) << first.error();
  auto second = load_or_create_device_id(sources());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(test::read_file(id_file()), *first);
}

// Braced, plain 32-hex, hyphenated and "urn:uuid:" forms are accepted. The result is trimmed of
// Unicode white space and lower-cased but keeps its form, so the braces and the "urn:uuid:" prefix
// stay.
TEST_F(DeviceIdentityTest, AcceptedFormsKeepTheirShapeInLowerCase) {
  const std::pair<std::string, std::string> cases[] = {
      {" {9F3A1C2E-7B4D-4E8A-B1C3-D5E6F7A8B9C0}\n", "{9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0}"},
      {"9F3A1C2E7B4D4E8AB1C3D5E6F7A8B9C0", "9f3a1c2e7b4d4e8ab1c3d5e6f7a8b9c0"},
      {"9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0", "9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0"},
      {"urn:uuid:9F3A1C2E-7B4D-4E8A-B1C3-D5E6F7A8B9C0", "urn:uuid:9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0"},
      {"\u3000\u00a09f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0\r\n\u2028", "9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0"},
  };
  for (const auto& [content, expected] : cases) {
    write_file(id_file(), content);
    auto id = read_device_id_file(id_file());
    ASSERT_TRUE(id.ok()) << content << ": " << id.error();
    EXPECT_EQ(*id, expected);
    // Lower-casing applies only to the returned value; the file on disk keeps the original bytes.
    EXPECT_EQ(test::read_file(id_file()), content) << "never rewritten";
    auto loaded = load_or_create_device_id(sources());
    ASSERT_TRUE(loaded.ok());
    EXPECT_EQ(*loaded, expected);
  }
}

// Refused contents include an upper-case "URN:UUID:" (only the hex digits ignore case), empty or
// blank files, 35 hex digits, trailing text after inner white space, and a leading zero-width
// space, which is not trimmed. A failed load leaves the file as it was.
TEST_F(DeviceIdentityTest, DamagedFileIsReportedAndLeftAlone) {
  const std::string cases[] = {
      "URN:UUID:9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0",
      "",
      "   \n",
      "not a uuid",
      "9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c",
      "9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0 x",
      "\u200b9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0",
  };
  for (const std::string& content : cases) {
    write_file(id_file(), content);
    auto id = load_or_create_device_id(sources());
    ASSERT_FALSE(id.ok()) << content;
    EXPECT_EQ(id.error(), kDamaged) << content;
    EXPECT_EQ(test::read_file(id_file()), content) << "never repaired";
  }
}

TEST_F(DeviceIdentityTest, UnreadableFileGivesTheSystemText) {
  write_file(id_file(), std::string("\xff\xfe", 2));
  // Bytes that are not UTF-8 and a directory where the file should be both give the prefix
  // followed by the system's text.
  EXPECT_EQ(load_or_create_device_id(sources()).error(), kUnreadable + "stream did not contain valid UTF-8");

  std::filesystem::remove(id_file());
  std::filesystem::create_directories(id_file());
  EXPECT_EQ(load_or_create_device_id(sources()).error(), kUnreadable + "Is a directory (os error 21)");
}

TEST_F(DeviceIdentityTest, DataFolderFailures) {
  DeviceIdentitySources nowhere = sources();
  // With an empty environment the data home cannot be resolved, so the error begins with its own
  // prefix and carries a detail after it.
  nowhere.env = fixed_env({});
  auto unresolved = load_or_create_device_id(nowhere);
  ASSERT_FALSE(unresolved.ok());
  // rfind(prefix, 0) == 0 checks that the error starts with the prefix.
  EXPECT_EQ(unresolved.error().rfind("无法读取本机数据目录：", 0), 0u) << unresolved.error();
  EXPECT_GT(unresolved.error().size(), std::string("无法读取本机数据目录：").size());

  // The data home is a plain file: the folder cannot be created.
  write_file(temp_.path() / "file", "x");
  // Since emplace keeps the caller's value, XDG_DATA_HOME here points at a plain file, and
  // creating the folder under it fails.
  auto blocked = load_or_create_device_id(sources({{"XDG_DATA_HOME", (temp_.path() / "file").string()}}));
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), "无法创建本机数据目录：Not a directory (os error 20)");
}

TEST(ClassroomDeviceId, MatchesTheReferenceVersion5) {
  // Reference values from Python's uuid.uuid5(uuid.NAMESPACE_OID, name).
  EXPECT_EQ(derive_classroom_device_id("cn.vellora.desktop", "0123456789abcdef0123456789abcdef"),
            "25fa56cc-0423-5837-8483-5402a7770727");
  EXPECT_EQ(derive_classroom_device_id("app.test", "abcdef0123456789abcdef0123456789"),
            "d2cd5438-2ecd-51b5-b42d-d56b8646a0e7");
  // The machine id is trimmed and lower-cased before hashing, so this gives the same id as the
  // line above.
  EXPECT_EQ(derive_classroom_device_id("app.test", "  ABCDEF0123456789ABCDEF0123456789 \n"),
            "d2cd5438-2ecd-51b5-b42d-d56b8646a0e7");
}

// The paths are tried in order. A first file that is blank or not UTF-8 is skipped, and the chosen
// value is trimmed but keeps its case, as "FIRST" shows.
TEST_F(DeviceIdentityTest, MachineIdFilesInOrder) {
  EXPECT_EQ(read_machine_id(sources().machine_id_paths), std::nullopt) << "neither file exists";
  write_file(temp_.path() / "dbus-machine-id", "second\n");
  EXPECT_EQ(read_machine_id(sources().machine_id_paths), "second");
  write_file(temp_.path() / "machine-id", " \n");
  EXPECT_EQ(read_machine_id(sources().machine_id_paths), "second") << "a blank first file is skipped";
  write_file(temp_.path() / "machine-id", std::string("\xff", 1));
  EXPECT_EQ(read_machine_id(sources().machine_id_paths), "second") << "non-UTF-8 is not usable";
  write_file(temp_.path() / "machine-id", "FIRST \n");
  EXPECT_EQ(read_machine_id(sources().machine_id_paths), "FIRST");
}

// COMPUTERNAME comes first, then HOSTNAME, then the kernel host name, and then a fixed fallback
// text. A present variable that trims to empty gives the fallback without trying later sources. A
// value that is not UTF-8 is passed over, as "\xff" falling through to "host" shows.
TEST_F(DeviceIdentityTest, DeviceNameSources) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> kernel;
    std::string expected;
  };
  const Case cases[] = {
      {{{"COMPUTERNAME", "  教室一 "}, {"HOSTNAME", "host"}}, "kernel", "教室一"},
      {{{"HOSTNAME", "\thost-b\n"}}, "kernel", "host-b"},
      {{{"COMPUTERNAME", ""}, {"HOSTNAME", "host"}}, "kernel", "Windows 电脑"},
      {{{"COMPUTERNAME", " \u3000"}, {"HOSTNAME", "host"}}, "kernel", "Windows 电脑"},
      {{{"COMPUTERNAME", "\xff"}, {"HOSTNAME", "host"}}, "kernel", "host"},
      {{{"HOSTNAME", ""}}, "kernel", "Windows 电脑"},
      {{}, " kernel-name ", "kernel-name"},
      {{}, "", "Windows 电脑"},
      {{}, std::nullopt, "Windows 电脑"},
  };
  for (const Case& c : cases) {
    DeviceIdentitySources s = sources(c.env);
    // The lambda copies the case's kernel value, so each case answers with its own value.
    s.kernel_host_name = [k = c.kernel] { return k; };
    EXPECT_EQ(device_name(s), c.expected);
  }
  // A null kernel_host_name makes device_name use the real host name, which is compared against
  // gethostname.
  DeviceIdentitySources real = sources();
  real.kernel_host_name = nullptr;
  char host[256] = {};
  // The buffer is zero-filled and one byte is held back, so host always stays terminated.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(device_name(real),
            std::string(trim_unicode_white_space(host)).empty() ? "Windows 电脑" : std::string(host));
}

// The record is compared as exact text, so its key order is fixed. The machine id "  ABCDEF...\n"
// is trimmed, and derivation lower-cases it, giving the same classroom id as the app.test case
// above.
TEST_F(DeviceIdentityTest, CommandAnswersTheRecordInKeyOrder) {
  write_file(temp_.path() / "machine-id", "  ABCDEF0123456789ABCDEF0123456789\n");
  write_file(id_file(), "9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0");
  // A fresh memory store holds nothing, so all three presence flags start false.
  auto credentials = test::memory_credentials();
  auto none = load_device_identity(sources({{"COMPUTERNAME", "教室"}}), *credentials);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none,
            R"({"deviceId":"9f3a1c2e-7b4d-4e8a-b1c3-d5e6f7a8b9c0",)"
            R"("classroomDeviceId":"d2cd5438-2ecd-51b5-b42d-d56b8646a0e7","deviceName":"教室",)"
            R"("hasLegacyTeacherToken":false,"hasTeacherSession":false,"hasClassroomIdentity":false})");

  // Each flag follows whether its kind is stored: the teacher refresh and classroom entries set
  // theirs, and the legacy flag stays false.
  ASSERT_TRUE(
      credentials->save(CredentialKind::teacher_refresh, test::token_of(CredentialKind::teacher_refresh))
          .ok());
  ASSERT_TRUE(credentials->save(CredentialKind::classroom, test::token_of(CredentialKind::classroom)).ok());
  auto some = load_device_identity(sources({{"COMPUTERNAME", "教室"}}), *credentials);
  ASSERT_TRUE(some.ok());
  EXPECT_NE(
      some->find(R"("hasLegacyTeacherToken":false,"hasTeacherSession":true,"hasClassroomIdentity":true})"),
      std::string::npos)
      << *some;
}

TEST_F(DeviceIdentityTest, WithoutMachineIdTheClassroomIdIsTheDeviceId) {
  auto credentials = test::memory_credentials();
  // The empty string means no file is written. The blank string writes a file that trims to
  // nothing, and both lead to the same fallback.
  for (const std::string& machine_id : {std::string(), std::string(" \n\t")}) {
    if (!machine_id.empty()) write_file(temp_.path() / "machine-id", machine_id);
    auto answer = load_device_identity(sources(), *credentials);
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto record = parse_json(*answer);
    ASSERT_TRUE(record);
    // With no usable machine id, the classroom id equals the device id. The name comes from the
    // fixed kernel host, since no name variable is set.
    EXPECT_EQ((*record)["classroomDeviceId"], (*record)["deviceId"]);
    EXPECT_EQ((*record)["deviceName"], "kernel-host");
  }
}

// The presence flags are read through the store's read rule, so a malformed entry fails the whole
// command with the store's malformed text. Once it is deleted, the command works.
TEST_F(DeviceIdentityTest, AMalformedCredentialFailsTheCommand) {
  // A store holding a legacy teacher entry without its prefix, planted behind the store's back.
  auto backend = make_memory_secret_store();
  ASSERT_TRUE(backend->store("teacher-device-token", "x", "no prefix here at all").ok());
  CredentialStore credentials(std::move(backend), kApp, test::configured_prefixes());
  EXPECT_EQ(load_device_identity(sources(), credentials).error(), "本机身份凭据格式不正确，请重新建立身份。");
  ASSERT_TRUE(delete_device_token(credentials, "teacher").ok());
  EXPECT_TRUE(load_device_identity(sources(), credentials).ok());
}

// The memory credentials are valid, so the damaged-id text shows the id is checked and reported
// first.
TEST_F(DeviceIdentityTest, ADamagedIdFailsTheCommandBeforeAnythingElse) {
  write_file(id_file(), "garbage");
  auto credentials = test::memory_credentials();
  EXPECT_EQ(load_device_identity(sources(), *credentials).error(), kDamaged);
}

}  // namespace
}  // namespace vellora::auth
