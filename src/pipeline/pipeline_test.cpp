/*
 * Tests the translation pipeline with fake audio, recognition, translation and synthesis engines,
 * first one stage call at a time and then along the whole live path. A Rig builds the fakes, a
 * RecordingHub that collects session events, and a Config with one target per language, and Make
 * hands them to Pipeline::New. Stage tests reach private steps through PipelineTestPeer and then
 * check target queues, hub events and captured log lines. SRT tests point the streamer at a shell
 * script that reads and discards its input, so real child processes start without any network
 * output. Live tests start the pipeline on scripted capture and wait for events before calling
 * Stop.
 */
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_test_peer.h"
#include "pipeline/recording_hub_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/log.h"
#include "streaming/srt_streamer.h"
#include "tests/support/child_process.h"
#include "tests/support/espeak_speech.h"
#include "tests/support/fake_audio.h"
#include "tests/support/fake_engines.h"
#include "tests/support/log_capture.h"
#include "tests/support/tones.h"
#include "tests/support/wait_until.h"

namespace vx::pipeline {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vx::testing::AudioOp;
using vx::testing::FakeCaptureScript;
using vx::testing::FakeEnumerator;
using vx::testing::FakeSTT;
using vx::testing::FakeTranslation;
using vx::testing::FakeTTS;

using vx::testing::LogCapture;
using vx::testing::Speech16k;
using vx::testing::Tone;

// Shared fixture: the test keeps its own pointers to the fakes it passes to the pipeline, so it
// can swap their fn handlers and read their recorded calls after Make.
struct Rig {
  std::shared_ptr<FakeEnumerator> audio = std::make_shared<FakeEnumerator>();
  std::shared_ptr<FakeSTT> stt = std::make_shared<FakeSTT>();
  RecordingHub hub;
  // tr and tts hold one entry per language, in the same order as cfg.Targets, so tr[i] and tts[i]
  // belong to target i.
  std::vector<std::shared_ptr<FakeTranslation>> tr;
  std::vector<std::shared_ptr<FakeTTS>> tts;
  Config cfg;

