// Live sessions whose cloud services fail for a stretch and come back: the real pipeline with
// the default (Google) engines against fake services on 127.0.0.1, fed looped spoken sentences
// through the real voice-activity detector. What the user must see: one "error" event per
// failed segment, a session that keeps running (other targets and the capture untouched, no
// backlog left behind) and transcripts, translations and sound again once the service is back.
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_test_peer.h"
#include "pipeline/recording_hub_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/samples.h"
#include "common/json.h"
#include "common/text.h"
#include "tests/support/engine_test_util.h"
#include "tests/support/espeak_speech.h"
#include "tests/support/fake_audio.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/log_capture.h"
#include "tests/support/tones.h"
#include "tests/support/wait_until.h"

namespace vx::pipeline {
namespace {

using namespace std::chrono_literals;
using vx::testing::EnvVar;
using vx::testing::FakeCaptureScript;
using vx::testing::FakeEnumerator;
using vx::testing::FakeRequest;
using vx::testing::FakeResponse;
using vx::testing::FixedTokenSource;
using vx::testing::WaitUntil;

// The engines' request time-out in these tests (the product's is 60 s).
constexpr auto kClientTimeout = 1500ms;
// Generous bound of every wait on the session: a loaded machine makes the test slower, not wrong.
constexpr auto kPatience = 90s;

enum class Stage { Recognition, Translation, Synthesis };
enum class Fault { None, Down, Slow, Garbage, Status500 };

const char* Name(Stage s) {
  switch (s) {
    case Stage::Recognition: return "recognition";
    case Stage::Translation: return "translation";
    case Stage::Synthesis: return "synthesis";
  }
  return "";
}

const char* Name(Fault f) {
  switch (f) {
    case Fault::None: return "none";
    case Fault::Down: return "down";
    case Fault::Slow: return "slow";
    case Fault::Garbage: return "garbage";
    case Fault::Status500: return "status 500";
  }
  return "";
}

// The event prefix of each stage's failures.
const char* ErrorPrefix(Stage s) {
  switch (s) {
    case Stage::Recognition: return "stt error: ";
    case Stage::Translation: return "translation error: ";
    case Stage::Synthesis: return "tts error: ";
  }
  return "";
}

// Distinct, mutually dissimilar texts, so that no translation looks like a repeat of the
// target's own recent speech (which the pipeline drops on purpose).
std::string UniqueText(uint64_t n) {
  std::mt19937_64 g(n * 7919 + 17);
  return fmt::format("{:016x} {:016x}", g(), g());
}

// A fake Google service of one stage (speech recognition, translation or text-to-speech) that
// answers like the real one until it is told to fail, and again once the fault is cleared.
class GoogleService {
 public:
  explicit GoogleService(Stage stage) : stage_(stage), srv_([this](const FakeRequest& r) { return Answer(r); }) {}

  std::string URL() const { return srv_.URL(); }
  // Requests held without an answer so far.
  int Stalled() const { return stalled_; }
  void SetFault(Fault f) {
    fault_ = f;
    srv_.SetDown(f == Fault::Down);
  }

 private:
  FakeResponse Answer(const FakeRequest& r) {
    switch (fault_.load()) {
      case Fault::Slow: {
        FakeResponse out = Good(r);
        out.delay = 20 * kClientTimeout;  // long after the client has given up
        ++stalled_;
        return out;
      }
      case Fault::Garbage: {
        FakeResponse out = vx::testing::TextResponse(200, "<html><body>upstream temporarily unavailable</body></html>");
        out.headers = {{"Content-Type", "text/html"}};
        return out;
      }
      case Fault::Status500:
        return vx::testing::JsonResponse(
            500, R"({"error": {"code": 500, "message": "Internal error encountered.", "status": "INTERNAL"}})");
      case Fault::None:
      case Fault::Down:
        break;
    }
    return Good(r);
  }

