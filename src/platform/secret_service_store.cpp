// Secret Service store over libsecret. One item per account in the default collection, with the attributes
// "service" (the application identifier) and "account", the schema named after the application identifier
// and the label "<account>.<service>". There is no plain-text fallback: without a reachable Secret Service
// every operation fails.
//
// Lookups run libsecret's asynchronous calls on a main context private to the calling thread, pipelined,
// and use the items' D-Bus paths, without the item proxies (and their round trips) that libsecret's search
// would build. The keyring daemon answers one message after another, so each message counts: once the
// store knows the accounts' item paths, a lookup is one search per account plus one GetSecrets, all in
// one round trip (see lookup_many_now). A timer source of that context fires the call's GCancellable when
// the call time-out runs out. Saving, deleting and the
// writability check use libsecret's sync calls, which run their own private main context; a timer thread
// fires their GCancellable.
//
// Locked items: a lookup that finds any asks the service to unlock them (which may prompt). An item still
// locked afterwards has no secret loaded and reads as a failure: a locked keyring must never look empty.
#include "platform/secret_service_store.h"

// The D-Bus path calls (search, secrets by path) are the part of libsecret's API it marks as subject to
// change; they are what lets a lookup skip the item proxies.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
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
using PathsPtr = Handle<gchar*, g_strfreev>;
using VariantPtr = Handle<GVariant, g_variant_unref>;
using ContextPtr = Handle<GMainContext, g_main_context_unref>;
using SourcePtr = Handle<GSource, g_source_unref>;

// Runs asynchronous GLib calls to their end on a main context of its own, the calling thread's default
// while the loop lives. The call time-out fires the cancellable; the calls then end as cancelled. Should a
// call still not end a second later, the loop gives up on it: its callback is never run, because nothing
// iterates the context again.
class PrivateLoop {
 public:
  using Finish = std::function<void(GObject* source, GAsyncResult* result)>;

