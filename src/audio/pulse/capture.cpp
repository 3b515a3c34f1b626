// Microphone, application and mixed capture. Record streams deliver into per-stream pending
// buffers on the main-loop thread; the capturing thread turns what has arrived into fresh
// blocks and try-sends them, so the main loop never waits for a consumer. Application capture
// sums the streams of the process on the 10 ms capture grid (audio/backend/grid_mixer.h).
#include <condition_variable>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "audio/backend/grid_mixer.h"
#include "audio/backend/mixed_capture.h"
#include "audio/pulse/enumerator.h"
#include "audio/pulse/internal.h"
#include "common/format.h"
#include "common/log.h"

namespace vx::audio::pulse {

namespace {

// The microphone's capture thread is woken by every block, by the end of its stream (also when
// the server goes away, which fails every stream) and by cancellation; this is only a safety net.
constexpr auto kPoll = std::chrono::milliseconds(100);
// While the server is away, a capture tries to reach it again this often.
constexpr auto kReopenInterval = std::chrono::milliseconds(250);
// How often a capture that waits for its server (or device) says so in the log.
constexpr auto kWaitingLogInterval = std::chrono::seconds(10);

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
  // record alone (PA_INVALID_INDEX for the whole source), handed over in fragments of fragmentUsec.
  Status Connect(const std::string& source, int sampleRate, uint32_t monitorOf,
                 pa_usec_t fragmentUsec = kCaptureFragmentUsec) {
    pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(sampleRate), 1};
    if (sampleRate <= 0 || !pa_sample_spec_valid(&ss)) return Fail(PulseError(PA_ERR_INVALID));
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    s = pa_stream_new(conn->context(), "Vernalux capture", &ss, &map);
    if (s == nullptr) return Fail(conn->LastError());
    pa_stream_set_read_callback(s, &RecordStream::onRead, this);
    pa_stream_set_state_callback(s, &RecordStream::onState, this);
    if (monitorOf != PA_INVALID_INDEX && pa_stream_set_monitor_stream(s, monitorOf) < 0) return Fail(conn->LastError());
    const pa_buffer_attr attr = captureBufferAttr(ss, fragmentUsec);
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

// The monitor streams of one application capture: one per sink input of the process, each
// recording that sink input alone on the sink it plays on, keyed in the mix by the sink input.
// Reconcile brings them in line with the process's present sink inputs; after a round that
// leaves a sink input without a monitor, RetryDue tells when to try again. The sink-input
// listener marks the state dirty on every change. Used by the capturing thread only; the
// destructor removes the listener and releases every stream.
class AppMonitors {
 public:
  AppMonitors(Connection& conn, CaptureState& state, GridMixer& mixer, uint32_t pid, int sampleRate)
      : conn_(conn), state_(state), mixer_(mixer), pid_(pid), sampleRate_(sampleRate) {
    LoopLock lock(conn_);
    listener_ = conn_.AddSinkInputListener([&state](pa_subscription_event_type_t, uint32_t) {
      std::lock_guard l(state.mu);
      state.dirty = true;
    });
  }
  ~AppMonitors() {
    LoopLock lock(conn_);
    conn_.RemoveSinkInputListener(listener_);
    for (auto& [_, m] : streams_) m.rec->Release();
    streams_.clear();
  }
  AppMonitors(const AppMonitors&) = delete;
  AppMonitors& operator=(const AppMonitors&) = delete;

