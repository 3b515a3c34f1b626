/*
 * Runs one translation session as threads joined by bounded queues. Capture feeds raw blocks to
 * the segmentation loop, which cuts speech segments for two recognition workers; each target then
 * has its own translation, synthesis and output threads. While music mode is on, captured audio
 * skips recognition and goes straight to every target's player and stream. Stop cancels the shared
 * context, interrupts the engines, joins the stage threads, waits for SRT requests in flight, and
 * only then stops streamers and closes players. lifeMu_ orders Stop against StartSRT and StopSRT
 * through stopping_ and the srtOps_ count.
 */
#include "pipeline/pipeline.h"

#include "common/format.h"
#include "common/log.h"
#include "gender/gender.h"
#include "vad/vad.h"

namespace vx::pipeline {

// A player is opened at one rate, so a different sr closes it and opens a new one. The lock is
// held through the write, so closePlayer cannot close a player mid-write. A failed open leaves
// player null, and the next call tries again.
Status runtimeTarget::write(audio::Enumerator& a, std::span<const int16_t> pcm, int sr) {
  std::lock_guard l(playerMu);
  if (player && playerSR != sr) {
    (void)player->Close();
    player.reset();
  }
  if (!player) {
    auto p = a.OpenStreamPlayer(cfg.OutputDeviceIndex, sr, cfg.OutputChannels);
    if (!p) return Fail(p.error());
    player = std::move(*p);
    playerSR = sr;
  }
  return player->Write(pcm);
}

void runtimeTarget::closePlayer() {
  std::lock_guard l(playerMu);
  if (player) {
    (void)player->Close();
    player.reset();
  }
}

SRTStreamerPtr runtimeTarget::getSRT() {
  std::lock_guard l(srtMu);
  // Returning a copy of the shared pointer lets callers keep using the streamer after the lock is
  // released, even if it is swapped out meanwhile.
  return cfg.SRT;
}

SRTStreamerPtr runtimeTarget::setSRT(SRTStreamerPtr s) {
  std::lock_guard l(srtMu);
  // The previous streamer is returned, not stopped: callers stop it after releasing srtMu.
  std::swap(cfg.SRT, s);
  return s;
}

std::unique_ptr<Pipeline> Pipeline::New(Config cfg, std::shared_ptr<audio::Enumerator> enumerator,
                                        std::shared_ptr<stt::Engine> sttEngine, Broadcaster* hub) {
  std::unique_ptr<Pipeline> p(new Pipeline());
  p->musicDetector = musicClassifier::ForRate(sampleRate);
  p->audio = std::move(enumerator);
  p->stt = std::move(sttEngine);
  p->hub = hub;
  // The targets' one record is theirs: the session keeps no second copy that StartSRT and
  // StopSRT would leave behind.
  for (auto& tc : cfg.Targets) p->targets_.push_back(std::make_unique<runtimeTarget>(std::move(tc)));
  // The moved-from records are removed, so cfg.Targets is empty after New and targets_ holds the
  // only copy.
  cfg.Targets.clear();
  p->cfg = std::move(cfg);
  // StartSRT builds every streamer through this member.
  p->newStreamer_ = [](const std::string& url, const std::string& passphrase) {
    return SRTStreamerPtr(streaming::NewSRTStreamer(url, passphrase));
  };
  return p;
}

// Destruction stops the session first; Stop returns at once if it has already run.
Pipeline::~Pipeline() { Stop(); }

// Only errors are muted once stopping_ is set; transcripts and translations still go out.
void Pipeline::broadcast(const char* type, const std::string& content) {
  if (hub == nullptr) return;
  if (std::string_view(type) == "error") {
    // A call that Stop cut short is the end of the session, not a failure to report.
    std::lock_guard l(lifeMu_);
    if (stopping_) return;
  }
  hub->Broadcast(type, content);
}

namespace {

// The engines' warm-ups, each on a thread of its own. The threads share ownership of their
// engine, so a warm-up still running when the session ends keeps its engine alive until done.
std::vector<std::function<Status()>> Warmers(const std::shared_ptr<stt::Engine>& stt,
                                             const std::vector<std::unique_ptr<runtimeTarget>>& targets) {
  std::vector<std::function<Status()>> w;
  if (stt) w.emplace_back([e = stt] { return e->Warmup(); });
  for (const auto& t : targets) {
    if (t->cfg.Translation) w.emplace_back([e = t->cfg.Translation] { return e->Warmup(); });
    if (t->cfg.TTS) w.emplace_back([e = t->cfg.TTS] { return e->Warmup(); });
  }
  return w;
}

// Hands the items of queue to fn one at a time until the session ends or the queue is closed.
// An item taken just as the session ends is dropped.
template <class T, class Fn>
void drain(const Context& ctx, BoundedQueue<T>& queue, Fn fn) {
  for (;;) {
    auto item = queue.Receive(ctx);
    if (!item || ctx.Done()) return;
    fn(std::move(*item));
  }
}

// Starts every warm-up at once and joins them all, so the slowest engine sets the duration. A
// failing warm-up is only logged and does not stop the others.
void RunWarmers(std::vector<std::function<Status()>> warmers) {
  std::vector<std::thread> ts;
  ts.reserve(warmers.size());
  for (auto& w : warmers) {
    ts.emplace_back([w = std::move(w)] {
      if (auto s = w(); !s) Logf("pipeline: warmup error: {}", s.error());
    });
  }
  for (auto& t : ts) t.join();
}

}  // namespace

void Pipeline::Warmup() { RunWarmers(Warmers(stt, targets_)); }

void Pipeline::Start() {
  // A second Start returns at once.
  if (started_) return;
  started_ = true;
  auto [ctx, c] = WithCancel(Context::Background());
  cancel = c;

  // Nothing waits for the warm-up; it owns what it uses.
  std::thread([w = Warmers(stt, targets_)]() mutable { RunWarmers(std::move(w)); }).detach();

  for (auto& t : targets_) {
    // Streamers given in the TargetConfig are started here. A start failure is only logged, and
    // the streamer stays attached.
    if (auto s = t->getSRT()) {
      if (auto st = s->Start(); !st) Logf("pipeline: SRT start failed for target {}: {}", t->cfg.Language, st.error());
    }
  }

  // The queues exist before any thread that uses them starts; the threads reach them through this.
  micQueue_ = std::make_unique<audio::BlockQueue>(micQueueSize);
  segQueue_ = std::make_unique<SegmentQueue>(maxQueueSize);
  // Capture, segmentation, two recognition workers and the monitor make 5 threads, plus three per
  // target.
  threads_.reserve(3 * targets_.size() + 5);
  threads_.emplace_back([this, ctx] { captureLoop(ctx, *micQueue_); });
  threads_.emplace_back([this, ctx] { vadLoop(ctx, *micQueue_, *segQueue_); });
  // Two recognition workers share segQueue_, so segments can finish, and reach translation, out of
  // ID order.
  for (int i = 0; i < 2; ++i) {
    threads_.emplace_back([this, ctx] { drain(ctx, *segQueue_, [this](auto item) { processSTT(std::move(item)); }); });
  }
  threads_.emplace_back([this, ctx] { monitorLoop(ctx, *segQueue_); });
  for (auto& t : targets_) {
    runtimeTarget* tp = t.get();
    // Each target's three stages have threads of their own, so a slow target fills only its own
    // queues.
    threads_.emplace_back(
        [this, ctx, tp] { drain(ctx, tp->transQueue, [this, tp](auto item) { processTranslation(*tp, std::move(item)); }); });
    threads_.emplace_back(
        [this, ctx, tp] { drain(ctx, tp->ttsQueue, [this, tp](auto item) { processTTS(*tp, std::move(item)); }); });
    threads_.emplace_back(
        [this, ctx, tp] { drain(ctx, tp->outputQueue, [this, tp](auto item) { processOutput(*tp, std::move(item)); }); });
  }
}

void Pipeline::Stop() {
  std::lock_guard once(stopMu_);
  if (stopped_) return;
  stopped_ = true;
  {
    // stopping_ is set before cancel, so errors from calls that are cut short are not broadcast,
    // and new StartSRT requests are refused.
    std::lock_guard l(lifeMu_);
    stopping_ = true;
  }
  // Cancelling the shared context ends the stage loops, which all receive or wait with it.
  cancel();
  // A stage waiting on a service that hangs would hold the stop until the request's time-out
  // (a minute): its call is cut short instead.
  if (stt) stt->Cancel();
  for (auto& t : targets_) {
    if (t->cfg.Translation) t->cfg.Translation->Cancel();
    if (t->cfg.TTS) t->cfg.TTS->Cancel();
  }
  // Threads are joined before streamers stop and players close, so no output thread writes to them
  // afterwards.
  for (auto& th : threads_) {
    if (th.joinable()) th.join();
  }
  threads_.clear();
  // A StartSRT in progress either attached its streamer before stopping_ was set, and it is
  // stopped below, or stops it itself; a stream being replaced or stopped ends before this.
  {
    std::unique_lock l(lifeMu_);
    // Once the count is zero, no request is between beginSRTOp and endSRTOp, and StartSRT refuses
    // new ones, so the loop below sees every streamer.
    srtOpsDone_.wait(l, [this] { return srtOps_ == 0; });
  }
  for (auto& t : targets_) {
    if (auto s = t->getSRT()) s->Stop();
    t->closePlayer();
  }
}

runtimeTarget* Pipeline::findTarget(std::string_view language) {
  for (auto& t : targets_) {
    // The first target whose language matches under Unicode case folding wins.
    if (EqualFoldUnicode(t->cfg.Language, language)) return t.get();
  }
  return nullptr;
}

Status Pipeline::StartSRT(const std::string& language, const std::string& url, const std::string& passphrase) {
  runtimeTarget* t = findTarget(language);
  if (t == nullptr) {
    return Fail(fmt::format("no active target for language {} \xE2\x80\x94 it must already be one of the session's output languages",
                            Quote(language)));
  }
  // Counted from here, so Stop waits for this request.
  if (!beginSRTOp(true)) return Fail(std::string(kSessionStopping));
  // No lock is held while the new stream starts, so a slow start does not block lifeMu_ users.
  SRTStreamerPtr s = newStreamer_(url, passphrase);
  if (auto st = s->Start(); !st) {
    // Every path after a successful beginSRTOp must reach endSRTOp, or Stop would wait forever.
    endSRTOp();
    return st;
  }
  SRTStreamerPtr old;
  bool attached = false;
  {
    std::lock_guard l(lifeMu_);
    // Attaching under lifeMu_ while stopping_ is false means Stop's final loop, which runs later,
    // finds and stops this streamer.
    if (!stopping_) {
      old = t->setSRT(s);
      attached = true;
    }
  }
  // A streamer started after Stop began is stopped here, and so is a replaced one, both outside
  // any lock.
  if (!attached) s->Stop();
  if (old) old->Stop();
  endSRTOp();
  if (!attached) return Fail(std::string(kSessionStopping));
  return {};
}

Status Pipeline::StopSRT(const std::string& language) {
  runtimeTarget* t = findTarget(language);
  if (t == nullptr) return Fail(fmt::format("no active target for language {}", Quote(language)));
  // Allowed while stopping: the streamer may be stopped by Stop at the same time, which is safe.
  beginSRTOp(false);
  // The streamer is detached before the missing-stream case is reported, so an unknown stream
  // returns an error but changes nothing.
  SRTStreamerPtr old = t->setSRT(nullptr);
  if (old) old->Stop();
  endSRTOp();
  if (!old) return Fail(fmt::format("no active SRT stream for language {}", Quote(language)));
  return {};
}

bool Pipeline::beginSRTOp(bool refuseWhenStopping) {
  std::lock_guard l(lifeMu_);
  if (stopping_ && refuseWhenStopping) return false;
  ++srtOps_;
  return true;
}

void Pipeline::endSRTOp() {
  std::lock_guard l(lifeMu_);
  // Wakes Stop, which waits for the count to reach zero.
  if (--srtOps_ == 0) srtOpsDone_.notify_all();
}

std::vector<std::string> Pipeline::ActiveSRTLanguages() {
  std::vector<std::string> out;
  for (auto& t : targets_) {
    // Each target's streamer is read separately, so the list is a snapshot that a concurrent
    // StartSRT or StopSRT can change.
    if (t->getSRT()) out.push_back(t->cfg.Language);
  }
  return out;
}

void Pipeline::SetMusicMode(bool enabled) {
  Logf("pipeline: manual music mode set to {}", FormatBool(enabled));
  // Only the manual flag is stored. musicModeOn ORs it with the detector's verdict, so turning it
  // off leaves music mode on while music is detected.
  musicMode.store(enabled);
}

// ---- capture and segmentation ----

void Pipeline::captureLoop(const Context& ctx, audio::BlockQueue& queue) {
  // An outage the capture survives (the audio server restarted) is told like a failure, once,
  // and the capture carries on by itself once the device is back.
  const audio::BlockSender out(queue, [this](const Error& cause) {
    Logf("pipeline: capture interrupted: {}", cause);
    broadcast("error", "capture error: " + cause.message());
  });
  Status st;
  const std::string& mode = cfg.AudioSourceMode;
  if (mode == "mixed") {
    // An unset volume of 0 becomes a gain of 1.0.
    const double micVol = cfg.MicVolume == 0 ? 1.0 : cfg.MicVolume;
    const double appVol = cfg.AppVolume == 0 ? 1.0 : cfg.AppVolume;
    st = audio->StartMixedCapture(ctx, cfg.InputDeviceIndex, cfg.AppPID, micVol, appVol, sampleRate, out);
  } else if (mode == "application") {
    st = audio->StartApplicationCapture(ctx, cfg.AppPID, sampleRate, out);
  } else {
    // Any other mode string, an empty one included, captures the microphone.
    st = audio->StartMicCapture(ctx, cfg.InputDeviceIndex, sampleRate, out);
  }
  // A failed capture is logged and broadcast; during Stop, broadcast drops the error.
  if (!st) {
    Logf("pipeline: capture stopped: {}", st.error());
    broadcast("error", "capture error: " + st.error().message());
  }
}

void Pipeline::vadLoop(const Context& ctx, audio::BlockQueue& in, SegmentQueue& out) {
  // The segmenter takes 20 ms frames, which the chunker below cuts at 320 samples.
  auto segmenter = vad::NewSegmenter(vad::Best(sampleRate), frameDurationMs, silenceThreshold, maxSegmentMs);
  chunker ch;
  auto lastChunkAt = Clock::now();
  for (;;) {
    auto block = in.Receive(ctx);
    if (!block || ctx.Done()) return;
    const auto now = Clock::now();
    const auto gap = now - lastChunkAt;
    // A gap of more than 100 ms between blocks is only logged; the loop carries on.
    if (gap > std::chrono::milliseconds(100)) {
      Logf("pipeline: vadLoop chunk gap {} (capture stalled or consumer fell behind)", FormatDuration(gap));
    }
    lastChunkAt = now;

    // The detector sees every block, in music mode too, so it can switch music mode off again.
    const bool detected = musicDetector.feed(*block);
    // exchange stores the new verdict and returns the old one, so only changes are logged.
    if (autoMusicMode.exchange(detected) != detected) {
      Logf("pipeline: auto-detected music mode changed to {}", FormatBool(detected));
    }
    if (musicModeOn()) {
      // In music mode, raw blocks go to every target. The chunker and segmenter are not fed, so
      // they keep whatever was pending.
      for (auto& t : targets_) playOrStream(*t, *block, sampleRate);
      continue;
    }
    for (auto& frame : ch.push(*block)) {
      auto segment = segmenter.ProcessFrame(frame);
      // Segments under 2400 samples (0.15 s at 16 kHz) are dropped.
      if (segment && segment->size() >= minSegmentSamples) handleSegment(std::move(*segment), out);
    }
  }
}

void Pipeline::handleSegment(Block audioSeg, SegmentQueue& out) {
  const double level = rms(audioSeg);
  // A quiet segment right after local playback is taken for its echo and dropped.
  if (audioFeedback.isAudioSuppressed(level)) return;
  // Music mode can be switched on from another thread after vadLoop checked it; the segment is
  // then played instead of recognised.
  if (musicModeOn()) {
    for (auto& t : targets_) playOrStream(*t, audioSeg, sampleRate);
    return;
  }
  auto item = std::make_unique<SegmentItem>();
  // fetch_add returns the previous count, so IDs start at 1 and stay unique across threads.
  item->ID = segmentIDCounter.fetch_add(1) + 1;
  item->Audio = std::move(audioSeg);
  item->SampleRate = sampleRate;
  // The ID is read before the move, for the drop message.
  const int64_t id = item->ID;
  if (!out.TrySend(std::move(item))) Logf("pipeline: STT queue full, dropping segment {}", id);
}

// ---- recognition, translation, synthesis ----

void Pipeline::processSTT(std::unique_ptr<SegmentItem> item) {
  // Segments quieter than RMS 30 go no further.
  if (rms(item->Audio) < sttMinRMS) return;
  std::string gender;
  // Gender detection runs alongside transcription. The join comes before any return, so the thread
  // never outlives the item and the string it references.
  std::thread genderThread([&] { gender = gender::DetectGenderFromAudio(item->Audio, item->SampleRate); });
  auto text = stt->Transcribe(item->Audio, item->SampleRate);
  genderThread.join();
  item->DetectedGender = std::move(gender);
  if (!text) {
    broadcast("error", "stt error: " + text.error().message());
    return;
  }
  // An empty transcript is dropped without any broadcast.
  if (text->empty()) return;
  item->STTText = std::move(*text);
  broadcast("transcript", item->STTText);
  if (hub != nullptr) hub->Caption(cfg.InputLanguage, item->STTText, item->ID);
  for (auto& t : targets_) {
    // Each target gets its own copy, because translation writes TranslatedText into the item.
    auto copy = std::make_unique<SegmentItem>(*item);
    if (!t->transQueue.TrySend(std::move(copy))) {
      Logf("pipeline: translation queue full for target {}, dropping segment {}", t->cfg.Language, item->ID);
    }
  }
}

void Pipeline::processTranslation(runtimeTarget& t, std::unique_ptr<SegmentItem> item) {
  auto text = t.cfg.Translation->Translate(item->STTText, cfg.TranslationSource, t.cfg.TranslationTarget);
  if (!text) {
    broadcast("error", "translation error: " + text.error().message());
    return;
  }
  // A translation resembling what this target's voice said within 30 s is taken as that voice
  // heard back, and dropped.
  if (text->empty() || t.textFeedback.isTTSFeedback(*text)) return;
  item->TranslatedText = std::move(*text);
  broadcast("translation", item->TranslatedText);
  if (hub != nullptr) hub->Caption(t.cfg.Language, item->TranslatedText, item->ID);
  const int64_t id = item->ID;
  if (!t.ttsQueue.TrySend(std::move(item))) {
    Logf("pipeline: TTS queue full for target {}, dropping segment {}", t.cfg.Language, id);
  }
}

void Pipeline::processTTS(runtimeTarget& t, std::unique_ptr<SegmentItem> item) {
  // Registered before synthesis, even if synthesis then fails, so a translation echoing this text
  // is caught meanwhile.
  t.textFeedback.registerTTSText(item->TranslatedText);
  // A fixed voice gender wins; otherwise the gender detected for this segment, possibly "UNKNOWN",
  // is passed on.
  const std::string& gender =
      (cfg.VoiceGender == "MALE" || cfg.VoiceGender == "FEMALE") ? cfg.VoiceGender : item->DetectedGender;
  auto speech = t.cfg.TTS->Synthesize(item->TranslatedText, "", gender);
  if (!speech) {
    broadcast("error", "tts error: " + speech.error().message());
    return;
  }
  outputItem out{std::move(speech->samples), speech->sampleRate};
  if (!t.outputQueue.TrySend(std::move(out))) {
    Logf("pipeline: output queue full for target {}, dropping segment {}", t.cfg.Language, item->ID);
  }
}

// ---- output and queue health ----

void Pipeline::processOutput(runtimeTarget& t, outputItem item) { playOrStream(t, item.audio, item.sampleRate); }

void Pipeline::playOrStream(runtimeTarget& t, const Block& pcm, int sr) {
  // The stream gets every block, whether or not the target plays locally.
  if (auto s = t.getSRT()) s->Write(pcm, sr);
  if (!t.cfg.PlayLocally) return;
  Status err = t.write(*audio, pcm, sr);
  // The time is marked after the write returns, whether or not it succeeded. The guard is
  // session-wide, so any target's playback suppresses quiet input.
  audioFeedback.markPlaybackEnd();
  if (!err) broadcast("error", "playback error: " + err.error().message());
}

void Pipeline::monitorLoop(const Context& ctx, SegmentQueue& segments) {
  // Deadlines advance by a fixed period from the first one, so the time spent recording does not
  // add drift.
  auto next = Clock::now() + monitorPeriod_;
  // The loop ends when WaitUntil reports true; otherwise each deadline records one sample for each
  // queue.
  while (!ctx.WaitUntil(next)) {
    next += monitorPeriod_;
    sttMonitor_.record(segments.Size(), segments.Capacity());
    // With ten samples per window, a 2 s period covers the last 20 s. A queue that stays full is
    // logged at every period.
    if (sttMonitor_.isConsistentlyFull()) Logf("pipeline: stt queue consistently full, pipeline may be falling behind");
    for (auto& t : targets_) {
      targetMonitors& m = t->monitors;
      m.translation.record(t->transQueue.Size(), t->transQueue.Capacity());
      m.tts.record(t->ttsQueue.Size(), t->ttsQueue.Capacity());
      m.output.record(t->outputQueue.Size(), t->outputQueue.Capacity());
      const std::pair<const char*, const queueMonitor*> named[] = {
          {"translation", &m.translation}, {"tts", &m.tts}, {"output", &m.output}};
      for (const auto& [name, mon] : named) {
        if (mon->isConsistentlyFull()) Logf("pipeline: target {} {} queue consistently full", t->cfg.Language, name);
      }
    }
  }
}

}  // namespace vx::pipeline
