/*
 * Unit tests for the pipeline helpers. Where time matters, each test passes explicit time points
 * instead of reading the clock. The music-classifier cases feed whole 15360-sample windows 960 ms
 * apart, so a verdict after n windows reflects (n−1)·0.96 s of wall time. The guards and the queue
 * monitor are checked just inside and just outside their limits.
 */
#include "pipeline/helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/tones.h"

namespace vx::pipeline {
namespace {

using namespace std::chrono_literals;
using vx::testing::Tone;

// Frames are 16000·20/1000 = 320 samples. Four 100-sample blocks make 400, which gives one frame
// and leaves 80. Three more reach 380, a second frame, leaving 60. Adding 1000 gives 1060: three
// frames, with 100 left.
TEST(Chunker, FramesAcrossBlockBoundaries) {
  chunker c;
  Block block(100, 1);
  std::vector<size_t> framesAfter;
  for (int i = 1; i <= 7; ++i) framesAfter.push_back(c.push(block).size());
  EXPECT_EQ(framesAfter, (std::vector<size_t>{0, 0, 0, 1, 0, 0, 1}));
  EXPECT_EQ(c.buf.size(), 60u);
  auto frames = c.push(Block(1000, 2));
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& f : frames) EXPECT_EQ(f.size(), 320u);
}

TEST(SignalMeasures, RmsZcrAndVariation) {
  EXPECT_EQ(rms(Block{}), 0);
  // Mean square (9+16+9+16)/4 = 12.5.
  EXPECT_DOUBLE_EQ(rms(Block{3, -4, 3, -4}), std::sqrt(12.5));
  EXPECT_EQ(zeroCrossingRate(Block{5}.data(), 1), 0);
  Block z{1, -1, 0, -1};  // zero counts as non-negative
  // Three sign changes (1→−1, −1→0, 0→−1) over three adjacent pairs give 1.0.
  EXPECT_DOUBLE_EQ(zeroCrossingRate(z.data(), z.size()), 1.0);
  EXPECT_EQ(coefficientOfVariation({}), 0);
  EXPECT_EQ(coefficientOfVariation({0, 0}), 0);
  // Mean 2 and population standard deviation 1 give 0.5. An empty list or a zero mean gives 0
  // instead of dividing by zero.
  EXPECT_DOUBLE_EQ(coefficientOfVariation({1, 3}), 0.5);
}

TEST(MusicScore, ToneAlternationAndNoise) {
  Block tone = Tone(440, 15360, 8000);
  EXPECT_NEAR(musicScore(tone.data(), tone.size(), 320), 1.0, 0.02);
  // Loud and silent 20 ms sub-frames of a low tone in turn: cov 1, score 0.5.
  Block alt = Tone(100, 15360, 8000);
  // Zeroes every odd sub-frame of the 48, so loud and silent 320-sample sub-frames alternate.
  for (size_t f = 1; f < 48; f += 2) std::fill_n(alt.begin() + static_cast<std::ptrdiff_t>(f * 320), 320, 0);
  EXPECT_NEAR(musicScore(alt.data(), alt.size(), 320), 0.5, 0.02);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> d(-8000, 8000);
  Block noise(15360);
  for (auto& s : noise) s = static_cast<int16_t>(d(rng));
  EXPECT_LT(musicScore(noise.data(), noise.size(), 320), 0.55);  // steady but noisy: halved
  // 639 samples hold fewer than two 320-sample sub-frames; that case and a zero sub-frame size
  // both score 0.
  EXPECT_EQ(musicScore(tone.data(), 639, 320), 0);
  EXPECT_EQ(musicScore(tone.data(), tone.size(), 0), 0);
}

TEST(MusicClassifier, HysteresisOnWallClock) {
  auto c = musicClassifier::ForRate(sampleRate);
  auto t0 = Clock::now();
  // The run of high scores starts at t0; one second is short of the two-second hysteresis.
  c.update(0.9, t0);
  c.update(0.9, t0 + 1s);
  EXPECT_FALSE(c.musicOn);
  c.update(0.5, t0 + 1500ms);  // one neutral window restarts the run
  c.update(0.9, t0 + 2s);
  c.update(0.9, t0 + 3s);
  EXPECT_FALSE(c.musicOn);
  // The run restarted at t0+2s, so exactly 2 s have passed and music switches on: the bound is
  // inclusive.
  c.update(0.9, t0 + 4s);
  EXPECT_TRUE(c.musicOn);
  c.update(0.3, t0 + 5s);
  c.update(0.3, t0 + 6900ms);
  EXPECT_TRUE(c.musicOn);
  // The low run began at t0+5s: 1.9 s later music stays on, and at exactly 2 s it goes off.
  c.update(0.3, t0 + 7s);
  EXPECT_FALSE(c.musicOn);
}

// Feeds whole windows, one every 0.96 s of wall time, and returns the verdict.
bool FeedWindows(musicClassifier& c, const Block& window, int count, Clock::time_point& t) {
  bool on = false;
  for (int i = 0; i < count; ++i) {
    on = c.feed(window, t);
    t += 960ms;
  }
  return on;
}

TEST(MusicClassifier, SteadyToneSwitchesOnAfterTwoSeconds) {
  auto c = musicClassifier::ForRate(sampleRate);
  auto t = Clock::now();
  // Windows scored at t, t+0.96 s and t+1.92 s leave the run under 2 s.
  EXPECT_FALSE(FeedWindows(c, Tone(440, 15360, 6000), 3, t));
  EXPECT_TRUE(FeedWindows(c, Tone(440, 15360, 6000), 1, t));  // fourth window, 2.88 s after the first
}

TEST(MusicClassifier, SilenceIsNotMusic) {
  struct Case {
    const char* name;
    Block window;
  };
  std::mt19937 rng(7);
  std::normal_distribution<double> roomNoise(0, 25);  // about -62 dBFS
  Block room(15360);
  for (auto& s : room) s = static_cast<int16_t>(roomNoise(rng));
  // RMS of about 0, 25 and 20, all below the silence floor of 60, so none counts as speech or
  // music.
  Case cases[] = {{"digital zeros", Block(15360, 0)}, {"quiet room", room}, {"dc offset", Block(15360, 20)}};
  for (auto& k : cases) {
    auto c = musicClassifier::ForRate(sampleRate);
    auto t = Clock::now();
    EXPECT_FALSE(FeedWindows(c, k.window, 10, t)) << k.name;
    // Silence also does not end music mode that is on.
    auto on = musicClassifier::ForRate(sampleRate);
    FeedWindows(on, Tone(440, 15360, 6000), 4, t);
    ASSERT_TRUE(on.musicOn);
    // Silent windows do not count towards switching off, so music mode stays on through all ten.
    EXPECT_TRUE(FeedWindows(on, k.window, 10, t)) << k.name;
  }
}

TEST(MusicClassifier, SoftToneStillCountsAsMusic) {
  auto c = musicClassifier::ForRate(sampleRate);
  auto t = Clock::now();
  // Amplitude 300 gives an RMS of about 212, well above the silence floor.
  EXPECT_TRUE(FeedWindows(c, Tone(440, 15360, 300), 4, t));  // about -40 dBFS
}

TEST(AudioFeedbackGuard, QuietSegmentsRightAfterPlayback) {
  struct Case {
    double level;
    int msAfter;
    bool suppressed;
  } cases[] = {{150, 50, true}, {200, 50, false}, {150, 100, false}, {150, 99, true}, {10, 201, false}};
  // Suppression needs a level below 200 and less than 100 ms since playback ended. The 200 and 100
  // ms cases show both bounds are strict.
  for (const auto& c : cases) {
    audioFeedbackGuard g;
    auto t = Clock::now();
    EXPECT_FALSE(g.isAudioSuppressed(c.level, t));  // nothing played yet
    g.markPlaybackEnd(t);
    EXPECT_EQ(g.isAudioSuppressed(c.level, t + std::chrono::milliseconds(c.msAfter)), c.suppressed)
        << c.level << " " << c.msAfter;
  }
}

TEST(Similarity, MatchingBlocks) {
  // The ratio is 2·matched/(len a + len b): "bcd" matches, 2·3/8 = 0.75. Two empty strings count
  // as identical.
  EXPECT_DOUBLE_EQ(similarityRatio("abcd", "bcde"), 0.75);
  EXPECT_DOUBLE_EQ(similarityRatio("abc", ""), 0.0);
  EXPECT_DOUBLE_EQ(similarityRatio("", ""), 1.0);
  EXPECT_EQ(longestCommonSubstring("abab", "ab"), std::make_tuple(size_t{0}, size_t{0}, size_t{2}));
  // After the longest block "ab", the remaining parts are matched too, finding "cd": 4 in all.
  EXPECT_EQ(matchingBlocksLen("abxcd", "abcd"), 4u);
  EXPECT_DOUBLE_EQ(similarityRatio("Hello", "hello"), 0.8);
  // Bytes compare case-sensitively: "ello" matches in the first pair (8/10), and nothing matches
  // in the second.
  EXPECT_DOUBLE_EQ(similarityRatio("HELLO", "hello"), 0.0);
}

TEST(TextFeedbackGuard, WindowAndHistory) {
  textFeedbackGuard g;
  auto t = Clock::now();
  g.registerTTSText("bonjour tout le monde", t);
  EXPECT_TRUE(g.isTTSFeedback("bonjour tout le monde", t + 29s));
  // Entries older than 30 s no longer match. This const query removes nothing, so the earlier-time
  // checks below still find the entry.
  EXPECT_FALSE(g.isTTSFeedback("bonjour tout le monde", t + 31s));
  // One differing byte leaves 20 of 21 matched, a ratio of about 0.95.
  EXPECT_TRUE(g.isTTSFeedback("Bonjour tout le monde", t + 1s));
  EXPECT_FALSE(g.isTTSFeedback("quelque chose d'autre", t + 1s));
  // Lengths alone can rule a text out: a short piece of a long sentence is not a repeat
  // (ratio 2·5/(5+21) < 0.75), a near-equal length still compares.
  EXPECT_FALSE(g.isTTSFeedback("tout ", t + 1s));
  // All 21 bytes of the stored text match: 42/43 ≈ 0.98.
  EXPECT_TRUE(g.isTTSFeedback("bonjour tout le monde!", t + 1s));
  textFeedbackGuard empty;
  empty.registerTTSText("", t);
  EXPECT_TRUE(empty.isTTSFeedback("", t + 1s));

  textFeedbackGuard h;
  h.registerTTSText("the oldest sentence", t);
  // Thirty distinct fillers after the first entry exceed the 30-entry history, so the oldest entry
  // is evicted.
  for (int i = 0; i < 30; ++i) h.registerTTSText("filler " + std::to_string(i * 7919), t);
  EXPECT_FALSE(h.isTTSFeedback("the oldest sentence", t + 1s));
}

TEST(QueueMonitor, MeanAboveEightyFivePercent) {
  queueMonitor m;
  EXPECT_FALSE(m.isConsistentlyFull());
  m.record(60, 64);
  // 60/64 ≈ 0.94 lifts even a single sample above the threshold; 54/64 ≈ 0.84 below does not.
  EXPECT_TRUE(m.isConsistentlyFull());
  queueMonitor n;
  n.record(54, 64);
  EXPECT_FALSE(n.isConsistentlyFull());
  // A zero capacity adds no sample.
  n.record(5, 0);  // ignored
  queueMonitor w;
  for (int i = 0; i < 10; ++i) w.record(9, 10);
  EXPECT_TRUE(w.isConsistentlyFull());
  // The window keeps only the last ten samples, so this zero pushes out one 0.9.
  w.record(0, 10);
  EXPECT_FALSE(w.isConsistentlyFull());  // 9 × 0.9 + 0 over 10 = 0.81
}

}  // namespace
}  // namespace vx::pipeline
