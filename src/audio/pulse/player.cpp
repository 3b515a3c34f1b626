// Streaming and one-shot playback. The stream player's queue, cushion and fades are the
// platform-independent PlayerQueue; the PulseAudio stream pulls from it whenever the server
// asks for data, on the main-loop thread.
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "audio/backend/stream_player_core.h"
#include "audio/pulse/connection.h"
#include "audio/pulse/enumerator.h"
#include "audio/pulse/internal.h"
#include "common/format.h"
#include "common/log.h"

namespace vx::audio::pulse {

namespace {

constexpr pa_usec_t kOneShotBufferUsec = 200'000;  // one-shot playback's buffer

// What a render stream needs to know of its sink.
struct RenderTarget {
  std::string sink;
  int channels = 1;
  pa_channel_map map{};
  std::vector<int> targets;  // empty: plain mono
};

// One-shot playback: a plain buffer, the whole clip is waited for anyway.
pa_buffer_attr renderAttr(pa_usec_t buffer, const pa_sample_spec& ss) {
  pa_buffer_attr a{};
  a.maxlength = static_cast<uint32_t>(-1);
  a.tlength = static_cast<uint32_t>(pa_usec_to_bytes(buffer, &ss));
  a.minreq = a.tlength / 2;  // the server asks for data every half buffer
  a.prebuf = static_cast<uint32_t>(-1);
  a.fragsize = static_cast<uint32_t>(-1);
  return a;
}

// Resolves the sink of deviceIndex and works out the stream's channels: one for plain mono,
// otherwise the sink's count and map with only the valid listed channels carrying the sample.
Result<RenderTarget> resolveRender(Connection& conn, const std::string& sink, bool routed,
                                   std::span<const int> channelIndices) {
  RenderTarget t;
  t.sink = sink;
  auto info = sinkByName(conn, sink);
  if (!info) return FailWrap("resolve render device", info.error());
  if (!*info) return FailWrap("resolve render device", Error(fmt::format("device with id {} not found", Quote(sink))));
  if (!routed) {
    pa_channel_map_init_mono(&t.map);
    return t;
  }
  t.channels = (*info)->spec.channels < 1 ? 2 : (*info)->spec.channels;
  if ((*info)->map.channels == t.channels) {
    t.map = (*info)->map;
  } else {
    pa_channel_map_init_extend(&t.map, static_cast<unsigned>(t.channels), PA_CHANNEL_MAP_DEFAULT);
  }
  t.targets = targetChannels(channelIndices, t.channels);
  return t;
}

// Writes frames of mono into the stream, routed or as they are; returns the frames written.
size_t writeFrames(pa_stream* s, std::span<const int16_t> mono, int channels, const std::vector<int>& targets) {
  size_t done = 0;
  const size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(channels);
  while (done < mono.size()) {
    void* buf = nullptr;
    size_t len = (mono.size() - done) * frameBytes;
    if (pa_stream_begin_write(s, &buf, &len) < 0 || buf == nullptr) break;
    const size_t frames = std::min(len / frameBytes, mono.size() - done);
    if (frames == 0) {
      pa_stream_cancel_write(s);
      break;
    }
    if (targets.empty()) {
      std::memcpy(buf, mono.data() + done, frames * sizeof(int16_t));
    } else {
      writeFramesRouted(static_cast<int16_t*>(buf), mono, static_cast<int>(done), static_cast<int>(frames), channels,
                        targets);
    }
    if (pa_stream_write(s, buf, frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    done += frames;
  }
  return done;
}

// Waits (lock held) until the stream plays or has failed.
Status waitReady(Connection& c, pa_stream* s) {
  for (;;) {
    const auto st = pa_stream_get_state(s);
    if (st == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(st)) return Fail(c.LastError());
    pa_threaded_mainloop_wait(c.loop());
  }
}

void releaseStream(pa_stream*& s) {
  if (s == nullptr) return;
  pa_stream_set_write_callback(s, nullptr, nullptr);
  pa_stream_set_underflow_callback(s, nullptr, nullptr);
  pa_stream_set_state_callback(s, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
  pa_stream_unref(s);
  s = nullptr;
}

void signalOnState(pa_stream*, void* ud) { static_cast<Connection*>(ud)->Signal(); }

// The stream player. Its stream lives on the Enumerator's connection of the moment; when the
// server goes away (it restarted) the next Write after it is back opens the stream again on the
// same sink by name, trying at most every kReopenInterval, and the queue plays on from there.
class PulseStreamPlayer final : public StreamPlayer {
 public:
  static constexpr auto kReopenInterval = std::chrono::milliseconds(250);

  PulseStreamPlayer(std::shared_ptr<Connector> connector, std::shared_ptr<Connection> conn, int sampleRate,
                    RenderTarget target)
      : connector_(std::move(connector)),
        conn_(std::move(conn)),
        sampleRate_(sampleRate),
        queue_(sampleRate, "pulse"),
        target_(std::move(target)) {}
  ~PulseStreamPlayer() override { (void)Close(); }

  Status Start() {
    std::lock_guard l(streamMu_);
    return open();
  }

  Status Write(std::span<const int16_t> block) override {
    if (Status st = queue_.Write(block); !st) return st;
    if (lost_.load()) reviveIfDue();
    return {};
  }

  Status Close() override {
    queue_.MarkClosed();
    std::lock_guard l(streamMu_);
    release();
    conn_.reset();
    return {};
  }

 private:
  // Creates and connects the stream on conn_ (streamMu_ held).
  Status open() {
    LoopLock lock(*conn_);
    pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(sampleRate_), static_cast<uint8_t>(target_.channels)};
    if (sampleRate_ <= 0 || !pa_sample_spec_valid(&ss)) {
      return FailWrap("initialize render client", PulseError(PA_ERR_INVALID));
    }
    s_ = pa_stream_new(conn_->context(), "Vernalux speech", &ss, &target_.map);
    lost_.store(true);  // until the stream plays
    if (s_ == nullptr) return FailWrap("initialize render client", conn_->LastError());
    lost_.store(false);
    pa_stream_set_state_callback(s_, &PulseStreamPlayer::onState, this);
    pa_stream_set_write_callback(s_, &PulseStreamPlayer::onWrite, this);
    pa_stream_set_underflow_callback(s_, &PulseStreamPlayer::onUnderflow, this);
    // About 50 ms in all on the server, so Write → sound is the cushion plus that.
    const pa_buffer_attr attr = playerBufferAttr(ss);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | (target_.targets.empty() ? 0 : PA_STREAM_NO_REMAP_CHANNELS));
    Status st;
    if (pa_stream_connect_playback(s_, target_.sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      st = Fail(conn_->LastError());
    } else {
      st = waitReady(*conn_, s_);
    }
    if (!st) {
      releaseStream(s_);
      lost_.store(true);  // the next Write tries again
      return FailWrap("start render", st.error());
    }
    conn_->BoostLoopThread("Playback");
    return {};
  }

  // Releases the stream (streamMu_ held).
  void release() {
    if (s_ == nullptr || !conn_) return;
    LoopLock lock(*conn_);
    releaseStream(s_);
  }

  // The stream or its server is gone: once the server answers again, the stream is opened again
  // on the same sink (looked up by name: indexes change when the server restarts).
  void reviveIfDue() {
    std::lock_guard l(streamMu_);
    if (queue_.Closed()) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < nextAttempt_) return;
    nextAttempt_ = now + kReopenInterval;
    if (!outage_) {
      outage_ = true;
      Error cause = conn_ ? [&] {
        LoopLock lock(*conn_);
        return conn_->LastError();
      }() : Error("no connection");
      Logf("pulse: stream player on {} lost its stream: {}; opening it again once the server is back",
           Quote(target_.sink), cause);
    }
    release();
    conn_.reset();
    auto c = connector_->Get();
    if (!c) return;
    conn_ = *c;
    if (Status st = open(); !st) {
      if (waiting_.Allow()) Logf("pulse: stream player cannot open {} again yet: {}", Quote(target_.sink), st.error());
      return;
    }
    outage_ = false;
    Logf("pulse: stream player playing on {} again", Quote(target_.sink));
  }

  static void onState(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseStreamPlayer*>(ud);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) self->lost_.store(true);
    self->conn_->Signal();
  }

  static void onWrite(pa_stream* s, size_t nbytes, void* ud) {
    auto* self = static_cast<PulseStreamPlayer*>(ud);
    const size_t frames = nbytes / (sizeof(int16_t) * static_cast<size_t>(self->target_.channels));
    if (frames == 0) return;
    if (self->frame_.size() < frames) self->frame_.resize(frames);
    std::span<int16_t> frame(self->frame_.data(), frames);
    self->queue_.Fill(frame);
    writeFrames(s, frame, self->target_.channels, self->target_.targets);
  }

  // The server ran out of samples (the main loop was late): the sound has a gap.
  static void onUnderflow(pa_stream*, void* ud) {
    auto* self = static_cast<PulseStreamPlayer*>(ud);
    if (self->underflowLog_.Allow()) Logf("pulse: stream player underflow on the server (throttled to 1/s)");
  }

  const std::shared_ptr<Connector> connector_;
  std::shared_ptr<Connection> conn_;  // guarded by streamMu_; read by the callbacks of its own streams
  const int sampleRate_;
  Throttle underflowLog_;
  Throttle waiting_{std::chrono::seconds(10)};
  PlayerQueue queue_;
  RenderTarget target_;  // guarded by streamMu_; read on the main-loop thread while its stream lives
  Samples frame_;        // main-loop thread only
  std::mutex streamMu_;  // guards the stream's life: open, release, re-open
  pa_stream* s_ = nullptr;  // guarded by streamMu_ and the main-loop lock
  // No playing stream: it failed (set on the main-loop thread) or could not be opened again.
  std::atomic<bool> lost_{false};
  bool outage_ = false;            // guarded by streamMu_
  std::chrono::steady_clock::time_point nextAttempt_{};
};

// One clip written as the server asks for it, then drained.
struct OneShot {
  Connection* conn = nullptr;
  std::span<const int16_t> mono;
  const RenderTarget* target = nullptr;
  size_t offset = 0;
  bool draining = false;
  bool drained = false;
  bool drainOK = false;

