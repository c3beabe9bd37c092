// The credential store over the real Secret Service (scripts/with-keyring), and its lock over a fake.
#include "auth/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "auth/commands.h"
#include "auth/keyring_support.h"
#include "auth/test_env.h"
#include "platform/secret_service_store.h"
#include "vellora/config.h"

namespace vellora::auth {
namespace {

using test::count_items;
using test::plant_item;
using test::unique_app_id;

// These are the exact user-facing texts the store is expected to return, compared byte for byte.
// From the tests below: kStoreUnavailable follows a backend that threw, kStoreUnreachable comes
// when the backend cannot be reached, kMalformed when a stored item fails the read rule,
// kReadFailed, kWriteFailed and kDeleteFailed when a backend read, write or delete fails, kRefused
// when a value fails the save rule, and kBadKindName when delete_device_token gets an unknown
// name.
const std::string kStoreUnavailable = "系统密钥环暂时不可用。";
const std::string kStoreUnreachable = "无法访问系统密钥环。";
const std::string kMalformed = "本机身份凭据格式不正确，请重新建立身份。";
const std::string kReadFailed = "无法读取系统密钥环中的身份信息。";
const std::string kRefused = "服务器返回的身份凭据格式不正确。";
const std::string kWriteFailed = "无法把身份凭据保存到系统密钥环。";
const std::string kDeleteFailed = "无法从系统密钥环删除身份凭据。";
const std::string kBadKindName = "身份类型无效。";

using test::configured_prefixes;
using test::prefix_of;

// The byte count is the whole value's length with the prefix included. The boundary cases show
// this: 19 is refused and 20 saved, 256 is saved and 257 refused. If the prefix were extra, a
// 19-byte body would total 23 and be accepted.
std::string token(CredentialKind kind, std::size_t bytes, char fill = 'a') {
  return test::token_of(kind, bytes, fill);
}

// Each test gets a fresh app id, so the store, items() and plant() all address entries that no
// other test or run can share.
class KeyringCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    VELLORA_REQUIRE_KEYRING();
    // The store is built only after the keyring requirement check, and it is bound to app_. Both
    // helpers below use the same app_ to reach the very same entries outside the store.
    store_ = std::make_unique<CredentialStore>(make_secret_service_store(app_), app_, configured_prefixes());
  }
  // Counts raw Secret Service items for the kind's user name without going through the store. This
  // lets a test prove an overwrite leaves one item and a refusal leaves none.
  int items(CredentialKind kind) { return count_items(app_, std::string(credential_user_name(kind))); }
  // Writes a raw value straight into the keyring, skipping the store's save rule, so the read rule
  // can be tested on values that save would refuse.
  void plant(CredentialKind kind, const std::string& value) {
    plant_item(app_, std::string(credential_user_name(kind)), value);
  }

  std::string app_ = unique_app_id();
  std::unique_ptr<CredentialStore> store_;
};