  FakeResponse Good(const FakeRequest& r) {
    auto req = ParseJSON(r.body);
    if (!req || !req->is_object()) return vx::testing::TextResponse(400, "bad request");
    switch (stage_) {
      case Stage::Recognition: {
        const Json answer = {{"results", Json::array({{{"alternatives", Json::array({{{"transcript", UniqueText(++n_)}}})}}})}};
        return vx::testing::JsonResponse(200, EncodeJSON(answer));
      }
      case Stage::Translation: {
        const std::string text = req->value("q", Json::array({""}))[0].get<std::string>();
        const std::string target = req->value("target", "");
        const Json answer = {{"data", {{"translations", Json::array({{{"translatedText", target + ":" + text}}})}}}};
        return vx::testing::JsonResponse(200, EncodeJSON(answer));
      }
      case Stage::Synthesis: {
        // 0.2 s of a tone at 24 kHz, a LINEAR16 WAV as the service sends it.
        const std::string wav = audio::EncodeMonoWAV(vx::testing::Tone(440, 4800, 8000, 24000), 24000);
        return vx::testing::JsonResponse(200, EncodeJSON(Json{{"audioContent", Base64Encode(wav)}}));
      }
    }
    return {};
  }

  const Stage stage_;
  std::atomic<Fault> fault_{Fault::None};
  std::atomic<uint64_t> n_{0};
  std::atomic<int> stalled_{0};
  vx::testing::FakeHttpServer srv_;
};

// Calls and failures of the calls the pipeline makes on one engine (warm-ups not counted, nor
// calls that the end of the session cut short).
struct Tally {
  std::atomic<int> calls{0};
  std::atomic<int> failures{0};
  template <class R>
  R Count(R r) {
    ++calls;
    if (!r && !r.error().Is(ErrorKind::kCanceled)) ++failures;
    return r;
  }
};

// Each passes every call on to the real engine and counts it.
class CountedSTT : public stt::Engine {
 public:
  CountedSTT(std::unique_ptr<stt::Engine> e, Tally& t) : e_(std::move(e)), t_(t) {}
  Result<std::string> Transcribe(std::span<const int16_t> s, int sr) override { return t_.Count(e_->Transcribe(s, sr)); }
  Status Warmup() override { return e_->Warmup(); }
  void Cancel() override { e_->Cancel(); }

 private:
  std::unique_ptr<stt::Engine> e_;
  Tally& t_;
};

class CountedTranslation : public translation::Engine {
 public:
  CountedTranslation(std::unique_ptr<translation::Engine> e, Tally& t) : e_(std::move(e)), t_(t) {}
  Result<std::string> Translate(std::string_view text, std::string_view src, std::string_view dst) override {
    return t_.Count(e_->Translate(text, src, dst));
  }
  Status Warmup() override { return e_->Warmup(); }
  void Cancel() override { e_->Cancel(); }

 private:
  std::unique_ptr<translation::Engine> e_;
  Tally& t_;
};

class CountedTTS : public tts::Engine {
 public:
  CountedTTS(std::unique_ptr<tts::Engine> e, Tally& t) : e_(std::move(e)), t_(t) {}
  Result<tts::Speech> Synthesize(std::string_view text, std::string_view voice, std::string_view gender) override {
    return t_.Count(e_->Synthesize(text, voice, gender));
  }
  Status Warmup() override { return e_->Warmup(); }
  void Cancel() override { e_->Cancel(); }

