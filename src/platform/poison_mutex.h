// A mutex that becomes unusable ("poisoned") when a holder leaves its critical section by an exception.
// Owners answer their fixed "temporarily unavailable" text from then on instead of stopping the process.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vellora {

class PoisonableMutex {
 public:
  // Holds the lock; movable so it can live in an optional or be handed out of a function.
  class Guard {
   public:
    explicit Guard(PoisonableMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        lock_ = std::move(other.lock_);
        exceptions_at_entry_ = other.exceptions_at_entry_;
      }
      return *this;
    }
    ~Guard() { release(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    void release() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_.store(true);
      owner_ = nullptr;
      if (lock_.owns_lock()) lock_.unlock();
    }

    PoisonableMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Takes the lock; empty when the mutex is poisoned (the lock is then not held).
  std::optional<Guard> lock() {
    if (poisoned_.load()) return std::nullopt;
    std::optional<Guard> guard(std::in_place, *this);
    if (poisoned_.load()) return std::nullopt;
    return guard;
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace vellora
