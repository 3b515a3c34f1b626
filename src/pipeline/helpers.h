// The pipeline's small single-purpose helpers: framing, the music classifier, the echo and
// feedback guards, and the queue-fill monitor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace vx::pipeline {

using Block = std::vector<int16_t>;
using Clock = std::chrono::steady_clock;

inline constexpr int sampleRate = 16000;
inline constexpr int frameDurationMs = 20;
inline constexpr int silenceThreshold = 350;  // ms
inline constexpr int maxSegmentMs = 3500;
inline constexpr size_t minSegmentSamples = 2400;
inline constexpr size_t maxQueueSize = 64;
inline constexpr size_t micQueueSize = 256;
inline constexpr std::chrono::seconds monitorInterval{2};
inline constexpr size_t queueMonitorWindow = 10;
inline constexpr std::chrono::seconds musicHysteresis{2};
inline constexpr int classifierSubFrameMs = 20;
inline constexpr std::chrono::seconds ttsFeedbackWindow{30};
inline constexpr size_t ttsHistorySize = 30;
inline constexpr int audioSuppressRecentMs = 100;
inline constexpr double audioSuppressRMSLow = 200;
inline constexpr int suppressionBufferMs = 200;
inline constexpr double sttMinRMS = 30;           // quieter segments are not recognised
inline constexpr double feedbackSimilarity = 0.75;

// A classifier window whose RMS is below this level is silence: it counts as neither music
// nor speech. Digital zeros and a quiet room's noise (-60 dBFS and below, RMS 30 or less) fall
// below it; soft speech peaking at -30 dBFS measures RMS 90-125 per 0.96 s window, soft music
// more, so both lie above it.
inline constexpr double musicSilenceFloorRMS = 60;

double rms(const int16_t* pcm, size_t n);
inline double rms(const Block& pcm) { return rms(pcm.data(), pcm.size()); }
double zeroCrossingRate(const int16_t* frame, size_t n);
double coefficientOfVariation(const std::vector<double>& values);
double musicScore(const int16_t* window, size_t n, int subFrameSize);

// Cuts a stream of blocks into frames of exactly frameSize samples.
struct chunker {
  Block buf;
  size_t frameSize = static_cast<size_t>(sampleRate * frameDurationMs / 1000);
  std::vector<Block> push(const Block& chunk);
};

// Decides from the audio alone whether music is playing, with hysteresis on wall-clock time.
struct musicClassifier {
  size_t windowSamples = 15360;
  int subFrameSize = 320;
  Block buf;
  std::optional<Clock::time_point> aboveSince;
  std::optional<Clock::time_point> belowSince;
  bool musicOn = false;

  static musicClassifier ForRate(int rate);
  bool feed(const Block& chunk) { return feed(chunk, Clock::now()); }
  bool feed(const Block& chunk, Clock::time_point now);
  void update(double score) { update(score, Clock::now()); }
  void update(double score, Clock::time_point now);
};

// Drops quiet segments that arrive right after our own local playback (its echo).
class audioFeedbackGuard {
 public:
  void markPlaybackEnd() { markPlaybackEnd(Clock::now()); }
  void markPlaybackEnd(Clock::time_point at);
  bool isAudioSuppressed(double level) const { return isAudioSuppressed(level, Clock::now()); }
  bool isAudioSuppressed(double level, Clock::time_point now) const;

 private:
  mutable std::mutex mu;
  std::optional<Clock::time_point> lastPlaybackEnd;
};

// Remembers what a target's voice said recently, to drop translations that merely repeat it.
class textFeedbackGuard {
 public:
  void registerTTSText(std::string text) { registerTTSText(std::move(text), Clock::now()); }
  void registerTTSText(std::string text, Clock::time_point at);
  bool isTTSFeedback(std::string_view text) const { return isTTSFeedback(text, Clock::now()); }
  bool isTTSFeedback(std::string_view text, Clock::time_point now) const;

 private:
  struct ttsEntry {
    std::string text;
    Clock::time_point at;
  };
  mutable std::mutex mu;
  std::deque<ttsEntry> recentTTS;
};

double similarityRatio(std::string_view a, std::string_view b);
size_t matchingBlocksLen(std::string_view a, std::string_view b);
// (start in a, start in b, length) of the first longest common byte substring.
std::tuple<size_t, size_t, size_t> longestCommonSubstring(std::string_view a, std::string_view b);

// Sliding window of a queue's fill ratios.
class queueMonitor {
 public:
  void record(size_t current, size_t capacity);
  bool isConsistentlyFull() const;

 private:
  mutable std::mutex mu;
  std::deque<double> samples;
};

}  // namespace vx::pipeline