// The user name becomes the entry's account, and the label is the user name, then ".", then the
// app id.
TEST(CredentialNames, KindsUserNamesAndKindNames) {
  EXPECT_EQ(credential_user_name(CredentialKind::legacy_teacher), "teacher-device-token");
  EXPECT_EQ(credential_user_name(CredentialKind::teacher_refresh), "teacher-refresh-token");
  EXPECT_EQ(credential_user_name(CredentialKind::classroom), "classroom-device-token");
  EXPECT_EQ(credential_kind_from_name("teacher"), CredentialKind::legacy_teacher);
  EXPECT_EQ(credential_kind_from_name("teacher-refresh"), CredentialKind::teacher_refresh);
  EXPECT_EQ(credential_kind_from_name("classroom"), CredentialKind::classroom);
  const CredentialEntry entry = credential_entry(CredentialKind::classroom, "cn.example.app");
  EXPECT_EQ(entry.account, "classroom-device-token");
  EXPECT_EQ(entry.label, "classroom-device-token.cn.example.app");
  // The configured prefixes: three lower-case letters and "_", all different.
  const TokenPrefixes prefixes = configured_prefixes();
  for (const std::string& p : prefixes) {
    // Each prefix is exactly 4 bytes: three letters and the underscore checked below.
    ASSERT_EQ(p.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(p[i] >= 'a' && p[i] <= 'z') << p;
    EXPECT_EQ(p[3], '_');
  }
  // Three pairwise checks cover every pair of the three configured prefixes.
  EXPECT_NE(prefixes[0], prefixes[1]);
  EXPECT_NE(prefixes[1], prefixes[2]);
  EXPECT_NE(prefixes[0], prefixes[2]);
}

TEST_F(KeyringCredentials, SaveReadDeleteRoundTrip) {
  const CredentialKind kind = CredentialKind::teacher_refresh;
  // A missing entry is a successful read holding nullopt, not an error.
  auto absent = store_->read(kind);
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_EQ(*absent, std::nullopt);

  const std::string first = token(kind, 40, 'x');
  ASSERT_TRUE(store_->save(kind, first).ok());
  auto read = store_->read(kind);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, first);

  const std::string second = token(kind, 50, 'y');
  ASSERT_TRUE(store_->save(kind, second).ok());
  EXPECT_EQ(*store_->read(kind), second);
  // Saving again replaces the entry in place instead of adding a second item.
  EXPECT_EQ(items(kind), 1);
  // The raw search output must show the label built from the user name and this test's app id.
  EXPECT_NE(test::search_items(app_, "teacher-refresh-token").find("label = teacher-refresh-token." + app_),
            std::string::npos);

  // Kinds are separate entries.
  EXPECT_EQ(*store_->read(CredentialKind::classroom), std::nullopt);

  // After a removal the read is back to nullopt and the keyring holds no item for the kind.
  ASSERT_TRUE(store_->remove(kind).ok());
  EXPECT_EQ(*store_->read(kind), std::nullopt);
  EXPECT_EQ(items(kind), 0);
  EXPECT_TRUE(store_->remove(kind).ok()) << "deleting an absent entry succeeds";
}

// The save rule: the value's length is counted in UTF-8 bytes and must be 20 to 256, and the value
// must start with the kind's own prefix. Every failure gives the same kRefused text.
TEST_F(KeyringCredentials, SaveRuleCountsUtf8BytesAndChecksThePrefix) {
  struct Case {
    std::string value;
    bool saved;
  };
  const CredentialKind kind = CredentialKind::classroom;
  std::string multibyte = prefix_of(kind) + "令牌令牌令牌令";  // 4 + 7 * 3 = 25 bytes
  // 4 + 4 * 3 = 16 bytes, below the 20-byte minimum even though it is 8 characters.
  std::string multibyte_short = prefix_of(kind) + "令牌令牌";  // 16 bytes: too short
  const Case cases[] = {
      {token(kind, 19), false},
      {token(kind, 20), true},
      {token(kind, 256), true},
      {token(kind, 257), false},
      {multibyte, true},
      {multibyte_short, false},
      {token(CredentialKind::teacher_refresh, 30), false},  // another kind's prefix
      {std::string(30, 'a'), false},
      {"", false},
  };
  // Each case starts from an empty entry. Without this, a refused case would still see the value
  // an earlier case saved, and items() would report 1.
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->remove(kind).ok());
    Status saved = store_->save(kind, c.value);
    EXPECT_EQ(saved.ok(), c.saved) << c.value.size() << " bytes";
    if (c.saved) {
      EXPECT_EQ(*store_->read(kind), c.value);
    } else {
      // Too short, too long, wrong prefix, no prefix and empty all produce one shared text.
      EXPECT_EQ(saved.error(), kRefused);
      EXPECT_EQ(items(kind), 0) << "a refused value touches nothing";
    }
  }
}

