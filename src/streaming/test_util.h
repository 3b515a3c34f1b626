// Helpers shared by the streaming tests: access to the streamer's internals, a log capture,
// a scratch folder, the process's children.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "platform/process.h"
#include "streaming/srt_streamer.h"
#include "tests/support/log_capture.h"

namespace vx::streaming {

struct SRTStreamerTestPeer {
  static std::string fullURL(const SRTStreamer& s) { return s.fullURL(); }
  static size_t queued(SRTStreamer& s) { return s.queue_.Size(); }
  static std::optional<Block> take(SRTStreamer& s) { return s.queue_.TryReceive(); }
  static size_t pending(SRTStreamer& s) {
    std::lock_guard l(s.writeMu_);
    return s.pending_.size();
  }
  static Status startFFmpeg(SRTStreamer& s) { return s.startFFmpeg(); }
  static void stopFFmpeg(SRTStreamer& s) { s.stopFFmpeg(); }
  static Status writeChunk(SRTStreamer& s, const Block& b) { return s.writeChunk(b); }
  // Our end of FFmpeg's input, or -1.
  static int stdinFd(SRTStreamer& s) {
    std::lock_guard l(s.mu_);
    return s.stdin_ ? s.stdin_->Get() : -1;
  }
};

namespace testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using vx::testing::LogCapture;

// Restores the FFmpeg path when it goes away.
class FFmpegPathScope {
 public:
  explicit FFmpegPathScope(std::string path) : saved_(FFmpegPath()) { SetFFmpegPath(std::move(path)); }
  ~FFmpegPathScope() { SetFFmpegPath(saved_); }

 private:
  std::string saved_;
};

// A fresh folder per test, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            (std::string("vx_streaming_") + info->test_suite_name() + "_" + info->name() + "_" +
             std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteExecutable(const std::string& path, const std::string& text) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Process ids of this process's living (or unreaped) children.
inline std::set<int> Children() {
  std::set<int> out;
  const std::string taskDir = "/proc/self/task";
  DIR* d = ::opendir(taskDir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(taskDir + "/" + e->d_name + "/children");
    int pid;
    while (f >> pid) out.insert(pid);
  }
  ::closedir(d);
  return out;
}

// The targets of a process's open descriptors, by number.
inline std::map<int, std::string> OpenFds(int pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    out[std::stoi(e.path().filename().string())] = std::filesystem::read_symlink(e.path(), ec).string();
  }
  return out;
}

inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

}  // namespace testing
}  // namespace vx::streaming
