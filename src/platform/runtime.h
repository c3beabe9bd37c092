// The async runtime: worker threads (one per processor) that may grow to a blocking pool of at most 512
// threads, because tasks block on network and file work (one task holds one thread). Answers and events go
// back to the main thread through an injected executor: GLib's main context in the app, the driver's own
// loop in vellora-cmd. Tasks never wait on the main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vellora {

// Runs callbacks on the main thread, in the order they were posted. Must be callable from any thread.
using MainExecutor = std::function<void(std::function<void()>)>;

// A cancellation handle shared between a canceller and the work it watches. Firing is one-way and
// idempotent; callbacks registered with on_cancel run once, on the firing thread (or at once when the
// token has already fired).
class CancelToken {
 public:
  static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Returns an id for remove_callback. The callback must be cheap and must not block.
  std::size_t on_cancel(std::function<void()> callback);
  void remove_callback(std::size_t id);

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::size_t next_id_ = 1;
  std::vector<std::pair<std::size_t, std::function<void()>>> callbacks_;
};

class Runtime {
 public:
  // core_threads: 0 = one per processor. max_threads: the pool's upper bound.
  explicit Runtime(std::size_t core_threads = 0, std::size_t max_threads = 512);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task; never blocks on the task. Extra threads are started while every thread is busy, up to
  // max_threads; beyond that tasks wait in FIFO order.
  void spawn(std::function<void()> task);

  // Blocks until every spawned task has finished (tests and orderly shutdown of the driver).
  void wait_idle();

  std::size_t thread_count() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t core_threads_;
  std::size_t max_threads_;
  std::size_t idle_threads_ = 0;
  std::size_t running_tasks_ = 0;
  bool stopping_ = false;
};

}  // namespace vellora
