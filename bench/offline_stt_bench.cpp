// The local recogniser ("pocketsphinx") on English speech made by flite's slt voice:
//   BM_ModelMemory             resident memory of one engine with its model loaded, and with a
//                              second decoder (the pipeline's two recognition threads); the
//                              time Warmup takes to load the first decoder;
//   BM_WordErrorRate/<passes>/<hz>  word error rate over the sentences below, with the search
//                              passes given as bits (1: flat-lexicon pass, 2: lattice best path;
//                              3 is the library's default, the engine's own is 2), speech given
//                              at <hz>;
//   BM_LatencyAfterSegmentEnd/<ms>/<passes>  time of Transcribe on a warm engine for segments
//                              of that length (a segment reaches recognition only once it has
//                              ended, so this is the delay after its end), and CPU per second
//                              of speech; passes as above.
// Each runs one pass (Iterations(1)); the figures are counters.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/samples.h"
#include "stt/internal.h"
#include "stt/stt.h"
#include "tests/support/flite_speech.h"

namespace {

using vx::audio::Samples;

const std::vector<std::string> kSentences = {
    "Good morning everyone and welcome to the annual meeting.",
    "The weather will be sunny tomorrow afternoon.",
    "Please open the door and turn on the light.",
    "We need three more chairs for the children.",
    "I would like a cup of coffee with milk.",
    "The train to London leaves at nine o'clock.",
    "My sister works in a large hospital near the river.",
    "Can you tell me where the station is?",
    "The committee will discuss the budget next week.",
    "Our company has opened a new office in the city.",
    "Thank you very much for your kind invitation.",
    "The students are reading a book about history.",
    "Please send me the report before the end of the day.",
    "The price of food has gone up this year.",
    "We will start the second part of the program after lunch.",
    "The doctor told him to drink more water.",
    "Many people travel by bus to work every morning.",
    "The government announced new rules for schools.",
    "She bought a red car last summer.",
    "Let us take a short break and meet again at noon.",
    "The museum is closed on Monday.",
    "He plays the piano every evening after dinner.",
    "The weather forecast says it will rain tonight.",
    "I am sorry but I cannot come to the party.",
    "The meeting room is on the second floor.",
    "Could you speak a little more slowly please?",
    "The children played in the garden all afternoon.",
    "We have received many letters from our readers.",
    "The new bridge will be finished next spring.",
    "Please write your name at the top of the page.",
    "The hotel is very close to the beach.",
    "My father used to work in a factory.",
    "The shop sells fresh bread and vegetables.",
    "They are planning a trip to the mountains.",
    "The speaker answered questions from the audience.",
    "It is important to wash your hands before eating.",
    "The bank will be open until five in the evening.",
    "We should leave early to avoid the traffic.",
    "The results of the election will be known tomorrow.",
    "Everyone agreed that the plan was a good idea.",
};

// Substitutions + deletions + insertions that turn ref into hyp (word-level edit distance).
size_t wordErrors(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return prev[hyp.size()];
}

// flite speech of every sentence at 16 kHz, made once.
const std::vector<Samples>& speech() {
  static const std::vector<Samples> all = [] {
    std::vector<Samples> out;
    for (const auto& s : kSentences) out.push_back(vx::testing::FliteSpeech(s));
    return out;
  }();
  return all;
}

double threadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double rssMB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

bool ready(benchmark::State& state) {
  if (!vx::stt::pocketSphinxProvider().ready) {
    state.SkipWithError("pocketsphinx-en-us is not installed");
    return false;
  }
  for (const auto& s : speech()) {
    if (s.empty()) {
      state.SkipWithError("flite with the slt voice is not installed");
      return false;
    }
  }
  return true;
}

std::unique_ptr<vx::stt::Engine> warmEngine(benchmark::State& state, vx::stt::PocketSphinxSearch search = {}) {
  auto e = vx::stt::newPocketSphinxEngine("en-US", vx::stt::kPocketSphinxModelDir, search);
  if (!e) {
    state.SkipWithError(e.error().message().c_str());
    return nullptr;
  }
  if (auto w = (*e)->Warmup(); !w) {
    state.SkipWithError(w.error().message().c_str());
    return nullptr;
  }
  return std::move(*e);
}

// Registered first, so that no other benchmark has loaded a model in this process yet.
void BM_ModelMemory(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    const double before = rssMB();
    const auto t0 = std::chrono::steady_clock::now();
    auto engine = warmEngine(state);
    if (!engine) return;
    state.counters["load_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const double one = rssMB();
    // Two callers at once: the second one needs a decoder of its own.
    {
      std::jthread a([&] { (void)engine->Transcribe(speech()[0], 16000); });
      std::jthread b([&] { (void)engine->Transcribe(speech()[1], 16000); });
    }
    const double two = rssMB();
    state.counters["rss_mb_before"] = before;
    state.counters["rss_mb_one_decoder"] = one - before;
    state.counters["rss_mb_two_decoders"] = two - before;
    state.counters["decoders"] = static_cast<double>(vx::stt::pocketSphinxDecoders(*engine));
  }
}
BENCHMARK(BM_ModelMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WordErrorRate(benchmark::State& state) {
  if (!ready(state)) return;
  const int64_t passes = state.range(0);
  const int rate = static_cast<int>(state.range(1));
  auto engine = warmEngine(state, {.fwdflat = (passes & 1) != 0, .bestpath = (passes & 2) != 0});
  if (!engine) return;
  std::vector<Samples> input;
  double seconds = 0;
  for (const auto& s : speech()) {
    input.push_back(vx::audio::ResampleLinear(s, 16000, rate));
    seconds += static_cast<double>(s.size()) / 16000.0;
  }
  size_t refWords = 0, errors = 0, wrongSentences = 0;
  double cpu = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < input.size(); ++i) {
      const double c0 = threadCpuSeconds();
      auto text = engine->Transcribe(input[i], rate);
      cpu += threadCpuSeconds() - c0;
      if (!text) {
        state.SkipWithError(text.error().message().c_str());
        return;
      }
      const auto ref = vx::testing::SpokenWords(kSentences[i]);
      const size_t e = wordErrors(ref, vx::testing::SpokenWords(*text));
      refWords += ref.size();
      errors += e;
      if (e > 0) ++wrongSentences;
      if (e > 0 && std::getenv("VX_BENCH_VERBOSE")) {
        std::fprintf(stderr, "said:  %s\nheard: %s\n", kSentences[i].c_str(), text->c_str());
      }
    }
  }
  state.counters["wer_pct"] = 100.0 * static_cast<double>(errors) / static_cast<double>(std::max<size_t>(refWords, 1));
  state.counters["words"] = static_cast<double>(refWords);
  state.counters["sentences_wrong"] = static_cast<double>(wrongSentences);
  state.counters["speech_s"] = seconds;
  state.counters["cpu_s_per_s"] = cpu / seconds;
}
BENCHMARK(BM_WordErrorRate)
    ->ArgNames({"passes", "hz"})
    ->Args({0, 16000})
    ->Args({1, 16000})
    ->Args({2, 16000})
    ->Args({3, 16000})
    ->Args({2, 8000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Segments of exactly the given length cut from the sentences spoken one after another (with
// 0.2 s between them), at several offsets, on one warm engine.
void BM_LatencyAfterSegmentEnd(benchmark::State& state) {
  if (!ready(state)) return;
  const size_t n = static_cast<size_t>(state.range(0)) * 16;
  Samples all;
  for (const auto& s : speech()) {
    all.insert(all.end(), s.begin(), s.end());
    all.insert(all.end(), 3200, 0);
  }
  const int64_t passes = state.range(1);
  auto engine = warmEngine(state, {.fwdflat = (passes & 1) != 0, .bestpath = (passes & 2) != 0});
  if (!engine) return;
  std::vector<double> wallMs, cpuMs;
  double speechSeconds = 0;
  for (auto _ : state) {
    for (size_t at = 0; at + n <= all.size(); at += std::max<size_t>(n, 16000 * 2)) {
      const std::span<const int16_t> segment(all.data() + at, n);
      const double c0 = threadCpuSeconds();
      const auto t0 = std::chrono::steady_clock::now();
      auto text = engine->Transcribe(segment, 16000);
      wallMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      cpuMs.push_back(1000.0 * (threadCpuSeconds() - c0));
      speechSeconds += static_cast<double>(n) / 16000.0;
      if (!text) {
        state.SkipWithError(text.error().message().c_str());
        return;
      }
    }
  }
  const double durationMs = static_cast<double>(state.range(0));
  state.counters["segments"] = static_cast<double>(wallMs.size());
  state.counters["p50_ms"] = percentile(wallMs, 0.5);
  state.counters["p90_ms"] = percentile(wallMs, 0.9);
  state.counters["max_ms"] = percentile(wallMs, 1.0);
  state.counters["p50_x_duration"] = percentile(wallMs, 0.5) / durationMs;
  // The same calls' CPU time: the latency on an otherwise idle core.
  state.counters["cpu_p50_ms"] = percentile(cpuMs, 0.5);
  state.counters["cpu_max_ms"] = percentile(cpuMs, 1.0);
  double cpu = 0;
  for (double ms : cpuMs) cpu += ms / 1000.0;
  state.counters["cpu_s_per_s"] = cpu / speechSeconds;
}
BENCHMARK(BM_LatencyAfterSegmentEnd)
    ->ArgNames({"ms", "passes"})
    ->ArgsProduct({{1500, 3000, 6000}, {2, 0, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
