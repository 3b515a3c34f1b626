// DetectGenderFromAudio on one 3.5 s segment at 16 kHz (110 frames of 2048 × 215
// multiply-adds of direct autocorrelation, about 50 million). "x_realtime" is seconds of
// audio per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "gender/gender.h"

namespace {

void BM_DetectGenderFromAudio3_5s(benchmark::State& state) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 500);
  std::vector<int16_t> pcm(56000);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    double v = 0;
    for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * 130 * h * t) / h;
    pcm[i] = static_cast<int16_t>(std::clamp(8000 * v + noise(rng), -32768.0, 32767.0));
  }
  for (auto _ : state) {
    auto g = vx::gender::DetectGenderFromAudio(pcm, 16000);
    benchmark::DoNotOptimize(g.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(3.5 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DetectGenderFromAudio3_5s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
