// Speech end → first translated sound through a real session: a private PulseAudio server,
// phrases played in real time into its virtual microphone (over a low level of noise, as a real
// microphone has), a session of the pipeline on the PulseAudio back end with the engines the
// benchmark gives. Shared by e2e_latency_bench (cloud engines against a local fake service) and
// offline_chain_bench (the local engines).
//
// Two probes record with 5 ms fragments: one on the virtual microphone (the source the session
// captures), one on the output sink's monitor. Per phrase:
//   total            last loud block of the speech on the microphone → first loud block of the
//                    translated speech on the output (p50, mean, min, max; the first phrase,
//                    which also opens the player, is `first_ms` and left out of the rest)
// and where the time goes (medians):
//   capture          speech end → the capture's last loud block (capture fragment and
//                    hand-over, against the probe's 5 ms fragments)
//   segment          capture's last loud block → Transcribe called (the detector's hang-over,
//                    the 340 ms of trailing silence that end a segment, segment queue)
//   stt_to_trans     Transcribe called → Translate called (recognition, the gender estimate,
//                    the fan-out)
//   trans_to_tts     Translate called → Synthesize called
//   tts_to_write     Synthesize called → the player's Write (synthesis, queue)
//   write_to_sound   the player's Write → first loud block on the output (player queue and
//                    the server's buffer)
//   underflows       server-side playback underflows logged during the run
#pragma once

#include <pulse/simple.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/pulse/enumerator.h"
#include "common/env.h"
#include "common/log.h"
#include "pipeline/pipeline.h"
#include "stt/stt.h"
#include "tests/support/pulse_test_server.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace vx::benchkit {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vx::Result;
using vx::Status;
using vx::audio::Samples;
using vx::testing::PulseTestServer;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// VX_BENCH_PHRASES, or `fallback` when it is unset.
inline int Phrases(int fallback) {
  const auto v = vx::LookupEnv("VX_BENCH_PHRASES");
  return v ? std::max(1, std::atoi(v->c_str())) : fallback;
}

// A source recorded in 5 ms blocks; remembers when a block last and first held a loud sample.
class Watch {
 public:
  Watch(const std::string& server, const std::string& source, int rate, int threshold)
      : threshold_(threshold), block_(static_cast<size_t>(rate / 200)) {
    pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate), 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(5000, &ss));
    int err = 0;
    s_ = pa_simple_new(server.c_str(), "bench", PA_STREAM_RECORD, source.c_str(), "watch", &ss, nullptr, &attr, &err);
    if (s_ != nullptr) thread_ = std::thread([this] { Run(); });
  }
  ~Watch() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (s_ != nullptr) pa_simple_free(s_);
  }
  bool ok() const { return s_ != nullptr; }
  void Reset() {
    std::lock_guard l(mu_);
    first_ = {};
  }
  Clock::time_point Last() {
    std::lock_guard l(mu_);
    return last_;
  }
  Clock::time_point First() {
    std::lock_guard l(mu_);
    return first_;
  }

 private:
  void Run() {
    std::vector<int16_t> chunk(block_);
    int err = 0;
    while (!stop_ && pa_simple_read(s_, chunk.data(), chunk.size() * sizeof(int16_t), &err) >= 0) {
      const auto now = Clock::now();
      const bool loud = std::any_of(chunk.begin(), chunk.end(), [&](int16_t v) { return std::abs(v) > threshold_; });
      if (!loud) continue;
      std::lock_guard l(mu_);
      last_ = now;
      if (first_ == Clock::time_point{}) first_ = now;
    }
  }

  const int threshold_;
  const size_t block_;
  pa_simple* s_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  Clock::time_point last_{}, first_{};
};

// Plays into the virtual microphone's sink in real time: queued phrases, otherwise faint noise.
class Feeder {
 public:
  explicit Feeder(const std::string& server) {
    pa_sample_spec ss{PA_SAMPLE_S16NE, 16000, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20'000, &ss));
    attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    int err = 0;
    s_ = pa_simple_new(server.c_str(), "bench", PA_STREAM_PLAYBACK, "mic_feed", "speaker", &ss, nullptr, &attr, &err);
    if (s_ != nullptr) thread_ = std::thread([this] { Run(); });
  }
  ~Feeder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (s_ != nullptr) pa_simple_free(s_);
  }
  bool ok() const { return s_ != nullptr; }
  void Say(const Samples& speech) {
    std::lock_guard l(mu_);
    pending_.insert(pending_.end(), speech.begin(), speech.end());
  }
  bool Speaking() {
    std::lock_guard l(mu_);
    return !pending_.empty();
  }

