/*
 * Provides the audio and text helpers of the pipeline. RMS, zero-crossing rate and coefficient of
 * variation feed musicScore. musicClassifier scores fixed windows and turns music on or off only
 * after a score stays past a threshold for musicHysteresis. chunker cuts a stream into fixed
 * frames. The two feedback guards and queueMonitor keep mutex-guarded recent history.
 * similarityRatio rates text likeness as twice the recursively matched bytes over the total
 * length.
 */
#include "pipeline/helpers.h"

#include <algorithm>
#include <cmath>

namespace vx::pipeline {

// Root mean square: {3, -4} gives sqrt((9 + 16) / 2) ≈ 3.54. An empty input gives 0.
double rms(const int16_t* pcm, size_t n) {
  if (n == 0) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = pcm[i];
    sum += s * s;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

double zeroCrossingRate(const int16_t* frame, size_t n) {
  if (n < 2) return 0;
  size_t crossings = 0;
  for (size_t i = 1; i < n; ++i) {
    // Zero counts as non-negative: {1, -1, 2, 2} has 2 crossings in 3 pairs, a rate of 0.667.
    if ((frame[i - 1] >= 0) != (frame[i] >= 0)) ++crossings;
  }
  return static_cast<double>(crossings) / static_cast<double>(n - 1);
}

// Population standard deviation over the mean: {1, 3} has mean 2 and deviation 1, giving 0.5. A
// zero mean returns 0 instead of dividing by zero.
double coefficientOfVariation(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(values.size());
  if (mean == 0) return 0;
  double sq = 0;
  for (double v : values) sq += (v - mean) * (v - mean);
  return std::sqrt(sq / static_cast<double>(values.size())) / mean;
}

double musicScore(const int16_t* window, size_t n, int subFrameSize) {
  // At least two whole sub-frames are needed; a trailing partial sub-frame is ignored.
  if (subFrameSize <= 0 || n < 2 * static_cast<size_t>(subFrameSize)) return 0;
  const auto sub = static_cast<size_t>(subFrameSize);
  std::vector<double> energies;
  energies.reserve(n / sub);
  double zcrSum = 0;
  for (size_t off = 0; off + sub <= n; off += sub) {
    energies.push_back(rms(window + off, sub));
    zcrSum += zeroCrossingRate(window + off, sub);
  }
  if (energies.size() < 2) return 0;
  const double cov = coefficientOfVariation(energies);
  const double avgZCR = zcrSum / static_cast<double>(energies.size());
  // Steady energy scores high: a variation of 0 gives 1.0 and 0.25 gives 0.8. An average crossing
  // rate above 0.15 halves the score, so 0.8 becomes 0.4.
  double musicness = 1.0 / (1.0 + cov);
  if (avgZCR > 0.15) musicness /= 2;
  return musicness;
}

std::vector<Block> chunker::push(const Block& chunk) {
  buf.insert(buf.end(), chunk.begin(), chunk.end());
  std::vector<Block> frames;
  size_t off = 0;
  // Cuts only whole frames and keeps the rest for the next call: with a frame size of 160, 100
  // buffered plus 300 new gives two frames and 80 kept.
  while (buf.size() - off >= frameSize) {
    frames.emplace_back(buf.begin() + static_cast<std::ptrdiff_t>(off),
                        buf.begin() + static_cast<std::ptrdiff_t>(off + frameSize));
    off += frameSize;
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(off));
  return frames;
}

musicClassifier musicClassifier::ForRate(int rate) {
  musicClassifier c;
  // Integer division truncates, and a window spans 48 sub-frames.
  c.subFrameSize = rate * classifierSubFrameMs / 1000;
  c.windowSamples = static_cast<size_t>(c.subFrameSize) * 48;
  return c;
}

bool musicClassifier::feed(const Block& chunk, Clock::time_point now) {
  buf.insert(buf.end(), chunk.begin(), chunk.end());
  size_t off = 0;
  while (buf.size() - off >= windowSamples) {
    const int16_t* w = buf.data() + off;
    if (rms(w, windowSamples) < musicSilenceFloorRMS) {
      // 0.5 falls between the two thresholds, so silence resets both timers and leaves musicOn
      // unchanged.
      update(0.5, now);  // silence: neither music-like nor speech-like
    } else {
      update(musicScore(w, windowSamples, subFrameSize), now);
    }
    off += windowSamples;
  }
  buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(off));
  return musicOn;
}

// A score of 0.6 or more must persist for musicHysteresis to switch on, and 0.4 or less to switch
// off; anything between resets both timers. Every window of one feed call shares the same now, so
// the time needed must pass across calls.
void musicClassifier::update(double score, Clock::time_point now) {
  if (score >= 0.6) {
    if (!aboveSince) aboveSince = now;
    belowSince.reset();
    if (now - *aboveSince >= musicHysteresis) musicOn = true;
  } else if (score <= 0.4) {
    if (!belowSince) belowSince = now;
    aboveSince.reset();
    if (now - *belowSince >= musicHysteresis) musicOn = false;
  } else {
    aboveSince.reset();
    belowSince.reset();
  }
}

void audioFeedbackGuard::markPlaybackEnd(Clock::time_point at) {
  std::lock_guard l(mu);
  lastPlaybackEnd = at;
}

bool audioFeedbackGuard::isAudioSuppressed(double level, Clock::time_point now) const {
  std::optional<Clock::time_point> last;
  {
    std::lock_guard l(mu);
    last = lastPlaybackEnd;
  }
  if (!last) return false;
  // Reads the last playback end under the lock and compares outside it. Without a recorded
  // playback nothing is suppressed.
  const auto sinceMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last).count();
  if (sinceMs > suppressionBufferMs) return false;
  // Only a quiet level, below audioSuppressRMSLow, shortly after playback counts as feedback.
  return level < audioSuppressRMSLow && sinceMs < audioSuppressRecentMs;
}

