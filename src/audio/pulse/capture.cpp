// Microphone, application and mixed capture. Record streams deliver into per-stream pending
// buffers on the main-loop thread; the capturing thread turns what has arrived into fresh
// blocks and try-sends them, so the main loop never waits for a consumer.
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "audio/backend/mixed_capture.h"
#include "audio/pulse/enumerator.h"
#include "audio/pulse/internal.h"
#include "common/format.h"
#include "common/log.h"

namespace vx::audio::pulse {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);

// State shared by the record streams of one capture (written on the main-loop thread) and the
// capturing thread. Lock order: main-loop lock, then mu.
struct CaptureState {
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint32_t, Samples> pending;  // by stream key
  bool dirty = false;                   // the process's streams may have changed
  bool streamEnded = false;             // a record stream failed or was ended by the server
  bool canceled = false;

  void notify() {
    { std::lock_guard l(mu); }
    cv.notify_all();
  }
};

// One record stream and its callbacks. Created, connected and destroyed with the main-loop
// lock held; the callbacks run with it held too.
struct RecordStream {
  Connection* conn = nullptr;
  CaptureState* state = nullptr;
  uint32_t key = 0;
  pa_stream* s = nullptr;

  static void onRead(pa_stream* s, size_t, void* ud) {
    auto* self = static_cast<RecordStream*>(ud);
    bool any = false;
    for (;;) {
      const void* data = nullptr;
      size_t nbytes = 0;
      if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0) break;
      {
        std::lock_guard l(self->state->mu);
        Samples& buf = self->state->pending[self->key];
        const size_t n = nbytes / sizeof(int16_t);
        if (data == nullptr) {
          buf.insert(buf.end(), n, int16_t{0});  // a hole in the stream reads as silence
        } else {
          const auto* p = static_cast<const int16_t*>(data);
          buf.insert(buf.end(), p, p + n);
        }
      }
      any = true;
      pa_stream_drop(s);
    }
    if (any) self->state->cv.notify_all();
  }

  static void onState(pa_stream* s, void* ud) {
    auto* self = static_cast<RecordStream*>(ud);
    self->conn->Signal();
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) {
      {
        std::lock_guard l(self->state->mu);
        self->state->streamEnded = true;
      }
      self->state->cv.notify_all();
    }
  }

  bool Good() const { return s != nullptr && PA_STREAM_IS_GOOD(pa_stream_get_state(s)); }

  // Creates and connects a mono 16-bit record stream on source; monitorOf names a sink input to
  // record alone (PA_INVALID_INDEX for the whole source).
  Status Connect(const std::string& source, int sampleRate, uint32_t monitorOf) {
    pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(sampleRate), 1};
    if (sampleRate <= 0 || !pa_sample_spec_valid(&ss)) return Fail(PulseError(PA_ERR_INVALID));
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    s = pa_stream_new(conn->context(), "Vernalux capture", &ss, &map);
    if (s == nullptr) return Fail(conn->LastError());
    pa_stream_set_read_callback(s, &RecordStream::onRead, this);
    pa_stream_set_state_callback(s, &RecordStream::onState, this);
    if (monitorOf != PA_INVALID_INDEX && pa_stream_set_monitor_stream(s, monitorOf) < 0) return Fail(conn->LastError());
    const pa_buffer_attr attr = captureBufferAttr(ss);
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                (monitorOf != PA_INVALID_INDEX ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(s, source.c_str(), &attr, flags) < 0) return Fail(conn->LastError());
    return {};
  }

  // Waits (lock held) until the stream records or has failed.
  Status WaitReady() {
    for (;;) {
      const auto st = pa_stream_get_state(s);
      if (st == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(st)) return Fail(conn->LastError());
      pa_threaded_mainloop_wait(conn->loop());
    }
  }

  void Release() {
    if (s == nullptr) return;
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
    pa_stream_unref(s);
    s = nullptr;
  }
};

// The error that ends a capture whose connection went away.
Error connectionLost(Connection& c) {
  LoopLock lock(c);
  return Wrap("capture stream", c.LastError());
}

}  // namespace

