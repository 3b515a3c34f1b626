// The pipeline's own cost with engines that answer at once.
//
// BM_SegmentEndToWrite/<targets>: a running session (real capture stage, real WebRTC VAD and
// segmenter, real gender estimate, instant scripted engines, a player that timestamps each
// Write) is fed espeak-ng phrases, one at a time. Each phrase is followed by silence; the block
// that ends the segment (the one carrying the 17th silent frame after speech — found by running
// the same segmenter over the same frames beforehand) is stamped as it is put on the mic queue.
// One iteration = one phrase; its time is the latency of the first target. Counters (ms):
//   p50 / p99          segment-ending block → synthesised samples at the player's Write, over
//                      every target and phrase
//   t<i>_p50 / _p99    the same per target
//   own_p50 / own_p99  that latency minus the gender estimate of the same segment, measured on
//                      its own (the pipeline's own share)
//   vad_ms ...         where the time goes, medians of the steps between the stamps:
//                      vad      ending block put on the mic queue → Transcribe called
//                               (segmentation, segment queue, recognition thread wake-up)
//                      stt_fan  Transcribe called → Translate called (the gender estimate runs
//                               here and is joined; copies to each translation queue)
//                      trans    Translate called → Synthesize called (feedback guard, queue)
//                      out      Synthesize called → player Write (output queue; the first
//                               write of a target also opens its player)
// BM_GenderEstimate: DetectGenderFromAudio on the same segments, alone (p50/p99 ms).
// BM_TextFeedbackCheck/<words>: one translation checked against 30 remembered sentences.
// BM_IdleSession/<targets>: a running session whose capture delivers 20 ms blocks of silence
//   in real time; counter cpu_s_per_s = CPU seconds of the process (less the fake capture
//   thread's own) per wall second.
//
// Phrases and wait times are the harness's; VX_BENCH_PHRASES sets the phrases per run (80).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/env.h"
#include "common/log.h"
#include "gender/gender.h"
#include "pipeline/pipeline.h"
#include "tests/support/espeak_speech.h"
#include "tests/support/fake_engines.h"
#include "vad/vad.h"

namespace {

using namespace std::chrono_literals;
using vx::Result;
using vx::Status;
using vx::audio::Samples;
using Clock = std::chrono::steady_clock;

constexpr size_t kBlock = 320;
constexpr int kTrailingSilenceBlocks = 8;  // delivered in real time after the ending block

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
  return v[k];
}

int Phrases() {
  const auto v = vx::LookupEnv("VX_BENCH_PHRASES");
  return v ? std::max(1, std::atoi(v->c_str())) : 80;
}

// A different sentence of ten words (about 70 bytes) for each n: unlike each other enough that
// the text feedback guard lets every one through, and checks it against the whole history.
std::string Sentence(uint32_t n, int count = 10) {
  static const char* const words[] = {
      "river",  "market", "seven",  "orange", "window", "quiet",   "silver", "garden", "morning", "letter",
      "number", "island", "forest", "yellow", "travel", "engine",  "answer", "bridge", "candle",  "doctor",
      "winter", "planet", "summer", "pocket", "button", "kitchen", "mirror", "ticket", "pencil",  "rabbit",
      "castle", "violin", "harbor", "jacket", "lemon",  "meadow",  "needle", "parrot", "saddle",  "tunnel"};
  std::string out;
  uint32_t x = n * 2654435761u + 12345u;
  for (int i = 0; i < count; ++i) {
    x = x * 1664525u + 1013904223u;
    if (!out.empty()) out += ' ';
    out += words[(x >> 16) % std::size(words)];
  }
  return out;
}

// One phrase as it is fed: its blocks (speech, then silence) and which block ends its segment.
struct Utterance {
  std::vector<Samples> blocks;
  size_t endBlock = 0;
  Samples segment;  // what the segmenter cuts, for the gender estimate alone
};

