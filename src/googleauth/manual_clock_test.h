// A clock for tests: time moves only by Advance; sleepers wake when their time is reached.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "googleauth/clock.h"

namespace vx::googleauth {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000))) : now_(start) {}

  TimePoint Now() const override {
    std::lock_guard l(mu_);
    return now_;
  }
  bool SleepUntil(const Context& ctx, TimePoint t) const override {
    auto reg = ctx.OnDone([this] {
      std::lock_guard g(mu_);
      cv_.notify_all();
    });
    std::unique_lock l(mu_);
    ++sleepers_;
    cv_.notify_all();
    cv_.wait(l, [&] { return now_ >= t || ctx.Done(); });
    --sleepers_;
    cv_.notify_all();
    return !ctx.Done();
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard l(mu_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(d);
    cv_.notify_all();
  }
  int Sleepers() const {
    std::lock_guard l(mu_);
    return sleepers_;
  }
  // Waits (in real time, at most `limit`) until n threads sleep on this clock.
  bool WaitForSleepers(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return sleepers_ == n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  TimePoint now_;
  mutable int sleepers_ = 0;
};

}  // namespace vx::googleauth
