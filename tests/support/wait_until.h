// Waiting on a condition in tests: polls instead of sleeping a fixed time, so a loaded machine
// only makes the test slower, never wrong.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vx::testing {

// Polls cond every 10 ms until it holds (true) or timeout has passed (cond's last answer).
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

}  // namespace vx::testing
