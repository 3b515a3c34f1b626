// Connection management, device listings, the index → name cache and channel layouts.
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "audio/pulse/enumerator.h"
#include "audio/pulse/internal.h"
#include "common/format.h"

namespace vx::audio::pulse {

namespace {

EndpointInfo fromSink(const pa_sink_info* i) {
  EndpointInfo e;
  e.index = i->index;
  e.name = i->name != nullptr ? i->name : "";
  e.description = i->description != nullptr ? i->description : "";
  e.spec = i->sample_spec;
  e.map = i->channel_map;
  e.monitorSource = i->monitor_source_name != nullptr ? i->monitor_source_name : "";
  return e;
}

EndpointInfo fromSource(const pa_source_info* i) {
  EndpointInfo e;
  e.index = i->index;
  e.name = i->name != nullptr ? i->name : "";
  e.description = i->description != nullptr ? i->description : "";
  e.spec = i->sample_spec;
  e.map = i->channel_map;
  // A source is a monitor exactly when monitor_of_sink names a sink, so ordinary capture sources
  // keep this false.
  e.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
  return e;
}

// Collects the entries of one list query. eol < 0 means the query failed; for a query by name
// that failure is "no such entity" and counts as not found.
template <class Info, class Out>
struct Collect {
  Connection* conn;
  std::vector<Out> items;
  bool done = false;
  int err = 0;
  Out (*convert)(const Info*);

