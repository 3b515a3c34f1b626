// Test tones and checks on recorded sound: a sine of chosen pitch and level, the RMS level of
// a stretch, and the share of a pitch in it.
#pragma once

#include <cmath>
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace vx::testing {

// n samples of a sine at hz with peak amp, at rate samples a second.
inline std::vector<int16_t> Tone(double hz, size_t n, double amp, int rate = 16000) {
  std::vector<int16_t> b(n);
  for (size_t i = 0; i < n; ++i) {
    b[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return b;
}

// Root mean square of the samples; 0 for none.
inline double Rms(std::span<const int16_t> s) {
  if (s.empty()) return 0;
  double sum = 0;
  for (int16_t v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

// Share of the signal's power at freq (about 0.5 for a pure tone, near 0 without it), by the
// Goertzel algorithm. 0 for silence or no samples.
inline double ToneShare(std::span<const int16_t> s, int rate, double freq) {
  if (s.empty()) return 0;
  const double w = 2 * std::numbers::pi * freq / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  for (int16_t v : s) {
    const double s0 = v + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(v) * v;
  }
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return energy == 0 ? 0 : power / (energy * static_cast<double>(s.size()));
}

// The same share measured window by window and pooled: a stream that skipped or repeated a few
// samples (a player that underran on a loaded machine) breaks the tone's phase between windows,
// which the whole-signal measure counts as missing tone, though every window is full of it.
inline double WindowedToneShare(std::span<const int16_t> s, int rate, double freq, size_t window) {
  double power = 0, scaledEnergy = 0;
  for (size_t at = 0; at < s.size(); at += window) {
    const auto w = s.subspan(at, std::min(window, s.size() - at));
    double energy = 0;
    for (int16_t v : w) energy += static_cast<double>(v) * v;
    power += ToneShare(w, rate, freq) * energy * static_cast<double>(w.size());
    scaledEnergy += energy * static_cast<double>(w.size());
  }
  return scaledEnergy == 0 ? 0 : power / scaledEnergy;
}

}  // namespace vx::testing
