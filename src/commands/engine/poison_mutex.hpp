// A mutex around one value that counts as broken once a holder has failed (an exception escaped)
// while holding it: the value may then be half-changed, so later holders are refused instead of
// being handed it.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace nuvo {

template <class T>
class PoisonMutex {
 public:
  // Access to the value while the lock is held. Leaving its scope by an exception breaks the
  // mutex.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_)
        owner_->broken_.store(true);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock. None when the mutex is broken (the lock is released again at once).
  [[nodiscard]] std::optional<Guard> lock() {
    Guard guard(*this);
    if (broken_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  [[nodiscard]] bool is_broken() const { return broken_.load(); }

  // Declares the value sound again, for whoever has repaired it.
  void clear_broken() { broken_.store(false); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_{};
};

}  // namespace nuvo
