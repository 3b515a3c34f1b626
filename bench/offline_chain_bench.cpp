// The local engines one after another, as a session runs them once a segment has ended:
// pocketsphinx recognises an English segment (flite speech), apertium translates the text into
// Spanish, espeak-ng speaks the translation. Engines are made and warmed up first; every figure is
// a warm one.
//
// BM_OfflineChain/<ms>: segments of about 1.5, 3 and 6 s (five to eight different sentences
// each, spoken by flite's slt voice). Per segment, all in ms (medians, `_p90` the 90th percentile):
//   stt_ms        Transcribe of the whole segment
//   stt_x         stt_ms ÷ the segment's duration
//   mt_ms         Translate of the recognised text, English → Spanish
//   tts_ms        Synthesize of the translation (the whole WAV: the first sound a player can have)
//   tts_cpu_ms    CPU time of that espeak-ng run (user + system): its cost on an idle machine
//   mt_tts_ms     mt_ms + tts_ms
//   chain_ms      stt_ms + mt_ms + tts_ms: segment end → synthesised speech ready to play
//   seg_s         the segments' mean duration (s)
//   stt_cpu       CPU seconds the recogniser spent per second of speech (this process)
//   rss_mb        resident memory right after the warm-ups (the recogniser's model loaded; the
//                 first benchmark of the run makes the engines)
// VX_BENCH_PHRASES sets how many segments are measured per size (20).
//
// BM_OfflineSpeechEndToSound/<ms>: the same sentences of about 1.5 and 3 s played in real time
// into a private PulseAudio server's virtual microphone, through a whole session with the three
// local engines: speech end → first synthesised sound on the output (bench/speech_end_to_sound.h
// explains the counters). A 6 s phrase is cut into two segments (3.5 s at most each), so it has
// no single chain to time here. VX_BENCH_PHRASES sets the phrases (8), each sentence differing
// from the one before (the session drops a translation that repeats its own recent speech).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bench/speech_end_to_sound.h"
#include "common/env.h"
#include "stt/stt.h"
#include "tests/support/flite_speech.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace {

using vx::benchkit::Clock;
using vx::benchkit::Ms;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds of the children reaped so far (each espeak-ng run is reaped inside Synthesize).
double ChildrenCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

double RssMb() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      f >> kb;
      return kb / 1024;
    }
    f.ignore(1 << 12, '\n');
  }
  return 0;
}

const std::vector<std::string>& Sentences(int ms) {
  static const std::vector<std::string> shortOnes = {
      "Good morning everyone.", "Where is the station?", "Thank you very much.", "Please close the door.",
      "I like this city.",      "See you tomorrow morning.", "The food is very good.", "Open the window please."};
  static const std::vector<std::string> middle = {
      "The meeting starts at nine in the morning tomorrow.", "We need more water and some food for the children.",
      "My brother works as a doctor in a large hospital.", "Please send me the report before the end of Friday.",
      "The train to the airport leaves every hour from here.", "I will call you later today after the meeting.",
      "The children are playing football in the park.", "She bought a new car for her family last week."};
  static const std::vector<std::string> longOnes = {
      "Good morning everyone, thank you for coming to the meeting today, and welcome to our new office in the city.",
      "The weather was very nice yesterday, so we walked to the park with our friends and had lunch by the river.",
      "Our company will open three new stores next year, and we are looking for people who want to work with us.",
      "Please read the instructions carefully before you start, and ask the teacher if you have any questions.",
      "The children played in the garden all afternoon while their parents prepared dinner in the kitchen."};
  return ms <= 2000 ? shortOnes : ms <= 4000 ? middle : longOnes;
}

// The three engines, made and warmed up once for the whole run.
struct Chain {
  std::unique_ptr<vx::stt::Engine> stt;
  std::unique_ptr<vx::translation::Engine> mt;
  std::unique_ptr<vx::tts::Engine> tts;
  std::string error;
  double rssMb = 0;  // right after the warm-ups
};

Chain& Engines() {
  static Chain c = [] {
    Chain c;
    auto stt = vx::stt::NewEngine(nullptr, "pocketsphinx", "en-US", "");
    auto mt = vx::translation::NewEngine(nullptr, "apertium", "");
    auto tts = vx::tts::NewEngine(nullptr, "espeak-ng", "es-ES", "");
    if (!stt) c.error = "pocketsphinx: " + stt.error().message();
    if (!mt) c.error = "apertium: " + mt.error().message();
    if (!tts) c.error = "espeak-ng: " + tts.error().message();
    if (!c.error.empty()) return c;
    c.stt = std::move(*stt);
    c.mt = std::move(*mt);
    c.tts = std::move(*tts);
    for (auto st : {c.stt->Warmup(), c.mt->Warmup(), c.tts->Warmup()}) {
      if (!st) c.error = "warm-up: " + st.error().message();
    }
    c.rssMb = RssMb();
    return c;
  }();
  return c;
}

