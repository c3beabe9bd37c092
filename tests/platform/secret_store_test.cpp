// The Secret Service store against a real gnome-keyring (scripts/with-keyring), plus the two ways the
// bus can fail: not there at all, and there but never answering.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "auth/keyring_support.h"
#include "platform/secret_service_store.h"
#include "platform/secret_store.h"

namespace vellora {
namespace {

using test::count_items;
using test::plant_item;
using test::run_in_private_keyring;
using test::search_items;
using test::unique_app_id;

std::optional<std::string> lookup_value(SecretStore& store, const std::string& account) {
  auto found = store.lookup(account);
  EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
  return found.ok() ? *found : std::nullopt;
}

TEST(SecretServiceStore, StoreLookupReplaceClear) {
  VELLORA_REQUIRE_KEYRING();
  const std::string app = unique_app_id();
  auto store = make_secret_service_store(app);
  ASSERT_TRUE(store->check_writable().ok());

  EXPECT_EQ(lookup_value(*store, "acct"), std::nullopt);
  ASSERT_TRUE(store->store("acct", "acct." + app, "first value").ok());
  EXPECT_EQ(lookup_value(*store, "acct"), "first value");
  ASSERT_TRUE(store->store("acct", "acct." + app, "second value").ok());
  EXPECT_EQ(lookup_value(*store, "acct"), "second value");
  EXPECT_EQ(count_items(app, "acct"), 1);

  const std::string listing = search_items(app, "acct");
  EXPECT_NE(listing.find("label = acct." + app), std::string::npos) << listing;
  EXPECT_NE(listing.find("attribute.service = " + app), std::string::npos) << listing;
  EXPECT_NE(listing.find("schema = " + app), std::string::npos) << listing;

  // Another account of the same service is a different item.
  EXPECT_EQ(lookup_value(*store, "other"), std::nullopt);

  auto cleared = store->clear("acct");
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(*cleared);
  EXPECT_EQ(lookup_value(*store, "acct"), std::nullopt);
  cleared = store->clear("acct");
  ASSERT_TRUE(cleared.ok());
  EXPECT_FALSE(*cleared);
  EXPECT_EQ(count_items(app, "acct"), 0);
}

TEST(SecretServiceStore, ValuesKeepEveryByte) {
  VELLORA_REQUIRE_KEYRING();
  const std::string app = unique_app_id();
  auto store = make_secret_service_store(app);
  const std::string value = " 带空格和中文的值\t\n" + std::string(300, 'x');
  ASSERT_TRUE(store->store("acct", "acct." + app, value).ok());
  EXPECT_EQ(lookup_value(*store, "acct"), value);
}

TEST(SecretServiceStore, ItemsWrittenByOtherToolsAreFoundAndReplaced) {
  VELLORA_REQUIRE_KEYRING();
  const std::string app = unique_app_id();
  plant_item(app, "acct", "planted");
  auto store = make_secret_service_store(app);
  EXPECT_EQ(lookup_value(*store, "acct"), "planted");

  ASSERT_TRUE(store->store("acct", "acct." + app, "ours").ok());
  EXPECT_EQ(lookup_value(*store, "acct"), "ours");
  EXPECT_EQ(count_items(app, "acct"), 1);

  plant_item(app, "acct", "planted again");
  auto cleared = store->clear("acct");
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(count_items(app, "acct"), 0);
}

// A foreign item with one attribute more than ours: another tool's item of the same account that neither
// replaces ours nor is replaced by it.
void plant_item_beside(const std::string& app, const std::string& account, const std::string& secret) {
  plant_item(app, account, secret, "tool other");
}

// One search answers several accounts: in the order asked, absent ones as absent, our own item before a
// foreign one of the same account, whichever the keyring lists first.
TEST(SecretServiceStore, ManyAccountsAtOnceInTheOrderAsked) {
  VELLORA_REQUIRE_KEYRING();
  const std::string app = unique_app_id();
  auto store = make_secret_service_store(app);
  // Our save removes the first foreign item; the one planted after it takes the freed, earlier place.
  plant_item_beside(app, "both", "planted first");
  ASSERT_TRUE(store->store("both", "both." + app, "ours").ok());
  plant_item_beside(app, "both", "planted again");
  ASSERT_EQ(count_items(app, "both"), 2);
  plant_item(app, "foreign", "planted only");
  ASSERT_TRUE(store->store("own", "own." + app, "own value").ok());

  const std::vector<std::string_view> accounts = {"foreign", "absent", "both", "own", "absent"};
  const std::optional<std::string> expected[] = {"planted only", std::nullopt, "ours", "own value",
                                                 std::nullopt};
  // The first lookup searches the whole service; the second knows the items' paths and searches by account.
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<SecretLookup> found = store->lookup_many(accounts);
    ASSERT_EQ(found.size(), accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      ASSERT_TRUE(found[i].ok()) << "pass " << pass << ", " << accounts[i] << ": " << found[i].error();
      EXPECT_EQ(*found[i], expected[i]) << "pass " << pass << ", " << accounts[i];
    }
  }
}

std::string secret_service_call(const std::string& object, const std::string& method,
                                const std::string& arguments) {
  int code = -1;
  const std::string command = "gdbus call --session --dest org.freedesktop.secrets --object-path " + object +
                              " --method " + method + " " + arguments;
  const std::string output = test::run_capture(command, &code);
  EXPECT_EQ(code, 0) << command << ": " << output;
  return output;
}

// The D-Bus path of the account's one unlocked item.
std::string item_path(const std::string& app, const std::string& account) {
  const std::string output =
      secret_service_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                          "\"{'service': '" + app + "', 'account': '" + account + "'}\"");
  const std::size_t start = output.find("objectpath '");
  if (start == std::string::npos) return "";
  const std::size_t end = output.find('\'', start + 12);
  if (output.find("objectpath '", end) < output.find(']', end)) return "";  // more than one
  return output.substr(start + 12, end - start - 12);
}