  // One round; an incomplete one (or one that failed) is tried again once RetryDue.
  Status Reconcile() {
    auto r = reconcileOnce();
    if (r && *r) {
      retryAt_ = kNoRetry;
      return {};
    }
    retryAt_ = Clock::now() + kRetry;
    if (!r) return Fail(r.error());
    return {};
  }
  bool RetryDue() const { return Clock::now() >= retryAt_; }
  bool Has(uint32_t sinkInput) const { return streams_.contains(sinkInput); }
  bool Empty() const { return streams_.empty(); }
  // A failed round, logged at most once a second along with the monitors that cannot start.
  void Warn(const Error& e) {
    if (warning_.Allow()) Logf("application capture: {}", e);
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kRetry = std::chrono::milliseconds(200);
  static constexpr auto kNoRetry = Clock::time_point::max();

  struct Monitor {
    std::unique_ptr<RecordStream> rec;
    uint32_t sink = PA_INVALID_INDEX;  // the sink it records
  };

  // A sink input that went away leaves the mix once its samples are played out; one whose
  // monitor ended or that now plays on another sink (the server ends a monitor when its sink
  // input moves) gets a monitor on its present sink and keeps its place in the mix. False
  // when a sink input of the process is left without a monitor.
  Result<bool> reconcileOnce() {
    auto wanted = sinkInputsOfProcess();
    if (!wanted) return Fail(wanted.error());
    if (!dropStale(*wanted)) return true;
    auto sinks = listSinks(conn_);
    if (!sinks) return Fail(sinks.error());
    return attachMissing(*wanted, *sinks);
  }

  // The process's sink inputs that play on a sink: sink input → sink.
  Result<std::map<uint32_t, uint32_t>> sinkInputsOfProcess() {
    auto inputs = listSinkInputs(conn_);
    if (!inputs) return Fail(inputs.error());
    std::map<uint32_t, uint32_t> wanted;
    for (const auto& in : *inputs) {
      if (in.pid == pid_ && in.sink != PA_INVALID_INDEX) wanted.emplace(in.index, in.sink);
    }
    return wanted;
  }

  // Releases every monitor that is gone, moved or ended; true when a wanted sink input is
  // then without one.
  bool dropStale(const std::map<uint32_t, uint32_t>& wanted) {
    LoopLock lock(conn_);
    for (auto it = streams_.begin(); it != streams_.end();) {
      auto w = wanted.find(it->first);
      if (w == wanted.end() || w->second != it->second.sink || !it->second.rec->Good()) {
        it->second.rec->Release();
        if (w == wanted.end()) mixer_.Remove(it->first);
        it = streams_.erase(it);
      } else {
        ++it;
      }
    }
    bool missing = false;
    for (auto& [idx, _] : wanted) missing |= !streams_.contains(idx);
    return missing;
  }

  // Starts a monitor for each wanted sink input without one; false when any is still left.
  bool attachMissing(const std::map<uint32_t, uint32_t>& wanted, const std::vector<EndpointInfo>& sinks) {
    std::map<uint32_t, const EndpointInfo*> byIndex;
    for (auto& s : sinks) byIndex.emplace(s.index, &s);
    bool complete = true;
    LoopLock lock(conn_);
    for (auto& [idx, sink] : wanted) {
      if (streams_.contains(idx)) continue;
      auto s = byIndex.find(sink);
      if (s == byIndex.end()) {
        complete = false;  // a sink that came after the listing: the next round finds it
        continue;
      }
      complete &= attach(idx, sink, *s->second);
    }
    return complete;
  }

  // A monitor of sink input idx on sink (lock held).
  bool attach(uint32_t idx, uint32_t sink, const EndpointInfo& info) {
    auto r = std::make_unique<RecordStream>();
    r->conn = &conn_;
    r->state = &state_;
    r->key = idx;
    if (Status st = r->Connect(info.monitorSource, sampleRate_, idx); !st) {
      // The stream may have ended or moved in the meantime; the next event or round tells.
      if (warning_.Allow()) {
        Logf("application capture: cannot monitor stream {} of pid {}: {}", idx, pid_, st.error());
      }
      r->Release();
      return false;
    }
    if (mixer_.Has(idx)) {
      Logf("application capture: monitoring stream {} of pid {} again, on {}", idx, pid_, info.name);
    }
    streams_.emplace(idx, Monitor{std::move(r), sink});
    return true;
  }

  Connection& conn_;
  CaptureState& state_;
  GridMixer& mixer_;
  const uint32_t pid_;
  const int sampleRate_;
  int listener_ = 0;
  std::map<uint32_t, Monitor> streams_;
  Throttle warning_;  // a failing monitor is tried again every round
  Clock::time_point retryAt_ = kNoRetry;
};

// What the record streams have delivered since the last tick, and what happened to them.
struct Arrivals {
  bool dirty = false;     // the process's sink inputs may have changed
  bool anyEnded = false;  // a monitor failed or was ended by the server
  std::map<uint32_t, Samples> parts;
};

Arrivals takeArrivals(CaptureState& state) {
  Arrivals a;
  std::lock_guard l(state.mu);
  a.dirty = std::exchange(state.dirty, false);
  a.anyEnded = std::exchange(state.streamEnded, false);
  a.parts.swap(state.pending);
  return a;
}

// The output runs on the grid: exactly sampleRate samples per second of wall time, silence
// where no stream has anything (also while the process plays nothing at all). Ends when ctx
// is done (success) or the connection is lost.
Status mixOnGrid(const Context& ctx, Connection& conn, CaptureState& state, AppMonitors& monitors, GridMixer& mixer,
                 int sampleRate, BlockSender& out) {
  TickGrid grid(kGridTick);
  Throttle lagWarning;
  uint64_t droppedLogged = 0;
  for (;;) {
    if (!grid.Wait(ctx)) return {};
    Arrivals in = takeArrivals(state);
    // Samples of a monitor already released (they came in just before) are left out, so a
    // stream that has left the mix does not come back.
    for (auto& [key, p] : in.parts) {
      if (!p.empty() && monitors.Has(key)) mixer.Push(key, p);
    }
    if (!conn.Alive()) return Fail(connectionLost(conn));
    if (in.dirty || in.anyEnded || monitors.RetryDue()) {
      if (Status st = monitors.Reconcile(); !st) {
        if (!conn.Alive()) return Fail(connectionLost(conn));
        monitors.Warn(st.error());
      }
    }
    if (grid.Skipped() > 0 && lagWarning.Allow()) {
      Logf("application capture: held up, skipped {} ms", grid.Skipped() * kGridTick.count());
    }
    if (mixer.DroppedSamples() != droppedLogged && lagWarning.Allow()) {
      Logf("application capture: a stream runs ahead of the clock, dropped {} samples so far",
           mixer.DroppedSamples());
      droppedLogged = mixer.DroppedSamples();
    }
    const size_t n = grid.DueSamples(sampleRate);
    if (n == 0) continue;
    if (!out.TrySend(mixer.Mix(n))) Logf("loopback capture: consumer not keeping up, dropping {} frames", n);
  }
}

// Waits until the server answers again (true) or ctx is done (false), trying every
// kReopenInterval; each attempt that fails leaves nothing behind (no thread, no descriptor).
bool awaitServer(const Context& ctx, Enumerator& e, std::shared_ptr<Connection>& conn, const std::string& what) {
  Throttle waiting(kWaitingLogInterval);
  for (;;) {
    if (ctx.WaitFor(kReopenInterval)) return false;
    auto c = e.connection();
    if (c) {
      conn = *c;
      return true;
    }
    if (waiting.Allow()) Logf("{}: still waiting for the audio server: {}", what, c.error());
  }
}

}  // namespace

// Tells the sender's interruption sink of each outage once: a capture, or both sides of a mixed
// capture, lose one connection together and report it under its generation.
class OutageReport {
 public:
  explicit OutageReport(BlockSender out) : out_(std::move(out)) {}
  void Lost(uint64_t generation, const Error& cause) {
    {
      std::lock_guard l(mu_);
      if (generation <= reported_) return;
      reported_ = generation;
    }
    out_.Interrupted(cause);
  }

