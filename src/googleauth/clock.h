// The time source of the token sources: the wall clock for expiry times and a sleep that a
// context can cut short. Tests substitute a manual clock to drive expiry and refresh timers.
#pragma once

#include <chrono>
#include <memory>

#include "common/context.h"

namespace vx::googleauth {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Blocks until Now() reaches t or ctx is done. True when the time came, false when ctx ended
  // the wait first.
  virtual bool SleepUntil(const Context& ctx, TimePoint t) const = 0;
};

// The system clock; sleeps measure the remaining time on the monotonic clock.
std::shared_ptr<Clock> SystemClock();

}  // namespace vx::googleauth
