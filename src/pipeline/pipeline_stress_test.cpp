// Stress run of a whole session: looped espeak-ng speech with silences, replayed at 20× real
// time through the real voice-activity detector into four targets whose scripted engines
// sometimes fail, return nothing or stall (every stall is bounded). Meanwhile another thread
// swaps the first target's SRT stream and flips manual music mode, as request threads do.
//
// Checks: every item that leaves a stage is accounted for (processed by the next stage, dropped
// with its log line, or still queued when the session stopped), no queue is ever seen above
// its capacity, live heap memory stays flat, and Stop returns within a second.
//
// By default about two minutes of audio are replayed (six seconds); VX_STRESS_FULL=1 replays
// ten minutes (thirty seconds), as `./dev stress` does.
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>

#include "common/log.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_test_peer.h"
#include "streaming/srt_streamer.h"
#include "tests/support/espeak_speech.h"

// ---- live heap bytes: every operator new/delete of the process is counted ----

namespace {
std::atomic<int64_t> gLiveHeap{0};

void* CountedAlloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  gLiveHeap.fetch_add(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void CountedFree(void* p) noexcept {
  if (p == nullptr) return;
  gLiveHeap.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(size_t n) { return CountedAlloc(n); }
void* operator new[](size_t n) { return CountedAlloc(n); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace vx::pipeline {
namespace {

using namespace std::chrono_literals;

constexpr size_t kTargets = 4;
constexpr int kSpeed = 20;  // audio seconds per wall second
constexpr int kBlockSamples = 320;

bool FullRun() {
  const char* v = std::getenv("VX_STRESS_FULL");
  return v != nullptr && std::string(v) == "1";
}

// Deterministic dice shared by the scripted engines.
class Dice {
 public:
  explicit Dice(uint32_t seed) : rng_(seed) {}
  double Roll() {
    std::lock_guard l(mu_);
    return std::uniform_real_distribution<double>(0, 1)(rng_);
  }
  int Between(int lo, int hi) {
    std::lock_guard l(mu_);
    return std::uniform_int_distribution<int>(lo, hi)(rng_);
  }

 private:
  std::mutex mu_;
  std::mt19937 rng_;
};

// What an engine does on one call: the chance of failing, of an empty answer, of stalling, and
// how long a stall lasts (bounded, so Stop never waits long for a call in flight).
struct Behaviour {
  double fail = 0.05, empty = 0.03, stall = 0.10;
  int stallMinMs = 20, stallMaxMs = 200;
};

enum class Outcome { ok, fail, empty };

Outcome Act(Dice& dice, const Behaviour& b) {
  if (dice.Roll() < b.stall) std::this_thread::sleep_for(std::chrono::milliseconds(dice.Between(b.stallMinMs, b.stallMaxMs)));
  const double r = dice.Roll();
  if (r < b.fail) return Outcome::fail;
  if (r < b.fail + b.empty) return Outcome::empty;
  return Outcome::ok;
}

struct Counts {
  std::atomic<int64_t> calls{0}, fails{0}, empties{0}, oks{0};
  void Count(Outcome o) {
    ++calls;
    if (o == Outcome::fail) ++fails;
    if (o == Outcome::empty) ++empties;
    if (o == Outcome::ok) ++oks;
  }
};

const char* const kWords[] = {"river", "market", "seven", "orange", "window", "quiet", "silver", "garden",
                              "morning", "letter", "number", "island", "forest", "yellow", "travel", "engine",
                              "answer", "bridge", "candle", "doctor", "winter", "planet", "summer", "pocket"};

class StressSTT : public stt::Engine {
 public:
  Behaviour b{0.05, 0.03, 0.10, 20, 200};
  // While set, every call stalls for 800 ms: the segment queue fills and drops. Only set well
  // before the session stops.
  std::atomic<bool> jammed{false};
  Counts n;
  Dice dice{11};
  std::atomic<int64_t> seq{0};

  Result<std::string> Transcribe(std::span<const int16_t>, int) override {
    if (jammed.load()) std::this_thread::sleep_for(800ms);
    const Outcome o = Act(dice, b);
    n.Count(o);
    if (o == Outcome::fail) return Fail("stress stt: status 503: busy");
    if (o == Outcome::empty) return std::string();
    std::string text = "s" + std::to_string(++seq);
    for (int i = 0; i < 8; ++i) text += std::string(" ") + kWords[dice.Between(0, std::size(kWords) - 1)];
    return text;
  }
  Status Warmup() override { return {}; }
};

class StressTranslation : public translation::Engine {
 public:
  Behaviour b;
  Counts n;
  Dice dice;
  explicit StressTranslation(uint32_t seed) : dice(seed) {}
  Result<std::string> Translate(std::string_view text, std::string_view, std::string_view target) override {
    const Outcome o = Act(dice, b);
    n.Count(o);
    if (o == Outcome::fail) return Fail("stress translate: status 429: slow down");
    if (o == Outcome::empty) return std::string();
    return std::string(target) + "|" + std::string(text);
  }
  Status Warmup() override { return Fail("stress warmup refused"); }
};

class StressTTS : public tts::Engine {
 public:
  Behaviour b;
  Counts n;
  Dice dice;
  bool alternateRates = false;  // 24000 and 22050 in turn: the player is reopened every time
  explicit StressTTS(uint32_t seed) : dice(seed) {}
  Result<tts::Speech> Synthesize(std::string_view text, std::string_view, std::string_view) override {
    const Outcome o = Act(dice, b);
    n.Count(o);
    if (o == Outcome::fail) return Fail("stress tts: status 500: oops");
    tts::Speech s;
    const int64_t k = n.calls.load();
    s.sampleRate = (alternateRates && k % 2 == 0) ? 22050 : 24000;
    // Empty speech is handed on like any other; otherwise about 0.3 s of sound.
    if (o == Outcome::ok) s.samples.assign(static_cast<size_t>(s.sampleRate) * 3 / 10 + text.size(), 1200);
    return s;
  }
  Status Warmup() override { return {}; }
};

// Loops the given blocks at kSpeed × real time into the mic queue; players count what they get.
class StressEnumerator : public audio::Enumerator {
 public:
  std::vector<audio::Samples> loop;
  size_t totalBlocks = 0;
  // Per output device: opening it at a synthesis rate takes this long (the music pass-through
  // rate opens at once, so the segmentation thread is not the one kept waiting).
  std::map<int, int> openStallMs;
  Dice dice{5};
  double writeFailChance = 0.02;

  std::atomic<int64_t> delivered{0}, dropped{0};
  std::atomic<bool> finished{false};
  std::atomic<int> livePlayers{0}, maxLivePlayers{0};
  std::atomic<int64_t> writesAfterClose{0};
  struct Device {
    std::atomic<int64_t> opens{0}, speechWrites{0}, musicWrites{0}, failedWrites{0}, failedMusicWrites{0}, samples{0};
  };
  Device devices[kTargets];

  class Player : public audio::StreamPlayer {
   public:
    Player(StressEnumerator& e, int dev, int sr) : e_(e), dev_(dev), sr_(sr) {
      const int live = ++e_.livePlayers;
      int m = e_.maxLivePlayers.load();
      while (live > m && !e_.maxLivePlayers.compare_exchange_weak(m, live)) {
      }
    }
    ~Player() override { (void)Close(); }
    Status Close() override {
      if (!closed_) {
        closed_ = true;
        --e_.livePlayers;
      }
      return {};
    }
    Status Write(std::span<const int16_t> block) override {
      auto& d = e_.devices[dev_];
      if (closed_) {
        ++e_.writesAfterClose;
        return Fail("player closed");
      }
      if (e_.dice.Roll() < e_.writeFailChance) {
        (sr_ == sampleRate ? d.failedMusicWrites : d.failedWrites)++;
        return Fail("stress player: underrun");
      }
      (sr_ == sampleRate ? d.musicWrites : d.speechWrites)++;
      d.samples += static_cast<int64_t>(block.size());
      return {};
    }

   private:
    StressEnumerator& e_;
    int dev_, sr_;
    bool closed_ = false;
  };

  Result<std::unique_ptr<audio::StreamPlayer>> OpenStreamPlayer(int deviceIndex, int sr, std::span<const int>) override {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(kTargets)) return Fail("no such device");
    if (auto it = openStallMs.find(deviceIndex); it != openStallMs.end() && sr != sampleRate) {
      std::this_thread::sleep_for(std::chrono::milliseconds(it->second));
    }
    ++devices[deviceIndex].opens;
    return std::unique_ptr<audio::StreamPlayer>(std::make_unique<Player>(*this, deviceIndex, sr));
  }

  Status StartMicCapture(const Context& ctx, int, int, audio::BlockSender out) override {
    const auto period = std::chrono::microseconds(20'000 / kSpeed);
    const auto start = Clock::now();
    for (size_t i = 0; i < totalBlocks; ++i) {
      if (ctx.WaitUntil(start + period * static_cast<int64_t>(i))) return {};
      if (out.TrySend(loop[i % loop.size()])) {
        ++delivered;
      } else {
        ++dropped;
      }
    }
    finished = true;
    ctx.Wait();
    return {};
  }

  Result<std::vector<audio::Application>> Applications() override { return std::vector<audio::Application>{}; }
  Result<std::vector<audio::Device>> InputDevices() override { return std::vector<audio::Device>{}; }
  Result<audio::ChannelLayout> InputLayout(int) override { return Fail("unused"); }
  Result<std::vector<audio::Device>> OutputDevices() override { return std::vector<audio::Device>{}; }
  Result<audio::ChannelLayout> OutputLayout(int) override { return Fail("unused"); }
  Status PlayChannels(int, std::span<const int16_t>, int, std::span<const int>) override { return Fail("unused"); }
  Status PlayMono(int, std::span<const int16_t>, int) override { return Fail("unused"); }
  Status StartApplicationCapture(const Context&, uint32_t, int, audio::BlockSender) override { return Fail("unused"); }
  Status StartMixedCapture(const Context&, int, uint32_t, double, double, int, audio::BlockSender) override {
    return Fail("unused");
  }
};

// Counts events by kind; the translation's content starts with its target ("fr|...").
class CountingHub : public Broadcaster {
 public:
  std::atomic<int64_t> transcripts{0}, sttErrors{0}, translationErrors{0}, ttsErrors{0}, playbackErrors{0}, other{0};
  std::atomic<int64_t> translations[kTargets] = {};
  std::vector<std::string> prefixes;
  void Broadcast(const std::string& type, const std::string& content) override {
    if (type == "transcript") {
      ++transcripts;
    } else if (type == "translation") {
      for (size_t i = 0; i < prefixes.size(); ++i) {
        if (content.starts_with(prefixes[i])) {
          ++translations[i];
          return;
        }
      }
      ++other;
    } else if (type == "error" && content.starts_with("stt error: stress stt: ")) {
      ++sttErrors;
    } else if (type == "error" && content.starts_with("translation error: stress translate: ")) {
      ++translationErrors;
    } else if (type == "error" && content.starts_with("tts error: stress tts: ")) {
      ++ttsErrors;
    } else if (type == "error" && content.starts_with("playback error: stress player: ")) {
      ++playbackErrors;
    } else {
      ++other;
    }
  }
};

// Counts the drop lines per kind and target without keeping the lines.
struct DropLog {
  std::vector<std::string> languages;
  std::atomic<int64_t> sttDrops{0}, sttFullWarnings{0}, targetFullWarnings{0}, gaps{0}, musicChanges{0};
  std::atomic<int64_t> transDrops[kTargets] = {}, ttsDrops[kTargets] = {}, outDrops[kTargets] = {};
  explicit DropLog(std::vector<std::string> langs) : languages(std::move(langs)) {
    log::SetSink([this](std::string_view l) { Count(l); });
  }
  ~DropLog() { log::SetSink(nullptr); }
  void Count(std::string_view l) {
    auto has = [&](std::string_view s) { return l.find(s) != std::string_view::npos; };
    if (has("pipeline: STT queue full, dropping segment ")) ++sttDrops;
    if (has("pipeline: stt queue consistently full")) ++sttFullWarnings;
    if (has(" queue consistently full") && has("pipeline: target ")) ++targetFullWarnings;
    if (has("pipeline: vadLoop chunk gap ")) ++gaps;
    if (has("pipeline: auto-detected music mode changed")) ++musicChanges;
    for (size_t i = 0; i < languages.size(); ++i) {
      const std::string forTarget = " for target " + languages[i] + ", dropping segment ";
      if (!has(forTarget)) continue;
      if (has("pipeline: translation queue full")) ++transDrops[i];
      if (has("pipeline: TTS queue full")) ++ttsDrops[i];
      if (has("pipeline: output queue full")) ++outDrops[i];
    }
  }
};

int64_t RSSBytes() {
  std::ifstream f("/proc/self/statm");
  int64_t size = 0, resident = 0;
  f >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// The replayed loop: phrases of different lengths (one longer than a segment may last), each
// followed by silence of different lengths.
std::vector<audio::Samples> SpeechLoop() {
  struct Part {
    const char* text;
    int silenceMs;
  } parts[] = {
      {"Good morning everyone.", 500},
      {"Yes.", 450},
      {"Welcome to the quarterly review.", 400},
      {"Right.", 450},
      {"Okay then.", 600},
      {"Let us begin with the first topic on the agenda, which is the budget for next year, and then we "
       "will talk about hiring, travel and the new building by the river.",
       500},
      {"No.", 400},
      {"Thank you.", 1500},
  };
  audio::Samples all;
  for (const auto& p : parts) {
    auto s = vx::testing::Speech16k(p.text);
    if (s.empty()) return {};
    all.insert(all.end(), s.begin(), s.end());
    all.insert(all.end(), static_cast<size_t>(p.silenceMs) * 16, 0);
  }
  std::vector<audio::Samples> blocks;
  for (size_t off = 0; off + kBlockSamples <= all.size(); off += kBlockSamples) {
    blocks.emplace_back(all.begin() + static_cast<ptrdiff_t>(off), all.begin() + static_cast<ptrdiff_t>(off + kBlockSamples));
  }
  return blocks;
}

class StreamerStandIn {
 public:
  StreamerStandIn() {
    dir_ = std::filesystem::temp_directory_path() / ("vx-stress-srt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto script = dir_ / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\nexec cat > /dev/null\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    old_ = streaming::FFmpegPath();
    streaming::SetFFmpegPath(script.string());
  }
  ~StreamerStandIn() {
    streaming::SetFFmpegPath(old_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
  std::string old_;
};

TEST(Stress, TwentyTimesRealTimeWithFailingAndStallingEngines) {
  const bool full = FullRun();
  const int audioSeconds = full ? 600 : 120;
  const auto wall = std::chrono::milliseconds(audioSeconds * 1000 / kSpeed);

  auto audio = std::make_shared<StressEnumerator>();
  audio->loop = SpeechLoop();
  ASSERT_FALSE(audio->loop.empty()) << "espeak-ng is needed";
  audio->totalBlocks = static_cast<size_t>(audioSeconds) * 1000 / 20;
  // Target 2 reopens its player for every utterance, and opening takes long: its output
  // queue backs up.
  audio->openStallMs[2] = 300;

  StreamerStandIn ffmpeg;
  const std::vector<std::string> langs = {"fr-FR", "de-DE", "es-ES", "it-IT"};
  DropLog drops(langs);
  CountingHub hub;
  auto sttEngine = std::make_shared<StressSTT>();
  std::vector<std::shared_ptr<StressTranslation>> tr;
  std::vector<std::shared_ptr<StressTTS>> tts;
  Config cfg;
  cfg.TranslationSource = "en";
  for (size_t i = 0; i < kTargets; ++i) {
    tr.push_back(std::make_shared<StressTranslation>(100 + static_cast<uint32_t>(i)));
    tts.push_back(std::make_shared<StressTTS>(200 + static_cast<uint32_t>(i)));
    TargetConfig t;
    t.Language = langs[i];
    t.TranslationTarget = langs[i].substr(0, 2);
    t.Translation = tr.back();
    t.TTS = tts.back();
    t.PlayLocally = true;
    t.OutputDeviceIndex = static_cast<int>(i);
    t.OutputChannels = {0, 1};
    cfg.Targets.push_back(t);
    hub.prefixes.push_back(t.TranslationTarget + "|");
  }
  tts[2]->alternateRates = true;
  tts[2]->b = {0.02, 0.0, 0.0, 0, 0};
  // Target 3 synthesises slowly on every call: its synthesis queue backs up.
  tts[3]->b = {0.05, 0.02, 1.0, 300, 450};

  auto p = Pipeline::New(cfg, audio, sttEngine, &hub);
  PipelineTestPeer peer{*p};
  peer.setMonitorPeriod(100ms);
  const int64_t heapBefore = gLiveHeap.load();
  const auto t0 = Clock::now();
  p->Start();

  // Meanwhile, as request threads would: swap the first target's SRT stream, flip manual music
  // mode, jam recognition now and then.
  std::atomic<bool> done{false};
  std::atomic<int64_t> srtStarts{0}, srtFailures{0};
  std::thread requests([&] {
    for (int k = 0; !done.load(); ++k) {
      std::this_thread::sleep_for(50ms);
      if (k % 10 == 0) {
        if (auto s = p->StartSRT("FR-fr", "srt://127.0.0.1:9/stress", ""); s) {
          ++srtStarts;
        } else {
          ++srtFailures;
        }
      }
      if (k % 10 == 6) (void)p->StopSRT("fr-FR");
      if (k % 7 == 0) (void)p->ActiveSRTLanguages();
      // Music mode for 150 ms every 5 s. While it lasts the segmentation thread writes to every
      // player and so takes turns with target 2's output thread, which reopens its player
      // slowly: blocks drop at the mic queue meanwhile (at 20x, 300 ms are 6 s of audio).
      if (k % 100 == 3) p->SetMusicMode(true);
      if (k % 100 == 6) p->SetMusicMode(false);
      // Recognition stalls on every call from 20 % to 55 % of the run.
      const auto into = Clock::now() - t0;
      sttEngine->jammed = into > wall / 5 && into < wall * 55 / 100;
    }
  });

  // Sample memory and queue fill until the capture has replayed everything.
  struct Sample {
    Clock::time_point at;
    int64_t heap, rss;
  };
  std::vector<Sample> samples;
  samples.reserve(4096);
  size_t maxFill[kTargets][3] = {};
  bool overCapacity = false;
  while (!audio->finished.load() && Clock::now() - t0 < wall * 4 + 60s) {
    std::this_thread::sleep_for(20ms);
    samples.push_back({Clock::now(), gLiveHeap.load(), RSSBytes()});
    for (size_t i = 0; i < kTargets; ++i) {
      auto& t = *peer.targets()[i];
      const size_t fill[3] = {t.transQueue.Size(), t.ttsQueue.Size(), t.outputQueue.Size()};
      for (int q = 0; q < 3; ++q) {
        maxFill[i][q] = std::max(maxFill[i][q], fill[q]);
        overCapacity |= fill[q] > maxQueueSize;
      }
    }
  }
  const auto replayed = Clock::now() - t0;
  done = true;
  requests.join();
  ASSERT_TRUE(audio->finished.load()) << "capture did not replay everything";

  const auto stopStart = Clock::now();
  p->Stop();
  const auto stopTook = Clock::now() - stopStart;

  // ---- report ----
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  auto mb = [](int64_t b) { return static_cast<double>(b) / (1 << 20); };
  std::printf("stress: %d s of audio replayed in %lld ms (target %lld ms); blocks delivered %lld, dropped at the mic queue %lld\n",
              audioSeconds, static_cast<long long>(ms(replayed)), static_cast<long long>(ms(wall)),
              static_cast<long long>(audio->delivered.load()), static_cast<long long>(audio->dropped.load()));
  std::printf("stress: stt calls %lld (ok %lld, failed %lld, empty %lld); segment queue drops %lld; stt-full warnings %lld; chunk gaps %lld\n",
              static_cast<long long>(sttEngine->n.calls.load()), static_cast<long long>(sttEngine->n.oks.load()),
              static_cast<long long>(sttEngine->n.fails.load()), static_cast<long long>(sttEngine->n.empties.load()),
              static_cast<long long>(drops.sttDrops.load()), static_cast<long long>(drops.sttFullWarnings.load()),
              static_cast<long long>(drops.gaps.load()));
  for (size_t i = 0; i < kTargets; ++i) {
    auto& d = audio->devices[i];
    std::printf("stress: %s translate %lld (drops %lld, max fill %zu) synth %lld (drops %lld, max fill %zu) writes %lld+%lld music"
                " (drops %lld, max fill %zu, opens %lld)\n",
                langs[i].c_str(), static_cast<long long>(tr[i]->n.calls.load()), static_cast<long long>(drops.transDrops[i].load()),
                maxFill[i][0], static_cast<long long>(tts[i]->n.calls.load()), static_cast<long long>(drops.ttsDrops[i].load()),
                maxFill[i][1], static_cast<long long>(d.speechWrites.load() + d.failedWrites.load()),
                static_cast<long long>(d.musicWrites.load()), static_cast<long long>(drops.outDrops[i].load()), maxFill[i][2],
                static_cast<long long>(d.opens.load()));
  }
  std::printf("stress: SRT swaps %lld (failed %lld); Stop took %lld ms\n", static_cast<long long>(srtStarts.load()),
              static_cast<long long>(srtFailures.load()), static_cast<long long>(ms(stopTook)));

  // ---- Stop, queues, events ----
#if defined(__SANITIZE_THREAD__)
  // Stop waits for the calls in flight, among them a gender estimate, which is some twenty
  // times slower unoptimised under ThreadSanitizer.
  EXPECT_LT(stopTook, 2s);
#else
  EXPECT_LT(stopTook, 1s);
#endif
  EXPECT_FALSE(overCapacity);
  EXPECT_EQ(audio->livePlayers.load(), 0);
  EXPECT_LE(audio->maxLivePlayers.load(), static_cast<int>(kTargets));
  EXPECT_EQ(audio->writesAfterClose.load(), 0);
  EXPECT_TRUE(p->ActiveSRTLanguages().empty() || p->ActiveSRTLanguages() == std::vector<std::string>{"fr-FR"});
  EXPECT_EQ(hub.other.load(), 0);
  EXPECT_EQ(srtFailures.load(), 0);

  // Every event matches an engine result. A failure is reported unless the session was
  // already stopping when it came (the call ended with the session): at most one per stage
  // thread goes unreported.
  EXPECT_EQ(hub.transcripts.load(), sttEngine->n.oks.load());
  auto reported = [](int64_t events, int64_t fails, int64_t threads) {
    return events <= fails && fails - events <= threads;
  };
  EXPECT_PRED3(reported, hub.sttErrors.load(), sttEngine->n.fails.load(), 1);
  int64_t trFails = 0, ttsFails = 0, failedWrites = 0;
  for (size_t i = 0; i < kTargets; ++i) {
    trFails += tr[i]->n.fails.load();
    ttsFails += tts[i]->n.fails.load();
    failedWrites += audio->devices[i].failedWrites.load() + audio->devices[i].failedMusicWrites.load();
  }
  const auto targets = static_cast<int64_t>(kTargets);
  EXPECT_PRED3(reported, hub.translationErrors.load(), trFails, targets);
  EXPECT_PRED3(reported, hub.ttsErrors.load(), ttsFails, targets);
  EXPECT_PRED3(reported, hub.playbackErrors.load(), failedWrites, targets);

  // Every hand-over accounted for: what one stage passed on was taken by the next, dropped
  // with its log line, or still queued at Stop. A stage thread that took an item just as the
  // session ended drops it unprocessed: at most one per thread.
  auto within = [](int64_t passed, int64_t taken, int64_t dropped, size_t queued) {
    const int64_t lost = passed - taken - dropped - static_cast<int64_t>(queued);
    return lost >= 0 && lost <= 1;
  };
  for (size_t i = 0; i < kTargets; ++i) {
    auto& t = *peer.targets()[i];
    auto& d = audio->devices[i];
    EXPECT_TRUE(within(sttEngine->n.oks.load(), tr[i]->n.calls.load(), drops.transDrops[i].load(), t.transQueue.Size()))
        << langs[i] << ": recognised " << sttEngine->n.oks.load() << ", translated " << tr[i]->n.calls.load() << ", dropped "
        << drops.transDrops[i].load() << ", queued " << t.transQueue.Size();
    EXPECT_LE(hub.translations[i].load(), tr[i]->n.oks.load());  // the rest were our own voice
    EXPECT_TRUE(within(hub.translations[i].load(), tts[i]->n.calls.load(), drops.ttsDrops[i].load(), t.ttsQueue.Size()))
        << langs[i] << ": translations " << hub.translations[i].load() << ", synthesised " << tts[i]->n.calls.load()
        << ", dropped " << drops.ttsDrops[i].load() << ", queued " << t.ttsQueue.Size();
    const int64_t synthesised = tts[i]->n.oks.load() + tts[i]->n.empties.load();
    EXPECT_TRUE(within(synthesised, d.speechWrites.load() + d.failedWrites.load(), drops.outDrops[i].load(), t.outputQueue.Size()))
        << langs[i] << ": synthesised " << synthesised << ", written " << d.speechWrites.load() << "+" << d.failedWrites.load()
        << " failed, dropped " << drops.outDrops[i].load() << ", queued " << t.outputQueue.Size();
    EXPECT_GT(d.speechWrites.load(), 0) << langs[i];
  }
  EXPECT_EQ(drops.musicChanges.load(), 0) << "silence and speech must not switch music mode on";
  if (full) {
    // The pressure points really were under pressure (the short run is too short to fill a
    // queue of 64), and their drops were logged.
    EXPECT_GT(drops.sttDrops.load(), 0);
    EXPECT_GT(drops.sttFullWarnings.load() + drops.targetFullWarnings.load(), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // In the sanitizer builds (unoptimised, instrumented) the gender estimate beside each
    // recognition makes recognition the bottleneck: too few segments get through to fill the
    // later queues.
    EXPECT_GT(drops.ttsDrops[3].load(), 0);
    EXPECT_GT(drops.outDrops[2].load(), 0);
#endif
  }

  // ---- memory ----
  // Live heap: the peak of the last quarter of the run may not exceed the peak of the second
  // quarter by more than a few megabytes (queues fill early; afterwards memory must stay flat),
  // and never exceeds a fixed bound.
  auto peak = [&](double from, double to, auto field) {
    int64_t m = 0;
    const size_t a = static_cast<size_t>(from * static_cast<double>(samples.size()));
    const size_t b = static_cast<size_t>(to * static_cast<double>(samples.size()));
    for (size_t k = a; k < b && k < samples.size(); ++k) m = std::max(m, samples[k].*field);
    return m;
  };
  const int64_t heapQ2 = peak(0.25, 0.5, &Sample::heap) - heapBefore, heapQ4 = peak(0.75, 1.0, &Sample::heap) - heapBefore;
  const int64_t rssQ2 = peak(0.25, 0.5, &Sample::rss), rssQ4 = peak(0.75, 1.0, &Sample::rss);
  std::printf("stress: live heap above start: peak %.1f MB in the 2nd quarter, %.1f MB in the 4th; after Stop %.1f MB; "
              "RSS peak %.1f MB / %.1f MB (%zu samples)\n",
              mb(heapQ2), mb(heapQ4), mb(gLiveHeap.load() - heapBefore), mb(rssQ2), mb(rssQ4), samples.size());
  EXPECT_LT(heapQ4, int64_t{64} << 20);
  if (full) {
    EXPECT_LT(heapQ4 - heapQ2, int64_t{6} << 20);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Sanitizers hold freed memory back for a while, so RSS is only meaningful without them.
    EXPECT_LT(rssQ4 - rssQ2, int64_t{16} << 20);
#endif
  }
}

}  // namespace
}  // namespace vx::pipeline
