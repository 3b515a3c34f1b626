// Helpers shared by the streaming tests: access to the streamer's internals, the FFmpeg path
// for a scope, a scratch folder, and the test kit's helpers they use.
#pragma once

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
#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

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

using vx::testing::Children;
using vx::testing::LogCapture;
using vx::testing::OpenFds;
using vx::testing::ReadFile;
using vx::testing::WaitUntil;
using vx::testing::WriteExecutable;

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

}  // namespace testing
}  // namespace vx::streaming
