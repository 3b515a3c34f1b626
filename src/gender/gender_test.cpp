/*
 * Tests the F0 estimator and the gender verdict. yinF0 is compared bit for bit with a plain-loop
 * reference on noisy, clean and silent input, then checked for frame counts, silence, accuracy on
 * sines and loudness. DetectGenderFromAudio and decideGender are checked against expected
 * verdicts. Inputs are synthetic int16 sines from sine(), scaled to peak one by normalised().
 */
#include "gender/gender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace vx::gender {
namespace {

// The sample count truncates seconds * rate, so 0.5 s at 16 kHz gives 8000 samples. Each sample is
// rounded to the nearest integer, so amplitude must stay within the int16 range.
std::vector<int16_t> sine(double hz, double seconds, double amplitude, int rate = 16000) {
  std::vector<int16_t> s(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
  }
  return s;
}

// Divides by the largest magnitude, starting from 1. An all-zero input is then divided by 1, and a
// signal with peak 8000 maps onto ±1.
std::vector<double> normalised(const std::vector<int16_t>& pcm) {
  double m = 1;
  for (int16_t s : pcm) m = std::max(m, std::abs(static_cast<double>(s)));
  std::vector<double> y;
  for (int16_t s : pcm) y.push_back(s / m);
  return y;
}

// The estimator written out step by step, the autocorrelation as the plain double loop; the
// fast version must agree with it to the last bit.
std::vector<double> referenceYin(const std::vector<double>& y, double sr, double fmin, double fmax) {
  // At 16 kHz with 75–300 Hz this gives lags 53 to 214 (floor 53.3, ceil 213.3), so n = 162. The
  // upper lag is clamped so that every lag stays inside the 2048-sample window.
  const int minP = static_cast<int>(std::floor(sr / fmax));
  const int maxP = std::min(static_cast<int>(std::ceil(sr / fmin)), 2047);
  const int n = maxP - minP + 1;
  // 1024 zeros on each side centre frame t on sample t*512 of y. The last frame, t = len/512,
  // still ends inside the trailing padding.
  std::vector<double> padded(1024, 0.0);
  padded.insert(padded.end(), y.begin(), y.end());
  padded.insert(padded.end(), 1024, 0.0);
  std::vector<double> out;
  for (size_t t = 0; t < 1 + y.size() / 512; ++t) {
    const double* f = padded.data() + t * 512;
    std::vector<double> cumsum(maxP + 1), acf(maxP + 1), diff(maxP + 1), cumMean(maxP + 1), yin(n);
    // cumsum[j] is the energy of the first j+1 window samples. acf[k] sums only products whose
    // indices both lie within the window.
    for (int j = 0; j <= maxP; ++j) cumsum[j] = (j ? cumsum[j - 1] : 0) + f[j] * f[j];
    for (int k = 0; k <= maxP; ++k) {
      double s = 0;
      for (int i = 0; i <= 2047 - k; ++i) s += f[i] * f[i + k];
      acf[k] = s;
    }
    for (int tau = 1; tau <= maxP; ++tau) diff[tau] = 2 * (acf[0] - acf[tau]) - cumsum[tau - 1];
    double run = 0;
    for (int tau = 1; tau <= maxP; ++tau) cumMean[tau] = (run += diff[tau]) / tau;
    // The tiny added constant keeps the division defined where the cumulative mean is 0. In
    // silence, every yin value becomes 0.
    for (int j = 0; j < n; ++j) yin[j] = diff[minP + j] / (cumMean[minP + j] + 1.1754944e-38);
    std::vector<bool> trough(n);
    // An inner trough falls strictly from the left and does not rise to the right. Each end is
    // compared with its single neighbour.
    for (int i = 1; i < n - 1; ++i) trough[i] = yin[i] < yin[i - 1] && yin[i] <= yin[i + 1];
    trough[0] = yin[0] < yin[1];
    trough[n - 1] = yin[n - 1] < yin[n - 2];
    int best = -1;
    // The first trough under 0.1, at the lowest lag, wins. Otherwise min_element takes the first
    // smallest value. On zeros there is no trough, so index 0 wins and the estimate is 16000 / 53.
    for (int i = 0; i < n && best < 0; ++i) {
      if (trough[i] && yin[i] < 0.1) best = i;
    }
    if (best < 0) best = static_cast<int>(std::min_element(yin.begin(), yin.end()) - yin.begin());
    double shift = 0;
    // A parabola is fitted through the best point and its neighbours. The shift is used only when
    // |a| > |b|, which keeps it below one lag. Troughs at either end get no shift.
    if (best > 0 && best < n - 1) {
      double a = yin[best - 1] + yin[best + 1] - 2 * yin[best], b = (yin[best + 1] - yin[best - 1]) / 2;
      if (std::abs(a) > std::abs(b)) shift = -b / a;
    }
    out.push_back(sr / (minP + best + shift));
  }
  return out;
}

// The fixed seed makes the noise the same on every run. The clamp keeps the noisy sum inside int16
// before the cast.
TEST(YinF0, MatchesTheStepByStepEstimatorExactly) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 2000);
  std::vector<int16_t> voiced = sine(130, 0.7, 8000);
  for (auto& s : voiced) s = static_cast<int16_t>(std::clamp(s + noise(rng), -32768.0, 32767.0));
  for (const auto& pcm : {voiced, sine(210, 0.3, 12000), std::vector<int16_t>(700, 0)}) {
    const auto y = normalised(pcm);
    const auto want = referenceYin(y, 16000, 75, 300);
    const auto got = yinF0(y, 16000, 75, 300);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "frame " << i;
  }
  // Another rate moves the period range (8 kHz: lags 26 to 107).
  const auto y = normalised(sine(180, 0.4, 9000, 8000));
  EXPECT_EQ(yinF0(y, 8000, 75, 300), referenceYin(y, 8000, 75, 300));
}

