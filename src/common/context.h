// Cancellation contexts: a done signal that can be fired by a cancel function or a deadline,
// propagates from parent to children, and can be waited for or observed with callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/error.h"

namespace vx {

namespace detail {
struct ContextState;
}

class Context;

// Unregisters a done-callback when destroyed (or on Reset).
class Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<detail::ContextState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
  Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
  Registration& operator=(Registration&& o) noexcept {
    if (this != &o) {
      Reset();
      state_ = std::move(o.state_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Reset(); }
  void Reset();

 private:
  std::weak_ptr<detail::ContextState> state_;
  uint64_t id_ = 0;
};

// The error of a canceled context ("context canceled", kind ErrorKind::kCanceled), for work
// that is called off by other means than a context.
Error CanceledError();

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never done.
  Context() = default;
  static Context Background() { return Context(); }

  bool Done() const;
  // Why the context is done: "context canceled" (kind ErrorKind::kCanceled) or "context deadline exceeded"
  // (kind ErrorKind::kDeadlineExceeded). An empty error while not done.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Wait until done or until the time passes. True when done.
  bool WaitUntil(Clock::time_point t) const;
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> d) const {
    return WaitUntil(Clock::now() + std::chrono::duration_cast<Clock::duration>(d));
  }
  // Waits until done. On the background context this never returns.
  void Wait() const;

  // Runs fn once when the context becomes done: at once on this thread if it already is,
  // otherwise on the thread that cancels (or the deadline timer). fn must not block.
  // Returns a handle that unregisters fn when it goes away.
  [[nodiscard]] Registration OnDone(std::function<void()> fn) const;

  bool IsBackground() const { return state_ == nullptr; }

 private:
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);
  explicit Context(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

// Cancels its context (and the context's children). Idempotent; safe from any thread.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
  explicit CancelFunc(std::shared_ptr<detail::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Context::Clock::time_point deadline);
template <class Rep, class Period>
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::duration<Rep, Period> d) {
  return WithDeadline(parent, Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(d));
}

// Counts running tasks; Wait blocks until the count is back at zero.
class WaitGroup {
 public:
  void Add(int n = 1) {
    std::lock_guard l(mu_);
    count_ += n;
  }
  void Done() {
    std::lock_guard l(mu_);
    if (--count_ <= 0) cv_.notify_all();
  }
  void Wait() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace vx
