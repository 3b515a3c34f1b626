#include "gender/gender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vx::gender {

namespace {

constexpr int frameLength = 2048;
constexpr int hopLength = 512;
constexpr double fmin = 75.0;
constexpr double fmax = 300.0;
constexpr double troughThreshold = 0.1;
constexpr double decisionHz = 165.0;
constexpr double tiny = 1.1754944e-38;  // smallest normal float, keeps denominators non-zero

// acf[k] = sum of f[i]·f[i+k] for i = 0 … frameLength−1−k, k = 0 … maxPeriod, computed
// directly. The loop runs over lags innermost, four samples at a time: each lag keeps its own
// running sum, added to in ascending i exactly as the plain double loop would (so the result is
// bit-identical to it), while the lag loop is contiguous and vectorises. Built twice, for AVX2
// and for the baseline, and picked at load time (no FMA: the sums stay the plain ones).
// ThreadSanitizer instruments the resolver that target_clones adds, and the dynamic loader runs
// that resolver before the TSan runtime is up: every program linking this would crash at load.
// TSan builds keep the baseline version only (same results, bit for bit).
#if defined(__SANITIZE_THREAD__)
#define VX_AUTOCORRELATE_CLONES
#else
#define VX_AUTOCORRELATE_CLONES __attribute__((target_clones("avx2", "default")))
#endif
VX_AUTOCORRELATE_CLONES void autocorrelate(const double* f, double* acf, int maxPeriod) {
  std::fill(acf, acf + maxPeriod + 1, 0.0);
  for (int i = 0; i < frameLength; i += 4) {
    const double f0 = f[i], f1 = f[i + 1], f2 = f[i + 2], f3 = f[i + 3];
    const double* g = f + i;
    // All four terms exist while i + 3 + k ≤ frameLength − 1.
    const int full = std::min(maxPeriod, frameLength - 4 - i);
    for (int k = 0; k <= full; ++k) {
      double a = acf[k];
      a += f0 * g[k];
      a += f1 * g[k + 1];
      a += f2 * g[k + 2];
      a += f3 * g[k + 3];
      acf[k] = a;
    }
    for (int k = std::max(full + 1, 0); k <= maxPeriod; ++k) {
      for (int u = 0; u < 4 && i + u + k < frameLength; ++u) acf[k] += f[i + u] * f[i + u + k];
    }
  }
}

}  // namespace

std::vector<double> yinF0(std::span<const double> y, double sr, double fmin, double fmax) {
  const double lo = std::floor(sr / fmax);
  const double hi = std::min(std::ceil(sr / fmin), static_cast<double>(frameLength - 1));
  if (!(lo >= 0) || !(hi >= lo)) return {};  // empty or meaningless period range
  const int minPeriod = static_cast<int>(lo);
  const int maxPeriod = static_cast<int>(hi);
  const int n = maxPeriod - minPeriod + 1;

  const size_t len = y.size();
  const size_t nFrames = 1 + len / hopLength;
  // Working storage, allocated once: the padded signal, then the per-frame arrays.
  std::vector<double> padded(len + frameLength, 0.0);
  std::copy(y.begin(), y.end(), padded.begin() + frameLength / 2);
  const size_t per = static_cast<size_t>(maxPeriod) + 1;
  std::vector<double> work(4 * per + static_cast<size_t>(n));
  double* cumsum = work.data();
  double* acf = cumsum + per;
  double* diff = acf + per;
  double* cumMean = diff + per;
  double* yinFrame = cumMean + per;
  std::vector<char> isTrough(static_cast<size_t>(n));
  std::vector<double> out(nFrames);

  for (size_t t = 0; t < nFrames; ++t) {
    const double* f = padded.data() + t * hopLength;
    double e = 0;
    for (int j = 0; j <= maxPeriod; ++j) {
      e += f[j] * f[j];
      cumsum[j] = e;
    }
    autocorrelate(f, acf, maxPeriod);
    diff[0] = 0;
    for (int tau = 1; tau <= maxPeriod; ++tau) diff[tau] = 2 * (acf[0] - acf[tau]) - cumsum[tau - 1];
    cumMean[0] = 0;
    double running = 0;
    for (int tau = 1; tau <= maxPeriod; ++tau) {
      running += diff[tau];
      cumMean[tau] = running / tau;
    }
    for (int j = 0; j < n; ++j) yinFrame[j] = diff[minPeriod + j] / (cumMean[minPeriod + j] + tiny);

    for (int i = 1; i < n - 1; ++i) isTrough[i] = yinFrame[i] < yinFrame[i - 1] && yinFrame[i] <= yinFrame[i + 1];
    if (n >= 2) {
      isTrough[0] = yinFrame[0] < yinFrame[1];
      isTrough[n - 1] = yinFrame[n - 1] < yinFrame[n - 2];
    } else {
      isTrough[0] = false;
    }

    int best = -1;
    for (int i = 0; i < n; ++i) {
      if (isTrough[i] && yinFrame[i] < troughThreshold) {
        best = i;
        break;
      }
    }
    if (best < 0) best = static_cast<int>(std::min_element(yinFrame, yinFrame + n) - yinFrame);

    double shift = 0;
    if (best > 0 && best < n - 1) {
      const double a = yinFrame[best - 1] + yinFrame[best + 1] - 2 * yinFrame[best];
      const double b = (yinFrame[best + 1] - yinFrame[best - 1]) / 2;
      if (std::abs(a) > std::abs(b)) shift = -b / a;
    }
    out[t] = sr / (minPeriod + best + shift);
  }
  return out;
}

std::string decideGender(std::span<const double> f0) {
  double sum = 0;
  size_t count = 0;
  for (double v : f0) {
    if (std::isnan(v)) continue;
    sum += v;
    ++count;
  }
  if (count == 0) return "UNKNOWN";
  return sum / static_cast<double>(count) < decisionHz ? "MALE" : "FEMALE";
}

std::string DetectGenderFromAudio(std::span<const int16_t> pcm, int sampleRate) {
  if (pcm.empty()) return "UNKNOWN";
  double maxAbs = 1;
  for (int16_t s : pcm) {
    const double m = std::abs(static_cast<double>(s));
    if (m > maxAbs) maxAbs = m;
  }
  std::vector<double> y(pcm.size());
  for (size_t i = 0; i < pcm.size(); ++i) y[i] = static_cast<double>(pcm[i]) / maxAbs;
  const std::vector<double> f0 = yinF0(y, static_cast<double>(sampleRate), fmin, fmax);
  return decideGender(f0);
}

}  // namespace vx::gender
