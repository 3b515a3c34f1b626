// The local translation provider on the installed Apertium pairs: one sentence through a warm,
// kept-open pipeline (what a session pays per segment and target), the first sentence of a new
// engine (pipeline start included), and, for comparison, one `apertium` process per sentence.
// Sentences come in three lengths, about what is said in 1.5, 3 and 6 s of speech.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "translation/internal.h"
#include "translation/translation.h"

namespace {

using vx::translation::Engine;

const std::vector<std::string> kShort = {
    "Good morning, everyone.", "Where is the station?", "Thank you very much.", "I need some help.",
};
const std::vector<std::string> kMedium = {
    "We will start the meeting in five minutes.",
    "Please open your books at the second chapter.",
    "The weather is much colder than yesterday.",
    "My brother works at the hospital in the city.",
};
const std::vector<std::string> kLong = {
    "Thank you all for coming today, and a special welcome to the guests who travelled from abroad to be with us.",
    "The new bridge will be finished next spring, so the trip to the market will take less than half an hour.",
    "If you have any questions about the schedule, please ask the people at the front desk after the talk.",
    "Our children learn two languages at school, and they often help their grandparents read the newspaper.",
};

const std::string kModesDir = vx::translation::ApertiumOptions{}.modesDir.string();

// CPU seconds (user + system) used so far by this process's children: the pipeline's stages.
double ChildrenCpuSeconds() {
  double ticks = 0;
  for (int pid : vx::testing::Children()) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool Installed(const std::string& mode) { return std::filesystem::exists(kModesDir + "/" + mode + ".mode"); }

std::string ModeOf(const std::string& source, const std::string& target) {
  auto pairs = vx::translation::apertiumPairs(kModesDir);
  const auto* p = vx::translation::findPair(pairs, source, target);
  return p ? p->mode : std::string();
}

void BM_WarmTranslate(benchmark::State& state, const char* source, const char* target,
                      const std::vector<std::string>* sentences) {
  if (ModeOf(source, target).empty()) return state.SkipWithError("the Apertium pair is not installed");
  auto e = vx::translation::newApertiumEngine({source, target});
  if (!e) return state.SkipWithError(e.error().message().c_str());
  if (auto w = (*e)->Warmup(); !w) return state.SkipWithError(w.error().message().c_str());
  // One untimed pass so every sentence's words have been through the stages once.
  for (const auto& s : *sentences) (void)(*e)->Translate(s, source, target);
  size_t i = 0, bytes = 0;
  const double cpuBefore = ChildrenCpuSeconds();
  for (auto _ : state) {
    const std::string& s = (*sentences)[i++ % sentences->size()];
    auto out = (*e)->Translate(s, source, target);
    if (!out) return state.SkipWithError(out.error().message().c_str());
    bytes += s.size();
    benchmark::DoNotOptimize(out);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bytes_per_sentence"] = static_cast<double>(bytes) / n;
  // The stages' own work per sentence, which a loaded machine does not inflate as it does
  // the wall time.
  state.counters["stages_cpu_ms"] = (ChildrenCpuSeconds() - cpuBefore) * 1000.0 / n;
}
BENCHMARK_CAPTURE(BM_WarmTranslate, en_es_1_5s, "en", "es", &kShort)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarmTranslate, en_es_3s, "en", "es", &kMedium)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarmTranslate, en_es_6s, "en", "es", &kLong)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarmTranslate, en_ca_3s, "en", "ca", &kMedium)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WarmTranslate, en_gl_3s, "en", "gl", &kMedium)->UseRealTime()->Unit(benchmark::kMillisecond);

// A new engine's first sentence: the pair's programs start and load their data.
void BM_FirstSentence(benchmark::State& state) {
  if (ModeOf("en", "es").empty()) return state.SkipWithError("apertium-eng-spa is not installed");
  for (auto _ : state) {
    auto e = vx::translation::newApertiumEngine({"en", "es"});
    if (!e) return state.SkipWithError(e.error().message().c_str());
    auto out = (*e)->Translate(kMedium[0], "en", "es");
    if (!out) return state.SkipWithError(out.error().message().c_str());
    state.PauseTiming();
    e->reset();  // stopping the stages is not part of the start
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSentence)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The `apertium` command, one process per sentence, as a shell user would run it.
void BM_OneShotProcess(benchmark::State& state) {
  const std::string mode = ModeOf("en", "es");
  if (mode.empty() || !Installed(mode)) return state.SkipWithError("apertium-eng-spa is not installed");
  size_t i = 0;
  for (auto _ : state) {
    vx::testing::ChildProcess p({"apertium", "-u", mode}, {.pipeIn = true, .pipeOut = true});
    if (!p.Started()) return state.SkipWithError("apertium did not start");
    p.WriteAll(kMedium[i++ % kMedium.size()] + "\n");
    p.CloseStdin();
    benchmark::DoNotOptimize(p.ReadAll());
    if (p.Wait() != 0) return state.SkipWithError("apertium failed");
  }
}
BENCHMARK(BM_OneShotProcess)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
