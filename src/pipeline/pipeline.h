// One live translation session: capture → segmentation → recognition → per target
// translation → synthesis → output, joined by bounded queues. Every hand-over is a try-send:
// a slow stage drops work instead of stalling the ones before it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "common/context.h"
#include "common/error.h"
#include "common/queue.h"
#include "pipeline/helpers.h"
#include "streaming/srt_streamer.h"
#include "stt/stt.h"
#include "translation/translation.h"
#include "tts/tts.h"

namespace vx::pipeline {

// Where the session's events go (the server's live event channel). Never blocks.
class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  virtual void Broadcast(const std::string& msgType, const std::string& content) = 0;
};

using SRTStreamerPtr = std::shared_ptr<streaming::SRTStreamer>;

// StartSRT's answer once the session has begun to stop.
inline constexpr std::string_view kSessionStopping = "the translation session is stopping";

struct TargetConfig {
  std::string Language;
  std::shared_ptr<translation::Engine> Translation;
  std::shared_ptr<tts::Engine> TTS;
  std::string TranslationTarget;
  bool PlayLocally = false;
  int OutputDeviceIndex = 0;
  std::vector<int> OutputChannels;
  SRTStreamerPtr SRT;  // created, not started, by the caller; may be null
};

struct Config {
  int InputDeviceIndex = 0;
  std::string TranslationSource;
  std::string AudioSourceMode;
  uint32_t AppPID = 0;
  float MicVolume = 0;
  float AppVolume = 0;
  std::vector<TargetConfig> Targets;
  std::string VoiceGender;
};

struct SegmentItem {
  int64_t ID = 0;
  Block Audio;
  int SampleRate = 0;
  std::chrono::system_clock::time_point CreatedAt;
  std::string STTText;
  std::chrono::nanoseconds STTLatency{0};
  std::string TranslatedText;
  std::chrono::nanoseconds TranslationLatency{0};
  std::chrono::nanoseconds TTSLatency{0};
  std::string DetectedGender;
};

struct outputItem {
  Block audio;
  int sampleRate = 0;
};

using SegmentQueue = BoundedQueue<std::unique_ptr<SegmentItem>>;

struct runtimeTarget {
  explicit runtimeTarget(TargetConfig c);

  TargetConfig cfg;
  textFeedbackGuard textFeedback;
  SegmentQueue transQueue{maxQueueSize};
  SegmentQueue ttsQueue{maxQueueSize};
  BoundedQueue<outputItem> outputQueue{maxQueueSize};
  std::map<std::string, queueMonitor> monitors;  // "translation", "tts", "output"

  std::mutex srtMu;
  SRTStreamerPtr srt;
  std::mutex playerMu;
  std::unique_ptr<audio::StreamPlayer> player;
  int playerSR = 0;

  Status write(audio::Enumerator& a, std::span<const int16_t> pcm, int sr);
  void closePlayer();
  SRTStreamerPtr getSRT();
  SRTStreamerPtr setSRT(SRTStreamerPtr s);
};

class Pipeline {
 public:
  // Makes a streamer for StartSRT (24000 Hz, one channel, 200 chunks). Replaceable in tests.
  using StreamerFactory = std::function<SRTStreamerPtr(const std::string& url, const std::string& passphrase)>;

  static std::unique_ptr<Pipeline> New(Config cfg, std::shared_ptr<audio::Enumerator> enumerator,
                                       std::shared_ptr<stt::Engine> sttEngine, Broadcaster* hub);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Warms every engine up on threads of its own; returns when all have finished.
  void Warmup();
  // Starts the stages and returns at once.
  void Start();
  // Cancels the session, waits for every stage thread and for SRT requests in progress, stops
  // streamers and closes players. Safe from several threads: later calls wait for the first.
  void Stop();
  // Fails once Stop has begun: a stream started then would outlive the session.
  Status StartSRT(const std::string& language, const std::string& url, const std::string& passphrase);
  Status StopSRT(const std::string& language);
  std::vector<std::string> ActiveSRTLanguages();
  void SetMusicMode(bool enabled);
  bool MusicModeActive() const { return musicMode.load() || autoMusicMode.load(); }

  runtimeTarget* findTarget(std::string_view language);

  void SetStreamerFactory(StreamerFactory f) { newStreamer_ = std::move(f); }

  // Stage bodies and steps, public for the tests that drive them one at a time.
  void captureLoop(const Context& ctx, audio::BlockQueue& out);
  void vadLoop(const Context& ctx, audio::BlockQueue& in, SegmentQueue& out);
  void handleSegment(Block audioSeg, SegmentQueue& out);
  void sttLoop(const Context& ctx, SegmentQueue& in);
  void processSTT(std::unique_ptr<SegmentItem> item);
  void translationLoop(const Context& ctx, runtimeTarget& t);
  void processTranslation(runtimeTarget& t, std::unique_ptr<SegmentItem> item);
  void ttsLoop(const Context& ctx, runtimeTarget& t);
  void processTTS(runtimeTarget& t, std::unique_ptr<SegmentItem> item);
  void outputLoop(const Context& ctx, runtimeTarget& t);
  void processOutput(runtimeTarget& t, outputItem item);
  void playOrStream(runtimeTarget& t, const Block& pcm, int sr);
  void monitorLoop(const Context& ctx, SegmentQueue& segments);

  const std::vector<std::unique_ptr<runtimeTarget>>& targets() const { return targets_; }
  queueMonitor& sttMonitor() { return sttMonitor_; }
  // Monitor period; shortened by tests.
  std::chrono::milliseconds monitorPeriod{monitorInterval};

 private:
  Pipeline() = default;
  void broadcast(const char* type, const std::string& content);

  Config cfg;
  std::shared_ptr<audio::Enumerator> audio;
  std::shared_ptr<stt::Engine> stt;
  Broadcaster* hub = nullptr;
  std::vector<std::unique_ptr<runtimeTarget>> targets_;
  audioFeedbackGuard audioFeedback;
  std::atomic<bool> musicMode{false};
  std::atomic<bool> autoMusicMode{false};
  musicClassifier musicDetector;
  std::atomic<int64_t> segmentIDCounter{0};
  queueMonitor sttMonitor_;

  // Marks the start and end of an SRT request (StartSRT, StopSRT); false when Stop has begun.
  bool beginSRTOp(bool refuseWhenStopping);
  void endSRTOp();

  CancelFunc cancel;
  bool started_ = false;
  std::mutex stopMu_;  // held through Stop
  bool stopped_ = false;  // guarded by stopMu_
  // Guards stopping_ and srtOps_. A streamer swapped into a target under this lock while
  // stopping_ is false is seen (and stopped) by Stop.
  std::mutex lifeMu_;
  std::condition_variable srtOpsDone_;
  bool stopping_ = false;
  int srtOps_ = 0;  // SRT requests in progress
  std::unique_ptr<audio::BlockQueue> micQueue_;
  std::unique_ptr<SegmentQueue> segQueue_;
  std::vector<std::thread> threads_;  // the stage threads (the wait group)
  StreamerFactory newStreamer_;
};

}  // namespace vx::pipeline
