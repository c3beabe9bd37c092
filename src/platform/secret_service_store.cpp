// Secret Service store over libsecret. One item per account in the default collection, with the attributes
// "service" (the application identifier) and "account", the schema named after the application identifier
// and the label "<account>.<service>". There is no plain-text fallback: without a reachable Secret Service
// every operation fails.
//
// The libsecret sync calls run their own private main context, so they can be used from any thread; each
// operation is bounded by a GCancellable that a timer thread fires when the call time-out runs out.
//
// Locked items: a search asks the service to unlock what it found (which may prompt). An item still locked
// afterwards has no secret loaded and reads as a failure: a locked keyring must never look empty.
#include "platform/secret_service_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/contain_faults.h"
#include "platform/glib_handle.h"
#include "platform/json.h"

namespace vellora {
namespace {

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

using SchemaPtr = Handle<SecretSchema, secret_schema_unref>;
using ValuePtr = Handle<SecretValue, secret_value_unref>;  // unref wipes the secret memory
using TablePtr = Handle<GHashTable, g_hash_table_unref>;
using ItemListPtr = Handle<GList, free_items>;
using ListPtr = Handle<GList, g_list_free>;
using TextPtr = GCharPtr;
using ServicePtr = GObjectPtr<SecretService>;
using CollectionPtr = GObjectPtr<SecretCollection>;

// Fires a GCancellable when the time-out runs out before the operation ends.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, timeout] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_changed_.wait_for(lock, timeout, [this] { return done_; }))
        g_cancellable_cancel(cancellable_.get());
    });
  }
  ~CallDeadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (timer_.joinable()) timer_.join();
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread timer_;
};

SecretFailure failure(SecretError kind, std::string text) { return SecretFailure{kind, std::move(text)}; }

