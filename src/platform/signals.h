// Stop requests by signal, without a signal handler: SIGINT and SIGTERM are blocked and read
// from a signalfd by a thread of their own, so everything a stop does runs as ordinary code.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "platform/process.h"

namespace vx::platform {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread (threads it starts afterwards inherit the
  // mask) and starts the watching thread, which calls onStop once, with the signal's number,
  // for the first of them that arrives. Call it before this program starts other threads. A
  // thread started earlier by a library, which does not block the signals, hands them on to
  // the watching thread (a handler is installed for both while it watches).
  // After the first signal the watching thread unblocks both for itself, so a second one ends
  // the process the default way (a stop that hangs can still be broken off). On failure the
  // calling thread's mask is left as it was.
  static Result<std::unique_ptr<StopSignals>> Watch(std::function<void(int signo)> onStop);

  // Stops the watching thread (after onStop has returned, if it runs). The signals stay
  // blocked in the threads that block them.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  StopSignals() = default;
  void run(std::function<void(int)> onStop);
  // Puts the signals' earlier dispositions back (once).
  void restoreForwarding();

  std::mutex mu_;
  bool forwarding_ = false;  // guarded by mu_
  struct sigaction oldActions_[2] = {};  // SIGINT, SIGTERM before Watch
  UniqueFd signals_;
  Event quit_;
  std::thread thread_;
};

}  // namespace vx::platform