// Gives the item at `path` new attributes: the same path and secret, now someone else's item.
void set_attributes(const std::string& path, const std::string& attributes) {
  secret_service_call(path, "org.freedesktop.DBus.Properties.Set",
                      "org.freedesktop.Secret.Item Attributes \"<@a{ss} " + attributes + ">\"");
}

// A lookup knows the paths of the items the last one found and asks for their secrets at once; a path
// whose item has changed hands since is answered only for the account that its item now belongs to.
TEST(SecretServiceStore, ItemsThatChangedHandsSinceTheLastLookupAreProvedAgain) {
  VELLORA_REQUIRE_KEYRING();
  const std::string app = unique_app_id();
  const std::string other_app = unique_app_id();
  auto store = make_secret_service_store(app);
  ASSERT_TRUE(store->store("one", "one." + app, "our one").ok());
  ASSERT_TRUE(store->store("two", "two." + app, "our two").ok());
  const std::vector<std::string_view> accounts = {"one", "two"};
  std::vector<SecretLookup> found = store->lookup_many(accounts);
  ASSERT_TRUE(found[0].ok() && found[1].ok());
  ASSERT_EQ(*found[0], "our one");
  ASSERT_EQ(*found[1], "our two");

  // "one"'s item becomes another application's item of the same account name; "two"'s becomes "one"'s.
  const std::string one_path = item_path(app, "one");
  const std::string two_path = item_path(app, "two");
  ASSERT_FALSE(one_path.empty());
  ASSERT_FALSE(two_path.empty());
  set_attributes(one_path, "{'service': '" + other_app + "', 'account': 'one'}");
  set_attributes(two_path, "{'xdg:schema': '" + app + "', 'service': '" + app + "', 'account': 'one'}");

  for (int pass = 0; pass < 2; ++pass) {
    found = store->lookup_many(accounts);
    ASSERT_TRUE(found[0].ok() && found[1].ok()) << "pass " << pass;
    EXPECT_EQ(*found[0], "our two") << "pass " << pass;
    EXPECT_EQ(*found[1], std::nullopt) << "pass " << pass;
  }
}

// ---- a locked keyring ----
// Locking the login collection would fail every other test's reads, so the scenario runs in a private
// keyring without a display: the unlock prompt cannot be shown there, as on a desktop where nobody answers.

TEST(SecretServiceStoreLocked, ALockedKeyringFailsEveryReadAfterTheStoreKnewItsItems) {
  run_in_private_keyring("DISABLED_LockedAfterALookup");
}

