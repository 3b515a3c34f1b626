// The SRT streamer's clock: tick intervals while every core is kept busy by other threads, with
// and without the real-time priority of the clock thread; and the CPU one idle streamer costs
// (our process and its FFmpeg), streaming silence to a local srt-live-transmit.
//
//   build/bench/streaming_clock_bench                      (30 s per clock run, 10 s of CPU)
//   VX_CLOCK_BENCH_SECONDS=5 build/bench/streaming_clock_bench
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "common/env.h"
#include "common/log.h"
#include "platform/process.h"
#include "streaming/srt_streamer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace vs = vx::streaming;

double Seconds(const char* env, double fallback) {
  const std::string v = vx::GetEnv(env);
  return v.empty() ? fallback : std::atof(v.c_str());
}

// A stand-in for FFmpeg that swallows its input. A real-time sink takes the consumer out of
// the measurement (a starved consumer fills the pipe, and then ticks are skipped).
std::string SinkScript(bool realtimeSink) {
  const auto path = std::filesystem::temp_directory_path() / ("vx_clock_bench_sink_" + std::to_string(::getpid()));
  {
    std::ofstream f(path);
    f << (realtimeSink ? "#!/bin/sh\nexec chrt -f 5 cat > /dev/null\n" : "#!/bin/sh\nexec cat > /dev/null\n");
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// Threads that keep every core busy at normal priority until they are told to stop.
class Burners {
 public:
  explicit Burners(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      threads_.emplace_back([this] {
        volatile uint64_t x = 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 100000; ++k) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        }
      });
    }
  }
  ~Burners() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void ClockUnderLoad(benchmark::State& state, bool elevated, bool realtimeSink) {
  const double seconds = Seconds("VX_CLOCK_BENCH_SECONDS", 30);
  const std::string sink = SinkScript(realtimeSink);
  vs::SetFFmpegPath(sink);
  std::vector<Clock::time_point> ticks;
  ticks.reserve(static_cast<size_t>(seconds * 20) + 100);
  std::atomic<bool> recording{false};

  for (auto _ : state) {
    vx::log::SetSink([](std::string_view) {});  // keep the output to the figures
    Burners burners(std::max(2u, std::thread::hardware_concurrency()));
    auto s = vs::NewSRTStreamer("srt://127.0.0.1:9", "", {.elevatePriority = elevated, .onTick = [&](Clock::time_point t) {
                                                            if (recording.load(std::memory_order_relaxed) &&
                                                                ticks.size() < ticks.capacity()) {
                                                              ticks.push_back(t);
                                                            }
                                                          }});
    if (auto st = s->Start(); !st) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    std::this_thread::sleep_for(500ms);  // past the start-up
    recording = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    recording = false;
    s->Stop();
    vx::log::SetSink(nullptr);
  }
  std::filesystem::remove(sink);
  vs::SetFFmpegPath("ffmpeg");
  if (ticks.size() < 3) return;

  std::vector<double> dev;  // |interval − 50 ms| in µs
  size_t late = 0;
  for (size_t i = 1; i < ticks.size(); ++i) {
    const double us = std::chrono::duration<double, std::micro>(ticks[i] - ticks[i - 1]).count();
    dev.push_back(std::abs(us - 50000));
    if (us > 75000) ++late;
  }
  std::sort(dev.begin(), dev.end());
  auto pct = [&](double p) { return dev[std::min(dev.size() - 1, static_cast<size_t>(p * double(dev.size())))]; };
  const double span = std::chrono::duration<double>(ticks.back() - ticks.front()).count();
  state.counters["intervals"] = static_cast<double>(dev.size());
  state.counters["median_dev_us"] = pct(0.5);
  state.counters["p99_dev_us"] = pct(0.99);
  state.counters["max_dev_us"] = dev.back();
  state.counters["over_75ms"] = static_cast<double>(late);
  // Drift: the grid says span / 50 ms intervals should have passed.
  state.counters["drift_ms"] = (span - 0.05 * static_cast<double>(dev.size())) * 1000;
}

// The clock at real-time priority writing to a consumer that is never starved: the clock alone.
void BM_ClockUnderLoad_RealTime_RealTimeSink(benchmark::State& state) { ClockUnderLoad(state, true, true); }
// As in production: the clock at real-time priority, the consumer (FFmpeg) at normal priority.
void BM_ClockUnderLoad_RealTime(benchmark::State& state) { ClockUnderLoad(state, true, false); }
// What a process without the right to real-time scheduling gets.
void BM_ClockUnderLoad_NormalPriority(benchmark::State& state) { ClockUnderLoad(state, false, false); }
BENCHMARK(BM_ClockUnderLoad_RealTime_RealTimeSink)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClockUnderLoad_RealTime)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClockUnderLoad_NormalPriority)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int FreeUdpPort() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

int ChildNamed(const std::string& comm) {
  DIR* d = ::opendir("/proc/self/task");
  int found = -1;
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/children");
    for (int pid; f >> pid;) {
      std::ifstream c("/proc/" + std::to_string(pid) + "/comm");
      std::string name;
      c >> name;
      if (name == comm) found = pid;
    }
  }
  if (d) ::closedir(d);
  return found;
}

double ProcessCpuSeconds(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; rest >> field; ++i) {  // fields counted from 1; state is field 3
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double SelfCpuSeconds() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One idle streamer (silence every 50 ms) with the real FFmpeg sending to a local listener.
void BM_IdleStreamerCpu(benchmark::State& state) {
  const double seconds = Seconds("VX_IDLE_BENCH_SECONDS", 10);
  const int port = FreeUdpPort();
  auto listener = vx::platform::Child::Spawn(
      "srt-live-transmit", {"-q", "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener", "file://con"});
  if (!listener) {
    state.SkipWithError(listener.error().message().c_str());
    return;
  }
  std::this_thread::sleep_for(300ms);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    vx::log::SetSink([](std::string_view) {});
    auto s = vs::NewSRTStreamer("srt://127.0.0.1:" + std::to_string(port), "");
    if (auto st = s->Start(); !st) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    std::this_thread::sleep_for(5s);  // FFmpeg's start-up and connection
    const int ff = ChildNamed("ffmpeg");
    const double self0 = SelfCpuSeconds(), ff0 = ProcessCpuSeconds(ff);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    ours = (SelfCpuSeconds() - self0) / wall * 100;
    theirs = (ProcessCpuSeconds(ff) - ff0) / wall * 100;
    s->Stop();
    vx::log::SetSink(nullptr);
  }
  ::kill(listener->Pid(), SIGTERM);
  if (!listener->WaitFor(3s)) {
    listener->Kill();
    listener->Wait();
  }
  state.counters["streamer_cpu_pct"] = ours;
  state.counters["ffmpeg_cpu_pct"] = theirs;
}
BENCHMARK(BM_IdleStreamerCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
