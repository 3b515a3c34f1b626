// A bounded queue for hand-overs between threads: TrySend never waits; Receive waits for an
// item, for the context to be done, or for the queue to be closed and drained.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "common/context.h"

namespace vx {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Adds v unless the queue is full or closed. Never waits.
  bool TrySend(T v) {
    {
      std::lock_guard l(mu_);
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }

  // The next item; nullopt when ctx is done first or the queue is closed and empty.
  // An item already queued is returned even if ctx is done.
  std::optional<T> Receive(const Context& ctx = Context::Background()) { return ReceiveImpl(ctx, std::nullopt); }

  // Like Receive, but gives up at the deadline.
  std::optional<T> ReceiveUntil(const Context& ctx, Context::Clock::time_point deadline) {
    return ReceiveImpl(ctx, deadline);
  }

  std::optional<T> TryReceive() {
    std::lock_guard l(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  // After Close, TrySend fails and receivers drain what is left, then get nullopt.
  void Close() {
    {
      std::lock_guard l(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  size_t Size() const {
    std::lock_guard l(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }

 private:
  std::optional<T> ReceiveImpl(const Context& ctx, std::optional<Context::Clock::time_point> deadline) {
    std::unique_lock l(mu_);
    if (items_.empty() && !closed_) {
      Registration reg;
      if (!ctx.IsBackground()) {
        l.unlock();
        reg = ctx.OnDone([this] {
          std::lock_guard g(mu_);
          cv_.notify_all();
        });
        l.lock();
      }
      auto ready = [&] { return !items_.empty() || closed_ || ctx.Done(); };
      if (deadline) {
        cv_.wait_until(l, *deadline, ready);
      } else {
        cv_.wait(l, ready);
      }
      if (items_.empty()) {
        l.unlock();  // reg unregisters without our lock held
        return std::nullopt;
      }
    }
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vx