  explicit PrivateLoop(std::chrono::milliseconds timeout)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_.get());
    deadline_ = add_timer(timeout, [](gpointer data) -> gboolean {
      g_cancellable_cancel(static_cast<PrivateLoop*>(data)->cancellable_.get());
      return G_SOURCE_REMOVE;
    });
    give_up_ = add_timer(timeout + std::chrono::seconds(1), [](gpointer data) -> gboolean {
      static_cast<PrivateLoop*>(data)->given_up_ = true;
      return G_SOURCE_REMOVE;
    });
  }
  ~PrivateLoop() {
    g_source_destroy(deadline_.get());
    g_source_destroy(give_up_.get());
    g_main_context_pop_thread_default(context_.get());
  }
  PrivateLoop(const PrivateLoop&) = delete;
  PrivateLoop& operator=(const PrivateLoop&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }

  // The callback and its data for one call; `finish` runs with the call's result, on this thread.
  struct Callback {
    GAsyncReadyCallback function;
    gpointer data;
  };
  Callback callback(Finish finish) {
    ++pending_;
    return {&on_ready, new Call{this, std::move(finish)}};
  }

  // Iterates until every call started has ended. false when the loop gave up or a callback failed.
  bool run() {
    while (pending_ > 0 && !given_up_) g_main_context_iteration(context_.get(), TRUE);
    return pending_ == 0 && !faulted_;
  }

 private:
  struct Call {
    PrivateLoop* loop;
    Finish finish;
  };

  // No exception may cross GLib's frames: a throwing callback marks the loop as failed.
  static void on_ready(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    try {
      call->finish(source, result);
    } catch (...) {
      call->loop->faulted_ = true;
    }
    --call->loop->pending_;
  }

  SourcePtr add_timer(std::chrono::milliseconds after, GSourceFunc fire) {
    SourcePtr source(g_timeout_source_new(static_cast<guint>(after.count())));
    g_source_set_callback(source.get(), fire, this, nullptr);
    g_source_attach(source.get(), context_.get());
    return source;
  }

  ContextPtr context_;
  GObjectPtr<GCancellable> cancellable_;
  SourcePtr deadline_;
  SourcePtr give_up_;
  int pending_ = 0;
  bool given_up_ = false;
  bool faulted_ = false;
};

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

  // Two ways to find the accounts' items, picked by what the last lookup proved (see known_paths_):
  // - nothing known: one search for every item of the service, then each item's attributes and all their
  //   secrets in one batch. With nothing stored, that one search is the whole lookup.
  // - items known: one search per account, whose attributes name the account, and in the same round trip
  //   the secrets of the items the last lookup found. A secret is answered only for a path that this
  //   lookup's search found for its account; a path found without its secret loaded is asked again, and a
  //   secret loaded for a path no search found is released unused (libsecret wipes it).
  // A locked item found either way sends the lookup to the slow path, which asks the service to unlock.
  SecretResult<std::vector<SecretLookup>> lookup_many_now(std::span<const std::string_view> accounts) {
    PrivateLoop loop(options_.call_timeout);
    auto service = connect(loop);
    if (!service) return service.failure();
    std::vector<std::string> distinct(accounts.begin(), accounts.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    std::vector<std::string> known = known_paths(distinct);
    auto picked = known.empty() ? pick_by_service_search(loop, service->get(), distinct)
                                : pick_by_account_searches(loop, service->get(), distinct, known);
    if (!picked) return picked.failure();
    if (!*picked) return lookup_unlocking(loop, service->get(), accounts);
    remember_paths(distinct, **picked);
    std::vector<SecretLookup> found;
    found.reserve(accounts.size());
    for (std::string_view account : accounts) {
      auto at = (*picked)->paths.find(account);
      found.push_back(at == (*picked)->paths.end() ? SecretLookup(std::optional<std::string>())
                                                   : read_value((*picked)->secret_of(at->second)));
    }
    return found;
  }

  // What one lookup found: the path of each account's item (an account without one is absent) and the
  // secrets loaded by this lookup, which go (wiped) when it ends.
  struct Picked {
    std::map<std::string, std::string, std::less<>> paths;
    std::vector<TablePtr> secrets;  // path -> SecretValue, one table per GetSecrets answer

    SecretValue* secret_of(const std::string& path) const {
      for (const TablePtr& table : secrets) {
        if (auto* value = static_cast<SecretValue*>(g_hash_table_lookup(table.get(), path.c_str())))
          return value;
      }
      return nullptr;
    }
  };
  // An empty optional: an item is locked, so the lookup takes the slow path.
  using PickResult = SecretResult<std::optional<Picked>>;

  // What a lookup needs of one item: its account and whether it carries our own schema.
  struct ItemFound {
    const char* path = nullptr;  // borrowed from the search's answer
    std::optional<std::string> account;
    bool own = false;
    GErrorPtr error;
  };

  PickResult pick_by_service_search(PrivateLoop& loop, SecretService* service,
                                    const std::vector<std::string>& accounts) {
    TablePtr attributes(
        secret_attributes_build(any_schema_.get(), "service", service_name_.c_str(), nullptr));
    if (!attributes) return failure(SecretError::read_failed, "cannot build the search attributes");
    Search search;
    start_search(loop, service, attributes.get(), search);
    if (!loop.run()) return failure(SecretError::read_failed, "the search did not end in time");
    if (search.error) return failure(SecretError::read_failed, search.error.message("unknown error"));
    if (has_paths(search.locked)) return std::optional<Picked>();

    Picked picked;
    if (!has_paths(search.unlocked)) return std::optional<Picked>(std::move(picked));
    std::vector<ItemFound> items;
    for (gchar** path = search.unlocked.get(); *path != nullptr; ++path)
      items.push_back(ItemFound{*path, std::nullopt, false});
    GErrorPtr secrets_error;
    start_attribute_reads(loop, service, items);
    start_get_secrets(loop, service, search.unlocked.get(), picked, secrets_error);
    if (!loop.run()) return failure(SecretError::read_failed, "the items did not load in time");
    for (const ItemFound& item : items) {
      if (item.error) return failure(SecretError::read_failed, item.error.message("unknown error"));
    }
    if (secrets_error) return failure(SecretError::read_failed, secrets_error.message("unknown error"));
    choose(accounts, items, picked);
    return std::optional<Picked>(std::move(picked));
  }

  PickResult pick_by_account_searches(PrivateLoop& loop, SecretService* service,
                                      const std::vector<std::string>& accounts,
                                      const std::vector<std::string>& known) {
    std::vector<TablePtr> attributes;
    for (const std::string& account : accounts) {
      attributes.emplace_back(secret_attributes_build(any_schema_.get(), "service", service_name_.c_str(),
                                                      "account", account.c_str(), nullptr));
      if (!attributes.back()) return failure(SecretError::read_failed, "cannot build the search attributes");
    }
    std::vector<Search> searches(accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i)
      start_search(loop, service, attributes[i].get(), searches[i]);
    // A known path may have gone or changed hands since: its secret is used only if a search below finds
    // it for its account. A service that fails the whole call over a stale path is asked again.
    Picked picked;
    std::vector<const gchar*> known_list;
    for (const std::string& path : known) known_list.push_back(path.c_str());
    known_list.push_back(nullptr);
    GErrorPtr prefetch_error;
    start_get_secrets(loop, service, known_list.data(), picked, prefetch_error);
    if (!loop.run()) return failure(SecretError::read_failed, "the search did not end in time");
    for (const Search& search : searches) {
      if (search.error) return failure(SecretError::read_failed, search.error.message("unknown error"));
    }
    for (const Search& search : searches) {
      if (has_paths(search.locked)) return std::optional<Picked>();
    }

    // One item: the search proved its account. Several: their attributes say which one is our own.
    std::vector<ItemFound> shared;
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      gchar** paths = searches[i].unlocked.get();
      if (!has_paths(searches[i].unlocked)) continue;
      if (paths[1] == nullptr) {
        picked.paths.emplace(accounts[i], paths[0]);
        continue;
      }
      for (gchar** path = paths; *path != nullptr; ++path)
        shared.push_back(ItemFound{*path, std::nullopt, false});
    }
    if (!shared.empty()) {
      start_attribute_reads(loop, service, shared);
      if (!loop.run()) return failure(SecretError::read_failed, "the items did not load in time");
      for (const ItemFound& item : shared) {
        if (item.error) return failure(SecretError::read_failed, item.error.message("unknown error"));
      }
      choose(accounts, shared, picked);
    }

    std::vector<const gchar*> missing;
    for (const auto& [account, path] : picked.paths) {
      if (picked.secret_of(path) == nullptr) missing.push_back(path.c_str());
    }
    if (!missing.empty()) {
      missing.push_back(nullptr);
      GErrorPtr secrets_error;
      start_get_secrets(loop, service, missing.data(), picked, secrets_error);
      if (!loop.run()) return failure(SecretError::read_failed, "the items did not load in time");
      if (secrets_error) return failure(SecretError::read_failed, secrets_error.message("unknown error"));
    }
    return std::optional<Picked>(std::move(picked));
  }

  // Per account asked: our own item if there is one, else the first foreign one.
  void choose(const std::vector<std::string>& accounts, const std::vector<ItemFound>& items,
              Picked& picked) const {
    std::map<std::string_view, const ItemFound*> chosen;
    for (const ItemFound& item : items) {
      if (!item.account || !std::binary_search(accounts.begin(), accounts.end(), *item.account)) continue;
      auto [at, inserted] = chosen.emplace(*item.account, &item);
      if (!inserted && item.own) at->second = &item;
    }
    for (const auto& [account, item] : chosen) picked.paths.emplace(std::string(account), item->path);
  }

  struct Search {
    PathsPtr unlocked;
    PathsPtr locked;
    GErrorPtr error;
  };

  static bool has_paths(const PathsPtr& paths) { return paths && paths.get()[0] != nullptr; }

  void start_search(PrivateLoop& loop, SecretService* service, GHashTable* attributes, Search& search) {
    auto searched = loop.callback([&search](GObject* source, GAsyncResult* result) {
      gchar** unlocked = nullptr;
      gchar** locked = nullptr;
      secret_service_search_for_dbus_paths_finish(SECRET_SERVICE(source), result, &unlocked, &locked,
                                                  search.error.out());
      search.unlocked.reset(unlocked);
      search.locked.reset(locked);
    });
    secret_service_search_for_dbus_paths(service, any_schema_.get(), attributes, loop.cancellable(),
                                         searched.function, searched.data);
  }

  // The secrets of `paths` (null-terminated, alive until the loop has run) as one more table of `picked`.
  static void start_get_secrets(PrivateLoop& loop, SecretService* service, const gchar* const* paths,
                                Picked& picked, GErrorPtr& error) {
    auto loaded = loop.callback([&picked, &error](GObject* source, GAsyncResult* result) {
      TablePtr table(
          secret_service_get_secrets_for_dbus_paths_finish(SECRET_SERVICE(source), result, error.out()));
      if (table) picked.secrets.push_back(std::move(table));
    });
    secret_service_get_secrets_for_dbus_paths(service, const_cast<const gchar**>(paths), loop.cancellable(),
                                              loaded.function, loaded.data);
  }

  // Each item's "Attributes" property, read straight from the item's D-Bus object (no item proxy).
  void start_attribute_reads(PrivateLoop& loop, SecretService* service, std::vector<ItemFound>& items) {
    GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
    const char* bus_name = g_dbus_proxy_get_name(G_DBUS_PROXY(service));
    for (ItemFound& item : items) {
      auto read = loop.callback([this, &item](GObject* source, GAsyncResult* result) {
        VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, item.error.out()));
        if (reply) read_attributes(reply.get(), item);
      });
      g_dbus_connection_call(connection, bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                             G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, loop.cancellable(),
                             read.function, read.data);
    }
  }

  void read_attributes(GVariant* reply, ItemFound& item) const {
    VariantPtr boxed(g_variant_get_child_value(reply, 0));
    VariantPtr table(g_variant_get_variant(boxed.get()));
    if (!g_variant_is_of_type(table.get(), G_VARIANT_TYPE("a{ss}"))) return;
    const char* text = nullptr;
    if (g_variant_lookup(table.get(), "account", "&s", &text)) item.account = std::string(text);
    text = nullptr;
    item.own = g_variant_lookup(table.get(), "xdg:schema", "&s", &text) && service_name_ == text;
  }

  // The paths the last lookups found for these accounts; they only save a round trip, never prove anything.
  std::vector<std::string> known_paths(const std::vector<std::string>& accounts) {
    std::lock_guard<std::mutex> lock(known_mutex_);
    std::vector<std::string> paths;
    for (const std::string& account : accounts) {
      if (auto at = known_paths_.find(account); at != known_paths_.end()) paths.push_back(at->second);
    }
    return paths;
  }

  void remember_paths(const std::vector<std::string>& accounts, const Picked& picked) {
    std::lock_guard<std::mutex> lock(known_mutex_);
    for (const std::string& account : accounts) {
      if (auto at = picked.paths.find(account); at != picked.paths.end())
        known_paths_.insert_or_assign(account, at->second);
      else
        known_paths_.erase(account);
    }
  }

  void forget_path(std::string_view account) {
    std::lock_guard<std::mutex> lock(known_mutex_);
    if (auto at = known_paths_.find(account); at != known_paths_.end()) known_paths_.erase(at);
  }

  // libsecret's search with unlocking (the service may prompt) and secrets loaded through item proxies.
  SecretResult<std::vector<SecretLookup>> lookup_unlocking(PrivateLoop& loop, SecretService* service,
                                                           std::span<const std::string_view> accounts) {
    TablePtr attributes(
        secret_attributes_build(any_schema_.get(), "service", service_name_.c_str(), nullptr));
    if (!attributes) return failure(SecretError::read_failed, "cannot build the search attributes");
    ItemListPtr items;
    GErrorPtr error;
    auto searched = loop.callback([&](GObject* source, GAsyncResult* result) {
      items.reset(secret_service_search_finish(SECRET_SERVICE(source), result, error.out()));
    });
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    secret_service_search(service, any_schema_.get(), attributes.get(), flags, loop.cancellable(),
                          searched.function, searched.data);
    if (!loop.run()) return failure(SecretError::read_failed, "the search did not end in time");
    if (error) return failure(SecretError::read_failed, error.message("unknown error"));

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
      ValuePtr value(at != chosen.end() ? secret_item_get_secret(at->second) : nullptr);
      found.push_back(at == chosen.end() ? SecretLookup(std::optional<std::string>())
                                         : read_value(value.get()));
    }
    return found;
  }

  // A loaded secret as text; none loaded (a locked item) or bytes that are not UTF-8 fail.
  static SecretLookup read_value(SecretValue* value) {
    if (!value) return failure(SecretError::read_failed, "the item is locked or its secret cannot be loaded");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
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
    forget_path(account);
    return removed != FALSE;
  }

  // The "address" step: the session bus, the daemon and an open session. libsecret keeps the service for
  // the process once it is made, so only the first operation pays for the connection and the session.
  SecretResult<ServicePtr> connect(PrivateLoop& loop) {
    ServicePtr service;
    GErrorPtr error;
    auto got = loop.callback([&](GObject*, GAsyncResult* result) {
      service = ServicePtr(secret_service_get_finish(result, error.out()));
    });
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, loop.cancellable(), got.function, got.data);
    if (!loop.run()) return failure(SecretError::unreachable, "the Secret Service did not answer in time");
    if (error || !service) return failure(SecretError::unreachable, error.message("unknown error"));
    return service;
  }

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
  // Account -> D-Bus path of the item the last lookup found for it. Paths only, never a secret.
  std::mutex known_mutex_;
  std::map<std::string, std::string, std::less<>> known_paths_;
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
