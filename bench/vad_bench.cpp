// Frames per second through Best(16000) + Segmenter at the pipeline's values (20 ms frames,
// 350 ms of silence, 3.5 s at most). Real time is 50 frames per second; "x_realtime" is the
// multiple of that.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "vad/vad.h"

namespace {

// Ten seconds of voice-like sound: a buzzy 140 Hz source with a syllable-rate envelope and
// noise, in 1.5 s bursts separated by 0.5 s of near silence.
vx::audio::Samples voiceLike() {
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1);
  vx::audio::Samples s(160000);
  for (size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 16000;
    const bool burst = std::fmod(t, 2.0) < 1.5;
    double v = 0;
    if (burst) {
      const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * 140 * h * t) / h;
      v = env * (6000 * v + 800 * noise(rng));
    } else {
      v = 20 * noise(rng);
    }
    s[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return s;
}

void BM_BestPlusSegmenter(benchmark::State& state) {
  const vx::audio::Samples pcm = voiceLike();
  vx::vad::Segmenter seg = vx::vad::NewSegmenter(vx::vad::Best(16000), 20, 350, 3500);
  size_t frames = 0, segments = 0;
  for (auto _ : state) {
    for (size_t off = 0; off + 320 <= pcm.size(); off += 320) {
      auto out = seg.ProcessFrame(std::span<const int16_t>(pcm.data() + off, 320));
      segments += out ? 1 : 0;
      ++frames;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 50.0, benchmark::Counter::kIsRate);
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_BestPlusSegmenter);

void BM_WebRTCFrameOnly(benchmark::State& state) {
  const vx::audio::Samples pcm = voiceLike();
  auto test = vx::vad::NewWebRTCIsSpeech(16000, 3).value();
  size_t frames = 0;
  for (auto _ : state) {
    for (size_t off = 0; off + 320 <= pcm.size(); off += 320) {
      benchmark::DoNotOptimize(test(std::span<const int16_t>(pcm.data() + off, 320)));
      ++frames;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_WebRTCFrameOnly);

}  // namespace

BENCHMARK_MAIN();