TEST(PrivateKeyring, DISABLED_LockedAfterALookup) {
  const std::string app = unique_app_id();
  auto store = make_secret_service_store(app);
  const std::vector<std::string_view> accounts = {"a", "b", "c"};
  for (std::string_view account : accounts) {
    ASSERT_TRUE(store->store(account, std::string(account) + "." + app, "value").ok());
  }
  for (const SecretLookup& found : store->lookup_many(accounts)) ASSERT_TRUE(found.ok() && *found);

  secret_service_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                      "\"['/org/freedesktop/secrets/collection/login']\"");
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<SecretLookup> found = store->lookup_many(accounts);
    ASSERT_EQ(found.size(), accounts.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      ASSERT_FALSE(found[i].ok()) << "pass " << pass << ", " << accounts[i] << " reads as if unlocked";
      EXPECT_EQ(found[i].failure().kind, SecretError::read_failed) << accounts[i];
    }
    const SecretLookup single = store->lookup("b");
    ASSERT_FALSE(single.ok());
    EXPECT_EQ(single.failure().kind, SecretError::read_failed);
  }
}

TEST(SecretServiceStore, NonUtf8SecretIsAReadFailure) {
  VELLORA_REQUIRE_KEYRING();
  const std::string app = unique_app_id();
  plant_item(app, "acct", std::string("vcd_\xff\xfe", 6));
  auto store = make_secret_service_store(app);
  auto found = store->lookup("acct");
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.failure().kind, SecretError::read_failed);
}

// Each case runs in a fresh process (the session bus connection is process-wide), with private folders
// that must stay empty: nothing may be written anywhere in place of the store.
void expect_unreachable_in_child(const std::string& bus_address, std::chrono::milliseconds timeout) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::filesystem::path home = test::isolate_child_process(bus_address);
        auto store = make_secret_service_store(unique_app_id(), SecretServiceOptions{timeout});
        const auto started = std::chrono::steady_clock::now();
        bool all_unreachable = true;
        auto check = [&](const auto& result) {
          all_unreachable = all_unreachable && !result && result.failure().kind == SecretError::unreachable;
        };
        check(store->check_writable());
        check(store->store("acct", "label", "secret value"));
        check(store->lookup("acct"));
        check(store->clear("acct"));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        const bool untouched = std::filesystem::is_empty(home);
        std::filesystem::remove_all(home);
        if (!all_unreachable) {
          fprintf(stderr, "not every operation reported an unreachable store\n");
          std::_Exit(1);
        }
        if (!untouched) {
          fprintf(stderr, "something was written in place of the store\n");
          std::_Exit(2);
        }
        // Headroom for a loaded machine, still far below one call at D-Bus's own 25 s default.
        if (elapsed > 4 * timeout + std::chrono::seconds(15)) {
          fprintf(stderr, "the operations outlasted their time-out\n");
          std::_Exit(3);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SecretServiceStore, NoSessionBusMeansUnreachable) {
  expect_unreachable_in_child("unix:path=/nonexistent/vellora-no-bus", std::chrono::milliseconds(5000));
}

// A unix socket that accepts connections and never says a word: a bus that hangs.
class SilentUnixSocket {
 public:
  SilentUnixSocket() {
    path_ = std::filesystem::temp_directory_path() / ("vellora-silent-" + std::to_string(getpid()) + ".sock");
    std::filesystem::remove(path_);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 8) != 0) {
      ADD_FAILURE() << "cannot listen on " << path_;
    }
    thread_ = std::thread([this] {
      // Bounded: stops when asked, or after a minute at most.
      for (int round = 0; round < 600 && !stop_; ++round) {
        pollfd watch{fd_, POLLIN, 0};
        if (poll(&watch, 1, 100) > 0) {
          const int client = accept(fd_, nullptr, nullptr);
          if (client >= 0) clients_.push_back(client);
        }
      }
    });
  }
  ~SilentUnixSocket() {
    stop_ = true;
    thread_.join();
    for (int client : clients_) close(client);
    close(fd_);
    std::filesystem::remove(path_);
  }
  std::string address() const { return "unix:path=" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::vector<int> clients_;
  std::thread thread_;
};

TEST(SecretServiceStore, HangingBusIsCutOffByTheTimeOut) {
  SilentUnixSocket bus;
  expect_unreachable_in_child(bus.address(), std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace vellora
