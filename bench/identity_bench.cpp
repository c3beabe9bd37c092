// Device identity benchmark: load_device_identity in process over the real Secret Service (run inside
// scripts/with-keyring), with no stored credentials and with all three, against one D-Bus round trip to the
// Secret Service (the least any keyring answer costs). Rounds interleave the three; min and median per call.
// The keyring daemon answers one message after another, so the messages one call sends it are counted too,
// through a monitor connection of the session bus.
//
//   identity_bench [--rounds N] [--calls N]
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/commands.h"
#include "auth/credential_store.h"
#include "platform/secret_store.h"
#include "platform/uuid.h"
#include "support/fixed_env.h"
#include "support/temp_dir.h"
#include "vellora/config.h"

namespace {

using namespace vellora;
using Clock = std::chrono::steady_clock;

struct Samples {
  std::vector<double> ms;
  double min() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
};

template <class F>
double time_ms(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

auth::TokenPrefixes prefixes() {
  return {std::string(config::kTokenPrefixes[0]), std::string(config::kTokenPrefixes[1]),
          std::string(config::kTokenPrefixes[2])};
}

// One installation: its own application identifier (so its items are its own) and data folder.
struct Installation {
  std::string app_id = "org.example.vellora-bench." + uuid_v4().to_string().substr(0, 8);
  test::TempDir data{"vellora-identity-bench"};
  auth::CredentialStore credentials{make_secret_service_store(app_id), app_id, prefixes()};
  auth::DeviceIdentitySources sources{app_id, test::fixed_env({{"XDG_DATA_HOME", data.path().string()}})};

  bool call() {
    auto answer = auth::load_device_identity(sources, credentials);
    if (!answer) std::fprintf(stderr, "identity: load_device_identity failed: %s\n", answer.error().c_str());
    return answer.ok();
  }
};

// Counts the method calls that reach the Secret Service, as a monitor of the bus sees them. The monitor's
// copies arrive in the order the bus routed the messages, so a Ping sent after a call marks its end.
class MessageCounter {
 public:
  MessageCounter() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      monitor_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (monitor_ == nullptr) {
      std::fprintf(stderr, "identity: no monitor connection: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    g_dbus_connection_add_filter(monitor_, &MessageCounter::filter, this, nullptr);
    const char* rules[] = {"type='method_call',destination='org.freedesktop.secrets'", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                  g_variant_new("(^asu)", rules, 0u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
      std::fprintf(stderr, "identity: cannot monitor the bus: %s\n", error ? error->message : "?");
      g_clear_error(&error);
      return;
    }
    g_variant_unref(reply);
    monitoring_ = true;
  }
  ~MessageCounter() {
    if (monitor_ != nullptr) {
      g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
      g_object_unref(monitor_);
    }
  }
  MessageCounter(const MessageCounter&) = delete;
  MessageCounter& operator=(const MessageCounter&) = delete;

  // The calls `run` sends to the Secret Service; `ping` sends the end marker. Empty when not monitoring.
  template <class Run, class Ping>
  std::optional<int> count(Run&& run, Ping&& ping) {
    if (!monitoring_) return std::nullopt;
    int calls_before = 0;
    int pings_before = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_before = calls_;
      pings_before = pings_;
    }
    if (!run() || !ping()) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!seen_.wait_for(lock, std::chrono::seconds(5), [&] { return pings_ > pings_before; }))
      return std::nullopt;
    return calls_ - calls_before;
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Only the monitored calls are taken; everything else (the reply to BecomeMonitor) goes on.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    auto* self = static_cast<MessageCounter*>(data);
    const char* interface = g_dbus_message_get_interface(message);
    const bool ping = interface != nullptr && std::strcmp(interface, "org.freedesktop.DBus.Peer") == 0;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++(ping ? self->pings_ : self->calls_);
    }
    self->seen_.notify_all();
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* monitor_ = nullptr;
  bool monitoring_ = false;
  std::mutex mutex_;
  std::condition_variable seen_;
  int calls_ = 0;
  int pings_ = 0;
};

std::string count_text(std::optional<int> count) { return count ? std::to_string(*count) : "?"; }

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20;
  int calls = 25;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "identity: no session bus: %s\n", error->message);
    return 1;
  }
  auto ping = [&] {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };

  Installation empty;
  Installation full;
  for (auth::CredentialKind kind : {auth::CredentialKind::legacy_teacher,
                                    auth::CredentialKind::teacher_refresh, auth::CredentialKind::classroom}) {
    const std::string token =
        std::string(config::kTokenPrefixes[static_cast<int>(kind)]) + "bench-token-0123456789abcdef";
    if (Status saved = full.credentials.save(kind, token); !saved) {
      std::fprintf(stderr, "identity: cannot store a credential: %s\n", saved.error().c_str());
      return 1;
    }
  }
  // Warm-up: the first call connects to the service and opens the session; the file is created.
  if (!ping() || !empty.call() || !full.call()) return 1;
  std::optional<int> messages_none;
  std::optional<int> messages_three;
  {
    MessageCounter counter;
    messages_none = counter.count([&] { return empty.call(); }, ping);
    messages_three = counter.count([&] { return full.call(); }, ping);
  }

  Samples round_trip, none, three;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < calls; ++i) {
      bool ok = true;
      round_trip.ms.push_back(time_ms([&] { ok = ping(); }));
      none.ms.push_back(time_ms([&] { ok = ok && empty.call(); }));
      three.ms.push_back(time_ms([&] { ok = ok && full.call(); }));
      if (!ok) return 1;
    }
  }
  for (auth::CredentialKind kind : {auth::CredentialKind::legacy_teacher,
                                    auth::CredentialKind::teacher_refresh, auth::CredentialKind::classroom}) {
    (void)full.credentials.remove(kind);
  }

  std::printf("load_device_identity (in process, real Secret Service; %d calls, interleaved, min / median)\n",
              rounds * calls);
  const std::pair<const char*, const Samples*> rows[] = {{"no stored credentials", &none},
                                                         {"three stored credentials", &three},
                                                         {"one D-Bus round trip", &round_trip}};
  for (const auto& [name, samples] : rows) {
    std::printf("  %-26s min %6.3f ms  median %6.3f ms\n", name, samples->min(), samples->median());
  }
  std::printf("  messages to the Secret Service per call: %s (none), %s (three)\n",
              count_text(messages_none).c_str(), count_text(messages_three).c_str());
  const double worst = std::max(none.median(), three.median());
  std::printf("  median per call in D-Bus round trips: %.1f (none), %.1f (three)\n",
              none.median() / round_trip.median(), three.median() / round_trip.median());
  std::printf("  slower median %.3f ms (target < 2 ms): %s\n", worst, worst < 2.0 ? "ok" : "OVER");
  g_object_unref(bus);
  return 0;
}