TEST_F(KeyringCredentials, RefusedSaveKeepsThePreviousValue) {
  const CredentialKind kind = CredentialKind::classroom;
  const std::string kept = token(kind, 30);
  ASSERT_TRUE(store_->save(kind, kept).ok());
  // A 300-byte value is refused before anything is written, so the earlier value survives.
  EXPECT_EQ(store_->save(kind, token(kind, 300)).error(), kRefused);
  EXPECT_EQ(*store_->read(kind), kept);
}

// A stored token must always be sendable in a header: no control character, C0, DEL or C1, is saved.
TEST_F(KeyringCredentials, TokensHoldingControlCharactersAreRefused) {
  const CredentialKind kind = CredentialKind::teacher_refresh;
  // The set is CR LF, NUL, tab, DEL, U+0085 and U+009F, the last being the top of the C1 range,
  // each written as UTF-8.
  const std::string controls[] = {"\r\n", std::string(1, '\0'), "\t", "\x7f", "\xc2\x85", "\xc2\x9f"};
  for (const std::string& inner : controls) {
    // The control sits in the middle, followed by "tail", so a check of the ends alone would miss
    // it. The total of 20 + 1..2 + 4 bytes stays within 20..256, so the refusal can only come from
    // the character.
    const std::string value = token(kind, 20) + inner + "tail";
    EXPECT_EQ(store_->save(kind, value).error(), kRefused) << value.size() << " bytes";
    EXPECT_EQ(items(kind), 0) << "a refused value touches nothing";
  }
  // Characters next to the controls are text: U+00A0 (C2 A0) and other non-ASCII letters.
  const std::string accepted = token(kind, 20) + "\xc2\xa0令牌";
  ASSERT_TRUE(store_->save(kind, accepted).ok());
  EXPECT_EQ(*store_->read(kind), accepted);
}

// The read rule is looser than the save rule: the value only has to start with the kind's prefix.
// There is no length bound and no trimming.
TEST_F(KeyringCredentials, ReadRuleOnPlantedItems) {
  struct Case {
    std::string stored;
    bool readable;
  };
  const CredentialKind kind = CredentialKind::legacy_teacher;
  const Case cases[] = {
      {prefix_of(kind), true},                        // 4 bytes: no lower bound beyond the prefix
      {token(kind, 300) + " \n", true},               // no upper bound, nothing trimmed
      {"ab", false},                                  // shorter than the prefix
      {token(CredentialKind::classroom, 40), false},  // another kind's prefix
      {" " + token(kind, 40), false},                 // no trimming before the test
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->remove(kind).ok());
    // Planting skips the save rule, so values save would refuse, such as a bare 4-byte prefix, can
    // be read back.
    plant(kind, c.stored);
    auto read = store_->read(kind);
    if (c.readable) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(*read, c.stored);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), kMalformed);
      // A failed read neither deletes nor repairs the item, so the failure repeats.
      EXPECT_EQ(store_->read(kind).error(), kMalformed) << "every read fails until the entry is replaced";
    }
  }
  // Saving a new value replaces the planted one: reads work again.
  const std::string fresh = token(kind, 24);
  // A valid save overwrites the planted item, leaving exactly one item.
  ASSERT_TRUE(store_->save(kind, fresh).ok());
  EXPECT_EQ(*store_->read(kind), fresh);
  EXPECT_EQ(items(kind), 1);
}

TEST_F(KeyringCredentials, NonUtf8ItemIsAReadFailure) {
  // The prefix is valid, but the bytes after it are not UTF-8. This is reported as a backend read
  // failure, kReadFailed, not as a malformed credential.
  plant(CredentialKind::classroom, prefix_of(CredentialKind::classroom) + std::string("\xff\xfe\xfd", 3));
  EXPECT_EQ(store_->read(CredentialKind::classroom).error(), kReadFailed);
}

