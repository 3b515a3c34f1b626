// One live translation session: capture → segmentation → recognition → per target
// translation → synthesis → output, joined by bounded queues. Every hand-over is a try-send:
// a slow stage drops work instead of stalling the ones before it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
  // One caption line: the transcript in the spoken language, or one target's translation in
  // its language, for the segment numbered `segment`. Never blocks; ignored unless overridden.
  virtual void Caption(const std::string& /*language*/, const std::string& /*text*/, int64_t /*segment*/) {}
};

using SRTStreamerPtr = std::shared_ptr<streaming::SRTStreamer>;

// StartSRT's answer once the session has begun to stop.
inline constexpr std::string_view kSessionStopping = "the translation session is stopping";

// One output language of a session.
struct TargetConfig {
  std::string Language;                              // the code as the user chose it; names the target in SRT requests
  std::shared_ptr<translation::Engine> Translation;  // never null
  std::shared_ptr<tts::Engine> TTS;                  // never null
  std::string TranslationTarget;                     // code given to every translation as target
  bool PlayLocally = false;                          // play on a local output device
  int OutputDeviceIndex = 0;                         // render device index
  std::vector<int> OutputChannels;                   // device channels to play on; empty means plain mono
  SRTStreamerPtr SRT;                                // stream to start with the session (created, not started); may be null
};

// One session's settings, as session control builds them from the start request.
struct Config {
  int InputDeviceIndex = 0;           // capture device index for microphone and mixed capture
  std::string TranslationSource;      // code given to every translation as source
  std::string InputLanguage;          // the spoken language's code as the user chose it (names its captions)
  std::string AudioSourceMode;        // "microphone", "application" or "mixed"; anything else captures the microphone
  uint32_t AppPID = 0;                // process whose sound is captured in application and mixed mode
  float MicVolume = 0;                // microphone gain in mixed mode; 0 means 1.0
  float AppVolume = 0;                // application gain in mixed mode; 0 means 1.0
  std::vector<TargetConfig> Targets;  // the output languages, in the user's order
  std::string VoiceGender;            // "MALE" or "FEMALE" fixes the voice; anything else lets each segment's gender choose
};

// One utterance travelling through the stages. Recognition gives each target its own copy.
struct SegmentItem {
  int64_t ID = 0;                                   // session-wide number, 1 for the first segment
  Block Audio;                                      // the segment's samples
  int SampleRate = 0;                               // always 16000
  std::chrono::system_clock::time_point CreatedAt;  // no stage sets or reads it
  std::string STTText;                              // recognised text
  std::chrono::nanoseconds STTLatency{0};           // no stage sets or reads it
  std::string TranslatedText;                       // the translation for one target
  std::chrono::nanoseconds TranslationLatency{0};   // no stage sets or reads it
  std::chrono::nanoseconds TTSLatency{0};           // no stage sets or reads it
  std::string DetectedGender;                       // "MALE", "FEMALE" or "UNKNOWN"
};

// One synthesised utterance ready to play.
struct outputItem {
  Block audio;
  int sampleRate = 0;
};

using SegmentQueue = BoundedQueue<std::unique_ptr<SegmentItem>>;

// The fill monitors of a target's three queues.
struct targetMonitors {
  queueMonitor translation;  // transQueue
  queueMonitor tts;          // ttsQueue
  queueMonitor output;       // outputQueue
};

// The live state of one target, and the session's only record of it.
struct runtimeTarget {
  explicit runtimeTarget(TargetConfig c) : cfg(std::move(c)) {}

  // cfg.SRT is the target's current streamer (null when none): read and swapped only through
  // getSRT and setSRT, under srtMu. The other fields never change.
  TargetConfig cfg;
  textFeedbackGuard textFeedback;
  SegmentQueue transQueue{maxQueueSize};
  SegmentQueue ttsQueue{maxQueueSize};
  BoundedQueue<outputItem> outputQueue{maxQueueSize};
  targetMonitors monitors;

  std::mutex srtMu;
  std::mutex playerMu;
  std::unique_ptr<audio::StreamPlayer> player;  // guarded by playerMu; opened on first local write
  int playerSR = 0;                             // guarded by playerMu; the rate player was opened at

  // Plays pcm at rate sr on the target's device, reopening the player when the rate changes.
  Status write(audio::Enumerator& a, std::span<const int16_t> pcm, int sr);
  void closePlayer();
  SRTStreamerPtr getSRT();
  // Puts s in and returns the previous streamer.
  SRTStreamerPtr setSRT(SRTStreamerPtr s);
};

struct PipelineTestPeer;

class Pipeline {
 public:
  // Takes the session's settings; cfg.Targets become the pipeline's targets, in order.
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
  // Streams the target of that language to url, replacing its stream if it has one. Fails
  // once Stop has begun: a stream started then would outlive the session.
  Status StartSRT(const std::string& language, const std::string& url, const std::string& passphrase);
  // Stops and detaches the stream of that language's target.
  Status StopSRT(const std::string& language);
  // The languages of the targets that stream at the moment, in target order.
  std::vector<std::string> ActiveSRTLanguages();
  // The manual music-mode switch; music mode is also on while music is detected.
  void SetMusicMode(bool enabled);

 private:
  friend struct PipelineTestPeer;  // the tests drive the stages one step at a time

  // Makes a streamer for StartSRT (24000 Hz, one channel, 200 chunks).
  using StreamerFactory = std::function<SRTStreamerPtr(const std::string& url, const std::string& passphrase)>;

  Pipeline() = default;
  void broadcast(const char* type, const std::string& content);
  bool musicModeOn() const { return musicMode.load() || autoMusicMode.load(); }
  runtimeTarget* findTarget(std::string_view language);

  // Stage bodies and their steps.
  void captureLoop(const Context& ctx, audio::BlockQueue& out);
  void vadLoop(const Context& ctx, audio::BlockQueue& in, SegmentQueue& out);
  void handleSegment(Block audioSeg, SegmentQueue& out);
  void processSTT(std::unique_ptr<SegmentItem> item);
  void processTranslation(runtimeTarget& t, std::unique_ptr<SegmentItem> item);
  void processTTS(runtimeTarget& t, std::unique_ptr<SegmentItem> item);
  void processOutput(runtimeTarget& t, outputItem item);
  void playOrStream(runtimeTarget& t, const Block& pcm, int sr);
  void monitorLoop(const Context& ctx, SegmentQueue& segments);

  // Marks the start and end of an SRT request (StartSRT, StopSRT); false when Stop has begun.
  bool beginSRTOp(bool refuseWhenStopping);
  void endSRTOp();

  Config cfg;  // the session-wide settings; its Targets moved into targets_ at New
  std::shared_ptr<audio::Enumerator> audio;
  std::shared_ptr<stt::Engine> stt;
  Broadcaster* hub = nullptr;
  std::vector<std::unique_ptr<runtimeTarget>> targets_;  // fixed after New
  audioFeedbackGuard audioFeedback;
  std::atomic<bool> musicMode{false};
  std::atomic<bool> autoMusicMode{false};
  musicClassifier musicDetector;
  std::atomic<int64_t> segmentIDCounter{0};
  queueMonitor sttMonitor_;
  std::chrono::milliseconds monitorPeriod_{monitorInterval};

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