  // Four input devices and two output devices are registered, and every target plays on output
  // device 1 ("Headphones") over channels 0 and 1, which the Output test checks on the player it
  // opens.
  explicit Rig(std::vector<std::string> languages, bool playLocally = true) {
    audio->SetInputDevices({{0, "Microphone", 1, 16000, "Fake"}, {1, "Line in", 2, 48000, "Fake"},
                            {2, "USB", 1, 16000, "Fake"}, {3, "Virtual", 1, 16000, "Fake"}});
    audio->SetOutputDevices({{0, "Speakers", 2, 48000, "Fake"}, {1, "Headphones", 2, 48000, "Fake"}});
    cfg.TranslationSource = "en";
    for (auto& lang : languages) {
      tr.push_back(std::make_shared<FakeTranslation>());
      // Every fake translator's warmup is set to fail, so each test runs with warmup refused.
      tr.back()->warmup = Fail("warmup refused");
      tts.push_back(std::make_shared<FakeTTS>());
      TargetConfig t;
      t.Language = lang;
      t.Translation = tr.back();
      t.TTS = tts.back();
      // The translation target is the first two bytes of the language, so "fr-FR" gives "fr". That
      // code appears as the third element of each recorded translation call and as the prefix of
      // each "translation" event.
      t.TranslationTarget = lang.substr(0, 2);
      t.PlayLocally = playLocally;
      t.OutputDeviceIndex = 1;
      t.OutputChannels = {0, 1};
      cfg.Targets.push_back(t);
    }
  }
  // Reads cfg when it is called, so a test must change cfg fields before Make. The pipeline is
  // built but not started.
  std::unique_ptr<Pipeline> Make() { return Pipeline::New(cfg, audio, stt, &hub); }
};

// Builds a 16 kHz segment with the given ID, 1 by default.
std::unique_ptr<SegmentItem> Item(Block audio, int64_t id = 1) {
  auto it = std::make_unique<SegmentItem>();
  it->ID = id;
  it->Audio = std::move(audio);
  it->SampleRate = 16000;
  return it;
}

// ---- stage behaviour, one step at a time ----

TEST(Recognition, QuietSegmentsAreNotRecognised) {
  // A boundary pair: a segment at level 29 never reaches the recogniser and one at level 30 does,
  // so the cut-off is 30 inclusive.
  struct Case {
    int16_t level;
    bool recognised;
  } cases[] = {{29, false}, {30, true}};
  for (auto c : cases) {
    // A fresh rig per case keeps the call count of one case out of the next.
    Rig rig({"fr-FR"});
    auto p = rig.Make();
    PipelineTestPeer peer{*p};
    int calls = 0;
    rig.stt->fn = [&](std::span<const int16_t>, int) {
      ++calls;
      return Result<std::string>("x");
    };
    peer.processSTT(Item(Block(3200, c.level)));  // constant level: RMS equals it
    EXPECT_EQ(calls, c.recognised ? 1 : 0) << c.level;
  }
}

// With the default fake recogniser, one segment gives exactly one "transcript" event and one copy
// per target. Each copy keeps the segment ID and the text and carries a non-empty detected gender.
TEST(Recognition, FansOutCopiesWithGenderAndTranscriptEvent) {
  Rig rig({"fr-FR", "de-DE"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  peer.processSTT(Item(Tone(120, 16000, 8000), 7));
  EXPECT_THAT(rig.hub.Events(), ElementsAre(std::make_pair(std::string("transcript"), std::string("hello world"))));
  for (auto& t : peer.targets()) {
    auto item = t->transQueue.TryReceive();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ((*item)->ID, 7);
    EXPECT_EQ((*item)->STTText, "hello world");
    EXPECT_FALSE((*item)->DetectedGender.empty());
  }
}

// Empty recognised text raises no event. A recogniser failure raises one "error" event with the
// prefix "stt error: ". Neither case queues anything for translation.
TEST(Recognition, EmptyTextAndErrors) {
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  rig.stt->fn = [](std::span<const int16_t>, int) { return Result<std::string>(""); };
  peer.processSTT(Item(Tone(200, 8000, 5000)));
  EXPECT_TRUE(rig.hub.Events().empty());
  rig.stt->fn = [](std::span<const int16_t>, int) -> Result<std::string> { return Fail("google stt: quota"); };
  peer.processSTT(Item(Tone(200, 8000, 5000)));
  EXPECT_THAT(rig.hub.Events(), ElementsAre(std::make_pair(std::string("error"), std::string("stt error: google stt: quota"))));
  EXPECT_EQ(peer.targets()[0]->transQueue.Size(), 0u);
}

// Fills the translation queue of the first target to maxQueueSize with one-sample items. The next
// segment is dropped for that target only, with a log line naming the target and the segment ID,
// and the second target still receives its copy.
TEST(Recognition, FullQueueOfOneTargetDoesNotStarveTheOther) {
  LogCapture logs;
  Rig rig({"fr-FR", "de-DE"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  for (size_t i = 0; i < maxQueueSize; ++i) ASSERT_TRUE(peer.targets()[0]->transQueue.TrySend(Item({1})));
  peer.processSTT(Item(Tone(200, 8000, 5000), 42));
  EXPECT_TRUE(logs.Has("pipeline: translation queue full for target fr-FR, dropping segment 42"));
  EXPECT_EQ(peer.targets()[1]->transQueue.Size(), 1u);
}

// The default fake translation returns "<target>:<text>", so "good morning" becomes "fr:good
// morning". Each call is recorded as (text, source, target), and the result is queued for
// synthesis.
TEST(Translation, EventsFeedbackAndErrors) {
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  auto& t = *peer.targets()[0];
  auto item = Item({1});
  item->STTText = "good morning";
  peer.processTranslation(t, std::move(item));
  EXPECT_THAT(rig.hub.Of("translation"), ElementsAre("fr:good morning"));
  ASSERT_EQ(rig.tr[0]->calls.size(), 1u);
  EXPECT_EQ(rig.tr[0]->calls[0], std::make_tuple(std::string("good morning"), std::string("en"), std::string("fr")));
  ASSERT_EQ(t.ttsQueue.Size(), 1u);

  // Our own voice coming back: dropped without an event.
  t.textFeedback.registerTTSText("fr:echo of me");
  // The fake would translate this text to "fr:echo of me", which matches the registered text, so
  // the check compares the translated output against what was spoken earlier.
  item = Item({1});
  item->STTText = "echo of me";
  peer.processTranslation(t, std::move(item));
  EXPECT_EQ(rig.hub.Of("translation").size(), 1u);

  // A translator failure becomes one "error" event prefixed "translation error: ".
  rig.tr[0]->fn = [](std::string_view, std::string_view, std::string_view) -> Result<std::string> {
    return Fail("openai translate: no choices in response");
  };
  item = Item({1});
  item->STTText = "x";
  peer.processTranslation(t, std::move(item));
  EXPECT_THAT(rig.hub.Of("error"), ElementsAre("translation error: openai translate: no choices in response"));
}

// Cases: a configured "MALE" overrides a detected FEMALE, and "FEMALE" overrides UNKNOWN. A
// lowercase "male" is not taken, so the detected FEMALE is passed on, and an empty setting passes
// the detected UNKNOWN unchanged.
TEST(Synthesis, GenderChoiceAndErrors) {
  struct Case {
    std::string voiceGender, detected, want;
  } cases[] = {{"MALE", "FEMALE", "MALE"}, {"FEMALE", "UNKNOWN", "FEMALE"}, {"male", "FEMALE", "FEMALE"}, {"", "UNKNOWN", "UNKNOWN"}};
  for (const auto& c : cases) {
    Rig rig({"fr-FR"});
    rig.cfg.VoiceGender = c.voiceGender;
    auto p = rig.Make();
    PipelineTestPeer peer{*p};
    auto item = Item({1});
    item->TranslatedText = "bonjour";
    item->DetectedGender = c.detected;
    peer.processTTS(*peer.targets()[0], std::move(item));
    ASSERT_EQ(rig.tts[0]->genders.size(), 1u);
    EXPECT_EQ(rig.tts[0]->genders[0], c.want);
    // Each successful synthesis leaves one entry in the target's output queue.
    EXPECT_EQ(peer.targets()[0]->outputQueue.Size(), 1u);
  }
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  // A synthesis failure becomes one "error" event prefixed "tts error: ".
  rig.tts[0]->fn = [](std::string_view, std::string_view, std::string_view) -> Result<tts::Speech> { return Fail("boom"); };
  auto item = Item({1});
  item->TranslatedText = "texte";
  peer.processTTS(*peer.targets()[0], std::move(item));
  EXPECT_THAT(rig.hub.Of("error"), ElementsAre("tts error: boom"));
  // Registered before synthesis: counts as our own speech even though it failed.
  EXPECT_TRUE(peer.targets()[0]->textFeedback.isTTSFeedback("texte"));
}

// Two 24000 Hz blocks share one player. A 22050 Hz block closes that player and opens a second one
// at the new rate on the target's device and channels.
TEST(Output, PlayerReopenedOnRateChangeAndErrorsPerBlock) {
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  auto& t = *peer.targets()[0];
  peer.processOutput(t, {Block(2400, 5), 24000});
  peer.processOutput(t, {Block(2400, 6), 24000});
  peer.processOutput(t, {Block(2205, 7), 22050});
  auto players = rig.audio->Players();
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0].sampleRate, 24000);
  EXPECT_EQ(players[0].writes.size(), 2u);
  EXPECT_TRUE(players[0].closed);
  EXPECT_EQ(players[1].sampleRate, 22050);
  EXPECT_EQ(players[1].deviceIndex, 1);
  EXPECT_EQ(players[1].channelIndices, (std::vector<int>{0, 1}));

  // With opening forced to fail, each block tries to open a player again and reports its own
  // "playback error: " event. A failure is not remembered between blocks.
  rig.audio->SetError(AudioOp::OpenStreamPlayer, Error("device gone"));
  peer.processOutput(t, {Block(100, 1), 16000});
  peer.processOutput(t, {Block(100, 1), 16000});
  EXPECT_THAT(rig.hub.Of("error"), ElementsAre("playback error: device gone", "playback error: device gone"));
  // Ends the pipeline after the direct stage calls.
  p->Stop();
}

// With local playback off and no SRT streamer set, a block is discarded without opening a player
// and without raising an event.
TEST(Output, NotPlayedLocallyNorStreamedIsDropped) {
  Rig rig({"fr-FR"}, /*playLocally=*/false);
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  peer.processOutput(*peer.targets()[0], {Block(100, 1), 24000});
  EXPECT_TRUE(rig.audio->Players().empty());
  EXPECT_TRUE(rig.hub.Events().empty());
}

// Right after local playback, a level-150 segment is dropped while a level-250 segment passes. The
// passing segment gets ID 1, so a segment dropped here uses no number.
TEST(Segmentation, EchoGuardDropsQuietSegmentsRightAfterPlayback) {
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  SegmentQueue out(4);
  peer.processOutput(*peer.targets()[0], {Block(100, 1), 24000});  // local playback just ended
  peer.handleSegment(Block(4000, 150), out);
  EXPECT_EQ(out.Size(), 0u);
  peer.handleSegment(Block(4000, 250), out);
  ASSERT_EQ(out.Size(), 1u);
  EXPECT_EQ((*out.TryReceive())->ID, 1);
}

// The queue holds one segment. Segment 1 fills it, so segment 2 is dropped and logged. After the
// queue is drained, the next segment gets ID 3, so numbers are assigned before sending and a
// dropped segment still uses one.
TEST(Segmentation, FullSegmentQueueDropsAndNumbersAreNotReused) {
  LogCapture logs;
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  SegmentQueue out(1);
  peer.handleSegment(Block(4000, 500), out);
  peer.handleSegment(Block(4000, 500), out);
  EXPECT_TRUE(logs.Has("pipeline: STT queue full, dropping segment 2"));
  (void)out.TryReceive();
  peer.handleSegment(Block(4000, 500), out);
  EXPECT_EQ((*out.TryReceive())->ID, 3);
}

// The mode names match only in the exact case shown. "Mixed" and "" fall back to microphone
// capture. In mixed mode a mic volume of 0 is sent as 1.0 while the app volume of 0.5 is kept.
TEST(Capture, SourceModeChoosesTheCapture) {
  struct Case {
    std::string mode;
    float mic, app;
    AudioOp op;
    double wantMic, wantApp;
  } cases[] = {
      {"mixed", 0, 0.5f, AudioOp::StartMixedCapture, 1.0, 0.5},
      {"Mixed", 0, 0, AudioOp::StartMicCapture, 0, 0},
      {"application", 0, 0, AudioOp::StartApplicationCapture, 0, 0},
      {"", 0, 0, AudioOp::StartMicCapture, 0, 0},
  };
  for (const auto& c : cases) {
    Rig rig({"fr-FR"});
    rig.cfg.AudioSourceMode = c.mode;
    rig.cfg.MicVolume = c.mic;
    rig.cfg.AppVolume = c.app;
    rig.cfg.AppPID = 4242;
    rig.cfg.InputDeviceIndex = 3;
    // Both captures fail to start, so captureLoop makes one attempt, reports one "capture error: "
    // event and returns. This lets it run on the test thread.
    rig.audio->SetMicCapture({{}, 0ms, Error("no device")});
    rig.audio->SetApplicationCapture({{}, 0ms, Error("no device")});
    auto p = rig.Make();
    PipelineTestPeer peer{*p};
    audio::BlockQueue q(4);
    peer.captureLoop(Context::Background(), q);
    auto calls = rig.audio->CaptureCalls();
    ASSERT_EQ(calls.size(), 1u) << c.mode;
    EXPECT_EQ(calls[0].op, c.op) << c.mode;
    // Capture is always requested at 16000 Hz, whatever the input device's own rate (device 3
    // here).
    EXPECT_EQ(calls[0].sampleRate, 16000);
    if (c.op == AudioOp::StartMixedCapture) {
      EXPECT_DOUBLE_EQ(calls[0].micVolume, c.wantMic);
      EXPECT_DOUBLE_EQ(calls[0].appVolume, c.wantApp);
    }
    EXPECT_THAT(rig.hub.Of("error"), ElementsAre(HasSubstr("capture error: ")));
  }
}

// An outage the capture survives reaches the session as one "error" event each, and the capture
// goes on: the blocks after it still arrive and no "capture stopped" follows.
TEST(Capture, EachSurvivedOutageIsOneErrorEvent) {
  // The script delivers three blocks and two stream errors keyed 1 and 3. Both the mic and the
  // application capture get the same script, so each mode runs against it.
  for (const std::string mode : {"microphone", "application", "mixed"}) {
    LogCapture logs;
    Rig rig({"fr-FR"});
    rig.cfg.AudioSourceMode = mode;
    rig.cfg.AppPID = 4242;
    FakeCaptureScript script{{Block(160, 1), Block(160, 2), Block(160, 3)}, 0ms, std::nullopt,
                             {{1, Error("capture stream: Connection terminated")},
                              {3, Error("capture stream: Connection refused")}}};
    rig.audio->SetMicCapture(script);
    rig.audio->SetApplicationCapture(script);
    auto p = rig.Make();
    PipelineTestPeer peer{*p};
    audio::BlockQueue q(8);
    // The loop survives the errors and runs until cancel, so it needs its own thread.
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread t([&, c = ctx] { peer.captureLoop(c, q); });
    EXPECT_TRUE(vx::testing::WaitUntil([&] { return rig.hub.Of("error").size() == 2; }, 5s)) << mode;
    cancel();
    t.join();
    EXPECT_THAT(rig.hub.Of("error"), ElementsAre("capture error: capture stream: Connection terminated",
                                                 "capture error: capture stream: Connection refused"))
        << mode;
    // All three blocks reach the queue of capacity 8, so neither outage lost a block.
    EXPECT_EQ(q.Size(), 3u) << mode;
    EXPECT_FALSE(logs.Has("pipeline: capture stopped")) << mode;
  }
}

// Sixty entries are sent with TrySend and its results are ignored, so the output queue holds as
// many as fit. With a 10 ms sample period, the loop below polls up to 200 times 5 ms for the
// warning.
TEST(Monitor, WarnsWhileAQueueStaysFull) {
  LogCapture logs;
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  peer.setMonitorPeriod(10ms);
  for (int i = 0; i < 60; ++i) peer.targets()[0]->outputQueue.TrySend({Block{1}, 16000});
  SegmentQueue seg(64);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread th([&, ctx = ctx] { peer.monitorLoop(ctx, seg); });
  for (int i = 0; i < 200 && !logs.Has("pipeline: target fr-FR output queue consistently full"); ++i) std::this_thread::sleep_for(5ms);
  cancel();
  th.join();
  EXPECT_TRUE(logs.Has("pipeline: target fr-FR output queue consistently full"));
  // The segment queue stays empty, so the stt queue must not be reported.
  EXPECT_FALSE(logs.Has("stt queue consistently full"));
}

// Each queue is sampled into its own monitor and warned about under its own name.
TEST(Monitor, EachQueueWarnsUnderItsOwnName) {
  const std::string names[] = {"stt", "translation", "tts", "output"};
  for (const auto& full : names) {
    LogCapture logs;
    Rig rig({"fr-FR"});
    auto p = rig.Make();
    PipelineTestPeer peer{*p};
    peer.setMonitorPeriod(10ms);
    auto& t = *peer.targets()[0];
    SegmentQueue seg(64);
    // Only the queue named by full is filled. The others stay empty, so only one warning may
    // appear.
    for (int i = 0; i < 60; ++i) {
      if (full == "stt") seg.TrySend(Item({1}));
      if (full == "translation") t.transQueue.TrySend(Item({1}));
      if (full == "tts") t.ttsQueue.TrySend(Item({1}));
      if (full == "output") t.outputQueue.TrySend({Block{1}, 16000});
    }
    // The stt queue belongs to no target, so its warning has no target name and has a different
    // ending.
    const std::string want = full == "stt" ? "pipeline: stt queue consistently full, pipeline may be falling behind"
                                           : "pipeline: target fr-FR " + full + " queue consistently full";
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::thread th([&, ctx = ctx] { peer.monitorLoop(ctx, seg); });
    EXPECT_TRUE(logs.WaitFor(want, 2, 10s)) << full;
    cancel();
    th.join();
    for (const auto& other : names) {
      if (other == full) continue;
      EXPECT_FALSE(logs.Has(other + " queue consistently full")) << full << " reported as " << other;
    }
  }
}

// ---- SRT control, with a stand-in for FFmpeg that copies its input to a file ----

class SRTControl : public ::testing::Test {
 protected:
  // A directory per process holds a script named ffmpeg with owner read, write and execute rights.
  // The previous FFmpeg path is saved so TearDown can restore it before removing the directory.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vx-pipeline-srt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto script = dir_ / "ffmpeg";
    std::ofstream(script) << "#!/bin/sh\nexec cat > /dev/null\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    oldPath_ = streaming::FFmpegPath();
    streaming::SetFFmpegPath(script.string());
  }
  void TearDown() override {
    streaming::SetFFmpegPath(oldPath_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string oldPath_;
};

TEST_F(SRTControl, StartReplaceStopAndErrors) {
  // "fr-FR" and "FR-fr" differ only in case, so a lookup that ignores case matches both, and the
  // first target in order wins.
  Rig rig({"fr-FR", "FR-fr", "de-DE"});
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  std::vector<std::string> order;
  std::mutex mu;
  peer.setStreamerFactory([&](const std::string& url, const std::string& pass) {
    std::lock_guard l(mu);
    order.push_back("new " + url);
    return streaming::NewSRTStreamer(url, pass);
  });
  EXPECT_TRUE(p->ActiveSRTLanguages().empty());
  ASSERT_TRUE(p->StartSRT("fr-fr", "srt://127.0.0.1:9/a", "").has_value());
  EXPECT_THAT(p->ActiveSRTLanguages(), ElementsAre("fr-FR"));  // the first of the two matches
  auto first = peer.targets()[0]->getSRT();
  // Starting again on a language that already streams replaces the streamer on the same target
  // rather than adding one.
  ASSERT_TRUE(p->StartSRT("FR-FR", "srt://127.0.0.1:9/b", "").has_value());
  EXPECT_THAT(p->ActiveSRTLanguages(), ElementsAre("fr-FR"));
  EXPECT_NE(peer.targets()[0]->getSRT(), first);

  auto err = p->StartSRT("it-IT", "srt://x", "");
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(),
            "no active target for language \"it-IT\" \xE2\x80\x94 it must already be one of the session's output languages");
  // Stopping a known target with no stream and stopping an unknown language give different
  // messages.
  EXPECT_EQ(p->StopSRT("de-DE").error().message(), "no active SRT stream for language \"de-DE\"");
  EXPECT_EQ(p->StopSRT("xx").error().message(), "no active target for language \"xx\"");
  EXPECT_TRUE(p->StopSRT("fr-fr").has_value());
  EXPECT_TRUE(p->ActiveSRTLanguages().empty());

  // A streamer that cannot start leaves the running one in place.
  ASSERT_TRUE(p->StartSRT("de-DE", "srt://127.0.0.1:9/c", "").has_value());
  auto running = peer.targets()[2]->getSRT();
  // The path now names a file that does not exist, so the next streamer fails to start FFmpeg.
  streaming::SetFFmpegPath((dir_ / "missing").string());
  auto failed = p->StartSRT("de-de", "srt://127.0.0.1:9/d", "");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message(), HasSubstr("srt: start ffmpeg: "));
  EXPECT_EQ(peer.targets()[2]->getSRT(), running);
  p->Stop();
}

// The session ending while requests stop, start and replace streams on other threads: every
// call returns, a stream started once the stop has begun is refused, and when the calls are
// done no FFmpeg is left.
TEST_F(SRTControl, StopRacingSRTRequestsLeavesNoFFmpeg) {
  using vx::testing::Children;
  // The delay is (round × 1300) % 12000 µs: round 0 gives 0, round 5 gives 6500, round 9 gives
  // 11700 and round 10 gives 1000. Even rounds delay the three SRT calls and odd rounds delay the
  // stop.
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    Rig rig({"fr-FR", "de-DE"});
    // Streamers are built without priority elevation.
    auto quiet = [](const std::string& url, const std::string& pass) {
      return streaming::NewSRTStreamer(url, pass, {.elevatePriority = false});
    };
    // The French target starts with a configured streamer, so Start launches exactly one child
    // process.
    rig.cfg.Targets[0].SRT = quiet("srt://127.0.0.1:9/fr", "");
    auto p = rig.Make();
    PipelineTestPeer peer{*p};
    peer.setStreamerFactory(quiet);
    p->Start();
    ASSERT_EQ(Children().size(), 1u);

    // The requests start a little before or after the stop, by up to 12 ms, varying by round.
    const auto delay = std::chrono::microseconds((round * 1300) % 12000);
    // ready acts as a barrier: each thread counts itself in and spins until all four have arrived,
    // so the calls begin together before the chosen delay.
    std::atomic<int> ready{0}, done{0};
    std::array<std::optional<Status>, 3> results;
    std::vector<std::thread> ts;
    auto run = [&](int who) {
      ++ready;
      while (ready.load() < 4) std::this_thread::yield();
      if (who != 3 && round % 2 == 0) std::this_thread::sleep_for(delay);
      switch (who) {
        case 0: results[0] = p->StopSRT("fr-FR"); break;
        case 1: results[1] = p->StartSRT("de-DE", "srt://127.0.0.1:9/de", ""); break;
        case 2: results[2] = p->StartSRT("FR-fr", "srt://127.0.0.1:9/fr2", ""); break;
        case 3:
          if (round % 2 == 1) std::this_thread::sleep_for(delay);
          p->Stop();
          break;
      }
      ++done;
    };
    for (int who = 0; who < 4; ++who) ts.emplace_back(run, who);
    if (!vx::testing::WaitUntil([&] { return done.load() == 4; }, 60s)) {
      ADD_FAILURE() << "round " << round << ": " << 4 - done.load() << " calls never returned";
      std::_Exit(1);  // the hung threads cannot be joined
    }
    for (auto& t : ts) t.join();
    EXPECT_TRUE(Children().empty()) << "round " << round << ": an FFmpeg outlived the session";
    // Only the two starts are checked. Either one may succeed, but a refused start must give the
    // stopping message.
    for (int i : {1, 2}) {
      if (!*results[i]) {
        EXPECT_EQ(results[i]->error().message(), "the translation session is stopping") << round;
      }
    }

    // Once stopped, a start is refused and runs nothing; a stop still answers.
    auto late = p->StartSRT("de-DE", "srt://127.0.0.1:9/late", "");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "the translation session is stopping");
    (void)p->StopSRT("fr-FR");
    p->Stop();
    EXPECT_TRUE(Children().empty()) << "round " << round;
  }
}