// The phrases, each cut by the same segmenter the session uses, fed in the same order, so the
// detector's state matches. Phrases that do not give exactly one segment ending in the trailing
// silence are left out.
std::vector<Utterance> MakeUtterances() {
  const char* texts[] = {"Hello.", "Good morning everyone.", "Thank you very much.", "See you tomorrow.",
                         "The meeting starts at nine.", "Please open the window.", "Where is the station?",
                         "I agree with that."};
  std::vector<Utterance> all;
  for (const char* t : texts) {
    Samples s = vx::testing::Speech16k(t);
    if (s.empty()) continue;
    Utterance u;
    for (size_t off = 0; off + kBlock <= s.size(); off += kBlock) u.blocks.emplace_back(s.begin() + off, s.begin() + off + kBlock);
    for (int i = 0; i < 20 + kTrailingSilenceBlocks; ++i) u.blocks.emplace_back(kBlock, 0);
    all.push_back(std::move(u));
  }
  // Replay the order of the run: phrase k of the run is all[k % n].
  auto seg = vx::vad::NewSegmenter(vx::vad::Best(16000), 20, 350, 3500);
  std::vector<Utterance> run;
  for (int k = 0; k < Phrases() * 2 && !all.empty(); ++k) {
    Utterance u = all[static_cast<size_t>(k) % all.size()];
    int found = 0;
    for (size_t b = 0; b < u.blocks.size(); ++b) {
      auto s = seg.ProcessFrame(u.blocks[b]);
      if (s && s->size() >= 2400) {
        ++found;
        u.endBlock = b;
        u.segment = std::move(*s);
      }
    }
    u.segment.shrink_to_fit();
    // Phrases that don't fit are still fed (the detector must see the same frames), but not
    // measured.
    if (found != 1 || u.endBlock + kTrailingSilenceBlocks >= u.blocks.size()) u.endBlock = SIZE_MAX;
    run.push_back(std::move(u));
  }
  return run;
}

const std::vector<Utterance>& Utterances() {
  static const std::vector<Utterance> u = MakeUtterances();
  return u;
}

// Stamps of one phrase.
struct Stamps {
  Clock::time_point end, stt;
  std::vector<Clock::time_point> translate, synth, write;
  explicit Stamps(size_t n) : translate(n), synth(n), write(n) {}
};

class Probe {
 public:
  explicit Probe(size_t targets) : targets_(targets), cur_(targets) {}
  void Reset() {
    std::lock_guard l(mu_);
    cur_ = Stamps(targets_);
    writes_ = 0;
  }
  void Mark(Clock::time_point Stamps::*f) {
    std::lock_guard l(mu_);
    cur_.*f = Clock::now();
  }
  void MarkTarget(std::vector<Clock::time_point> Stamps::*f, size_t i) {
    const auto now = Clock::now();
    std::lock_guard l(mu_);
    if (i < targets_ && (cur_.*f)[i] == Clock::time_point{}) {
      (cur_.*f)[i] = now;
      if (f == &Stamps::write) {
        ++writes_;
        cv_.notify_all();
      }
    }
  }
  bool WaitWrites(Clock::time_point deadline) {
    std::unique_lock l(mu_);
    return cv_.wait_until(l, deadline, [&] { return writes_ >= targets_; });
  }
  Stamps Take() {
    std::lock_guard l(mu_);
    return cur_;
  }

 private:
  size_t targets_;
  std::mutex mu_;
  std::condition_variable cv_;
  Stamps cur_;
  size_t writes_ = 0;
};

// The engines answer at once and stamp the probe: a new sentence per segment, the text as its
// own translation, half a second of sound.
std::shared_ptr<vx::testing::FakeSTT> InstantSTT(Probe& p) {
  auto e = std::make_shared<vx::testing::FakeSTT>();
  e->fn = [&p, n = std::make_shared<std::atomic<int>>(0)](std::span<const int16_t>, int) -> Result<std::string> {
    p.Mark(&Stamps::stt);
    return Sentence(static_cast<uint32_t>(++*n));
  };
  return e;
}

std::shared_ptr<vx::testing::FakeTranslation> InstantTranslation(Probe& p, size_t i) {
  auto e = std::make_shared<vx::testing::FakeTranslation>();
  e->fn = [&p, i](std::string_view text, std::string_view, std::string_view) -> Result<std::string> {
    p.MarkTarget(&Stamps::translate, i);
    return std::string(text);
  };
  return e;
}

