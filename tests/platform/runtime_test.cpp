/*
 * Tests Runtime, a task pool built with a core thread count and an upper bound, fed by spawn and
 * drained by wait_idle, along with CancelToken's callback rules. The pool tests make tasks block
 * on each other, so whether they finish depends on the pool adding threads beyond its core size
 * and stopping at its bound.
 */
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vellora {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingTasksDoNotStarveEachOther) {
  // Two core threads, but eight tasks that each wait for all the others: only growing the pool lets them
  // all run at once.
  Runtime runtime(2, 16);
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::atomic<int> finished{0};
  for (int i = 0; i < 8; ++i) {
    runtime.spawn([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      all_started.notify_all();
      // wait_for releases the mutex while waiting, and a task counts as finished only if all eight
      // had started within 10 s, so fewer than eight running threads leaves the count short.
      if (all_started.wait_for(lock, 10s, [&] { return started == 8; })) finished++;
    });
  }
  runtime.wait_idle();
  EXPECT_EQ(finished.load(), 8);
  EXPECT_LE(runtime.thread_count(), 16u);
}

TEST(Runtime, PoolStopsGrowingAtItsBound) {
  Runtime runtime(1, 3);
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    runtime.spawn([&] {
      // Each task spins for up to about 2 s, so all six are still busy when thread_count is read;
      // with a bound of 3 the pool must stop at three threads.
      for (int spin = 0; spin < 2000 && !release.load(); ++spin) std::this_thread::sleep_for(1ms);
      done++;
    });
  }
  EXPECT_EQ(runtime.thread_count(), 3u);
  release = true;
  runtime.wait_idle();
  EXPECT_EQ(done.load(), 6);
}

TEST(Runtime, ThrowingTaskDoesNotStopTheWorker) {
  Runtime runtime(1, 1);
  std::atomic<int> after{0};
  // With a single worker, the second task runs only if the exception leaves that worker alive.
  runtime.spawn([] { throw std::runtime_error("boom"); });
  runtime.spawn([&] { after++; });
  runtime.wait_idle();
  EXPECT_EQ(after.load(), 1);
}

TEST(CancelToken, CallbacksRunOnceAndLateRegistrationRunsAtOnce) {
  auto token = CancelToken::create();
  int calls = 0;
  token->on_cancel([&] { calls++; });
  auto removed = token->on_cancel([&] { calls += 100; });
  token->remove_callback(removed);
  token->cancel();
  token->cancel();
  // Traced: the removed callback never adds 100 and the second cancel adds nothing, so calls is 1;
  // registering after cancellation runs at once, giving 11.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(token->cancelled());
  token->on_cancel([&] { calls += 10; });
  EXPECT_EQ(calls, 11);
}

}  // namespace
}  // namespace vellora