Status Enumerator::StartMicCapture(const Context& ctx, int deviceIndex, int sampleRate, BlockSender out) {
  auto id = EndpointID(Direction::Input, deviceIndex);
  if (!id) return Fail(id.error());
  auto connR = connection();
  if (!connR) return FailWrap("resolve capture device", connR.error());
  std::shared_ptr<Connection> conn = *connR;
  auto src = sourceByName(*conn, *id);
  if (!src) return FailWrap("resolve capture device", src.error());
  if (!*src) return FailWrap("resolve capture device", Error(fmt::format("device with id {} not found", Quote(*id))));

  auto revert = boostAudioThread("Capture");
  // Shared with the cancellation callback, which may still be running when the capture ends.
  auto statePtr = std::make_shared<CaptureState>();
  CaptureState& state = *statePtr;
  RecordStream rec;
  rec.conn = conn.get();
  rec.state = &state;
  auto release = [&] {
    LoopLock lock(*conn);
    rec.Release();
  };
  {
    LoopLock lock(*conn);
    conn->BoostLoopThread("Capture");
    Status st = rec.Connect(*id, sampleRate, PA_INVALID_INDEX);
    if (st) st = rec.WaitReady();
    if (!st) {
      rec.Release();
      revert();
      return FailWrap(
          fmt::format("initialize capture client (device may not support auto-convert to {}Hz mono)", sampleRate),
          st.error());
    }
  }
  Registration reg = ctx.OnDone([statePtr] {
    {
      std::lock_guard l(statePtr->mu);
      statePtr->canceled = true;
    }
    statePtr->cv.notify_all();
  });

  Status result;
  for (;;) {
    Samples block;
    bool ended = false;
    {
      std::unique_lock l(state.mu);
      state.cv.wait_for(l, kPoll,
                        [&] { return state.canceled || state.streamEnded || !state.pending[0].empty(); });
      if (state.canceled) break;
      block.swap(state.pending[0]);
      ended = state.streamEnded;
    }
    if (!conn->Alive()) {
      result = Fail(connectionLost(*conn));
      break;
    }
    if (ended) {
      LoopLock lock(*conn);
      result = FailWrap("capture stream", conn->LastError());
      break;
    }
    if (block.empty()) continue;
    const size_t frames = block.size();
    if (!out.TrySend(std::move(block))) Logf("capture: consumer not keeping up, dropping {} frames", frames);
  }
  reg.Reset();
  release();
  revert();
  return result;
}