  // The library calls this once per entry with eol 0, then once with eol > 0 at the end of the
  // list, or with eol < 0 on failure; every call signals the connection so the thread waiting in
  // WaitOperation wakes and re-checks.
  static void cb(pa_context* c, const Info* i, int eol, void* ud) {
    auto* self = static_cast<Collect*>(ud);
    if (eol < 0) {
      self->err = pa_context_errno(c);
      self->done = true;
    } else if (eol > 0) {
      self->done = true;
    } else if (i != nullptr) {
      self->items.push_back(self->convert(i));
    }
    self->conn->Signal();
  }
};

template <class Info, class Out, class Start>
Result<std::vector<Out>> runList(Connection& c, Out (*convert)(const Info*), Start start) {
  // col lives on this stack frame and the operation's callback writes into it, so WaitOperation
  // must return before this function does.
  Collect<Info, Out> col{&c, {}, false, 0, convert};
  // The loop lock stays held from starting the operation through the wait, so no callback can run
  // before WaitOperation is reached.
  LoopLock lock(c);
  if (!c.Alive()) return Fail(c.LastError());
  pa_operation* op = start(c.context(), &Collect<Info, Out>::cb, &col);
  if (op == nullptr) return Fail(c.LastError());
  c.WaitOperation(op);
  // done is set only by an end-of-list or error callback, so false here means the operation ended
  // without either.
  if (!col.done) return Fail(c.LastError());  // cancelled: the connection went away
  if (col.err != 0) return Fail(PulseError(col.err));
  return std::move(col.items);
}

template <class Info>
Result<std::optional<EndpointInfo>> byName(Connection& c, EndpointInfo (*convert)(const Info*),
                                           pa_operation* (*query)(pa_context*, const char*,
                                                                  void (*)(pa_context*, const Info*, int, void*),
                                                                  void*),
                                           const std::string& name) {
  // The by-name query goes through the same collector as a list, so a found entity arrives as a
  // one-element vector.
  auto r = runList<Info, EndpointInfo>(c, convert, [&](pa_context* ctx, auto cb, void* ud) {
    return query(ctx, name.c_str(), cb, ud);
  });
  if (!r) {
    // Only PA_ERR_NOENTITY becomes an empty optional; any other server error is passed on.
    if (r.error().Is(ErrorKind::kPulse, PA_ERR_NOENTITY)) return std::optional<EndpointInfo>{};
    return Fail(r.error());
  }
  // A run that ends with no entries and no error is also treated as not found.
  if (r->empty()) return std::optional<EndpointInfo>{};
  return std::optional<EndpointInfo>(std::move(r->front()));
}

}  // namespace

// The whole property must be digits: "123" gives 123, while "123abc" stops early (p != end), and
// an empty string or a value too large for uint32_t sets ec, so each of these yields 0, the same
// as an absent property.
uint32_t processID(const pa_proplist* props) {
  const char* s = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
  if (s == nullptr) return 0;
  uint32_t pid = 0;
  const char* end = s + std::strlen(s);
  auto [p, ec] = std::from_chars(s, end, pid);
  if (ec != std::errc() || p != end) return 0;
  return pid;
}

SinkInputInfo toSinkInputInfo(const pa_sink_input_info* i) {
  SinkInputInfo s;
  s.index = i->index;
  s.sink = i->sink;
  s.pid = processID(i->proplist);
  return s;
}

Result<std::vector<EndpointInfo>> listSinks(Connection& c) {
  return runList<pa_sink_info, EndpointInfo>(c, &fromSink, [](pa_context* ctx, auto cb, void* ud) {
    return pa_context_get_sink_info_list(ctx, cb, ud);
  });
}

Result<std::vector<EndpointInfo>> listSources(Connection& c) {
  return runList<pa_source_info, EndpointInfo>(c, &fromSource, [](pa_context* ctx, auto cb, void* ud) {
    return pa_context_get_source_info_list(ctx, cb, ud);
  });
}

Result<std::optional<EndpointInfo>> sinkByName(Connection& c, const std::string& name) {
  return byName<pa_sink_info>(c, &fromSink, &pa_context_get_sink_info_by_name, name);
}

Result<std::optional<EndpointInfo>> sourceByName(Connection& c, const std::string& name) {
  return byName<pa_source_info>(c, &fromSource, &pa_context_get_source_info_by_name, name);
}

Result<std::vector<SinkInputInfo>> listSinkInputs(Connection& c) {
  return runList<pa_sink_input_info, SinkInputInfo>(c, &toSinkInputInfo, [](pa_context* ctx, auto cb, void* ud) {
    return pa_context_get_sink_input_info_list(ctx, cb, ud);
  });
}

Result<std::string> defaultSinkName(Connection& c) {
  struct State {
    Connection* conn;
    bool done = false;
    std::string name;
  } st{&c};
  LoopLock lock(c);
  if (!c.Alive()) return Fail(c.LastError());
  // The callback sets done even when i is null, so a missing server info ends the wait with an
  // empty name rather than an error.
  pa_operation* op = pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* i, void* ud) {
        auto* s = static_cast<State*>(ud);
        if (i != nullptr && i->default_sink_name != nullptr) s->name = i->default_sink_name;
        s->done = true;
        s->conn->Signal();
      },
      &st);
  if (op == nullptr) return Fail(c.LastError());
  c.WaitOperation(op);
  // done is still false only when the operation ended without its callback running.
  if (!st.done) return Fail(c.LastError());
  return st.name;
}

Enumerator::Enumerator(Options opts)
    : opts_(std::move(opts)), connector_(std::make_shared<Connector>(opts_.server, opts_.appName)) {}

Enumerator::~Enumerator() = default;

Result<std::shared_ptr<Connection>> Enumerator::connection() { return connector_->Get(); }

// Monitor sources are skipped for input, so Index counts kept entries only: sources [mic, monitor
// of speakers, usb] give devices 0 = mic and 1 = usb, and ids holds their server names at the same
// positions.
Result<Enumerator::Listed> Enumerator::enumerateDevices(Direction dir) {
  auto conn = connection();
  if (!conn) return Fail(conn.error());
  auto list = dir == Direction::Input ? listSources(**conn) : listSinks(**conn);
  if (!list) return FailWrap(dir == Direction::Input ? "list sources" : "list sinks", list.error());
  Listed out;
  for (auto& e : *list) {
    if (dir == Direction::Input && e.isMonitor) continue;
    Device d;
    d.Index = static_cast<int>(out.devices.size());
    // A source or sink with no description is still listed under a fixed placeholder name.
    d.Name = e.description.empty() ? "Unknown Device" : e.description;
    d.Channels = e.spec.channels;
    d.SampleRate = static_cast<int>(e.spec.rate);
    d.HostAPI = kHostAPI;
    out.devices.push_back(std::move(d));
    out.ids.push_back(e.name);
  }
  return out;
}

