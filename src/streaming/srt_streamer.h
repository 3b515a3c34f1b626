// One language's speech as a continuous SRT stream: FFmpeg runs as a child process, reads raw
// PCM on its standard input, encodes AAC into MPEG-TS and sends it to the SRT address. A clock
// thread feeds it one 50 ms chunk every 50 ms, silence when nothing is queued, and restarts
// FFmpeg when writing to it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/samples.h"
#include "common/context.h"
#include "common/error.h"
#include "common/queue.h"

namespace vx::platform {
class UniqueFd;
class Event;
}  // namespace vx::platform

namespace vx::streaming {

// Mono signed 16-bit PCM; its sample rate travels beside it.
using Block = audio::Samples;

inline constexpr std::chrono::milliseconds chunkDuration{50};
inline constexpr size_t queueCapacity = 200;
inline constexpr std::chrono::seconds normalReconnect{5};
inline constexpr std::chrono::seconds busyReconnect{30};
// Real-time (SCHED_FIFO) priority of the clock thread.
inline constexpr int threadPriorityTimeCritical = 15;

// The FFmpeg executable streamers run: "ffmpeg" on the search path until set to a full path.
void SetFFmpegPath(std::string path);
std::string FFmpegPath();

// Knobs for tests and measurements; the defaults are the production behaviour.
struct StreamerOptions {
  std::chrono::nanoseconds normalReconnect = streaming::normalReconnect;
  std::chrono::nanoseconds busyReconnect = streaming::busyReconnect;
  bool elevatePriority = true;
  // Called on the clock thread at every tick, before the chunk is written.
  std::function<void(std::chrono::steady_clock::time_point)> onTick;
};

// The text every route answers for an address that is not an SRT address.
inline constexpr std::string_view kInvalidSRTURL = "srt_url must be an srt:// address";

// The address FFmpeg gets for a user's SRT address, or an error with kInvalidSRTURL. Accepted:
// the scheme "srt" in any letter case, "//", a host (a name or address, or an IPv6 address in
// brackets), an optional port 1-65535, then an optional path and query; printable ASCII only,
// no white space. The scheme comes back in lower case (FFmpeg refuses "SRT://"). Anything else,
// a file name or another protocol above all, would make FFmpeg write somewhere else.
Result<std::string> NormalizeSRTURL(std::string_view url);

class SRTStreamer;
// A streamer at 24000 Hz, one channel, with an empty queue of 200 chunks; nothing runs yet.
std::shared_ptr<SRTStreamer> NewSRTStreamer(std::string srtURL, std::string passphrase, StreamerOptions options = {});

class SRTStreamer {
 public:
  SRTStreamer(const SRTStreamer&) = delete;
  SRTStreamer& operator=(const SRTStreamer&) = delete;
  // Stops the streamer if that has not happened yet.
  ~SRTStreamer();

  // Starts FFmpeg and the clock thread. On error nothing runs. Fails on an address that
  // NormalizeSRTURL refuses, on a second call and after Stop.
  Status Start();
  // Ends the clock thread, then FFmpeg; returns when FFmpeg is gone. Safe from any number of
  // threads: the first call does the work, the others wait for it to finish. Returns at once on
  // a streamer that never started; such a streamer cannot be started afterwards.
  void Stop();
  // Converts the block to the stream's rate and queues it in 50 ms chunks; never waits. A
  // remainder shorter than a chunk waits for the next call.
  void Write(const Block& pcm, int sampleRate);

 private:
  struct StopSignal;
  struct FFmpegChild;
  friend std::shared_ptr<SRTStreamer> NewSRTStreamer(std::string, std::string, StreamerOptions);
  friend struct SRTStreamerTestPeer;

  SRTStreamer(std::string srtURL, std::string passphrase, StreamerOptions options);

  size_t chunkSize() const;
  std::string fullURL() const;
  Status startFFmpeg();
  void stopFFmpeg();
  Status writeChunk(const Block& chunk);
  void drainStderrForBusy(platform::UniqueFd stderrPipe, const platform::Event* wake);
  void clockLoop(std::shared_ptr<StopSignal> stop);
  void logQueueFull();
  void elevateClockThread();

  // Held through Start and Stop, so neither overlaps another and a second Stop waits for the
  // first. The clock thread never takes it.
  std::mutex lifeMu_;
  enum class Life { kCreated, kRunning, kStopped };
  Life life_ = Life::kCreated;

  std::string srtURL_;
  std::string passphrase_;
  int sampleRate_ = 24000;
  int channels_ = 1;
  BoundedQueue<Block> queue_{queueCapacity};
  std::shared_ptr<StopSignal> stop_;
  WaitGroup wg_;
  std::thread clockThread_;

  std::mutex mu_;  // guards cmd_, stdin_, lastStderrBusy_, lastQueueFullLog_
  std::unique_ptr<FFmpegChild> cmd_;
  std::shared_ptr<platform::UniqueFd> stdin_;
  bool lastStderrBusy_ = false;

  std::mutex writeMu_;  // guards pending_
  Block pending_;
  std::optional<std::chrono::steady_clock::time_point> lastQueueFullLog_;

  StreamerOptions options_;
};

}  // namespace vx::streaming