 private:
  std::unique_ptr<tts::Engine> e_;
  Tally& t_;
};

std::vector<audio::Samples> MakeSpeechBlocks() {
  std::vector<audio::Samples> blocks;
  for (const char* text : {"Good morning everyone, welcome to the meeting.", "Let us begin with the first topic.",
                           "The weather today is bright and clear."}) {
    const audio::Samples speech = vx::testing::Speech16k(text);
    if (speech.empty()) return {};
    for (size_t off = 0; off + 320 <= speech.size(); off += 320) {
      blocks.emplace_back(speech.begin() + static_cast<ptrdiff_t>(off), speech.begin() + static_cast<ptrdiff_t>(off + 320));
    }
    for (int i = 0; i < 25; ++i) blocks.emplace_back(320, 0);
  }
  return blocks;
}

// Spoken sentences, each followed by half a second of silence, in 20 ms blocks; empty without
// espeak-ng. Made once.
const std::vector<audio::Samples>& SpeechBlocks() {
  static const std::vector<audio::Samples> blocks = MakeSpeechBlocks();
  return blocks;
}

// The deepest each queue was seen.
struct QueuePeaks {
  size_t segments = 0;
  std::vector<size_t> translation, tts, output;  // per target
};

// A live session with the default engines (Google) on fake services: one recognition service,
// and per target a translation and a text-to-speech service of its own. Target i plays on
// output device i.
class Session {
 public:
  // blockInterval: pause before each 20 ms block (10 ms: twice real time). clientTimeout: the
  // engines' request time-out; zero keeps the product's.
  Session(std::vector<std::string> languages, std::chrono::milliseconds blockInterval,
          std::chrono::milliseconds clientTimeout = kClientTimeout) {
    audio_->SetInputDevices({{0, "Microphone", 1, 16000, "Fake"}});
    audio_->SetOutputDevices({{0, "Speakers", 2, 48000, "Fake"}, {1, "Headphones", 2, 48000, "Fake"}});
    FakeCaptureScript script;
    script.blocks = SpeechBlocks();
    script.interval = blockInterval;
    script.repeat = true;
    ok_ = !script.blocks.empty();
    audio_->SetMicCapture(std::move(script));

    EnvVar timeout("VX_TEST_GOOGLE_TIMEOUT_MS",
                   clientTimeout.count() > 0 ? std::optional<std::string>(std::to_string(clientTimeout.count()))
                                             : std::nullopt);
    auto tokens = std::make_shared<FixedTokenSource>();
    std::shared_ptr<stt::Engine> sttEngine;
    {
      EnvVar url("GOOGLE_SPEECH_URL", speech_.URL());
      auto e = stt::NewEngine(tokens, "", "en-US", "");
      EXPECT_TRUE(e.has_value());
      if (e) sttEngine = std::make_shared<CountedSTT>(std::move(*e), sttTally_);
    }
    Config cfg;
    cfg.TranslationSource = "en";
    for (size_t i = 0; i < languages.size(); ++i) {
      const std::string& lang = languages[i];
      translate_.push_back(std::make_unique<GoogleService>(Stage::Translation));
      synth_.push_back(std::make_unique<GoogleService>(Stage::Synthesis));
      trTally_.emplace_back();
      ttsTally_.emplace_back();
      TargetConfig t;
      t.Language = lang;
      t.TranslationTarget = lang.substr(0, 2);
      t.PlayLocally = true;
      t.OutputDeviceIndex = static_cast<int>(i);
      {
        EnvVar url("GOOGLE_TRANSLATE_URL", translate_.back()->URL());
        auto e = translation::NewEngine(tokens, "", "");
        EXPECT_TRUE(e.has_value());
        if (e) t.Translation = std::make_shared<CountedTranslation>(std::move(*e), trTally_.back());
      }
      {
        EnvVar url("GOOGLE_TTS_URL", synth_.back()->URL());
        auto e = tts::NewEngine(tokens, "", lang, "");
        EXPECT_TRUE(e.has_value());
        if (e) t.TTS = std::make_shared<CountedTTS>(std::move(*e), ttsTally_.back());
      }
      ok_ = ok_ && t.Translation && t.TTS;
      cfg.Targets.push_back(std::move(t));
    }
    ok_ = ok_ && sttEngine;
    peaks_.translation.resize(languages.size());
    peaks_.tts.resize(languages.size());
    peaks_.output.resize(languages.size());
    if (ok_) p_ = Pipeline::New(std::move(cfg), audio_, sttEngine, &hub);
  }

  ~Session() { Stop(); }

  // False when the speech fixture (espeak-ng) or an engine could not be made.
  bool Ready() const { return ok_; }

  // monitorPeriod: how often the queue monitor samples (the product's 2 s when zero).
  void Start(std::chrono::milliseconds monitorPeriod = 0ms) {
    if (monitorPeriod.count() > 0) PipelineTestPeer{*p_}.setMonitorPeriod(monitorPeriod);
    p_->Start();
    sampling_ = true;
    sampler_ = std::thread([this] {
      PipelineTestPeer peer{*p_};
      while (sampling_) {
        SampleQueues(peer);
        std::this_thread::sleep_for(5ms);
      }
    });
  }

  // Stops the session; later calls do nothing.
  void Stop() {
    if (!p_) return;
    sampling_ = false;
    if (sampler_.joinable()) sampler_.join();
    p_->Stop();
  }

  GoogleService& Service(Stage s, size_t target = 0) {
    switch (s) {
      case Stage::Recognition: return speech_;
      case Stage::Translation: return *translate_[target];
      case Stage::Synthesis: return *synth_[target];
    }
    return speech_;
  }
  Tally& Calls(Stage s, size_t target = 0) {
    switch (s) {
      case Stage::Recognition: return sttTally_;
      case Stage::Translation: return trTally_[target];
      case Stage::Synthesis: return ttsTally_[target];
    }
    return sttTally_;
  }

