/*
 * Opens and tears down one PulseAudio connection. Open builds a threaded main loop and a context,
 * starts the loop, connects, and then waits under the loop lock until the context is ready. After
 * that it subscribes to sink-input events. onState copies the context state into an atomic, so
 * Alive can read it without the lock, and wakes any waiters. onSubscribe passes sink-input events
 * to the registered listeners on the main-loop thread. Connector::Get returns the cached
 * connection while it is alive; otherwise it opens a new one stamped with the next generation.
 */
#include "audio/pulse/connection.h"

#include "audio/pulse/enumerator.h"

#include <atomic>
#include <utility>
#include <memory>
#include <vector>

namespace vx::audio::pulse {

Error PulseError(int code) {
  const char* text = pa_strerror(code);
  return Error(text != nullptr ? text : "unknown PulseAudio error", ErrorKind::kPulse, code);
}

Result<std::shared_ptr<Connection>> Connection::Open(const std::string& server, const std::string& appName) {
  // The constructor is private, so make_shared cannot call it. On any early return below, this
  // shared_ptr runs the destructor, which frees whatever was already created.
  std::shared_ptr<Connection> c(new Connection());
  c->loop_ = pa_threaded_mainloop_new();
  if (c->loop_ == nullptr) return Fail("create PulseAudio main loop");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, appName.c_str());
  pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "vernalux");
  c->ctx_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop_), appName.c_str(), props);
  pa_proplist_free(props);
  if (c->ctx_ == nullptr) return Fail("create PulseAudio context");
  pa_context_set_state_callback(c->ctx_, &Connection::onState, c.get());
  pa_context_set_subscribe_callback(c->ctx_, &Connection::onSubscribe, c.get());

  // The loop thread must already be running, because the wait below only wakes when onState
  // signals from that thread.
  if (pa_threaded_mainloop_start(c->loop_) < 0) return Fail("start PulseAudio main loop");
  LoopLock lock(*c);
  if (pa_context_connect(c->ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return Fail(c->LastError());
  }
  // Each wake comes from onState's Signal. A state that is neither ready nor good (failed or
  // terminated) ends the wait with the context's error.
  for (;;) {
    const auto st = pa_context_get_state(c->ctx_);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) return Fail(c->LastError());
    pa_threaded_mainloop_wait(c->loop_);
  }
  // Follow sink inputs for application capture. The reply needs no waiting.
  if (pa_operation* op = pa_context_subscribe(c->ctx_, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
    pa_operation_unref(op);
  }
  return c;
}

Connection::~Connection() {
  if (loop_ != nullptr) {
    if (ctx_ != nullptr) {
      pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_threaded_mainloop_unlock(loop_);
    }
    pa_threaded_mainloop_stop(loop_);
  }
  if (ctx_ != nullptr) pa_context_unref(ctx_);
  if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
}

// Only onState writes state_, so this returns the latest state the main-loop thread saw, with no
// lock needed.
bool Connection::Alive() const { return state_.load() == PA_CONTEXT_READY; }

Error Connection::LastError() const { return PulseError(pa_context_errno(ctx_)); }

void Connection::WaitOperation(pa_operation* op) {
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  pa_operation_unref(op);
}

int Connection::AddSinkInputListener(SinkInputListener fn) {
  const int id = nextListener_++;
  listeners_.emplace(id, std::move(fn));
  return id;
}

void Connection::RemoveSinkInputListener(int id) { listeners_.erase(id); }

void Connection::RunOnLoop(std::function<void()> fn) {
  // The function lives on the heap past this call; the once-callback takes it back into a
  // unique_ptr and deletes it after running it.
  auto* heap = new std::function<void()>(std::move(fn));
  pa_mainloop_api_once(
      pa_threaded_mainloop_get_api(loop_),
      [](pa_mainloop_api*, void* ud) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(ud));
        (*f)();
      },
      heap);
}

void Connection::BoostLoopThread(const std::string& taskName) {
  // exchange returns the old flag, so only the first call schedules the boost; every later call
  // returns at once.
  if (std::exchange(loopBoosted_, true)) return;
  // The thread ends with the connection, so the boost is never undone.
  RunOnLoop([taskName] { (void)boostAudioThread(taskName); });
}

Result<std::shared_ptr<Connection>> Connector::Get() {
  std::lock_guard l(mu_);
  if (conn_ && conn_->Alive()) return conn_;
  // The old connection (if any) is gone; captures and players that still hold it keep it
  // alive until they let go of it.
  conn_.reset();
  auto c = Connection::Open(server_, appName_);
  if (!c) return FailWrap("connect to PulseAudio", c.error());
  (*c)->generation_ = ++generation_;
  conn_ = *c;
  return conn_;
}

void Connection::onState(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  conn->state_.store(pa_context_get_state(c));
  conn->Signal();
}

void Connection::onSubscribe(pa_context*, pa_subscription_event_type_t t, uint32_t idx, void* self) {
  auto* conn = static_cast<Connection*>(self);
  if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
  const auto type = static_cast<pa_subscription_event_type_t>(t & PA_SUBSCRIPTION_EVENT_TYPE_MASK);
  // A listener may remove itself while being called: iterate over a copy of the ids.
  std::vector<int> ids;
  for (auto& [id, _] : conn->listeners_) ids.push_back(id);
  for (int id : ids) {
    auto it = conn->listeners_.find(id);
    if (it != conn->listeners_.end()) it->second(type, idx);
  }
}

}  // namespace vx::audio::pulse