 private:
  void Run() {
    std::minstd_rand rng(7);
    std::uniform_int_distribution<int> noise(-20, 20);
    std::vector<int16_t> chunk(160);  // 10 ms
    int err = 0;
    while (!stop_) {
      {
        std::lock_guard l(mu_);
        for (auto& v : chunk) {
          if (!pending_.empty()) {
            v = static_cast<int16_t>(std::clamp(pending_.front() + noise(rng), -32768, 32767));
            pending_.pop_front();
          } else {
            v = static_cast<int16_t>(noise(rng));
          }
        }
      }
      if (pa_simple_write(s_, chunk.data(), chunk.size() * sizeof(int16_t), &err) < 0) break;
    }
  }

  pa_simple* s_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::deque<int16_t> pending_;
};

// When each step of the current phrase first happened.
struct Steps {
  Clock::time_point captured, stt, translate, tts, write;
  int sttCalls = 0;
};

class Recorder {
 public:
  void Arm() {
    std::lock_guard l(mu_);
    cur_ = {};
    armed_ = true;
  }
  Steps Take() {
    std::lock_guard l(mu_);
    armed_ = false;
    return cur_;
  }
  void Mark(Clock::time_point Steps::*f) {
    const auto now = Clock::now();
    std::lock_guard l(mu_);
    if (!armed_) return;
    if (f == &Steps::stt) ++cur_.sttCalls;
    if (cur_.*f == Clock::time_point{}) cur_.*f = now;
  }
  // The capture delivered a loud block: the latest one before recognition counts.
  void MarkCaptured() {
    const auto now = Clock::now();
    std::lock_guard l(mu_);
    if (armed_ && cur_.stt == Clock::time_point{}) cur_.captured = now;
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  Steps cur_;
};

// The PulseAudio back end, with the players' writes and the capture's loud blocks stamped.
class StampingEnumerator final : public vx::audio::Enumerator {
 public:
  StampingEnumerator(std::shared_ptr<vx::audio::Enumerator> inner, Recorder& r) : in_(std::move(inner)), r_(r) {}

  class Player final : public vx::audio::StreamPlayer {
   public:
    Player(std::unique_ptr<vx::audio::StreamPlayer> p, Recorder& r) : p_(std::move(p)), r_(r) {}
    Status Close() override { return p_->Close(); }
    Status Write(std::span<const int16_t> block) override {
      r_.Mark(&Steps::write);
      return p_->Write(block);
    }

   private:
    std::unique_ptr<vx::audio::StreamPlayer> p_;
    Recorder& r_;
  };

  Result<std::unique_ptr<vx::audio::StreamPlayer>> OpenStreamPlayer(int dev, int sr, std::span<const int> ch) override {
    auto p = in_->OpenStreamPlayer(dev, sr, ch);
    if (!p) return p;
    return std::unique_ptr<vx::audio::StreamPlayer>(std::make_unique<Player>(std::move(*p), r_));
  }
  Result<std::vector<vx::audio::Application>> Applications() override { return in_->Applications(); }
  Result<std::vector<vx::audio::Device>> InputDevices() override { return in_->InputDevices(); }
  Result<vx::audio::ChannelLayout> InputLayout(int i) override { return in_->InputLayout(i); }
  Result<std::vector<vx::audio::Device>> OutputDevices() override { return in_->OutputDevices(); }
  Result<vx::audio::ChannelLayout> OutputLayout(int i) override { return in_->OutputLayout(i); }
  Status PlayChannels(int d, std::span<const int16_t> m, int sr, std::span<const int> ch) override {
    return in_->PlayChannels(d, m, sr, ch);
  }
  Status PlayMono(int d, std::span<const int16_t> m, int sr) override { return in_->PlayMono(d, m, sr); }
  Status StartApplicationCapture(const vx::Context& c, uint32_t pid, int sr, vx::audio::BlockSender o) override {
    return in_->StartApplicationCapture(c, pid, sr, o);
  }
  Status StartMicCapture(const vx::Context& c, int d, int sr, vx::audio::BlockSender o) override {
    // Each block passes through a queue of ours and is looked at on the way.
    vx::audio::BlockQueue mine(256);
    std::thread relay([&] {
      while (auto b = mine.Receive(c)) {
        if (std::any_of(b->begin(), b->end(), [](int16_t v) { return std::abs(v) > 400; })) r_.MarkCaptured();
        o.TrySend(std::move(*b));
      }
    });
    Status st = in_->StartMicCapture(c, d, sr, mine);
    relay.join();  // ends with the session
    return st;
  }
  Status StartMixedCapture(const vx::Context& c, int d, uint32_t pid, double mv, double av, int sr,
                           vx::audio::BlockSender o) override {
    return in_->StartMixedCapture(c, d, pid, mv, av, sr, o);
  }

