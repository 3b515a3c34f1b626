// The platform-independent half of a stream player: the bounded sample queue with its start
// cushion, `take`, the per-period fill with fades and the underrun line, and the channel
// routing of mono samples into interleaved device frames. A backend owns the device stream and
// calls Fill whenever the device asks for samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace vx::audio {

inline constexpr int kPlayerCapMillis = 2000;      // Write keeps only the newest 2 seconds
inline constexpr int kPlayerCushionMillis = 200;   // queued before playing starts or resumes
inline constexpr int kPlayerFadeMillis = 5;        // fade-in and fade-out length

// The channels a routed stream uses: the entries of channelIndices that are valid for
// deviceChannels, in the given order with duplicates kept; channel 0 alone when none is valid.
std::vector<int> targetChannels(std::span<const int> channelIndices, int deviceChannels);

// Writes frames i = 0..frameCount-1 of an interleaved buffer of deviceChannels channels: all
// channels 0 except those in targets, which carry mono[monoOffset + i]. frameCount is cut to
// the samples left in mono after monoOffset. Returns the frames written (0 for a null dst).
int writeFramesRouted(int16_t* dst, std::span<const int16_t> mono, int monoOffset, int frameCount, int deviceChannels,
                      std::span<const int> targets);

// Gain (i+1)/count on the first count = min(len, fadeSamples) samples.
void fadeInHead(std::span<int16_t> samples, int fadeSamples);
// Gain (m-i-1)/m on the last m = min(len, fadeSamples) samples; the last one becomes 0.
void fadeOutTail(std::span<int16_t> samples, int fadeSamples);

class PlayerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // logPrefix names the backend in the underrun line ("pulse", "wasapi"). now is a clock seam.
  PlayerQueue(int sampleRate, std::string logPrefix, std::function<Clock::time_point()> now = Clock::now);
  PlayerQueue(const PlayerQueue&) = delete;
  PlayerQueue& operator=(const PlayerQueue&) = delete;

  // Queues pcm, keeping only the newest capFrames samples. Fails with "stream player closed"
  // once MarkClosed has run.
  Status Write(std::span<const int16_t> pcm);

  // Copies queued samples into dst; nothing while priming and less than the cushion is queued.
  // Emptying the queue starts priming again. Returns the number of samples copied.
  size_t take(std::span<int16_t> dst);

  // One device period: zeroes frame, takes into it, logs an underrun when short, fades in after
  // silence and fades out before a gap. Returns the real samples at the head of frame.
  size_t Fill(std::span<int16_t> frame);

  // The throttled underrun line (at most one a second).
  void logUnderrun(size_t wanted, size_t got);

  // Marks the player closed; true only for the first call.
  bool MarkClosed();
  bool Closed() const;

  size_t Queued() const;
  int SampleRate() const { return sampleRate_; }
  size_t CapFrames() const { return ring_.size(); }
  size_t CushionFrames() const { return cushionFrames_; }
  int FadeSamples() const { return fadeSamples_; }

 private:
  const int sampleRate_;
  const size_t cushionFrames_;
  const int fadeSamples_;
  const std::string logPrefix_;
  const std::function<Clock::time_point()> now_;

  mutable std::mutex mu_;
  std::vector<int16_t> ring_;  // fixed capacity capFrames
  size_t head_ = 0;
  size_t size_ = 0;
  bool priming_ = true;
  bool closed_ = false;
  bool loggedOnce_ = false;
  Clock::time_point lastUnderrunLog_{};

  // Only the thread that calls Fill touches this.
  bool wasPlayingReal_ = false;
};

}  // namespace vx::audio
