// The one place where an unexpected exception is turned back into a result, so none crosses a module
// boundary. A PoisonableMutex guard held inside the body sees the exception while unwinding and poisons
// its lock, so the next user reports the lock instead of trusting half-done state.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace vellora {

// Runs body; an exception escaping it becomes on_fault(description), where the description is what() of
// a std::exception and empty for anything else.
template <class Body, class OnFault>
auto contain_faults(Body&& body, OnFault&& on_fault) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& error) {
    return on_fault(std::string_view(error.what()));
  } catch (...) {
    return on_fault(std::string_view());
  }
}

// The same with one fixed failure text, whatever the exception said.
template <class T, class Body>
Result<T> contain_faults(std::string_view text, Body&& body) {
  return contain_faults([&]() -> Result<T> { return body(); },
                        [text](std::string_view) -> Result<T> { return fail(text); });
}

}  // namespace vellora
