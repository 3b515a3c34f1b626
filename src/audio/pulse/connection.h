// One connection to the PulseAudio server: a threaded main loop and a context, shared by the
// listings, captures and players of one Enumerator. Callbacks run on the main-loop thread with
// the main-loop lock held; every other thread takes the lock (LoopLock) before touching the
// context or a stream of this connection.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"

namespace vx::audio::pulse {

// The text of a PulseAudio error code, as an Error with kind "pulse" and the code.
Error PulseError(int code);

class Connection {
 public:
  // Connects to server (empty: libpulse's default: $PULSE_SERVER, then the user's runtime
  // socket) and waits until the context is ready or has failed. Never spawns a server.
  static Result<std::shared_ptr<Connection>> Open(const std::string& server, const std::string& appName);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  // Which connection of its Connector this is (1, 2, ...): one per time the server was reached.
  uint64_t Generation() const { return generation_; }
  pa_context* context() const { return ctx_; }

  // True while the context is ready. Safe from any thread without the lock.
  bool Alive() const;
  // Why the context failed (or the last error of an operation); call with the lock held.
  Error LastError() const;

  // Blocks until op leaves the running state (done, or cancelled because the context failed),
  // then unrefs it. Call with the lock held, never on the main-loop thread.
  void WaitOperation(pa_operation* op);
  // Wakes every thread waiting in WaitOperation or pa_threaded_mainloop_wait.
  void Signal() { pa_threaded_mainloop_signal(loop_, 0); }

  // Sink-input events (new, change, remove), delivered on the main-loop thread with the lock
  // held. Add and remove with the lock held.
  using SinkInputListener = std::function<void(pa_subscription_event_type_t type, uint32_t index)>;
  int AddSinkInputListener(SinkInputListener fn);
  void RemoveSinkInputListener(int id);

  // Runs fn once on the main-loop thread (for work that must run there, such as raising the
  // thread's priority). Call with the lock held.
  void RunOnLoop(std::function<void()> fn);

  // Raises the main-loop thread, which moves the audio of every stream of this connection, to
  // real-time priority once (the first capture or player names the task). Call with the lock held.
  void BoostLoopThread(const std::string& taskName);

 private:
  Connection() = default;
  static void onState(pa_context* c, void* self);
  static void onSubscribe(pa_context* c, pa_subscription_event_type_t t, uint32_t idx, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  std::atomic<int> state_{PA_CONTEXT_UNCONNECTED};
  std::map<int, SinkInputListener> listeners_;
  int nextListener_ = 1;
  bool loopBoosted_ = false;  // guarded by the lock
  uint64_t generation_ = 0;
  friend class Connector;
};

// The connection of one Enumerator, shared with its captures and players so that they can reach
// the server again after it went away (it restarted): Get hands out the live connection, made on
// first use and made again on the first call after the old one failed. Thread-safe.
class Connector {
 public:
  Connector(std::string server, std::string appName) : server_(std::move(server)), appName_(std::move(appName)) {}
  // Fails with "connect to PulseAudio: …" while the server cannot be reached.
  Result<std::shared_ptr<Connection>> Get();

 private:
  const std::string server_;
  const std::string appName_;
  std::mutex mu_;  // guards conn_ and generation_; held while connecting
  std::shared_ptr<Connection> conn_;
  uint64_t generation_ = 0;
};

// Holds the main-loop lock of a connection for its scope.
class LoopLock {
 public:
  explicit LoopLock(const Connection& c) : loop_(c.loop()) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace vx::audio::pulse
