// GLib's handles: GObject references (shared, so copying takes a reference), g_malloc'd strings and GError.
#pragma once

#include <glib-object.h>

#include <utility>

#include "platform/handle.h"

namespace vellora {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes ownership of one reference.
  explicit GObjectPtr(T* adopted) : ptr_(adopted) {}
  GObjectPtr(const GObjectPtr& other) : ptr_(other.ptr_) {
    if (ptr_) g_object_ref(ptr_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~GObjectPtr() {
    if (ptr_) g_object_unref(ptr_);
  }
  static GObjectPtr ref(T* borrowed) {
    if (borrowed) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  T* get() const { return ptr_; }
  T* release() { return std::exchange(ptr_, nullptr); }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// A g_malloc'd string.
using GCharPtr = Handle<gchar, g_free>;

// A GError out-parameter.
class GErrorPtr : public Handle<GError, g_error_free> {
 public:
  const char* message(const char* fallback = "") const {
    return get() != nullptr && get()->message != nullptr ? get()->message : fallback;
  }
};

}  // namespace vellora
