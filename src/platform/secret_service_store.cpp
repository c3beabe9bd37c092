// Secret Service store over libsecret. One item per account in the default collection, with the attributes
// "service" (the application identifier) and "account", the schema named after the application identifier
// and the label "<account>.<service>". There is no plain-text fallback: without a reachable Secret Service
// every operation fails.
//
// The libsecret sync calls run their own private main context, so they can be used from any thread; each
// operation is bounded by a GCancellable that a timer thread fires when the call time-out runs out.
#include "platform/secret_service_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/glib_handle.h"
#include "platform/json.h"

namespace vellora {
namespace {

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

using SchemaPtr = Handle<SecretSchema, secret_schema_unref>;
using ValuePtr = Handle<SecretValue, secret_value_unref>;  // unref wipes the secret memory
using TablePtr = Handle<GHashTable, g_hash_table_unref>;
using ItemListPtr = Handle<GList, free_items>;
using TextPtr = GCharPtr;
using ServicePtr = GObjectPtr<SecretService>;

// Fires a GCancellable when the time-out runs out before the operation ends.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, timeout] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_changed_.wait_for(lock, timeout, [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~CallDeadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    if (timer_.joinable()) timer_.join();
    g_object_unref(cancellable_);
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread timer_;
};

template <class T>
SecretResult<T> failure(SecretError kind, std::string detail) {
  return {std::nullopt, SecretFailure{kind, std::move(detail)}};
}

class SecretServiceStore final : public SecretStore {
 public:
  SecretServiceStore(std::string service_name, SecretServiceOptions options)
      : service_name_(std::move(service_name)),
        options_(options),
        // Our own items: matched on the schema name too, so they win over foreign items of the account.
        own_schema_(secret_schema_new(service_name_.c_str(), SECRET_SCHEMA_NONE, "service",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)),
        // Any item with our two attributes, whoever wrote it (for example a command-line tool).
        any_schema_(secret_schema_new(service_name_.c_str(), SECRET_SCHEMA_DONT_MATCH_NAME, "service",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                      SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}

  // Nothing escapes to the caller as an exception: an unexpected one fails the operation.
  SecretResult<bool> reachable() override {
    return guarded<bool>(SecretError::unreachable, [&] { return reachable_now(); });
  }
  SecretResult<std::optional<std::string>> lookup(std::string_view account) override {
    return guarded<std::optional<std::string>>(SecretError::read_failed, [&] { return lookup_now(account); });
  }
  SecretResult<bool> store(std::string_view account, std::string_view label,
                           std::string_view secret) override {
    return guarded<bool>(SecretError::write_failed, [&] { return store_now(account, label, secret); });
  }
  SecretResult<bool> clear(std::string_view account) override {
    return guarded<bool>(SecretError::delete_failed, [&] { return clear_now(account); });
  }

 private:
  template <class T, class Operation>
  static SecretResult<T> guarded(SecretError kind, Operation&& operation) {
    try {
      return operation();
    } catch (const std::exception& error) {
      return failure<T>(kind, error.what());
    } catch (...) {
      return failure<T>(kind, "unexpected failure");
    }
  }

  SecretResult<bool> reachable_now() {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service.ok()) return {std::nullopt, service.error};
    return {true, std::nullopt};
  }

  SecretResult<std::optional<std::string>> lookup_now(std::string_view account) {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service.ok()) return {std::nullopt, service.error};
    const std::string account_text(account);
    ValuePtr value;
    for (const SecretSchema* schema : {own_schema_.get(), any_schema_.get()}) {
      GErrorPtr error;
      value.reset(secret_password_lookup_binary_sync(schema, deadline.cancellable(), error.out(), "service",
                                                     service_name_.c_str(), "account", account_text.c_str(),
                                                     nullptr));
      if (error)
        return failure<std::optional<std::string>>(SecretError::read_failed, error.message("unknown error"));
      if (value) break;
    }
    if (!value) return {std::optional<std::string>{}, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    std::string_view secret(bytes ? bytes : "", bytes ? length : 0);
    if (!is_valid_utf8(secret)) {
      return failure<std::optional<std::string>>(SecretError::read_failed,
                                                 "the stored secret is not UTF-8 text");
    }
    return {std::optional<std::string>{std::string(secret)}, std::nullopt};
  }

  SecretResult<bool> store_now(std::string_view account, std::string_view label, std::string_view secret) {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service.ok()) return {std::nullopt, service.error};
    const std::string account_text(account);
    const std::string label_text(label);
    // The value is copied into libsecret's non-pageable memory, wiped when the value is released.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GErrorPtr error;
    const gboolean stored = secret_password_store_binary_sync(
        own_schema_.get(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), value.get(), deadline.cancellable(),
        error.out(), "service", service_name_.c_str(), "account", account_text.c_str(), nullptr);
    if (error || !stored) return failure<bool>(SecretError::write_failed, error.message("unknown error"));
    remove_foreign_items(service.value->get(), account_text, deadline);
    return {true, std::nullopt};
  }

  SecretResult<bool> clear_now(std::string_view account) {
    CallDeadline deadline(options_.call_timeout);
    auto service = connect(deadline);
    if (!service.ok()) return {std::nullopt, service.error};
    const std::string account_text(account);
    GErrorPtr error;
    // Removes every item of the account, foreign ones included.
    const gboolean removed =
        secret_password_clear_sync(any_schema_.get(), deadline.cancellable(), error.out(), "service",
                                   service_name_.c_str(), "account", account_text.c_str(), nullptr);
    if (error) return failure<bool>(SecretError::delete_failed, error.message("unknown error"));
    return {removed != FALSE, std::nullopt};
  }

  // The "address" step: the session bus, the daemon and an open session.
  SecretResult<ServicePtr> connect(const CallDeadline& deadline) {
    GErrorPtr error;
    ServicePtr service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), error.out()));
    if (error || !service)
      return failure<ServicePtr>(SecretError::unreachable, error.message("unknown error"));
    return {std::move(service), std::nullopt};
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
