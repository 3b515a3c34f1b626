// Figures of the PulseAudio back end against a private server: stream player latency, CPU of
// an idle player and of a 16 kHz capture, and the capture's delivery jitter.
#include <pulse/simple.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "audio/pulse/enumerator.h"
#include "common/log.h"
#include "tests/support/pulse_test_server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vx::audio::pulse::Direction;
using vx::audio::pulse::Enumerator;
using vx::testing::DeviceIndex;
using vx::testing::PulseTestServer;

PulseTestServer& server() {
  static PulseTestServer* s = [] {
    auto* p = new PulseTestServer();
    if (!p->Start()) std::abort();
    return p;
  }();
  return *s;
}

double processCPUSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double daemonCPUSeconds() {
  std::ifstream f("/proc/" + std::to_string(server().Pid()) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto p = s.rfind(')');
  std::istringstream in(s.substr(p + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Write of 300 ms (more than the cushion) to an idle player → first loud sample on the sink's
// monitor: the player's wait for the server's next request plus what the server holds ahead of
// the sound. Counters in ms (min, p50, mean, max) and the server-side underflows logged.
void BM_StreamPlayerLatency(benchmark::State& state) {
  std::atomic<int> underflows{0};
  vx::log::SetSink([&](std::string_view line) {
    if (line.find("underflow") != std::string_view::npos) ++underflows;
  });
  Enumerator e({.server = server().Server()});
  const int out = DeviceIndex(e, Direction::Output, "out_a");
  auto player = e.OpenStreamPlayer(out, 48000, {});
  if (!player) {
    vx::log::SetSink(nullptr);
    state.SkipWithError(player.error().message().c_str());
    return;
  }
  pa_sample_spec ss{PA_SAMPLE_S16NE, 48000, 1};
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(5000, &ss));
  int err = 0;
  pa_simple* rec = pa_simple_new(server().Server().c_str(), "bench", PA_STREAM_RECORD, "out_a.monitor", "rec", &ss,
                                 nullptr, &attr, &err);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> loudAt{0};
  std::thread reader([&] {
    std::vector<int16_t> chunk(240);
    while (!stop) {
      if (pa_simple_read(rec, chunk.data(), chunk.size() * 2, &err) < 0) break;
      for (int16_t v : chunk) {
        if (std::abs(v) > 1000) {
          int64_t zero = 0;
          loudAt.compare_exchange_strong(zero, Clock::now().time_since_epoch().count());
          break;
        }
      }
    }
  });
  std::vector<int16_t> tone(48000 * 3 / 10);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  std::vector<double> lat;
  // An idle null sink has rendered up to 2 s ahead; only after that block do its monitor and
  // the player run at the streams' latency (a real sink reschedules at once).
  std::this_thread::sleep_for(2500ms);
  for (auto _ : state) {
    std::this_thread::sleep_for(1200ms);  // idle: the queue is empty and the buffer holds silence
    loudAt = 0;
    const auto t0 = Clock::now();
    (void)(*player)->Write(tone);
    while (loudAt == 0 && Clock::now() - t0 < 3s) std::this_thread::sleep_for(1ms);
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::duration(loudAt.load()) - t0.time_since_epoch()).count());
  }
  stop = true;
  (void)(*player)->Close();
  reader.join();
  pa_simple_free(rec);
  vx::log::SetSink(nullptr);
  std::vector<double> sorted = lat;
  std::sort(sorted.begin(), sorted.end());
  state.counters["latency_ms_p50"] = sorted[sorted.size() / 2];
  state.counters["underflows"] = underflows.load();
  state.counters["latency_ms_mean"] = std::accumulate(lat.begin(), lat.end(), 0.0) / static_cast<double>(lat.size());
  state.counters["latency_ms_max"] = *std::max_element(lat.begin(), lat.end());
  state.counters["latency_ms_min"] = *std::min_element(lat.begin(), lat.end());
}
BENCHMARK(BM_StreamPlayerLatency)->Iterations(20)->Unit(benchmark::kMillisecond);

// CPU share (percent of one core) of this process and of the daemon while one player idles.
void BM_IdlePlayerCPU(benchmark::State& state) {
  Enumerator e({.server = server().Server()});
  const int out = DeviceIndex(e, Direction::Output, "out_a");
  auto player = e.OpenStreamPlayer(out, 24000, {});
  if (!player) {
    state.SkipWithError(player.error().message().c_str());
    return;
  }
  std::this_thread::sleep_for(500ms);
  double self = 0, daemon = 0;
  for (auto _ : state) {
    const double c0 = processCPUSeconds(), d0 = daemonCPUSeconds();
    std::this_thread::sleep_for(5s);
    self = (processCPUSeconds() - c0) / 5 * 100;
    daemon = (daemonCPUSeconds() - d0) / 5 * 100;
  }
  (void)(*player)->Close();
  state.counters["client_cpu_pct"] = self;
  state.counters["daemon_cpu_pct"] = daemon;
}
BENCHMARK(BM_IdlePlayerCPU)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 16 kHz microphone capture: CPU share and the spacing of delivered blocks.
void BM_MicCapture16k(benchmark::State& state) {
  Enumerator e({.server = server().Server()});
  const int mic = DeviceIndex(e, Direction::Input, "virt_mic");
  vx::audio::BlockQueue q(256);
  std::vector<double> gaps;
  size_t samples = 0, blocks = 0;
  double self = 0, daemon = 0;
  for (auto _ : state) {
    auto [ctx, cancel] = vx::WithCancel(vx::Context::Background());
    const auto started = Clock::now();
    std::thread t([&, c = ctx] { (void)e.StartMicCapture(c, mic, 16000, q); });
    (void)q.Receive(ctx);  // the first block: the stream runs
    state.counters["first_block_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::this_thread::sleep_for(200ms);
    while (q.TryReceive()) {
    }
    const double c0 = processCPUSeconds(), d0 = daemonCPUSeconds();
    auto last = Clock::now();
    const auto end = last + 5s;
    while (Clock::now() < end) {
      auto b = q.ReceiveUntil(ctx, end);
      if (!b) break;
      const auto now = Clock::now();
      gaps.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      samples += b->size();
      ++blocks;
    }
    self = (processCPUSeconds() - c0) / 5 * 100;
    daemon = (daemonCPUSeconds() - d0) / 5 * 100;
    cancel();
    t.join();
  }
  gaps.erase(gaps.begin());
  const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / static_cast<double>(gaps.size());
  double var = 0;
  for (double g : gaps) var += (g - mean) * (g - mean);
  state.counters["client_cpu_pct"] = self;
  state.counters["daemon_cpu_pct"] = daemon;
  state.counters["block_ms_mean"] = mean;
  state.counters["block_ms_stddev"] = std::sqrt(var / static_cast<double>(gaps.size()));
  state.counters["block_ms_max"] = *std::max_element(gaps.begin(), gaps.end());
  state.counters["samples_per_s"] = static_cast<double>(samples) / 5;
  state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_MicCapture16k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete &server();  // kills and reaps the daemon
  return 0;
}
