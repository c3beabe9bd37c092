// Helpers for tests against the real Secret Service (gnome-keyring in the D-Bus session that
// scripts/with-keyring provides). Items are planted and inspected with secret-tool, beside our own code.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/uuid.h"

namespace vellora::test {

// True when a session bus is configured. Outside scripts/with-keyring the keyring tests skip; under CI a
// missing bus is a failure, so a broken test set-up can never pass silently.
inline bool have_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

#define VELLORA_REQUIRE_KEYRING()                                                                        \
  do {                                                                                                   \
    if (!::vellora::test::have_session_bus()) {                                                          \
      const char* ci = std::getenv("CI");                                                                \
      if (ci && std::string_view(ci) == "true") FAIL() << "no D-Bus session bus under CI";               \
      GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring (run under scripts/with-keyring)"; \
    }                                                                                                    \
  } while (false)

// An application identifier no other test (or parallel run) shares, so items never collide.
inline std::string unique_app_id() {
  static std::atomic<int> counter{0};
  return "test.vellora." + std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
         uuid_v4().to_string().substr(0, 8);
}

// In a child process: a private HOME and XDG_DATA_HOME (the returned folder, which the test may check for
// stray files) and the given session bus address.
inline std::filesystem::path isolate_child_process(const std::string& bus_address) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("vellora-isolated-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  return home;
}

// Runs a shell command; returns its merged standard output and error. Arguments are ours (identifiers of
// letters, digits, dots and hyphens), so no quoting beyond single quotes is needed.
inline std::string run_capture(const std::string& command, int* exit_code = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// Stores an item with secret-tool: attributes service/account (plus `extra`, further "name 'value'" pairs),
// another schema than ours.
inline void plant_item(const std::string& app_id, const std::string& account, const std::string& secret,
                       const std::string& extra = "") {
  const std::string command = "secret-tool store --label=planted service '" + app_id + "' account '" +
                              account + "'" + (extra.empty() ? "" : " " + extra);
  FILE* pipe = popen(command.c_str(), "w");
  ASSERT_NE(pipe, nullptr);
  fwrite(secret.data(), 1, secret.size(), pipe);
  ASSERT_EQ(pclose(pipe), 0) << command;
}

// What secret-tool finds for the account (every item, locked ones included).
inline std::string search_items(const std::string& app_id, const std::string& account) {
  return run_capture("secret-tool search --all service '" + app_id + "' account '" + account + "'");
}

inline int count_items(const std::string& app_id, const std::string& account) {
  const std::string listing = search_items(app_id, account);
  int count = 0;
  for (std::size_t at = listing.find("[/"); at != std::string::npos; at = listing.find("[/", at + 2)) ++count;
  return count;
}

// Runs one scenario of this test program's PrivateKeyring suite (a DISABLED_ test) in a D-Bus session of its
// own with its own gnome-keyring and without a display, so that no unlock prompt can be shown, and reports
// its outcome here.
inline void run_in_private_keyring(const std::string& scenario) {
  VELLORA_REQUIRE_KEYRING();
  int code = -1;
  const std::string output =
      run_capture("env -u DISPLAY -u WAYLAND_DISPLAY timeout 100 dbus-run-session -- '" VELLORA_SOURCE_DIR
                  "/scripts/with-keyring' /proc/" +
                      std::to_string(getpid()) +
                      "/exe --gtest_also_run_disabled_tests --gtest_filter=PrivateKeyring." + scenario,
                  &code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace vellora::test