std::shared_ptr<vx::testing::FakeTTS> InstantTTS(Probe& p, size_t i) {
  auto e = std::make_shared<vx::testing::FakeTTS>();
  e->fn = [&p, i](std::string_view, std::string_view, std::string_view) -> Result<vx::tts::Speech> {
    p.MarkTarget(&Stamps::synth, i);
    vx::tts::Speech s;
    s.sampleRate = 24000;
    s.samples.assign(12000, 800);  // half a second
    return s;
  };
  return e;
}

class Silent : public vx::pipeline::Broadcaster {
 public:
  void Broadcast(const std::string&, const std::string&) override {}
};

// The capture runs the driver's script on the session's capture thread; players stamp writes.
class BenchEnumerator : public vx::audio::Enumerator {
 public:
  using Script = std::function<void(const vx::Context&, vx::audio::BlockSender)>;
  BenchEnumerator(Probe* p, Script s) : probe_(p), script_(std::move(s)) {}

  class Player : public vx::audio::StreamPlayer {
   public:
    Player(Probe* p, size_t i, int sr) : p_(p), i_(i), sr_(sr) {}
    Status Close() override { return {}; }
    Status Write(std::span<const int16_t>) override {
      if (p_ != nullptr && sr_ != vx::pipeline::sampleRate) p_->MarkTarget(&Stamps::write, i_);
      return {};
    }

   private:
    Probe* p_;
    size_t i_;
    int sr_;
  };

  Result<std::unique_ptr<vx::audio::StreamPlayer>> OpenStreamPlayer(int dev, int sr, std::span<const int>) override {
    return std::unique_ptr<vx::audio::StreamPlayer>(std::make_unique<Player>(probe_, static_cast<size_t>(dev), sr));
  }
  Status StartMicCapture(const vx::Context& ctx, int, int, vx::audio::BlockSender out) override {
    script_(ctx, out);
    ctx.Wait();
    return {};
  }
  Result<std::vector<vx::audio::Application>> Applications() override { return std::vector<vx::audio::Application>{}; }
  Result<std::vector<vx::audio::Device>> InputDevices() override { return std::vector<vx::audio::Device>{}; }
  Result<vx::audio::ChannelLayout> InputLayout(int) override { return vx::Fail("unused"); }
  Result<std::vector<vx::audio::Device>> OutputDevices() override { return std::vector<vx::audio::Device>{}; }
  Result<vx::audio::ChannelLayout> OutputLayout(int) override { return vx::Fail("unused"); }
  Status PlayChannels(int, std::span<const int16_t>, int, std::span<const int>) override { return vx::Fail("unused"); }
  Status PlayMono(int, std::span<const int16_t>, int) override { return vx::Fail("unused"); }
  Status StartApplicationCapture(const vx::Context&, uint32_t, int, vx::audio::BlockSender) override {
    return vx::Fail("unused");
  }
  Status StartMixedCapture(const vx::Context&, int, uint32_t, double, double, int, vx::audio::BlockSender) override {
    return vx::Fail("unused");
  }

 private:
  Probe* probe_;
  Script script_;
};

struct Session {
  Silent hub;  // outlives the pipeline
  std::shared_ptr<BenchEnumerator> audio;
  std::unique_ptr<vx::pipeline::Pipeline> p;

  Session(size_t targets, Probe* probe, BenchEnumerator::Script script) {
    audio = std::make_shared<BenchEnumerator>(probe, std::move(script));
    vx::pipeline::Config cfg;
    cfg.TranslationSource = "en";
    static Probe unused(0);
    Probe& pr = probe != nullptr ? *probe : unused;
    for (size_t i = 0; i < targets; ++i) {
      vx::pipeline::TargetConfig t;
      t.Language = "t" + std::to_string(i);
      t.TranslationTarget = t.Language;
      t.Translation = InstantTranslation(pr, i);
      t.TTS = InstantTTS(pr, i);
      t.PlayLocally = true;
      t.OutputDeviceIndex = static_cast<int>(i);
      cfg.Targets.push_back(t);
    }
    p = vx::pipeline::Pipeline::New(cfg, audio, InstantSTT(pr), &hub);
  }
};

// Quiet logs: the capture pauses between phrases, which the segmentation stage reports.
struct QuietLog {
  QuietLog() { vx::log::SetSink([](std::string_view) {}); }
  ~QuietLog() { vx::log::SetSink(nullptr); }
};