// delete_device_token accepts only the exact kind names. A wrong case, a trailing space, an empty
// name or a user name is refused with kBadKindName.
TEST_F(KeyringCredentials, DeleteDeviceTokenByKindName) {
  struct Case {
    std::string name;
    std::optional<CredentialKind> kind;
  };
  const Case cases[] = {
      {"teacher", CredentialKind::legacy_teacher},
      {"teacher-refresh", CredentialKind::teacher_refresh},
      {"classroom", CredentialKind::classroom},
      {"Teacher", std::nullopt},
      {"teacher ", std::nullopt},
      {"", std::nullopt},
      {"teacher-device-token", std::nullopt},
  };
  for (const Case& c : cases) {
    for (CredentialKind kind :
         {CredentialKind::legacy_teacher, CredentialKind::teacher_refresh, CredentialKind::classroom}) {
      // All three kinds are saved before each case, so the checks below can show that exactly the
      // named kind goes and the others stay.
      ASSERT_TRUE(store_->save(kind, token(kind, 24)).ok());
    }
    Status deleted = delete_device_token(*store_, c.name);
    if (!c.kind) {
      EXPECT_EQ(deleted.error(), kBadKindName) << c.name;
    } else {
      EXPECT_TRUE(deleted.ok()) << c.name;
    }
    for (CredentialKind kind :
         {CredentialKind::legacy_teacher, CredentialKind::teacher_refresh, CredentialKind::classroom}) {
      // An optional compared with a value is never equal when it is nullopt, so a refused name
      // expects all three items to remain.
      EXPECT_EQ(items(kind), c.kind == kind ? 0 : 1) << c.name << " / " << credential_user_name(kind);
    }
  }
  // Deleting what is already gone succeeds.
  ASSERT_TRUE(store_->remove(CredentialKind::classroom).ok());
  EXPECT_TRUE(delete_device_token(*store_, "classroom").ok());
}