Status Enumerator::StartApplicationCapture(const Context& ctx, uint32_t targetPID, int sampleRate, BlockSender out) {
  auto connR = connection();
  if (!connR) return Fail(connR.error());
  std::shared_ptr<Connection> conn = *connR;
  if (sampleRate <= 0) return FailWrap("application capture", PulseError(PA_ERR_INVALID));

  // Shared with the cancellation callback, which may still be running when the capture ends.
  auto statePtr = std::make_shared<CaptureState>();
  CaptureState& state = *statePtr;
  std::map<uint32_t, std::unique_ptr<RecordStream>> streams;  // by sink input index
  int listener = 0;
  {
    LoopLock lock(*conn);
    conn->BoostLoopThread("Capture");
    listener = conn->AddSinkInputListener([&state](pa_subscription_event_type_t, uint32_t) {
      {
        std::lock_guard l(state.mu);
        state.dirty = true;
      }
      state.cv.notify_all();
    });
  }
  auto releaseAll = [&] {
    LoopLock lock(*conn);
    conn->RemoveSinkInputListener(listener);
    for (auto& [_, r] : streams) r->Release();
    streams.clear();
  };

  // Brings the set of monitor streams in line with the process's current sink inputs.
  auto reconcile = [&]() -> Status {
    auto inputs = listSinkInputs(*conn);
    if (!inputs) return Fail(inputs.error());
    std::map<uint32_t, uint32_t> wanted;  // sink input → sink
    for (const auto& in : *inputs) {
      if (in.pid == targetPID) wanted.emplace(in.index, in.sink);
    }
    std::map<uint32_t, std::string> monitors;
    bool needSinks = false;
    for (auto& [idx, _] : wanted) needSinks |= !streams.contains(idx);
    if (needSinks) {
      auto sinks = listSinks(*conn);
      if (!sinks) return Fail(sinks.error());
      for (auto& s : *sinks) monitors.emplace(s.index, s.monitorSource);
    }
    LoopLock lock(*conn);
    for (auto it = streams.begin(); it != streams.end();) {
      if (!wanted.contains(it->first) || !it->second->Good()) {
        it->second->Release();
        it = streams.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [idx, sink] : wanted) {
      if (streams.contains(idx) || !monitors.contains(sink)) continue;
      auto r = std::make_unique<RecordStream>();
      r->conn = conn.get();
      r->state = &state;
      r->key = idx;
      if (Status st = r->Connect(monitors[sink], sampleRate, idx); !st) {
        // The stream may have ended in the meantime; the next event tells.
        Logf("application capture: cannot monitor stream {} of pid {}: {}", idx, targetPID, st.error());
        r->Release();
        continue;
      }
      streams.emplace(idx, std::move(r));
    }
    return {};
  };

  if (Status st = reconcile(); !st) {
    releaseAll();
    return FailWrap("application capture", st.error());
  }
  if (streams.empty()) {
    Logf("application capture: pid {} has no active audio session yet; waiting for it to start playing", targetPID);
  }

  Registration reg = ctx.OnDone([statePtr] {
    {
      std::lock_guard l(statePtr->mu);
      statePtr->canceled = true;
    }
    statePtr->cv.notify_all();
  });

  // Silence stands in for the process while it has no stream.
  auto silenceSince = std::chrono::steady_clock::now();
  int64_t silenceSent = 0;
  const int64_t silenceChunk = std::max(sampleRate / 100, 1);

  Status result;
  for (;;) {
    bool dirty = false;
    bool anyEnded = false;
    std::vector<Samples> parts;
    {
      std::unique_lock l(state.mu);
      state.cv.wait_for(l, kPoll, [&] {
        if (state.canceled || state.dirty || state.streamEnded) return true;
        for (auto& [_, p] : state.pending) {
          if (!p.empty()) return true;
        }
        return false;
      });
      if (state.canceled) break;
      dirty = std::exchange(state.dirty, false);
      anyEnded = std::exchange(state.streamEnded, false);
      for (auto it = state.pending.begin(); it != state.pending.end();) {
        if (!it->second.empty()) parts.push_back(std::move(it->second));
        it = state.pending.erase(it);
      }
    }
    if (!conn->Alive()) {
      result = Fail(connectionLost(*conn));
      break;
    }
    if (dirty || anyEnded) {
      if (Status st = reconcile(); !st) {
        if (!conn->Alive()) {
          result = Fail(connectionLost(*conn));
          break;
        }
        Logf("application capture: {}", st.error());
      }
    }
    const size_t live = streams.size();  // only this thread changes the set

    Samples block;
    if (!parts.empty()) {
      block = std::move(parts[0]);
      for (size_t i = 1; i < parts.size(); ++i) block = MixPadded(block, 1.0, parts[i], 1.0);
    }
    const auto now = std::chrono::steady_clock::now();
    if (live == 0 && parts.empty()) {
      const int64_t due =
          std::chrono::duration_cast<std::chrono::microseconds>(now - silenceSince).count() * sampleRate / 1'000'000;
      if (due - silenceSent >= silenceChunk) {
        block.assign(static_cast<size_t>(due - silenceSent), int16_t{0});
        silenceSent = due;
      }
    } else {
      silenceSince = now;
      silenceSent = 0;
    }
    if (block.empty()) continue;
    const size_t frames = block.size();
    if (!out.TrySend(std::move(block))) Logf("loopback capture: consumer not keeping up, dropping {} frames", frames);
  }
  reg.Reset();
  releaseAll();
  return result;
}

Status Enumerator::StartMixedCapture(const Context& ctx, int micDeviceIndex, uint32_t targetPID, double micVolume,
                                     double appVolume, int sampleRate, BlockSender out) {
  return audio::StartMixedCapture(
      ctx,
      [&](const Context& c, BlockSender q) { return StartMicCapture(c, micDeviceIndex, sampleRate, q); },
      [&](const Context& c, BlockSender q) { return StartApplicationCapture(c, targetPID, sampleRate, q); },
      micVolume, appVolume, out);
}

}  // namespace vx::audio::pulse
