// Collects the process log's lines while it lives (it takes the log's sink, and gives it back
// when it goes away): each line without its time stamp, with the moment it arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace vx::testing {

class LogCapture {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Clock::time_point at;
    std::string text;  // the message, without the time stamp and the newline
  };

  LogCapture() {
    log::SetSink([this](std::string_view line) {
      // "YYYY/MM/DD HH:MM:SS message\n"
      std::string text(line.size() > 20 ? line.substr(20) : line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      std::lock_guard l(mu_);
      entries_.push_back({Clock::now(), std::move(text)});
      cv_.notify_all();
    });
  }
  ~LogCapture() { log::SetSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Entry> Entries() {
    std::lock_guard l(mu_);
    return entries_;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (auto& e : Entries()) out.push_back(std::move(e.text));
    return out;
  }
  // The lines that contain part.
  std::vector<Entry> Matching(std::string_view part) {
    std::vector<Entry> out;
    for (auto& e : Entries()) {
      if (e.text.find(part) != std::string::npos) out.push_back(std::move(e));
    }
    return out;
  }
  size_t Count(std::string_view part) { return Matching(part).size(); }
  bool Has(std::string_view part) { return Count(part) > 0; }
  // Waits until at least count lines contain part.
  bool WaitFor(std::string_view part, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] {
      size_t n = 0;
      for (auto& e : entries_) n += e.text.find(part) != std::string::npos;
      return n >= count;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Entry> entries_;
};

}  // namespace vx::testing
