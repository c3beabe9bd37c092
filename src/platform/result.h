// Results at module edges: a value or one failure text. Exceptions never cross a module boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vellora {

// The one failure string a command answers with (an error code or a complete Chinese sentence).
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }
inline Failure fail(std::string_view text) { return Failure{std::string(text)}; }
inline Failure fail(const char* text) { return Failure{std::string(text)}; }

// E is the failure record: Failure for every command-facing result; a layer whose callers must tell
// failures apart (the secret store) uses its own record, which also carries a `text`.
template <class T, class E = Failure>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  E failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

// Result without a value.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return failure_->text; }
  E failure() const { return *failure_; }

 private:
  std::optional<E> failure_;
};

using Status = Result<void>;

}  // namespace vellora