// One record per target: what its configuration names as its stream is the streamer it
// streams to and what ActiveSRTLanguages reports, whatever StartSRT and StopSRT did before;
// the pipeline keeps no second copy of its targets.
TEST_F(SRTControl, TargetRecordFollowsStartAndStop) {
  // The German target starts with a configured streamer, so the first check expects it to be
  // active before any call.
  Rig rig({"fr-FR", "de-DE"});
  rig.cfg.Targets[1].SRT = streaming::NewSRTStreamer("srt://127.0.0.1:9/de", "");
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  SRTStreamerPtr made;
  peer.setStreamerFactory([&](const std::string& url, const std::string& pass) {
    made = streaming::NewSRTStreamer(url, pass);
    return made;
  });
  // The pipeline's own config keeps no targets after New. Each target's record, read here through
  // t.cfg, is the only copy.
  EXPECT_TRUE(peer.config().Targets.empty());
  // For each target, the running streamer and the configured SRT must both equal want[i].
  // ActiveSRTLanguages must list exactly the targets with a streamer, in target order.
  auto agree = [&](const char* step, std::vector<SRTStreamerPtr> want) {
    std::vector<std::string> active;
    for (size_t i = 0; i < want.size(); ++i) {
      auto& t = *peer.targets()[i];
      EXPECT_EQ(t.getSRT(), want[i]) << step << ": " << t.cfg.Language;
      EXPECT_EQ(t.cfg.SRT, want[i]) << step << ": " << t.cfg.Language;
      if (want[i]) active.push_back(t.cfg.Language);
    }
    EXPECT_EQ(p->ActiveSRTLanguages(), active) << step;
  };
  agree("new", {nullptr, rig.cfg.Targets[1].SRT});
  ASSERT_TRUE(p->StartSRT("fr-FR", "srt://127.0.0.1:9/fr", "").has_value());
  auto fr = made;
  agree("start fr", {fr, rig.cfg.Targets[1].SRT});
  ASSERT_TRUE(p->StartSRT("de-DE", "srt://127.0.0.1:9/de2", "").has_value());
  agree("replace de", {fr, made});
  ASSERT_TRUE(p->StopSRT("fr-FR").has_value());
  agree("stop fr", {nullptr, made});
  ASSERT_TRUE(p->StopSRT("de-DE").has_value());
  agree("stop de", {nullptr, nullptr});
  p->Stop();
}