class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore(std::string service_name, SecretServiceOptions options)
      : service_name_(std::move(service_name)),
        options_(options),
        // Our own items: written with this schema, so they win over foreign items of the account.
        own_schema_(secret_schema_new(service_name_.c_str(), SECRET_SCHEMA_NONE, "service",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)),
        // Any item with our two attributes, whoever wrote it (for example a command-line tool).
        any_schema_(secret_schema_new(service_name_.c_str(), SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}

  // Nothing escapes to the caller as an exception: an unexpected one fails the operation.
  SecretResult<void> check_writable() override {
    return guarded<void>(SecretError::write_failed, [&] { return check_writable_now(); });
  }
  SecretLookup lookup(std::string_view account) override {
    return std::move(lookup_many(std::span<const std::string_view>(&account, 1)).front());
  }
  std::vector<SecretLookup> lookup_many(std::span<const std::string_view> accounts) override {
    auto found = guarded<std::vector<SecretLookup>>(SecretError::read_failed,
                                                    [&] { return lookup_many_now(accounts); });
    if (found) return std::move(found).value();
    return std::vector<SecretLookup>(accounts.size(), found.failure());
  }
  SecretResult<void> store(std::string_view account, std::string_view label,
                           std::string_view secret) override {
    return guarded<void>(SecretError::write_failed, [&] { return store_now(account, label, secret); });
  }
  SecretResult<bool> clear(std::string_view account) override {
    return guarded<bool>(SecretError::delete_failed, [&] { return clear_now(account); });
  }

 private:
  template <class T, class Operation>
  static SecretResult<T> guarded(SecretError kind, Operation&& operation) {
    return contain_faults([&]() -> SecretResult<T> { return operation(); },
                          [kind](std::string_view what) -> SecretResult<T> {
                            return failure(kind, what.empty() ? "unexpected failure" : std::string(what));
                          });
  }

  // The default collection, unlocked. Unlocking one that is already open answers at once without a prompt;
  // a locked one is offered to the service's prompt, and a prompt dismissed or impossible leaves it locked.
  SecretResult<void> check_writable_now() {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service) return service.failure();
    GErrorPtr error;
    CollectionPtr collection(secret_collection_for_alias_sync(service->get(), SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, deadline.cancellable(),
                                                              error.out()));
    if (error) return failure(SecretError::write_failed, error.message("unknown error"));
    if (!collection) return failure(SecretError::write_failed, "there is no default collection");
    ListPtr objects(g_list_append(nullptr, collection.get()));
    GList* unlocked = nullptr;
    GErrorPtr unlock_error;
    secret_service_unlock_sync(service->get(), objects.get(), deadline.cancellable(), &unlocked,
                               unlock_error.out());
    ItemListPtr unlocked_list(unlocked);
    if (unlock_error) return failure(SecretError::write_failed, unlock_error.message("unknown error"));
    if (!unlocked_list) return failure(SecretError::write_failed, "the default collection stays locked");
    return {};
  }

  // One search over every item of the service, unlocking what it finds and loading the secrets; then each
  // account's item is picked, our own schema first.
  SecretResult<std::vector<SecretLookup>> lookup_many_now(std::span<const std::string_view> accounts) {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service) return service.failure();
    TablePtr attributes(
        secret_attributes_build(any_schema_.get(), "service", service_name_.c_str(), nullptr));
    if (!attributes) return failure(SecretError::read_failed, "cannot build the search attributes");
    GErrorPtr error;
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    ItemListPtr items(secret_service_search_sync(service->get(), any_schema_.get(), attributes.get(), flags,
                                                 deadline.cancellable(), error.out()));
    if (error) return failure(SecretError::read_failed, error.message("unknown error"));

    // Per account: our own item if there is one, else the first foreign one.
    std::map<std::string, SecretItem*, std::less<>> chosen;
    for (GList* node = items.get(); node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      TablePtr item_attributes(secret_item_get_attributes(item));
      const auto* account =
          item_attributes ? static_cast<const char*>(g_hash_table_lookup(item_attributes.get(), "account"))
                          : nullptr;
      if (account == nullptr) continue;
      TextPtr schema_name(secret_item_get_schema_name(item));
      const bool own = schema_name && service_name_ == schema_name.get();
      auto [at, inserted] = chosen.emplace(account, item);
      if (!inserted && own) at->second = item;
    }

    std::vector<SecretLookup> found;
    found.reserve(accounts.size());
    for (std::string_view account : accounts) {
      auto at = chosen.find(account);
      found.push_back(at == chosen.end() ? SecretLookup(std::optional<std::string>())
                                         : read_secret(at->second));
    }
    return found;
  }

  static SecretLookup read_secret(SecretItem* item) {
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return failure(SecretError::read_failed, "the item is locked or its secret cannot be loaded");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string_view secret(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(secret))
      return failure(SecretError::read_failed, "the stored secret is not UTF-8 text");
    return std::optional<std::string>(std::string(secret));
  }

  SecretResult<void> store_now(std::string_view account, std::string_view label, std::string_view secret) {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service) return service.failure();
    const std::string account_text(account);
    const std::string label_text(label);
    // The value is copied into libsecret's non-pageable memory, wiped when the value is released.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GErrorPtr error;
    const gboolean stored = secret_password_store_binary_sync(
        own_schema_.get(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), value.get(), deadline.cancellable(),
        error.out(), "service", service_name_.c_str(), "account", account_text.c_str(), nullptr);
    if (error || !stored) return failure(SecretError::write_failed, error.message("unknown error"));
    remove_foreign_items(service->get(), account_text, deadline);
    return {};
  }

  SecretResult<bool> clear_now(std::string_view account) {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service) return service.failure();
    const std::string account_text(account);
    GErrorPtr error;
    // Removes every item of the account, foreign ones included.
    const gboolean removed =
        secret_password_clear_sync(any_schema_.get(), deadline.cancellable(), error.out(), "service",
                                   service_name_.c_str(), "account", account_text.c_str(), nullptr);
    if (error) return failure(SecretError::delete_failed, error.message("unknown error"));
    return removed != FALSE;
  }

  // The "address" step: the session bus, the daemon and an open session.
  SecretResult<ServicePtr> connect(const CallDeadline& deadline) {
    GErrorPtr error;
    ServicePtr service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), error.out()));
    if (error || !service) return failure(SecretError::unreachable, error.message("unknown error"));
    return service;
  }

  // A save replaces our own item; an item of the same account written by someone else (another schema)
  // would otherwise stay beside it. Best effort: lookups prefer our own item anyway.
  void remove_foreign_items(SecretService* service, const std::string& account,
                            const CallDeadline& deadline) {
    TablePtr attributes(secret_attributes_build(any_schema_.get(), "service", service_name_.c_str(),
                                                "account", account.c_str(), nullptr));
    if (!attributes) return;
    GErrorPtr error;
    ItemListPtr items(secret_service_search_sync(service, any_schema_.get(), attributes.get(),
                                                 SECRET_SEARCH_ALL, deadline.cancellable(), error.out()));
    if (error) return;
    for (GList* node = items.get(); node; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      TextPtr schema_name(secret_item_get_schema_name(item));
      if (schema_name && service_name_ == schema_name.get()) continue;
      GErrorPtr delete_error;
      secret_item_delete_sync(item, deadline.cancellable(), delete_error.out());
    }
  }

  std::string service_name_;
  SecretServiceOptions options_;
  SchemaPtr own_schema_;
  SchemaPtr any_schema_;
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store(std::string service_name,
                                                       SecretServiceOptions options) {
  return std::make_unique<SecretServiceStore>(std::move(service_name), options);
}

std::unique_ptr<SecretStore> make_secret_service_store(std::string service_name) {
  return make_secret_service_store(std::move(service_name), SecretServiceOptions{});
}

}  // namespace vellora