 private:
  BlockSender out_;
  std::mutex mu_;
  uint64_t reported_ = 0;
};

Status Enumerator::StartMicCapture(const Context& ctx, int deviceIndex, int sampleRate, BlockSender out) {
  OutageReport report(out);
  return micCapture(ctx, deviceIndex, sampleRate, out, report);
}

Status Enumerator::micCapture(const Context& ctx, int deviceIndex, int sampleRate, BlockSender out,
                              OutageReport& report) {
  auto id = EndpointID(Direction::Input, deviceIndex);
  if (!id) return Fail(id.error());
  auto connR = connection();
  if (!connR) return FailWrap("resolve capture device", connR.error());
  std::shared_ptr<Connection> conn = std::move(*connR);  // the only hold, so an outage can let it go
  auto src = sourceByName(*conn, *id);
  if (!src) return FailWrap("resolve capture device", src.error());
  if (!*src) return FailWrap("resolve capture device", Error(fmt::format("device with id {} not found", Quote(*id))));

  auto revert = boostAudioThread("Capture");
  // Shared with the cancellation callback, which may still be running when the capture ends.
  auto statePtr = std::make_shared<CaptureState>();
  CaptureState& state = *statePtr;
  RecordStream rec;
  rec.state = &state;
  // Opens the device by its server-side name on conn: indexes change when the server restarts.
  auto open = [&]() -> Status {
    LoopLock lock(*conn);
    conn->BoostLoopThread("Capture");
    rec.conn = conn.get();
    Status st = rec.Connect(*id, sampleRate, PA_INVALID_INDEX, kMicFragmentUsec);
    if (st) st = rec.WaitReady();
    if (!st) rec.Release();
    return st;
  };
  if (Status st = open(); !st) {
    revert();
    return FailWrap(
        fmt::format("initialize capture client (device may not support auto-convert to {}Hz mono)", sampleRate),
        st.error());
  }
  Registration reg = ctx.OnDone([statePtr] {
    {
      std::lock_guard l(statePtr->mu);
      statePtr->canceled = true;
    }
    statePtr->cv.notify_all();
  });

  // The server went away: the device is opened again by name once it is back.
  auto reopen = [&]() -> bool {
    Throttle waiting(kWaitingLogInterval);
    for (;;) {
      if (!awaitServer(ctx, *this, conn, "capture")) return false;
      auto found = sourceByName(*conn, *id);
      Status st = !found ? Status(Fail(found.error()))
                  : !*found ? Status(Fail(fmt::format("device with id {} not found", Quote(*id))))
                            : open();
      if (st) {
        Logf("capture: recording {} again", Quote(*id));
        return true;
      }
      if (waiting.Allow()) Logf("capture: cannot open {} again yet: {}", Quote(*id), st.error());
      conn.reset();
    }
  };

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
    if (!conn->Alive() || ended) {
      Error cause;
      bool lost = false;
      {
        LoopLock lock(*conn);
        cause = Wrap("capture stream", conn->LastError());
        lost = !conn->Alive();
        rec.Release();
      }
      if (!lost) {  // the device failed, the server is still there
        result = Fail(cause);
        break;
      }
      report.Lost(conn->Generation(), cause);
      Logf("capture: {}; opening {} again once the server is back", cause, Quote(*id));
      {
        std::lock_guard l(state.mu);
        state.pending.clear();
        state.streamEnded = false;
      }
      conn.reset();
      if (!reopen()) break;  // cancelled while waiting
      continue;
    }
    if (block.empty()) continue;
    const size_t frames = block.size();
    if (!out.TrySend(std::move(block))) Logf("capture: consumer not keeping up, dropping {} frames", frames);
  }
  reg.Reset();
  if (conn) {
    LoopLock lock(*conn);
    rec.Release();
  }
  revert();
  return result;
}

Status Enumerator::StartApplicationCapture(const Context& ctx, uint32_t targetPID, int sampleRate, BlockSender out) {
  OutageReport report(out);
  return appCapture(ctx, targetPID, sampleRate, out, report);
}

Status Enumerator::appCapture(const Context& ctx, uint32_t targetPID, int sampleRate, BlockSender out,
                              OutageReport& report) {
  auto connR = connection();
  if (!connR) return Fail(connR.error());
  std::shared_ptr<Connection> conn = std::move(*connR);  // the only hold, so an outage can let it go
  if (sampleRate <= 0) return FailWrap("application capture", PulseError(PA_ERR_INVALID));

  for (bool first = true;; first = false) {
    Status st;
    {
      CaptureState state;
      // Each sink input's samples wait in a FIFO of their own and are summed on the capture grid.
      GridMixer mixer(DefaultLagPolicy(sampleRate));
      {
        LoopLock lock(*conn);
        conn->BoostLoopThread("Capture");
      }
      AppMonitors monitors(*conn, state, mixer, targetPID, sampleRate);
      if (Status rs = monitors.Reconcile(); !rs) {
        if (first && conn->Alive()) return FailWrap("application capture", rs.error());
        monitors.Warn(rs.error());  // tried again on the grid; a lost server ends the round there
      }
      if (first && monitors.Empty()) {
        Logf("application capture: pid {} has no active audio session yet; waiting for it to start playing",
             targetPID);
      }
      st = mixOnGrid(ctx, *conn, state, monitors, mixer, sampleRate, out);
    }
    // The grid ends with an error only when the server went away.
    if (st) return {};
    report.Lost(conn->Generation(), st.error());
    Logf("application capture: {}; following pid {} again once the server is back", st.error(), targetPID);
    conn.reset();
    if (!awaitServer(ctx, *this, conn, "application capture")) return {};
    Logf("application capture: following pid {} again", targetPID);
  }
}

Status Enumerator::StartMixedCapture(const Context& ctx, int micDeviceIndex, uint32_t targetPID, double micVolume,
                                     double appVolume, int sampleRate, BlockSender out) {
  // Both sides lose the server together: one report per outage.
  OutageReport report(out);
  return audio::StartMixedCapture(
      ctx,
      [&](const Context& c, BlockSender q) { return micCapture(c, micDeviceIndex, sampleRate, q, report); },
      [&](const Context& c, BlockSender q) { return appCapture(c, targetPID, sampleRate, q, report); },
      micVolume, appVolume, out);
}

}  // namespace vx::audio::pulse
