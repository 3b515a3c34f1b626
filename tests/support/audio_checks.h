// Checks on recorded sound for the tests that play and record through a real sound server.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>

namespace vx::testing {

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

}  // namespace vx::testing