  // What the user sees of target i: its translations (by the fake's "<code>:" prefix) and the
  // blocks its player received.
  size_t Translations(size_t i) { return hub.Count("translation", Language(i).substr(0, 2) + ":"); }
  size_t Writes(size_t i) {
    size_t n = 0;
    for (const auto& pl : audio_->Players()) {
      if (pl.deviceIndex == static_cast<int>(i)) n += pl.writes.size();
    }
    return n;
  }
  size_t Transcripts() { return hub.Count("transcript"); }
  size_t Targets() const { return trTally_.size(); }
  std::string Language(size_t i) { return PipelineTestPeer{*p_}.targets()[i]->cfg.Language; }

  // The number of items waiting in every queue together.
  size_t Backlog() {
    PipelineTestPeer peer{*p_};
    size_t n = peer.segments()->Size();
    for (const auto& t : peer.targets()) n += t->transQueue.Size() + t->ttsQueue.Size() + t->outputQueue.Size();
    return n;
  }
  QueuePeaks Peaks() {
    std::lock_guard l(peaksMu_);
    return peaks_;
  }
  FakeEnumerator& Audio() { return *audio_; }

  RecordingHub hub;

 private:
  void SampleQueues(PipelineTestPeer& peer) {
    std::lock_guard l(peaksMu_);
    peaks_.segments = std::max(peaks_.segments, peer.segments()->Size());
    for (size_t i = 0; i < peer.targets().size(); ++i) {
      const auto& t = *peer.targets()[i];
      peaks_.translation[i] = std::max(peaks_.translation[i], t.transQueue.Size());
      peaks_.tts[i] = std::max(peaks_.tts[i], t.ttsQueue.Size());
      peaks_.output[i] = std::max(peaks_.output[i], t.outputQueue.Size());
    }
  }

  std::shared_ptr<FakeEnumerator> audio_ = std::make_shared<FakeEnumerator>();
  GoogleService speech_{Stage::Recognition};
  std::vector<std::unique_ptr<GoogleService>> translate_, synth_;
  Tally sttTally_;
  std::deque<Tally> trTally_, ttsTally_;
  bool ok_ = false;
  std::unique_ptr<Pipeline> p_;
  std::atomic<bool> sampling_{false};
  std::thread sampler_;
  std::mutex peaksMu_;
  QueuePeaks peaks_;
};

// What a fault of each kind reads like in the error events.
const char* Cause(Fault f) {
  switch (f) {
    case Fault::Down: return "connect";
    case Fault::Slow: return "Client.Timeout exceeded";
    case Fault::Garbage: return "invalid JSON";
    case Fault::Status500: return "status 500: INTERNAL: Internal error encountered.";
    case Fault::None: break;
  }
  return "";
}

// Every kind of fault at every stage, for a stretch of several segments, then the service
// comes back. Two targets: a translation or synthesis fault hits the first target's service
// only, so the second must carry on meanwhile; a recognition fault hits both.
TEST(CloudFaults, SessionSurvivesAnOutageOfEachServiceAndRecovers) {
  struct Case {
    Stage stage;
    Fault fault;
  };
  std::vector<Case> cases;
  for (Stage s : {Stage::Recognition, Stage::Translation, Stage::Synthesis}) {
    for (Fault f : {Fault::Down, Fault::Slow, Fault::Garbage, Fault::Status500}) cases.push_back({s, f});
  }
  constexpr size_t kFailedSegments = 3;  // how long the outage lasts, in failed segments

  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} service {}", Name(c.stage), Name(c.fault)));
    vx::testing::LogCapture logs;
    const auto began = std::chrono::steady_clock::now();
    Session s({"fr-FR", "de-DE"}, 5ms);  // about four times real time
    if (!s.Ready()) GTEST_SKIP() << "espeak-ng is needed for the speech fixture";
    s.Start();

    // The whole chain works for both targets.
    ASSERT_TRUE(WaitUntil([&] { return s.Transcripts() >= 1 && s.Writes(0) >= 1 && s.Writes(1) >= 1; }, kPatience));

