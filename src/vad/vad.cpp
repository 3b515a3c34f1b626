/*
 * Chooses a per-frame speech test for a sample rate and cuts a frame stream into segments. Best
 * prefers the WebRTC detector and falls back to EnergyIsSpeech. Segmenter::ProcessFrame must be
 * fed frames in order; collecting_, frames_ and two counters carry the state between calls.
 * flatten joins the held frames when a segment ends.
 */
#include "vad/vad.h"

#include <cstdlib>

#include "common/log.h"

namespace vx::vad {

namespace detail {
// The mode is fixed at 3. A failed construction logs once and yields the plain EnergyIsSpeech
// function pointer.
IsSpeechFunc bestWith(int sampleRate, const std::function<Result<IsSpeechFunc>(int, int)>& newDetector) {
  auto t = newDetector(sampleRate, 3);
  if (t) return std::move(*t);
  Logf("vad: webrtcvad init failed ({}), falling back to energy heuristic", t.error());
  return EnergyIsSpeech;
}
}  // namespace detail

IsSpeechFunc Best(int sampleRate) { return detail::bestWith(sampleRate, NewWebRTCIsSpeech); }

bool EnergyIsSpeech(std::span<const int16_t> frame) {
  if (frame.empty()) return false;
  double sum = 0;
  for (int16_t s : frame) sum += std::abs(static_cast<int>(s));
  // Casting to int before abs makes -32768 count as 32768. Example: {151, -150, 100, -200} sums to
  // 601, and 601/4 = 150.25 > 150 is true; a mean of exactly 150 is false.
  return sum / static_cast<double>(frame.size()) > 150.0;
}

Segmenter::Segmenter(IsSpeechFunc isSpeech, int silenceFramesRequired, int maxSegmentFrames)
    : isSpeech_(std::move(isSpeech)),
      silenceFramesRequired_(silenceFramesRequired),
      maxSegmentFrames_(maxSegmentFrames) {}

Segmenter NewSegmenter(IsSpeechFunc isSpeech, int frameDurationMs, int silenceThresholdMs, int maxSegmentDurationMs) {
  // Truncating division: 20 ms with 350 and 3500 gives 17 and 175; 30 ms gives 11 and 116.
  const int silence = frameDurationMs > 0 ? silenceThresholdMs / frameDurationMs : 0;
  const int max = frameDurationMs > 0 ? maxSegmentDurationMs / frameDurationMs : 0;
  return Segmenter(std::move(isSpeech), silence, max);
}

std::optional<audio::Samples> Segmenter::ProcessFrame(std::span<const int16_t> frame) {
  const bool speech = isSpeech_(frame);
  if (!collecting_) {
    if (!speech) return std::nullopt;  // nothing before the first speech frame is kept
    collecting_ = true;
    frames_.clear();
    frames_.emplace_back(frame.begin(), frame.end());
    framesSinceSpeech_ = 0;
    segmentFrameCount_ = 1;
    return std::nullopt;
  }
  frames_.emplace_back(frame.begin(), frame.end());
  segmentFrameCount_++;
  if (speech) {
    framesSinceSpeech_ = 0;
    // Length is checked only on speech frames, so S174 followed by N17 makes one segment of 191
    // frames. S175 is cut on the 175th frame.
    if (segmentFrameCount_ >= maxSegmentFrames_) {
      // Cut for length; still collecting, so the next frame opens the next segment at once.
      audio::Samples seg = flatten();
      frames_.clear();
      segmentFrameCount_ = 0;
      return seg;
    }
    return std::nullopt;
  }
  // With silenceFramesRequired_ 0, the first silent frame reaches 1 >= 0 and ends the segment.
  framesSinceSpeech_++;
  if (framesSinceSpeech_ >= silenceFramesRequired_) {
    audio::Samples seg = flatten();
    collecting_ = false;
    frames_.clear();
    segmentFrameCount_ = 0;
    return seg;
  }
  return std::nullopt;
}

audio::Samples Segmenter::flatten() const {
  size_t total = 0;
  for (const auto& f : frames_) total += f.size();
  audio::Samples out;
  // Sizing first keeps the join to one allocation, whatever the number of frames.
  out.reserve(total);
  for (const auto& f : frames_) out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace vx::vad
