// Test tool: plays one sine tone per frequency given, each on a playback stream of its own, all
// at once from this one process, until it is killed. Usage: pulse_tones [-d SINK] FREQ...
// The server comes from the environment (PULSE_SERVER).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr double kAmplitude = 8000;

void play(const char* sink, double freq) {
  pa_sample_spec ss{PA_SAMPLE_S16NE, kRate, 1};
  int err = 0;
  const std::string name = "tone " + std::to_string(static_cast<int>(freq)) + " Hz";
  pa_simple* s = pa_simple_new(nullptr, "pulse_tones", PA_STREAM_PLAYBACK, sink, name.c_str(), &ss, nullptr,
                               nullptr, &err);
  if (s == nullptr) {
    std::fprintf(stderr, "pulse_tones: %s\n", pa_strerror(err));
    std::exit(1);
  }
  std::vector<int16_t> chunk(kRate / 50);  // 20 ms
  const double step = 2 * std::numbers::pi * freq / kRate;
  double phase = 0;
  for (;;) {
    for (auto& v : chunk) {
      v = static_cast<int16_t>(kAmplitude * std::sin(phase));
      phase = std::fmod(phase + step, 2 * std::numbers::pi);
    }
    if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(int16_t), &err) < 0) {
      std::fprintf(stderr, "pulse_tones: %s\n", pa_strerror(err));
      std::exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* sink = nullptr;
  std::vector<double> freqs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-d" && i + 1 < argc) {
      sink = argv[++i];
    } else {
      freqs.push_back(std::atof(argv[i]));
    }
  }
  if (freqs.empty()) {
    std::fprintf(stderr, "usage: pulse_tones [-d SINK] FREQ...\n");
    return 2;
  }
  std::vector<std::thread> players;
  for (double f : freqs) players.emplace_back(play, sink, f);
  for (auto& t : players) t.join();
}
