/*
 * Implements cancellation tokens and the thread pool. CancelToken keeps its callbacks under a
 * mutex and runs them outside it. Runtime's workers share one mutex-guarded queue and its
 * counters; spawn queues tasks and may add threads; the destructor lets the workers drain the
 * queue before joining them.
 */
#include "platform/runtime.h"

#include <algorithm>

namespace vellora {

void CancelToken::cancel() {
  std::vector<std::pair<std::size_t, std::function<void()>>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Because the flag flips under the same lock that on_cancel checks, each callback runs exactly
    // once: here, or in on_cancel itself. A second cancel returns at once.
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(callbacks_);
  }
  // Callbacks run outside the lock, so they may call on_cancel or remove_callback without
  // deadlocking.
  for (auto& [id, callback] : callbacks) callback();
}

std::size_t CancelToken::on_cancel(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancelled()) {
      std::size_t id = next_id_++;
      callbacks_.emplace_back(id, std::move(callback));
      return id;
    }
  }
  // The token has already fired: the callback runs now on this thread. Id 0 is never issued, so
  // remove_callback(0) removes nothing.
  callback();
  return 0;
}

void CancelToken::remove_callback(std::size_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                  [id](const auto& entry) { return entry.first == id; }),
                   callbacks_.end());
}

Runtime::Runtime(std::size_t core_threads, std::size_t max_threads)
    : core_threads_(core_threads ? core_threads
                                 : std::max<std::size_t>(1, std::thread::hardware_concurrency())),
      max_threads_(std::max(max_threads, core_threads_)) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < core_threads_; ++i) threads_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    ++running_tasks_;
    // Tasks block on network and file work: when no thread is free, start another, up to the bound.
    if (idle_threads_ < queue_.size() && threads_.size() < max_threads_) {
      threads_.emplace_back([this] { worker_loop(); });
    }
  }
  work_ready_.notify_one();
}

void Runtime::wait_idle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return running_tasks_ == 0; });
}

std::size_t Runtime::thread_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void Runtime::worker_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_threads_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    // After stopping, workers keep taking tasks until the queue is empty, so queued tasks still
    // run before the join.
    if (queue_.empty()) return;  // stopping, nothing left
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task's failure must not end the process; the task itself answers its caller.
    }
    // The task is destroyed before relocking, so its captures' destructors run outside the mutex.
    task = nullptr;
    lock.lock();
    // running_tasks_ counts both queued and running tasks, so wait_idle wakes only when everything
    // spawned has finished.
    if (--running_tasks_ == 0) idle_.notify_all();
  }
}

}  // namespace vellora
