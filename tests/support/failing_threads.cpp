// Preloaded into a child process by the start-up tests: the Nth thread the process's main thread creates
// (VELLORA_TEST_FAILING_THREAD=N, counted from 1) is refused with EAGAIN, as on a system that has run
// out of threads. Threads created by other threads are left alone, so the count follows the main
// thread's own order of starts.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* data) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  static int created_by_main = 0;  // touched by the main thread only
  const char* failing = std::getenv("VELLORA_TEST_FAILING_THREAD");
  if (failing != nullptr && gettid() == getpid() && ++created_by_main == std::atoi(failing)) return EAGAIN;
  return real(thread, attributes, body, data);
}
