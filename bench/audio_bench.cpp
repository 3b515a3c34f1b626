// Sample utilities on one second of audio, as capture calls them on every block.
// "x_realtime" is seconds of audio handled per second of wall time.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "audio/samples.h"

namespace {

vx::audio::Samples tone(size_t n, int rate, double hz) {
  vx::audio::Samples s(n);
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<int16_t>(12000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return s;
}

void BM_ResampleLinear48kTo16k(benchmark::State& state) {
  const vx::audio::Samples in = tone(48000, 48000, 440);  // one second
  for (auto _ : state) {
    auto out = vx::audio::ResampleLinear(in, 48000, 16000);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleLinear48kTo16k);

void BM_MixPadded(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const vx::audio::Samples mic = tone(static_cast<size_t>(rate), rate, 220);
  const vx::audio::Samples app = tone(static_cast<size_t>(rate) - 100, rate, 330);  // one second, one padded
  for (auto _ : state) {
    auto out = vx::audio::MixPadded(mic, 0.8, app, 1.2);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixPadded)->Arg(16000)->Arg(48000);

void BM_DecodeMonoWAV(benchmark::State& state) {
  const std::string wav = vx::audio::EncodeMonoWAV(tone(24000, 24000, 200), 24000);  // one second at 24 kHz
  for (auto _ : state) {
    auto d = vx::audio::DecodeMonoWAV(wav);
    benchmark::DoNotOptimize(d.pcm.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMonoWAV);

}  // namespace

BENCHMARK_MAIN();