Result<std::vector<Device>> Enumerator::InputDevices() {
  auto r = enumerateDevices(Direction::Input);
  if (!r) return Fail(r.error());
  // The lock is taken only after the server query has finished, so mu_ is never held during a
  // server call; the listing replaces the whole cached id list.
  std::lock_guard l(mu_);
  inputIDs_ = std::move(r->ids);
  return std::move(r->devices);
}

Result<std::vector<Device>> Enumerator::OutputDevices() {
  auto r = enumerateDevices(Direction::Output);
  if (!r) return Fail(r.error());
  std::lock_guard l(mu_);
  outputIDs_ = std::move(r->ids);
  return std::move(r->devices);
}

// The cached ids come from the last InputDevices, OutputDevices or layout call for that direction;
// a miss refreshes once, e.g. index 3 with two cached ids re-lists and fails again if the fresh
// listing still has fewer than four entries.
Result<std::string> Enumerator::EndpointID(Direction dir, int index) {
  // The id is copied out under mu_, so the lock is released before any refresh touches the server.
  auto lookup = [&]() -> std::optional<std::string> {
    std::lock_guard l(mu_);
    const auto& ids = dir == Direction::Input ? inputIDs_ : outputIDs_;
    if (index < 0 || static_cast<size_t>(index) >= ids.size()) return std::nullopt;
    return ids[static_cast<size_t>(index)];
  };
  if (auto id = lookup()) return *id;
  auto fresh = dir == Direction::Input ? InputDevices() : OutputDevices();
  if (!fresh) return Fail(fresh.error());
  if (auto id = lookup()) return *id;
  return Fail(fmt::format("device index {} out of range", index));
}

// Every channel gets a mono entry and pairs are taken from channel 0 upwards: channels = 5 gives
// Ch1…Ch5 plus pairs (0,1) "Ch1–2" and (2,3) "Ch3–4", leaving channel 4 unpaired; zero or negative
// channels give empty lists.
ChannelLayout layoutFor(int deviceIndex, const std::string& name, int channels) {
  ChannelLayout l;
  l.DeviceIndex = deviceIndex;
  l.Name = name;
  l.MaxChannels = channels;
  for (int i = 0; i < channels; ++i) l.MonoChannels.push_back({i, fmt::format("Ch{}", i + 1)});
  for (int left = 0; left + 1 < channels; left += 2) {
    l.StereoPairs.push_back({left, left + 1, fmt::format("Ch{}\u2013{}", left + 1, left + 2)});
  }
  return l;
}

// The device list is fetched fresh, and only after the index checks out is the cached id list for
// this direction replaced, so a later EndpointID with the same index names the same device; an
// out-of-range index leaves the cache untouched.
Result<ChannelLayout> Enumerator::layout(Direction dir, int deviceIndex) {
  auto r = enumerateDevices(dir);
  if (!r) return Fail(r.error());
  if (deviceIndex < 0 || static_cast<size_t>(deviceIndex) >= r->devices.size()) {
    return Fail(fmt::format("device index {} out of range", deviceIndex));
  }
  const Device& d = r->devices[static_cast<size_t>(deviceIndex)];
  ChannelLayout l = layoutFor(deviceIndex, d.Name, d.Channels);
  std::lock_guard lk(mu_);
  (dir == Direction::Input ? inputIDs_ : outputIDs_) = std::move(r->ids);
  return l;
}

Result<ChannelLayout> Enumerator::InputLayout(int deviceIndex) { return layout(Direction::Input, deviceIndex); }
Result<ChannelLayout> Enumerator::OutputLayout(int deviceIndex) { return layout(Direction::Output, deviceIndex); }

}  // namespace vx::audio::pulse
