// Voice activity: frame-by-frame speech tests and the segmenter that cuts a stream of frames
// into utterances. Nothing here keeps time; durations are counted in frames. A test and a
// Segmenter belong to the one thread that feeds them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "audio/samples.h"
#include "common/error.h"

namespace vx::vad {

// True when the frame (mono 16-bit samples) holds speech. A test may keep private state; copies
// of one test share it, so use a test (and its copies) from one thread only.
using IsSpeechFunc = std::function<bool(std::span<const int16_t> frame)>;

// The WebRTC detector at mode 3 for sampleRate; when it cannot be set up, logs
// "vad: webrtcvad init failed (<error>), falling back to energy heuristic" and returns
// EnergyIsSpeech.
IsSpeechFunc Best(int sampleRate);

// A test backed by the WebRTC voice-activity detector at the given aggressiveness (0-3). Frames
// of 10, 20 or 30 ms at 8, 16, 32 or 48 kHz are classified; any other frame, and any processing
// failure, counts as non-speech. The detector is released when the last copy of the test goes.
Result<IsSpeechFunc> NewWebRTCIsSpeech(int sampleRate, int mode);

// Mean absolute sample value strictly above 150; false for an empty frame.
bool EnergyIsSpeech(std::span<const int16_t> frame);

// Collects frames from the first speech frame until silenceFramesRequired non-speech frames in
// a row have passed (they stay in the segment), or until maxSegmentFrames frames are held while
// speech goes on (the next frames then open the following segment at once). Frames before the
// first speech frame are dropped. A segment still open when feeding stops is discarded.
class Segmenter {
 public:
  Segmenter(IsSpeechFunc isSpeech, int silenceFramesRequired, int maxSegmentFrames);

  // Runs the test on frame (always), keeps a private copy when a segment is open or opens,
  // and returns the finished segment when this frame ends one.
  std::optional<audio::Samples> ProcessFrame(std::span<const int16_t> frame);

  int silenceFramesRequired() const { return silenceFramesRequired_; }
  int maxSegmentFrames() const { return maxSegmentFrames_; }
  bool collecting() const { return collecting_; }
  int segmentFrameCount() const { return segmentFrameCount_; }

 private:
  // All collected frames joined in order, in one allocation.
  audio::Samples flatten() const;

  IsSpeechFunc isSpeech_;
  int silenceFramesRequired_;
  int maxSegmentFrames_;
  bool collecting_ = false;
  std::vector<audio::Samples> frames_;
  int framesSinceSpeech_ = 0;
  int segmentFrameCount_ = 0;
};

// silenceFramesRequired = silenceThresholdMs / frameDurationMs and maxSegmentFrames =
// maxSegmentDurationMs / frameDurationMs, truncating. A frame duration of 0 or less gives 0 for
// both (a segment then ends at its first non-speech frame, and every speech frame is cut off
// as a segment of its own), instead of dividing by zero.
Segmenter NewSegmenter(IsSpeechFunc isSpeech, int frameDurationMs, int silenceThresholdMs, int maxSegmentDurationMs);

namespace detail {
// Best with the detector constructor replaced (for tests of the fallback).
IsSpeechFunc bestWith(int sampleRate, const std::function<Result<IsSpeechFunc>(int sampleRate, int mode)>& newDetector);
}  // namespace detail

}  // namespace vx::vad
