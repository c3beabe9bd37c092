// Spinning the default GLib main context with a deadline, for tests that wait on main-loop work.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace vellora::test {

// Spins the default main context until done() holds or the deadline passes; returns done().
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A ticking source so that the loop wakes up to look at done() and the clock.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

}  // namespace vellora::test