void BM_OfflineChain(benchmark::State& state) {
  const int ms = static_cast<int>(state.range(0));
  if (!vx::testing::FliteAvailable()) {
    state.SkipWithError("flite with its slt voice is needed");
    return;
  }
  Chain& c = Engines();
  if (!c.error.empty()) {
    state.SkipWithError(c.error.c_str());
    return;
  }
  std::vector<vx::audio::Samples> segments;
  double speech = 0;
  for (const auto& s : Sentences(ms)) {
    segments.push_back(vx::testing::FliteSpeech(s));
    speech += static_cast<double>(segments.back().size()) / 16000;
  }
  // One untimed pass: every sentence once through all three, so nothing is cold.
  for (const auto& seg : segments) {
    auto text = c.stt->Transcribe(seg, 16000);
    if (!text) {
      state.SkipWithError(text.error().message().c_str());
      return;
    }
    auto es = c.mt->Translate(*text, "en", "es");
    if (es) (void)c.tts->Synthesize(*es, "", "FEMALE");
  }

  std::vector<double> stt, sttX, mt, tts, ttsCpu, mtTts, chain;
  double sttCpu = 0, measuredSpeech = 0;
  int failures = 0;
  for (auto _ : state) {
    for (int i = 0; i < vx::benchkit::Phrases(20); ++i) {
      const auto& seg = segments[static_cast<size_t>(i) % segments.size()];
      const double seconds = static_cast<double>(seg.size()) / 16000;
      const double cpu0 = ProcessCpuSeconds();
      const auto t0 = Clock::now();
      auto text = c.stt->Transcribe(seg, 16000);
      const auto t1 = Clock::now();
      const double cpu1 = ProcessCpuSeconds();
      if (!text || text->empty()) {
        ++failures;
        continue;
      }
      auto es = c.mt->Translate(*text, "en", "es");
      const auto t2 = Clock::now();
      if (!es || es->empty()) {
        ++failures;
        continue;
      }
      const double child0 = ChildrenCpuSeconds();
      auto voice = c.tts->Synthesize(*es, "", "FEMALE");
      const auto t3 = Clock::now();
      ttsCpu.push_back((ChildrenCpuSeconds() - child0) * 1000);
      if (!voice || voice->samples.empty()) {
        ++failures;
        continue;
      }
      sttCpu += cpu1 - cpu0;
      measuredSpeech += seconds;
      stt.push_back(Ms(t1 - t0));
      sttX.push_back(Ms(t1 - t0) / (seconds * 1000));
      mt.push_back(Ms(t2 - t1));
      tts.push_back(Ms(t3 - t2));
      mtTts.push_back(Ms(t3 - t1));
      chain.push_back(Ms(t3 - t0));
    }
  }
  auto& k = state.counters;
  k["stt_ms"] = Percentile(stt, 0.5);
  k["stt_ms_p90"] = Percentile(stt, 0.9);
  k["stt_x"] = Percentile(sttX, 0.5);
  k["mt_ms"] = Percentile(mt, 0.5);
  k["tts_ms"] = Percentile(tts, 0.5);
  k["tts_cpu_ms"] = Percentile(ttsCpu, 0.5);
  k["mt_tts_ms"] = Percentile(mtTts, 0.5);
  k["mt_tts_ms_p90"] = Percentile(mtTts, 0.9);
  k["chain_ms"] = Percentile(chain, 0.5);
  k["chain_ms_p90"] = Percentile(chain, 0.9);
  k["seg_s"] = speech / static_cast<double>(segments.size());
  k["stt_cpu"] = measuredSpeech > 0 ? sttCpu / measuredSpeech : 0;
  k["rss_mb"] = c.rssMb;
  k["failures"] = failures;
}
BENCHMARK(BM_OfflineChain)->Arg(1500)->Arg(3000)->Arg(6000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OfflineSpeechEndToSound(benchmark::State& state) {
  if (!vx::testing::FliteAvailable()) {
    state.SkipWithError("flite with its slt voice is needed");
    return;
  }
  vx::benchkit::SessionEngines engines;
  auto stt = vx::stt::NewEngine(nullptr, "pocketsphinx", "en-US", "");
  auto mt = vx::translation::NewEngine(nullptr, "apertium", "");
  auto tts = vx::tts::NewEngine(nullptr, "espeak-ng", "es-ES", "");
  if (!stt || !mt || !tts) {
    state.SkipWithError(!stt ? stt.error().message().c_str()
                        : !mt ? mt.error().message().c_str()
                              : tts.error().message().c_str());
    return;
  }
  std::vector<vx::audio::Samples> phrases;
  for (const auto& s : Sentences(static_cast<int>(state.range(0)))) phrases.push_back(vx::testing::FliteSpeech(s));
  vx::benchkit::SpeechEndToSound(state, {std::move(*stt), std::move(*mt), std::move(*tts), "en", "es"}, phrases,
                                 vx::benchkit::Phrases(8) + 1);
}
BENCHMARK(BM_OfflineSpeechEndToSound)->Arg(1500)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);


}  // namespace

BENCHMARK_MAIN();