TEST(YinF0, FrameCountsAndSilence) {
  struct Case {
    size_t samples, frames;
  };
  // The frame count is 1 + samples/512: 511 samples give 1 frame, 512 give 2, and 56000 give 1 +
  // 109 = 110.
  for (const auto& c : std::vector<Case>{{0, 1}, {511, 1}, {512, 2}, {1023, 2}, {1024, 3}, {56000, 110}}) {
    const auto f0 = yinF0(std::vector<double>(c.samples, 0.0), 16000, 75, 300);
    ASSERT_EQ(f0.size(), c.frames) << c.samples;
    // Zeros: no trough, the smallest lag wins: 16000 / 53.
    for (double v : f0) EXPECT_DOUBLE_EQ(v, 16000.0 / 53.0);
  }
  // Here minP = floor(16000/75) = 213 exceeds maxP = ceil(16000/300) = 54, so no lag is searched.
  EXPECT_TRUE(yinF0(std::vector<double>(100), 16000, 300, 75).empty());  // no period range
}

TEST(YinF0, SinesAreFoundAtTheirFrequency) {
  for (double hz : {120.0, 165.0, 220.0}) {
    const auto f0 = yinF0(normalised(sine(hz, 0.5, 10000)), 16000, 75, 300);
    // 8000 samples give 16 frames. Frame 2 spans samples 0–2047 and frame 13 spans 5632–7679,
    // while frame 14 would reach 8191, past the tone.
    ASSERT_EQ(f0.size(), 16u);
    // Frames whose window lies wholly inside the tone (the edges see the zero padding).
    for (size_t t = 2; t + 2 < f0.size(); ++t) EXPECT_NEAR(f0[t], hz, hz * 0.01) << hz << " Hz, frame " << t;
  }
}

TEST(DetectGenderFromAudio, Verdicts) {
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    const char* want;
  };
  // 8000 zeros read as 16000/53 ≈ 301.9 Hz in every frame, which is at least 165. The
  // amplitude-300 tone is normalised to peak one like the loud ones.
  const std::vector<Case> cases = {
      {"empty", {}, "UNKNOWN"},
      {"120 Hz", sine(120, 0.5, 10000), "MALE"},
      {"220 Hz", sine(220, 0.5, 10000), "FEMALE"},
      {"zeros read as 301.9 Hz", std::vector<int16_t>(8000, 0), "FEMALE"},
      {"quiet 120 Hz", sine(120, 0.5, 300), "MALE"},
      {"3.5 s 100 Hz", sine(100, 3.5, 20000), "MALE"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectGenderFromAudio(c.pcm, 16000), c.want) << c.name;
}

TEST(DetectGenderFromAudio, LoudnessDoesNotMatterAbovePeakOne) {
  const auto quiet = sine(140, 0.5, 4000);
  std::vector<int16_t> loud;
  // 4 × 4000 still fits in int16. Each normalised value is the same ratio s/m as before, so the
  // rounded quotients are identical.
  for (int16_t s : quiet) loud.push_back(static_cast<int16_t>(s * 4));
  EXPECT_EQ(yinF0(normalised(quiet), 16000, 75, 300), yinF0(normalised(loud), 16000, 75, 300));
  EXPECT_EQ(normalised(quiet), normalised(loud));
  // Peaks within ±1 are not scaled up.
  EXPECT_EQ(normalised({1, -1, 0}), (std::vector<double>{1, -1, 0}));
}

TEST(DecideGender, MeanAgainst165) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> f0;
    const char* want;
  };
  // {100, NaN, 230} averages to exactly 165 with the NaN skipped, and the tie goes to FEMALE.
  // {NaN, NaN} leaves no number, like the empty list.
  const std::vector<Case> cases = {
      {{165}, "FEMALE"},
      {{160, 170}, "FEMALE"},
      {{164.999}, "MALE"},
      {{100, nan, 230}, "FEMALE"},
      {{100, nan, 150}, "MALE"},
      {{nan, nan}, "UNKNOWN"},
      {{}, "UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_EQ(decideGender(c.f0), c.want) << ::testing::PrintToString(c.f0);
}

}  // namespace
}  // namespace vx::gender
