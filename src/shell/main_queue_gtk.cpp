// The main-thread executor: one FIFO queue drained by an idle source on the GLib default main context.
// One queue (rather than one source per callback) keeps the posting order even when many are ready.
#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

#include "shell/web_view.h"

namespace vellora::shell {

namespace {

struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
};

// Lives for the whole process: workers may still post while the process ends.
MainQueue& queue() {
  static MainQueue* instance = new MainQueue();
  return *instance;
}

gboolean drain(gpointer) {
  MainQueue& q = queue();
  // A bounded batch per dispatch, so input and drawing are not starved by a flood of answers.
  for (int i = 0; i < 64; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(q.mutex);
      if (q.tasks.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
    }
    task();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::function<void(std::function<void()>)> main_thread_executor() {
  return [](std::function<void()> task) {
    MainQueue& q = queue();
    std::lock_guard lock(q.mutex);
    q.tasks.push_back(std::move(task));
    if (!q.scheduled) {
      q.scheduled = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
    }
  };
}

}  // namespace vellora::shell