    // The outage lasts until several segments have failed for its cause (going down may also
    // reset a call in flight, which fails for that reason instead).
    const auto told = [&](const std::string& e) {
      return e.starts_with(ErrorPrefix(c.stage)) && e.find(Cause(c.fault)) != std::string::npos;
    };
    const auto toldCount = [&] {
      const auto errors = s.hub.Of("error");
      return static_cast<size_t>(std::count_if(errors.begin(), errors.end(), told));
    };
    const size_t otherTranslations = s.Translations(1), otherWrites = s.Writes(1);
    s.Service(c.stage).SetFault(c.fault);
    ASSERT_TRUE(WaitUntil([&] { return toldCount() >= kFailedSegments; }, kPatience))
        << "errors telling \"" << Cause(c.fault) << "\": " << toldCount() << " of " << s.hub.Count("error");
    if (c.stage != Stage::Recognition) {
      // The other target's own services work: it keeps translating and speaking meanwhile.
      EXPECT_TRUE(WaitUntil([&] { return s.Translations(1) >= otherTranslations + 2 && s.Writes(1) >= otherWrites + 2; },
                            kPatience))
          << "second target during the outage: translations " << s.Translations(1) - otherTranslations << ", blocks "
          << s.Writes(1) - otherWrites;
    }

    // The service returns: the next segments come through to the end on both targets.
    s.Service(c.stage).SetFault(Fault::None);
    const size_t transcripts = s.Transcripts();
    std::vector<size_t> translations, writes;
    for (size_t i = 0; i < s.Targets(); ++i) {
      translations.push_back(s.Translations(i));
      writes.push_back(s.Writes(i));
    }
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (s.Transcripts() < transcripts + 2) return false;
          for (size_t i = 0; i < s.Targets(); ++i) {
            if (s.Translations(i) < translations[i] + 2 || s.Writes(i) < writes[i] + 2) return false;
          }
          return true;
        },
        kPatience))
        << "after the outage: transcripts " << s.Transcripts() - transcripts << ", translations "
        << s.Translations(0) - translations[0] << "/" << s.Translations(1) - translations[1] << ", blocks "
        << s.Writes(0) - writes[0] << "/" << s.Writes(1) - writes[1];
    // Nothing the outage held up is left waiting.
    EXPECT_TRUE(WaitUntil([&] { return s.Backlog() <= 2; }, kPatience)) << "items still queued: " << s.Backlog();
    s.Stop();

    // One error event per failed call of each stage, with the stage's prefix; the faulted one
    // tells what went wrong.
    size_t trFailures = 0, ttsFailures = 0;
    for (size_t i = 0; i < s.Targets(); ++i) {
      trFailures += static_cast<size_t>(s.Calls(Stage::Translation, i).failures.load());
      ttsFailures += static_cast<size_t>(s.Calls(Stage::Synthesis, i).failures.load());
    }
    EXPECT_EQ(s.hub.Count("error", "stt error: "), static_cast<size_t>(s.Calls(Stage::Recognition).failures.load()));
    EXPECT_EQ(s.hub.Count("error", "translation error: "), trFailures);
    EXPECT_EQ(s.hub.Count("error", "tts error: "), ttsFailures);
    EXPECT_EQ(s.hub.Count("error"), s.hub.Count("error", "stt error: ") + trFailures + ttsFailures)
        << "errors of other kinds (playback, capture)";
    std::string example;
    for (const std::string& e : s.hub.Of("error")) {
      if (told(e)) {
        example = e;
        break;
      }
    }

    // The capture never stalled (nothing dropped at its queue) and no queue overflowed.
    EXPECT_EQ(s.Audio().BlocksDropped(), 0u);
    const QueuePeaks peaks = s.Peaks();
    EXPECT_LE(peaks.segments, maxQueueSize);
    for (size_t i = 0; i < s.Targets(); ++i) {
      EXPECT_LE(peaks.translation[i], maxQueueSize);
      EXPECT_LE(peaks.tts[i], maxQueueSize);
      EXPECT_LE(peaks.output[i], maxQueueSize);
    }
    EXPECT_EQ(logs.Count("pipeline: capture"), 0u);
    std::printf("%s service %s: %lld ms, e.g. %s\n", Name(c.stage), Name(c.fault),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()),
                example.c_str());
  }
}