 private:
  std::shared_ptr<vx::audio::Enumerator> in_;
  Recorder& r_;
};

class Silent : public vx::pipeline::Broadcaster {
 public:
  void Broadcast(const std::string&, const std::string&) override {}
};

// The engines of a session, each call stamped when it begins.
class StampingSTT final : public vx::stt::Engine {
 public:
  StampingSTT(std::unique_ptr<vx::stt::Engine> e, Recorder& r) : e_(std::move(e)), r_(r) {}
  Result<std::string> Transcribe(std::span<const int16_t> samples, int rate) override {
    r_.Mark(&Steps::stt);
    return e_->Transcribe(samples, rate);
  }
  Status Warmup() override { return e_->Warmup(); }

 private:
  std::unique_ptr<vx::stt::Engine> e_;
  Recorder& r_;
};

class StampingTranslation final : public vx::translation::Engine {
 public:
  StampingTranslation(std::unique_ptr<vx::translation::Engine> e, Recorder& r) : e_(std::move(e)), r_(r) {}
  Result<std::string> Translate(std::string_view text, std::string_view source, std::string_view target) override {
    r_.Mark(&Steps::translate);
    return e_->Translate(text, source, target);
  }
  Status Warmup() override { return e_->Warmup(); }

 private:
  std::unique_ptr<vx::translation::Engine> e_;
  Recorder& r_;
};

class StampingTTS final : public vx::tts::Engine {
 public:
  StampingTTS(std::unique_ptr<vx::tts::Engine> e, Recorder& r) : e_(std::move(e)), r_(r) {}
  Result<vx::tts::Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) override {
    r_.Mark(&Steps::tts);
    return e_->Synthesize(text, voice, gender);
  }
  Status Warmup() override { return e_->Warmup(); }

 private:
  std::unique_ptr<vx::tts::Engine> e_;
  Recorder& r_;
};

struct SessionEngines {
  std::unique_ptr<vx::stt::Engine> stt;
  std::unique_ptr<vx::translation::Engine> translation;
  std::unique_ptr<vx::tts::Engine> tts;
  std::string source = "en";  // the session's input language, regionless
  std::string target;         // the output language
};

