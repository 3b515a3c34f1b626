/*
 * Implements the real clock behind SystemClock. Now reads the wall clock, and sleeps wait on the
 * context for the remaining duration.
 */
#include "googleauth/clock.h"

namespace vx::googleauth {

namespace {

class systemClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  bool SleepUntil(const Context& ctx, TimePoint t) const override {
    auto left = t - std::chrono::system_clock::now();
    // A time already due returns at once, yet reports false when ctx has already ended.
    if (left <= std::chrono::nanoseconds::zero()) return !ctx.Done();
    return !ctx.WaitFor(left);
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  // Built once on first call, so every caller shares one instance.
  static const std::shared_ptr<Clock> clock = std::make_shared<systemClock>();
  return clock;
}

}  // namespace vx::googleauth
