// Speech end → first translated sound, the whole chain for real (bench/speech_end_to_sound.h):
// espeak-ng phrases, and the Spitch engines pointed at a local fake service that answers at once
// (a 0.5 s tone as speech). VX_BENCH_PHRASES sets the measured phrases (8).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>

#include "bench/speech_end_to_sound.h"
#include "stt/stt.h"
#include "tests/support/espeak_speech.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_spitch.h"
#include "tests/support/scoped_env.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace {

using vx::audio::Samples;

// The instant Spitch service: a fixed transcript, a translation unlike every earlier one (the
// pipeline drops repeats of its own speech), half a second of a 440 Hz tone at 24 kHz.
vx::testing::FakeHttpServer::Handler Spitch(std::atomic<uint32_t>& n) {
  vx::testing::FakeSpitch spitch;
  spitch.translate = [&n](const std::string&, const std::string&) {
    uint32_t x = ++n * 2654435761u;
    std::string text;
    for (int i = 0; i < 24; ++i) {
      x = x * 1664525u + 1013904223u;
      text += static_cast<char>('a' + (x >> 16) % 26);
    }
    return text;
  };
  Samples tone(12000);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(10000 * std::sin(i * 2 * M_PI * 440 / 24000));
  spitch.speechWAV = vx::audio::EncodeMonoWAV(tone, 24000);
  return spitch;
}

void BM_SpeechEndToSound(benchmark::State& state) {
  std::vector<Samples> phrases;
  for (const char* t : {"Good morning everyone.", "Thank you very much.", "Please open the window.",
                        "Where is the station?", "See you tomorrow.", "The meeting starts at nine."}) {
    Samples s = vx::testing::Speech16k(t);
    if (!s.empty()) phrases.push_back(std::move(s));
  }
  if (phrases.empty()) {
    state.SkipWithError("espeak-ng is needed");
    return;
  }
  std::atomic<uint32_t> translations{0};
  vx::testing::FakeHttpServer fake(Spitch(translations));
  vx::testing::ScopedEnv env;
  env.Set("SPITCH_API_URL", fake.URL()).Set("SPITCH_API_KEY", "bench");
  auto stt = vx::stt::NewEngine(nullptr, "spitch", "en", "");
  auto translation = vx::translation::NewEngine(nullptr, "spitch", "");
  auto tts = vx::tts::NewEngine(nullptr, "spitch", "fr", "");
  if (!stt || !translation || !tts) {
    state.SkipWithError("engines");
    return;
  }
  vx::benchkit::SpeechEndToSound(state, {std::move(*stt), std::move(*translation), std::move(*tts), "en", "fr"},
                                 phrases, vx::benchkit::Phrases(8) + 1);
}
BENCHMARK(BM_SpeechEndToSound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