// Runs `runs` phrases (cycling through `phrases`, mono at 16 kHz) through one session with
// `engines` and sets the counters above on `state`. A phrase that gives no sound, or is cut into
// more than one segment, counts as `missed`.
inline void SpeechEndToSound(benchmark::State& state, SessionEngines engines, const std::vector<Samples>& phrases,
                             int runs) {
  std::atomic<int> underflows{0};
  vx::log::SetSink([&](std::string_view line) {
    if (line.find("underflow") != std::string_view::npos) ++underflows;
  });
  PulseTestServer server;
  if (phrases.empty() || !server.Start()) {
    vx::log::SetSink(nullptr);
    state.SkipWithError(phrases.empty() ? "no speech to play" : "pulseaudio did not start");
    return;
  }
  Recorder rec;
  auto pulse = std::make_shared<vx::audio::pulse::Enumerator>(vx::audio::pulse::Options{.server = server.Server()});
  const int mic = vx::testing::DeviceIndex(*pulse, vx::audio::pulse::Direction::Input, "virt_mic");
  const int out = vx::testing::DeviceIndex(*pulse, vx::audio::pulse::Direction::Output, "out_a");
  Feeder feeder(server.Server());
  Watch micWatch(server.Server(), "virt_mic", 16000, 400);
  Watch outWatch(server.Server(), "out_a.monitor", 48000, 1000);
  if (mic < 0 || out < 0 || !engines.stt || !engines.translation || !engines.tts || !feeder.ok() || !micWatch.ok() ||
      !outWatch.ok()) {
    vx::log::SetSink(nullptr);
    state.SkipWithError("setup failed");
    return;
  }

  vx::pipeline::Config cfg;
  cfg.InputDeviceIndex = mic;
  cfg.TranslationSource = engines.source;
  cfg.AudioSourceMode = "microphone";
  vx::pipeline::TargetConfig t;
  t.Language = engines.target;
  t.TranslationTarget = engines.target;
  t.Translation = std::make_shared<StampingTranslation>(std::move(engines.translation), rec);
  t.TTS = std::make_shared<StampingTTS>(std::move(engines.tts), rec);
  t.PlayLocally = true;
  t.OutputDeviceIndex = out;
  cfg.Targets.push_back(t);
  Silent hub;
  auto audio = std::make_shared<StampingEnumerator>(pulse, rec);
  auto session =
      vx::pipeline::Pipeline::New(cfg, audio, std::make_shared<StampingSTT>(std::move(engines.stt), rec), &hub);
  session->Start();
  std::this_thread::sleep_for(2500ms);  // capture running, warm-ups done, the microphone hums

  std::vector<double> total, captured, segmented, sttToTrans, transToTTS, ttsToWrite, writeToSound;
  double first = 0;
  int missed = 0;
  for (auto _ : state) {
    for (int k = 0; k < runs; ++k) {
      const Samples& phrase = phrases[static_cast<size_t>(k) % phrases.size()];
      rec.Arm();
      outWatch.Reset();
      feeder.Say(phrase);
      const auto deadline = Clock::now() + 8s + std::chrono::milliseconds(phrase.size() / 16);
      while (outWatch.First() == Clock::time_point{} && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
      const auto heard = outWatch.First();
      const auto spoken = micWatch.Last();
      const Steps s = rec.Take();
      // The translated speech plays out and the microphone is quiet again.
      std::this_thread::sleep_for(1500ms);
      const auto quietUntil = Clock::now() + 30s;
      while (Clock::now() - outWatch.Last() < 700ms && Clock::now() < quietUntil) std::this_thread::sleep_for(20ms);
      if (heard == Clock::time_point{} || s.sttCalls != 1 || feeder.Speaking() || heard < spoken) {
        ++missed;  // no sound, or the phrase was cut into more than one segment
        continue;
      }
      if (k == 0) {
        first = Ms(heard - spoken);
        continue;
      }
      total.push_back(Ms(heard - spoken));
      captured.push_back(Ms(s.captured - spoken));
      segmented.push_back(Ms(s.stt - s.captured));
      sttToTrans.push_back(Ms(s.translate - s.stt));
      transToTTS.push_back(Ms(s.tts - s.translate));
      ttsToWrite.push_back(Ms(s.write - s.tts));
      writeToSound.push_back(Ms(heard - s.write));
    }
  }
  session->Stop();
  vx::log::SetSink(nullptr);
  if (total.empty()) {
    state.SkipWithError("no phrase was measured");
    return;
  }
  state.counters["p50_ms"] = Median(total);
  state.counters["mean_ms"] = std::accumulate(total.begin(), total.end(), 0.0) / static_cast<double>(total.size());
  state.counters["min_ms"] = *std::min_element(total.begin(), total.end());
  state.counters["max_ms"] = *std::max_element(total.begin(), total.end());
  state.counters["first_ms"] = first;
  state.counters["capture_ms"] = Median(captured);
  state.counters["segment_ms"] = Median(segmented);
  state.counters["stt_to_trans_ms"] = Median(sttToTrans);
  state.counters["trans_to_tts_ms"] = Median(transToTTS);
  state.counters["tts_to_write_ms"] = Median(ttsToWrite);
  state.counters["write_to_sound_ms"] = Median(writeToSound);
  state.counters["write_to_sound_max_ms"] = *std::max_element(writeToSound.begin(), writeToSound.end());
  state.counters["measured"] = static_cast<double>(total.size());
  state.counters["missed"] = missed;
  state.counters["underflows"] = underflows.load();
}

}  // namespace vx::benchkit
