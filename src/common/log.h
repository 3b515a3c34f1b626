// The process-wide logger: one whole line per call, "YYYY/MM/DD HH:MM:SS message".
// Desktop mode switches on microseconds ("HH:MM:SS.uuuuuu") and writes to a file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vx::log {

// Where lines go. Receives one complete line, newline included. Default: standard error.
using Sink = std::function<void(std::string_view line)>;

void SetSink(Sink sink);          // null restores standard error
void SetFile(std::FILE* file);    // lines go to this file (not closed by the logger)
void SetMicroseconds(bool on);

// Writes one line (a newline is added if the message lacks one).
void Line(std::string_view message);

// Writes the line and ends the process with exit status 1, running no clean-up.
[[noreturn]] void FatalLine(std::string_view message);

// The time stamp the logger puts in front of a message, for a given instant.
std::string Timestamp(std::chrono::system_clock::time_point t, bool microseconds);

}  // namespace vx::log

namespace vx {

// Logf("pipeline: queue full, dropping {}", x): fmt-style formatting into one log line.
template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
  log::Line(fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
[[noreturn]] void Fatalf(fmt::format_string<Args...> f, Args&&... args) {
  log::FatalLine(fmt::format(f, std::forward<Args>(args)...));
}

// At most one event per interval (default one second), for throttled warnings in hot paths.
// Lock-free; safe from any thread.
class Throttle {
 public:
  explicit Throttle(std::chrono::nanoseconds interval = std::chrono::seconds(1)) : interval_(interval.count()) {}
  // True when the caller may log now; then the next permission comes one interval later.
  bool Allow() {
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    int64_t last = last_.load(std::memory_order_relaxed);
    if (last != kNever && now - last < interval_) return false;
    return last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
  }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  int64_t interval_;
  std::atomic<int64_t> last_{kNever};
};

}  // namespace vx