void BM_SegmentEndToWrite(benchmark::State& state) {
  QuietLog quiet;
  const size_t targets = static_cast<size_t>(state.range(0));
  const auto& utts = Utterances();
  if (utts.empty()) {
    state.SkipWithError("espeak-ng is needed");
    return;
  }
  Probe probe(targets);

  // The driver hands one phrase at a time to the capture thread and waits for it.
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0, requested = 0, finished = 0;
  bool quit = false;
  std::vector<Stamps> results;

  auto script = [&](const vx::Context& ctx, vx::audio::BlockSender out) {
    for (;;) {
      size_t k;
      {
        std::unique_lock l(mu);
        cv.wait(l, [&] { return requested > next || quit; });
        if (quit) return;
        k = next++;
      }
      const Utterance& u = utts[k];
      probe.Reset();
      Clock::time_point t = Clock::now();
      for (size_t b = 0; b < u.blocks.size() && !ctx.Done(); ++b) {
        if (b == u.endBlock) {
          // Let the segmentation stage drain what came before, then stamp the arrival.
          std::this_thread::sleep_for(5ms);
          probe.Mark(&Stamps::end);
          (void)out.TrySend(u.blocks[b]);
          t = Clock::now();
          continue;
        }
        if (u.endBlock != SIZE_MAX && b > u.endBlock) {
          t += 20ms;  // real time after the end: a live capture's pace
          std::this_thread::sleep_until(t);
        } else {
          std::this_thread::sleep_for(2ms);  // about 10× real time before it
        }
        (void)out.TrySend(u.blocks[b]);
      }
      if (u.endBlock != SIZE_MAX) {
        probe.WaitWrites(Clock::now() + 3s);
      } else {
        std::this_thread::sleep_for(500ms);  // let whatever it made drain before the next
      }
      {
        std::lock_guard l(mu);
        results.push_back(u.endBlock != SIZE_MAX ? probe.Take() : Stamps(0));
        ++finished;
      }
      cv.notify_all();
    }
  };

  Session s(targets, &probe, script);
  s.p->Start();
  std::vector<double> all, perTarget[4], own, vad, sttFan, trans, outq, gender;
  size_t missed = 0;
  for (auto _ : state) {
    std::optional<Stamps> got;
    for (;;) {
      size_t k;
      {
        std::unique_lock l(mu);
        if (requested >= utts.size()) break;
        k = requested++;
        cv.notify_all();
        cv.wait(l, [&] { return finished > k; });
        if (utts[k].endBlock == SIZE_MAX) continue;  // fed, not measured
        got = results[k];
      }
      break;
    }
    if (!got) {
      state.SkipWithError("ran out of phrases; raise VX_BENCH_PHRASES");
      break;
    }
    const Stamps& st = *got;
    const auto& seg = utts[requested - 1].segment;
    const auto g0 = Clock::now();
    benchmark::DoNotOptimize(vx::gender::DetectGenderFromAudio(seg, 16000));
    const double g = Ms(Clock::now() - g0);
    gender.push_back(g);
    double first = 0;
    for (size_t i = 0; i < targets; ++i) {
      if (st.write[i] == Clock::time_point{}) {
        ++missed;
        continue;
      }
      const double l = Ms(st.write[i] - st.end);
      if (i == 0) first = l;
      all.push_back(l);
      perTarget[std::min<size_t>(i, 3)].push_back(l);
      own.push_back(l - g);
      trans.push_back(Ms(st.synth[i] - st.translate[i]));
      outq.push_back(Ms(st.write[i] - st.synth[i]));
      sttFan.push_back(Ms(st.translate[i] - st.stt));
    }
    vad.push_back(Ms(st.stt - st.end));
    state.SetIterationTime(first / 1000);
  }
  {
    std::lock_guard l(mu);
    quit = true;
  }
  cv.notify_all();
  s.p->Stop();

  state.counters["p50"] = Percentile(all, 0.5);
  state.counters["p99"] = Percentile(all, 0.99);
  for (size_t i = 0; i < std::min<size_t>(targets, 4); ++i) {
    state.counters["t" + std::to_string(i) + "_p50"] = Percentile(perTarget[i], 0.5);
    state.counters["t" + std::to_string(i) + "_p99"] = Percentile(perTarget[i], 0.99);
  }
  state.counters["own_p50"] = Percentile(own, 0.5);
  state.counters["own_p99"] = Percentile(own, 0.99);
  state.counters["gender_p50"] = Percentile(gender, 0.5);
  state.counters["vad_ms"] = Percentile(vad, 0.5);
  state.counters["stt_fan_ms"] = Percentile(sttFan, 0.5);
  state.counters["trans_ms"] = Percentile(trans, 0.5);
  state.counters["out_ms"] = Percentile(outq, 0.5);
  state.counters["vad_p99"] = Percentile(vad, 0.99);
  state.counters["trans_p99"] = Percentile(trans, 0.99);
  state.counters["out_p99"] = Percentile(outq, 0.99);
  // Writes that never came (a translation taken for our own voice, or a segment cut otherwise).
  state.counters["missed"] = static_cast<double>(missed);
}
BENCHMARK(BM_SegmentEndToWrite)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Phrases());

