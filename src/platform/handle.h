// One owner for a C library's handle: Handle<T, Release> calls Release(pointer) once, when it goes out of
// scope or is reset. Used for libcurl, libsecret and GIO handles; GLib's own types are in glib_handle.h.
#pragma once

#include <utility>

namespace vellora {

template <class T, auto Release>
class Handle {
 public:
  Handle() = default;
  // Takes ownership.
  explicit Handle(T* adopted) noexcept : ptr_(adopted) {}
  Handle(Handle&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset(T* adopted = nullptr) noexcept {
    if (ptr_ != nullptr) Release(ptr_);
    ptr_ = adopted;
  }
  // For C out-parameters: releases what is held, then lends the slot.
  T** out() noexcept {
    reset();
    return &ptr_;
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace vellora
