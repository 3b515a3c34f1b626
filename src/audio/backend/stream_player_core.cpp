/*
 * Holds the platform-independent playback helpers: mono-to-interleaved channel routing, linear
 * fades and a mutex-guarded ring buffer of int16 samples. Write appends to the ring, dropping the
 * oldest samples past a fixed capacity. take copies out only after a start cushion has built up.
 * Fill wraps take for one device period, padding with silence, applying fades at the edges of real
 * audio and logging a throttled underrun line.
 */
#include "audio/backend/stream_player_core.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"

namespace vx::audio {

// Keeps the valid indices in order, duplicates included, and falls back to channel 0; for example
// {3,3,-1,1} on 8 channels gives {3,3,1}.
std::vector<int> targetChannels(std::span<const int> channelIndices, int deviceChannels) {
  std::vector<int> out;
  out.reserve(channelIndices.size());
  for (int c : channelIndices) {
    if (c >= 0 && c < deviceChannels) out.push_back(c);
  }
  if (out.empty()) out.push_back(0);
  return out;
}

int writeFramesRouted(int16_t* dst, std::span<const int16_t> mono, int monoOffset, int frameCount, int deviceChannels,
                      std::span<const int> targets) {
  if (dst == nullptr || deviceChannels <= 0 || monoOffset < 0) return 0;
  // left can be negative when monoOffset is past the end, which makes n <= 0; for example size 3,
  // offset 1 and frameCount 3 give n = 2.
  const long left = static_cast<long>(mono.size()) - monoOffset;
  const int n = static_cast<int>(std::min<long>(frameCount, left));
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i) {
    int16_t* frame = dst + static_cast<size_t>(i) * deviceChannels;
    // The whole frame is zeroed so unlisted channels are silent; targets are checked again so
    // out-of-range entries are skipped.
    std::memset(frame, 0, sizeof(int16_t) * deviceChannels);
    const int16_t s = mono[monoOffset + i];
    for (int c : targets) {
      if (c >= 0 && c < deviceChannels) frame[c] = s;
    }
  }
  return n;
}

void fadeInHead(std::span<int16_t> samples, int fadeSamples) {
  // A negative fadeSamples counts as 0; with count 4 a run of 1000s becomes 250, 500, 750, 1000.
  const size_t count = std::min(samples.size(), static_cast<size_t>(std::max(fadeSamples, 0)));
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(samples[i] * (static_cast<double>(i + 1) / static_cast<double>(count)));
  }
}

void fadeOutTail(std::span<int16_t> samples, int fadeSamples) {
  const size_t m = std::min(samples.size(), static_cast<size_t>(std::max(fadeSamples, 0)));
  // The gain ends at 0 on the last sample; with two samples of 999 and a fade of 80, m = 2 gives
  // 499 and 0.
  const size_t start = samples.size() - m;
  for (size_t i = 0; i < m; ++i) {
    samples[start + i] =
        static_cast<int16_t>(samples[start + i] * (static_cast<double>(m - i - 1) / static_cast<double>(m)));
  }
}

// At 16000 Hz this gives a cushion of 3200, a fade of 80 and a ring of 32000; a ring of at least 1
// keeps the modulo by cap defined.
PlayerQueue::PlayerQueue(int sampleRate, std::string logPrefix, std::function<Clock::time_point()> now)
    : sampleRate_(sampleRate),
      cushionFrames_(static_cast<size_t>(std::max(sampleRate, 0)) * kPlayerCushionMillis / 1000),
      fadeSamples_(std::max(sampleRate * kPlayerFadeMillis / 1000, 1)),
      logPrefix_(std::move(logPrefix)),
      now_(std::move(now)),
      ring_(std::max<size_t>(static_cast<size_t>(std::max(sampleRate, 0)) * kPlayerCapMillis / 1000, 1)) {}

Status PlayerQueue::Write(std::span<const int16_t> pcm) {
  std::lock_guard l(mu_);
  if (closed_) return Fail("stream player closed");
  const size_t cap = ring_.size();
  if (pcm.size() >= cap) {
    // Only the newest cap samples survive.
    std::memcpy(ring_.data(), pcm.data() + (pcm.size() - cap), cap * sizeof(int16_t));
    head_ = 0;
    size_ = cap;
    return {};
  }
  // Makes room by advancing head past the oldest samples; for example cap 2000, 1500 held and 1500
  // written drops 1000.
  if (size_ + pcm.size() > cap) {
    const size_t drop = size_ + pcm.size() - cap;
    head_ = (head_ + drop) % cap;
    size_ -= drop;
  }
  // The write may wrap, so it copies up to the ring's end first and puts the rest at index 0.
  size_t tail = (head_ + size_) % cap;
  size_t first = std::min(pcm.size(), cap - tail);
  std::memcpy(ring_.data() + tail, pcm.data(), first * sizeof(int16_t));
  std::memcpy(ring_.data(), pcm.data() + first, (pcm.size() - first) * sizeof(int16_t));
  size_ += pcm.size();
  return {};
}

size_t PlayerQueue::take(std::span<int16_t> dst) {
  std::lock_guard l(mu_);
  // Once priming ends, any amount is handed out until the queue empties.
  if (priming_ && size_ < cushionFrames_) return 0;
  priming_ = false;
  const size_t cap = ring_.size();
  const size_t n = std::min(size_, dst.size());
  const size_t first = std::min(n, cap - head_);
  std::memcpy(dst.data(), ring_.data() + head_, first * sizeof(int16_t));
  std::memcpy(dst.data() + first, ring_.data(), (n - first) * sizeof(int16_t));
  head_ = (head_ + n) % cap;
  size_ -= n;
  if (size_ == 0) priming_ = true;
  return n;
}

size_t PlayerQueue::Fill(std::span<int16_t> frame) {
  // Zeroing first makes the part past what take returned silence.
  std::fill(frame.begin(), frame.end(), int16_t{0});
  const size_t got = take(frame);
  if (got < frame.size()) logUnderrun(frame.size(), got);
  // Fades in when the previous period was not fully real, and fades out when a full period is
  // followed by a short one.
  if (!wasPlayingReal_ && got > 0) {
    fadeInHead(frame.first(got), fadeSamples_);
  } else if (wasPlayingReal_ && got > 0 && got < frame.size()) {
    fadeOutTail(frame.first(got), fadeSamples_);
  }
  wasPlayingReal_ = got == frame.size() && got > 0;
  return got;
}

void PlayerQueue::logUnderrun(size_t wanted, size_t got) {
  // The lock only guards the throttle decision; Logf runs outside it.
  bool write = false;
  {
    std::lock_guard l(mu_);
    const auto now = now_();
    if (!loggedOnce_ || now - lastUnderrunLog_ > std::chrono::seconds(1)) {
      loggedOnce_ = true;
      lastUnderrunLog_ = now;
      write = true;
    }
  }
  if (write) {
    Logf("{}: stream player underrun \u2014 wanted {} frames, had {} queued (throttled to 1/s)", logPrefix_, wanted,
         got);
  }
}

bool PlayerQueue::MarkClosed() {
  std::lock_guard l(mu_);
  // exchange returns the old flag, so only the first call sees false and returns true.
  return !std::exchange(closed_, true);
}

bool PlayerQueue::Closed() const {
  std::lock_guard l(mu_);
  return closed_;
}

size_t PlayerQueue::Queued() const {
  std::lock_guard l(mu_);
  return size_;
}

}  // namespace vx::audio