  static void onWrite(pa_stream* s, size_t nbytes, void* ud) {
    auto* self = static_cast<OneShot*>(ud);
    const size_t frameBytes = sizeof(int16_t) * static_cast<size_t>(self->target->channels);
    const size_t want = std::min(nbytes / frameBytes, self->mono.size() - self->offset);
    self->offset += writeFrames(s, self->mono.subspan(self->offset, want), self->target->channels,
                                self->target->targets);
    if (self->offset >= self->mono.size() && !self->draining) {
      self->draining = true;
      if (pa_operation* op = pa_stream_drain(s, &OneShot::onDrain, self)) pa_operation_unref(op);
    }
  }
  static void onDrain(pa_stream*, int success, void* ud) {
    auto* self = static_cast<OneShot*>(ud);
    self->drained = true;
    self->drainOK = success != 0;
    self->conn->Signal();
  }
};

}  // namespace

Result<std::unique_ptr<StreamPlayer>> Enumerator::OpenStreamPlayer(int deviceIndex, int sampleRate,
                                                                   std::span<const int> channelIndices) {
  auto id = EndpointID(Direction::Output, deviceIndex);
  if (!id) return Fail(id.error());
  auto conn = connection();
  if (!conn) return FailWrap("resolve render device", conn.error());
  auto target = resolveRender(**conn, *id, !channelIndices.empty(), channelIndices);
  if (!target) return Fail(target.error());
  auto p = std::make_unique<PulseStreamPlayer>(connector_, *conn, sampleRate, std::move(*target));
  if (Status st = p->Start(); !st) return Fail(st.error());
  return std::unique_ptr<StreamPlayer>(std::move(p));
}

Status Enumerator::playOnce(int deviceIndex, std::span<const int16_t> mono, int sampleRate, bool routed,
                            std::span<const int> channelIndices) {
  auto id = EndpointID(Direction::Output, deviceIndex);
  if (!id) return Fail(id.error());
  auto connR = connection();
  if (!connR) return FailWrap("resolve render device", connR.error());
  std::shared_ptr<Connection> conn = *connR;
  auto target = resolveRender(*conn, *id, routed, channelIndices);
  if (!target) return Fail(target.error());
  if (mono.empty()) return {};  // nothing to play: the stream is never opened

  OneShot shot;
  shot.conn = conn.get();
  shot.mono = mono;
  shot.target = &*target;
  LoopLock lock(*conn);
  pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(sampleRate), static_cast<uint8_t>(target->channels)};
  if (sampleRate <= 0 || !pa_sample_spec_valid(&ss)) return FailWrap("initialize render client", PulseError(PA_ERR_INVALID));
  pa_stream* s = pa_stream_new(conn->context(), "Vernalux clip", &ss, &target->map);
  if (s == nullptr) return FailWrap("initialize render client", conn->LastError());
  pa_stream_set_state_callback(s, &signalOnState, conn.get());
  pa_stream_set_write_callback(s, &OneShot::onWrite, &shot);
  const pa_buffer_attr attr = renderAttr(kOneShotBufferUsec, ss);
  const auto flags = static_cast<pa_stream_flags_t>(routed ? PA_STREAM_NO_REMAP_CHANNELS : 0);
  Status st;
  if (pa_stream_connect_playback(s, target->sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
    st = FailWrap("start render", conn->LastError());
  } else if (st = waitReady(*conn, s); !st) {
    st = FailWrap("start render", st.error());
  } else {
    while (!shot.drained && PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_threaded_mainloop_wait(conn->loop());
    if (!shot.drained || !shot.drainOK) st = FailWrap("playback stream", conn->LastError());
  }
  releaseStream(s);
  return st;
}

Status Enumerator::PlayMono(int deviceIndex, std::span<const int16_t> pcm, int sampleRate) {
  return playOnce(deviceIndex, pcm, sampleRate, false, {});
}

Status Enumerator::PlayChannels(int deviceIndex, std::span<const int16_t> mono, int sampleRate,
                                std::span<const int> channelIndices) {
  // One-shot routing always routes: an empty list plays on channel 0 alone.
  return playOnce(deviceIndex, mono, sampleRate, true, channelIndices);
}

}  // namespace vx::audio::pulse
