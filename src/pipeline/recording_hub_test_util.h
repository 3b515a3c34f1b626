// The pipeline tests' Broadcaster: keeps every event and lets a test wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/pipeline.h"

namespace vx::pipeline {

class RecordingHub : public Broadcaster {
 public:
  void Broadcast(const std::string& type, const std::string& content) override {
    std::lock_guard l(mu_);
    events_.emplace_back(type, content);
    cv_.notify_all();
  }
  std::vector<std::pair<std::string, std::string>> Events() {
    std::lock_guard l(mu_);
    return events_;
  }
  // The contents of the events of that type, in order.
  std::vector<std::string> Of(const std::string& type) {
    std::vector<std::string> out;
    for (auto& [t, c] : Events())
      if (t == type) out.push_back(c);
    return out;
  }
  // How many events of that type have a content that starts with prefix.
  size_t Count(const std::string& type, std::string_view prefix = {}) {
    std::lock_guard l(mu_);
    size_t n = 0;
    for (auto& [t, c] : events_) n += t == type && c.starts_with(prefix);
    return n;
  }
  bool WaitFor(const std::string& type, size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] {
      size_t k = 0;
      for (auto& e : events_) k += e.first == type;
      return k >= n;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace vx::pipeline
