/*
 * Keeps one process-wide logger whose mutex guards the sink, the file and the microsecond switch.
 * Line and FatalLine each compose and write their line under that lock, so lines never interleave.
 * A sink takes precedence over the file, and with neither set the line goes to standard error.
 */
#include "common/log.h"

#include <ctime>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace vx::log {
namespace {

struct Logger {
  std::mutex mu;
  Sink sink;
  std::FILE* file = nullptr;
  bool micro = false;
};

Logger& L() {
  static Logger* logger = new Logger();  // never destroyed: threads may log during exit
  return *logger;
}

void WriteLocked(Logger& l, const std::string& line) {
  if (l.sink) {
    l.sink(line);
    return;
  }
  std::FILE* f = l.file != nullptr ? l.file : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  // Flushed after each line so nothing is lost when FatalLine ends the process with _Exit, which
  // flushes no streams.
  std::fflush(f);
}

std::string Compose(std::string_view message, bool micro) {
  std::string line = Timestamp(std::chrono::system_clock::now(), micro);
  line.push_back(' ');
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

void SetSink(Sink sink) {
  auto& l = L();
  std::lock_guard lock(l.mu);
  l.sink = std::move(sink);
}

void SetFile(std::FILE* file) {
  auto& l = L();
  std::lock_guard lock(l.mu);
  l.file = file;
}

void SetMicroseconds(bool on) {
  auto& l = L();
  std::lock_guard lock(l.mu);
  l.micro = on;
}

std::string Timestamp(std::chrono::system_clock::time_point t, bool microseconds) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  std::string out(buf, n);
  if (microseconds) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() % 1'000'000;
    // Before the epoch the remainder is negative: -1 us gives -1, which becomes 999999.
    if (us < 0) us += 1'000'000;
    out += fmt::format(".{:06d}", us);
  }
  return out;
}

void Line(std::string_view message) {
  auto& l = L();
  std::lock_guard lock(l.mu);
  // The time is read inside the lock, so lines appear in the order they were stamped.
  WriteLocked(l, Compose(message, l.micro));
}

void FatalLine(std::string_view message) {
  auto& l = L();
  {
    std::lock_guard lock(l.mu);
    WriteLocked(l, Compose(message, l.micro));
  }
  std::_Exit(1);
}

}  // namespace vx::log