// Matching ignores case with Unicode simple folding but compares the whole string, so the prefix
// "en" finds no target.
TEST(FindTarget, UnicodeSimpleCaseFolding) {
  Rig rig({"\xC3\x89X-\xC3\x89", "en-US"});  // "ÉX-É"
  auto p = rig.Make();
  PipelineTestPeer peer{*p};
  EXPECT_EQ(peer.findTarget("\xC3\xA9x-\xC3\xA9"), peer.targets()[0].get());  // "éx-é"
  EXPECT_EQ(peer.findTarget("EN-us"), peer.targets()[1].get());
  EXPECT_EQ(peer.findTarget("en"), nullptr);
}

// Stop on a pipeline that never started must return at once, and calling it twice is allowed.
TEST(Lifecycle, StopOfANeverStartedPipelineReturnsAtOnce) {
  Rig rig({"fr-FR"});
  auto p = rig.Make();
  auto start = std::chrono::steady_clock::now();
  p->Stop();
  p->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// ---- the whole live path ----

TEST(Live, SpeechFlowsToTranscriptsTranslationsAndPlayers) {
  // Each sentence is spoken at 16 kHz and must last over one second (16000 samples). It is cut
  // into 320-sample (20 ms) blocks, and any trailing partial block is left out. Fifty silent
  // blocks, one second, follow it.
  Rig rig({"fr-FR", "de-DE"});
  // Two spoken sentences, each followed by silence, in 20 ms blocks.
  FakeCaptureScript script;
  for (const char* text : {"Good morning everyone, welcome to the meeting.", "Let us begin with the first topic."}) {
    Block speech = Speech16k(text);
    ASSERT_GT(speech.size(), 16000u);
    for (size_t off = 0; off + 320 <= speech.size(); off += 320) script.blocks.emplace_back(speech.begin() + off, speech.begin() + off + 320);
    for (int s = 0; s < 50; ++s) script.blocks.emplace_back(320, 0);
  }
  // Blocks arrive every 1 ms, faster than real time, so the test finishes quickly.
  script.interval = 1ms;
  rig.audio->SetMicCapture(script);
  auto p = rig.Make();
  p->Start();
  // Waits for two translation events, then gives each target up to 2 s to open its player.
  EXPECT_TRUE(rig.hub.WaitFor("translation", 2));
  for (int i = 0; i < 200 && rig.audio->Players().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto start = std::chrono::steady_clock::now();
  p->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  auto transcripts = rig.hub.Of("transcript");
  ASSERT_GE(transcripts.size(), 1u);
  // Superset, because more than one segment per target may be translated before Stop.
  EXPECT_THAT(rig.hub.Of("translation"), ::testing::IsSupersetOf({"fr:hello world", "de:hello world"}));
  auto players = rig.audio->Players();
  ASSERT_EQ(players.size(), 2u);
  for (auto& pl : players) {
    EXPECT_EQ(pl.sampleRate, 24000);
    EXPECT_FALSE(pl.writes.empty());
    EXPECT_TRUE(pl.closed);
  }
}

// In music mode, twenty 320-sample tone blocks are played through unchanged at the capture rate of
// 16000 Hz, one write per block, and nothing is transcribed.
TEST(Live, ManualMusicModePassesCapturedAudioThrough) {
  Rig rig({"fr-FR"});
  FakeCaptureScript script;
  for (int i = 0; i < 20; ++i) script.blocks.push_back(Tone(440, 320, 3000));
  rig.audio->SetMicCapture(script);
  auto p = rig.Make();
  p->SetMusicMode(true);
  p->Start();
  ASSERT_TRUE(rig.audio->WaitBlocksOffered(20, 5s));
  // Waits up to 1 s for all twenty writes to reach the player before stopping.
  for (int i = 0; i < 200; ++i) {
    auto pl = rig.audio->Players();
    if (!pl.empty() && pl[0].writes.size() >= 20) break;
    std::this_thread::sleep_for(5ms);
  }
  p->Stop();
  auto players = rig.audio->Players();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].sampleRate, 16000);
  EXPECT_EQ(players[0].writes.size(), 20u);
  EXPECT_TRUE(rig.hub.Of("transcript").empty());
}

}  // namespace
}  // namespace vx::pipeline