void textFeedbackGuard::registerTTSText(std::string text, Clock::time_point at) {
  std::lock_guard l(mu);
  recentTTS.push_back({std::move(text), at});
  while (recentTTS.size() > ttsHistorySize) recentTTS.pop_front();
}

bool textFeedbackGuard::isTTSFeedback(std::string_view text, Clock::time_point now) const {
  std::lock_guard l(mu);
  for (const auto& e : recentTTS) {
    if (now - e.at > ttsFeedbackWindow) continue;
    // The matched bytes never exceed the shorter text, so texts of very different lengths
    // cannot reach the threshold: skip the quadratic comparison for them.
    const size_t la = text.size(), lb = e.text.size();
    // The ratio cannot exceed 2·min/(la + lb): texts of 10 and 40 bytes reach at most 0.4.
    if (2.0 * static_cast<double>(std::min(la, lb)) < feedbackSimilarity * static_cast<double>(la + lb)) continue;
    if (similarityRatio(text, e.text) >= feedbackSimilarity) return true;
  }
  return false;
}

// Dynamic programming over two rolling rows. It returns the start in a, the start in b and the
// length of the first longest match; "abcd" and "xbcy" give (1, 1, 2). Ties keep the earliest
// match because the update needs a strict >.
std::tuple<size_t, size_t, size_t> longestCommonSubstring(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  size_t bi = 0, bj = 0, bk = 0;
  for (size_t i = 1; i <= a.size(); ++i) {
    const char ca = a[i - 1];
    for (size_t j = 1; j <= b.size(); ++j) {
      if (ca == b[j - 1]) {
        cur[j] = prev[j - 1] + 1;
        if (cur[j] > bk) {
          bk = cur[j];
          bi = i - bk;
          bj = j - bk;
        }
      } else {
        cur[j] = 0;
      }
    }
    // After the swap, cur holds a stale row, but every j ≥ 1 is rewritten before being read, and
    // cur[0] stays 0.
    std::swap(prev, cur);
  }
  return {bi, bj, bk};
}

size_t matchingBlocksLen(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return 0;
  auto [i, j, k] = longestCommonSubstring(a, b);
  if (k == 0) return 0;
  // Adds the longest match and then the matches to its left and right. For "abcd" and "acbd", 'a',
  // then 'b', then 'd' match, a total of 3.
  return k + matchingBlocksLen(a.substr(0, i), b.substr(0, j)) + matchingBlocksLen(a.substr(i + k), b.substr(j + k));
}

double similarityRatio(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  const double m = static_cast<double>(matchingBlocksLen(a, b));
  // "abcd" against "acbd" gives 2 · 3 / 8 = 0.75. Two empty texts count as identical.
  return 2.0 * m / static_cast<double>(a.size() + b.size());
}

void queueMonitor::record(size_t current, size_t capacity) {
  // A zero capacity is ignored; each ratio is stored as the fill level of the queue.
  if (capacity == 0) return;
  const double ratio = static_cast<double>(current) / static_cast<double>(capacity);
  std::lock_guard l(mu);
  // Keeps only the latest queueMonitorWindow samples, dropping the oldest first.
  if (samples.size() >= queueMonitorWindow) samples.pop_front();
  samples.push_back(ratio);
}

bool queueMonitor::isConsistentlyFull() const {
  std::lock_guard l(mu);
  if (samples.empty()) return false;
  double sum = 0;
  for (double s : samples) sum += s;
  // The average must be strictly above 0.85: samples of 0.9 and 0.8 average to exactly 0.85, which
  // gives false.
  return sum / static_cast<double>(samples.size()) > 0.85;
}

}  // namespace vx::pipeline