// A service that hangs while speech keeps coming much faster than it could ever be served:
// the queue in front of the hung stage fills to its bound and then drops the newest items with
// a log line each, the monitor reports it, the stages before it never wait (the capture and
// segmentation go on, the second target keeps translating and speaking), and once the service
// is back the backlog drains and new speech comes through again.
TEST(CloudFaults, BacklogStaysBoundedWhileAServiceHangs) {
  struct Case {
    Stage stage;
    std::string dropLine;  // logged for every item dropped in front of the hung stage
    std::string fullLine;  // the monitor's warning
  } cases[] = {
      {Stage::Recognition, "pipeline: STT queue full, dropping segment", "pipeline: stt queue consistently full"},
      {Stage::Translation, "pipeline: translation queue full for target fr-FR, dropping segment",
       "pipeline: target fr-FR translation queue consistently full"},
      {Stage::Synthesis, "pipeline: TTS queue full for target fr-FR, dropping segment",
       "pipeline: target fr-FR tts queue consistently full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.stage));
    vx::testing::LogCapture logs;
    Session s({"fr-FR", "de-DE"}, 1ms);  // about 20 times real time
    if (!s.Ready()) GTEST_SKIP() << "espeak-ng is needed for the speech fixture";
    s.Start(100ms);
    ASSERT_TRUE(WaitUntil([&] { return s.Writes(0) >= 1 && s.Writes(1) >= 1; }, kPatience));

    s.Service(c.stage).SetFault(Fault::Slow);
    ASSERT_TRUE(logs.WaitFor(c.dropLine, 5, kPatience));
    EXPECT_TRUE(logs.WaitFor(c.fullLine, 1, kPatience));
    const auto hungPeak = [&] {
      const QueuePeaks peaks = s.Peaks();
      return c.stage == Stage::Recognition ? peaks.segments
             : c.stage == Stage::Translation ? peaks.translation[0]
                                             : peaks.tts[0];
    };
    EXPECT_TRUE(WaitUntil([&] { return hungPeak() == maxQueueSize; }, kPatience)) << "deepest: " << hungPeak();
    // Still dropping: the segments keep coming, so capture and segmentation never waited.
    const size_t drops = logs.Count(c.dropLine);
    EXPECT_TRUE(logs.WaitFor(c.dropLine, drops + 5, kPatience));
    if (c.stage != Stage::Recognition) {
      const size_t translations = s.Translations(1), writes = s.Writes(1);
      EXPECT_TRUE(WaitUntil([&] { return s.Translations(1) >= translations + 3 && s.Writes(1) >= writes + 3; }, kPatience))
          << "second target while the first one's service hangs: translations " << s.Translations(1) - translations
          << ", blocks " << s.Writes(1) - writes;
    }

    s.Service(c.stage).SetFault(Fault::None);
    const size_t writes = s.Writes(0);
    EXPECT_TRUE(WaitUntil([&] { return s.Backlog() <= 8 && s.Writes(0) >= writes + 3; }, kPatience))
        << "items still queued: " << s.Backlog() << ", new blocks on the first target: " << s.Writes(0) - writes;
    s.Stop();

    const QueuePeaks end = s.Peaks();
    EXPECT_LE(end.segments, maxQueueSize);
    for (size_t i = 0; i < s.Targets(); ++i) {
      EXPECT_LE(end.translation[i], maxQueueSize);
      EXPECT_LE(end.tts[i], maxQueueSize);
      EXPECT_LE(end.output[i], maxQueueSize);
    }
    EXPECT_GE(s.Calls(c.stage).failures.load(), 2);
    EXPECT_EQ(s.hub.Count("error", ErrorPrefix(c.stage)),
              static_cast<size_t>(s.Calls(c.stage).failures.load() +
                                  (c.stage == Stage::Recognition ? 0 : s.Calls(c.stage, 1).failures.load())));
  }
}

// Stopping the session while a service hangs (with the product's time-out, a minute): the
// calls in flight are cut short, so the stop comes at once instead of when the service or the
// time-out lets go, and the cut calls are no failures to report.
TEST(CloudFaults, StopDoesNotWaitForAHungService) {
  for (Stage stage : {Stage::Recognition, Stage::Translation, Stage::Synthesis}) {
    SCOPED_TRACE(Name(stage));
    Session s({"fr-FR"}, 5ms, 0ms);
    if (!s.Ready()) GTEST_SKIP() << "espeak-ng is needed for the speech fixture";
    s.Start();
    ASSERT_TRUE(WaitUntil([&] { return s.Writes(0) >= 1; }, kPatience));
    s.Service(stage).SetFault(Fault::Slow);
    ASSERT_TRUE(WaitUntil([&] { return s.Service(stage).Stalled() >= 1; }, kPatience));
    const auto began = std::chrono::steady_clock::now();
    s.Stop();
    const auto took = std::chrono::steady_clock::now() - began;
    // The service would hold the call for 30 s; a loaded machine needs far less than 10.
    EXPECT_LT(took, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(s.hub.Count("error"), 0u) << s.hub.Of("error").front();
  }
}

}  // namespace
}  // namespace vx::pipeline