void BM_GenderEstimate(benchmark::State& state) {
  std::vector<double> ms;
  double secs = 0;
  size_t k = 0;
  const auto& utts = Utterances();
  for (auto _ : state) {
    while (k < utts.size() && utts[k].endBlock == SIZE_MAX) ++k;
    if (k >= utts.size()) k = 0;
    const auto& seg = utts[k++].segment;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(vx::gender::DetectGenderFromAudio(seg, 16000));
    ms.push_back(Ms(Clock::now() - t0));
    secs += static_cast<double>(seg.size()) / 16000;
  }
  state.counters["p50"] = Percentile(ms, 0.5);
  state.counters["p99"] = Percentile(ms, 0.99);
  state.counters["segment_s"] = secs / static_cast<double>(std::max<size_t>(1, ms.size()));
}
BENCHMARK(BM_GenderEstimate)->Unit(benchmark::kMillisecond)->Iterations(Phrases());

// The text feedback guard's check of one translation against a full history of 30 sentences
// of <arg> words (10 words, about 70 bytes, as in the latency benchmark; 40 words, about 280
// bytes, a long segment's translation), as every translation pays it under the guard's lock.
void BM_TextFeedbackCheck(benchmark::State& state) {
  const int words = static_cast<int>(state.range(0));
  vx::pipeline::textFeedbackGuard g;
  for (uint32_t i = 0; i < 30; ++i) g.registerTTSText(Sentence(i, words));
  const std::string candidate = Sentence(31, words);
  if (g.isTTSFeedback(candidate)) state.SkipWithError("the candidate repeats the history");
  for (auto _ : state) benchmark::DoNotOptimize(g.isTTSFeedback(candidate));
}
BENCHMARK(BM_TextFeedbackCheck)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

double ThreadCPU(clockid_t c) {
  timespec ts{};
  clock_gettime(c, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_IdleSession(benchmark::State& state) {
  QuietLog quiet;
  const size_t targets = static_cast<size_t>(state.range(0));
  std::atomic<double> captureCPU{0};
  auto script = [&](const vx::Context& ctx, vx::audio::BlockSender out) {
    const double c0 = ThreadCPU(CLOCK_THREAD_CPUTIME_ID);
    auto t = Clock::now();
    const Samples silence(kBlock, 0);
    while (!ctx.WaitUntil(t += 20ms)) (void)out.TrySend(silence);
    captureCPU = ThreadCPU(CLOCK_THREAD_CPUTIME_ID) - c0;
  };
  double cpuPerSec = 0;
  for (auto _ : state) {
    Session s(targets, nullptr, script);
    s.p->Start();
    std::this_thread::sleep_for(300ms);  // past start-up and warm-up
    const double c0 = ThreadCPU(CLOCK_PROCESS_CPUTIME_ID);
    const auto w0 = Clock::now();
    std::this_thread::sleep_for(3s);
    const double cpu = ThreadCPU(CLOCK_PROCESS_CPUTIME_ID) - c0;
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    s.p->Stop();
    // The capture's own time is the fake's, not the pipeline's (its share of the 300 ms of
    // start-up is negligible).
    cpuPerSec = (cpu - captureCPU.load()) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_s_per_s"] = cpuPerSec;
}
BENCHMARK(BM_IdleSession)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
