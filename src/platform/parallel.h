// Splitting a long run of independent items over a few threads for the length of one call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace vellora {

// Calls body(begin, end) for contiguous ranges covering [0, count): on up to `most_threads` threads (this
// one included), with at least `per_thread` items each, so that short runs stay on this thread. When no
// further thread can be started, this thread takes the rest. Returns once every range is done.
template <class Body>
void parallel_ranges(std::size_t count, std::size_t per_thread, unsigned most_threads, Body&& body) {
  std::size_t threads =
      std::min<std::size_t>({std::max(1U, std::thread::hardware_concurrency()), std::max(1U, most_threads),
                             count / std::max<std::size_t>(1, per_thread)});
  if (threads < 2) {
    body(std::size_t{0}, count);
    return;
  }
  std::vector<std::thread> started;
  std::size_t share = (count + threads - 1) / threads;
  std::size_t next = 0;
  try {
    for (std::size_t t = 1; t < threads; ++t, next += share) {
      started.emplace_back([&body, next, end = std::min(count, next + share)] { body(next, end); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had.
  }
  body(next, count);
  for (std::thread& thread : started) thread.join();
}

}  // namespace vellora