TEST(CredentialStoreWithoutBus, EveryOperationCannotAddressTheEntry) {
  // The threadsafe style runs the death-test body in a freshly started child process, so the
  // isolated environment set up inside never reaches the parent or later tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Inside the child, isolate_child_process points the session bus at a socket that does not exist
  // and gives a throwaway home. Each wrong outcome sets its own bit in wrong, and the bits are
  // printed. Bit 32 shows the value check runs before the backend is touched. Bit 64 shows nothing
  // was written under the home. std::_Exit ends the child without running atexit handlers.
  EXPECT_EXIT(
      {
        const std::filesystem::path home =
            test::isolate_child_process("unix:path=/nonexistent/vellora-no-bus");
        const std::string app = unique_app_id();
        CredentialStore store(make_secret_service_store(app, SecretServiceOptions{std::chrono::seconds(5)}),
                              app, configured_prefixes());
        int wrong = 0;
        if (store.read(CredentialKind::classroom).error() != kStoreUnreachable) wrong |= 1;
        if (store.save(CredentialKind::classroom, token(CredentialKind::classroom, 30)).error() !=
            kStoreUnreachable)
          wrong |= 2;
        if (store.remove(CredentialKind::classroom).error() != kStoreUnreachable) wrong |= 4;
        if (delete_device_token(store, "teacher").error() != kStoreUnreachable) wrong |= 8;
        if (store.check_usable().error() != kStoreUnreachable) wrong |= 16;
        // The value test still comes first.
        if (store.save(CredentialKind::classroom, "short").error() != kRefused) wrong |= 32;
        if (!std::filesystem::is_empty(home)) wrong |= 64;
        std::filesystem::remove_all(home);
        if (wrong) fprintf(stderr, "wrong outcomes: %d\n", wrong);
        std::_Exit(wrong ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A backend that fails or throws on demand, for the lock and the failure mapping.
class FaultySecretStore final : public SecretStore {
 public:
  // In ok mode every call succeeds and lookup reports no entry. In fail mode each call returns its
  // own SecretError. In throw_once mode the next call throws once, then the mode turns to ok.
  enum class Mode { ok, fail, throw_once };
  // The mode is read through a borrowed pointer, so a test can change it after the store owns the
  // backend. The pointed-to value must outlive the store.
  explicit FaultySecretStore(Mode* mode) : mode_(mode) {}
  // Each operation fails with a different SecretError: check_writable is unreachable, lookup is
  // read_failed, store is write_failed and clear is delete_failed. This lets the test tell the
  // mappings apart.
  SecretResult<void> check_writable() override {
    if (outcome() == Mode::fail) return SecretFailure{SecretError::unreachable, "injected"};
    return {};
  }
  SecretLookup lookup(std::string_view) override {
    if (outcome() == Mode::fail) return SecretFailure{SecretError::read_failed, "injected"};
    // An empty optional means the entry is absent, so a read in ok mode succeeds with nullopt.
    return std::optional<std::string>();
  }
  SecretResult<void> store(std::string_view, std::string_view, std::string_view) override {
    if (outcome() == Mode::fail) return SecretFailure{SecretError::write_failed, "injected"};
    return {};
  }
  SecretResult<bool> clear(std::string_view) override {
    if (outcome() == Mode::fail) return SecretFailure{SecretError::delete_failed, "injected"};
    return true;
  }

 private:
  // Throws once in throw_once mode; otherwise the mode to answer in.
  Mode outcome() {
    // The mode is reset before throwing, so later calls reach a backend that works. Any later
    // failure therefore comes from the store itself, not from this fake.
    if (*mode_ == Mode::throw_once) {
      *mode_ = Mode::ok;
      throw std::runtime_error("backend fault");
    }
    return *mode_;
  }
  Mode* mode_;
};

// Each backend failure is mapped to the text of the operation that failed. check_usable goes
// through check_writable, which fails as unreachable.
TEST(CredentialStoreFailures, BackendFailuresMapToTheirTexts) {
  FaultySecretStore::Mode mode = FaultySecretStore::Mode::fail;
  CredentialStore store(std::make_unique<FaultySecretStore>(&mode), "app.id", configured_prefixes());
  EXPECT_EQ(store.read(CredentialKind::classroom).error(), kReadFailed);
  EXPECT_EQ(store.save(CredentialKind::classroom, token(CredentialKind::classroom, 30)).error(),
            kWriteFailed);
  EXPECT_EQ(store.remove(CredentialKind::classroom).error(), kDeleteFailed);
  EXPECT_EQ(store.check_usable().error(), kStoreUnreachable);
  // The backend recovering makes check_usable succeed again, so plain failures leave no lasting
  // state.
  mode = FaultySecretStore::Mode::ok;
  EXPECT_TRUE(store.check_usable().ok());
}

// The throw happens inside the store's locked section. The failing read reports its own read text,
// and after that every backend operation reports kStoreUnavailable, even though the backend works
// again.
TEST(CredentialStoreFailures, AHolderThatThrowsPoisonsTheLockForGood) {
  FaultySecretStore::Mode mode = FaultySecretStore::Mode::throw_once;
  CredentialStore store(std::make_unique<FaultySecretStore>(&mode), "app.id", configured_prefixes());
  EXPECT_EQ(store.read(CredentialKind::classroom).error(), kReadFailed) << "the failing operation's own text";
  ASSERT_EQ(mode, FaultySecretStore::Mode::ok);
  EXPECT_EQ(store.read(CredentialKind::classroom).error(), kStoreUnavailable);
  EXPECT_EQ(store.save(CredentialKind::classroom, token(CredentialKind::classroom, 30)).error(),
            kStoreUnavailable);
  // Value validation comes before the lock is checked, so a bad value is still refused with
  // kRefused.
  EXPECT_EQ(store.save(CredentialKind::classroom, "short").error(), kRefused) << "the value test comes first";
  EXPECT_EQ(store.remove(CredentialKind::teacher_refresh).error(), kStoreUnavailable);
  EXPECT_EQ(delete_device_token(store, "teacher").error(), kStoreUnavailable);
  // Name validation also comes before the lock, so an unknown name still gets kBadKindName.
  EXPECT_EQ(delete_device_token(store, "x").error(), kBadKindName);
  EXPECT_EQ(store.check_usable().error(), kStoreUnavailable);
}

}  // namespace
}  // namespace vellora::auth
