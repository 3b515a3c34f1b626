/*
 * Runs the microphone and application captures on two threads under one child context, each
 * feeding its own block queue. On every grid tick it drains both queues, mixes what they hold with
 * MixPadded and try-sends the result to out. Each thread posts its final Status to results, and
 * the loop ends once both have posted, keeping the first error and cancelling the other side on
 * it.
 */
#include "audio/backend/mixed_capture.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "audio/backend/grid_mixer.h"
#include "audio/samples.h"
#include "common/log.h"

namespace vx::audio {

Status StartMixedCapture(const Context& ctx, const CaptureFunc& mic, const CaptureFunc& app, double micVolume,
                         double appVolume, BlockSender out, std::chrono::milliseconds tick) {
  BlockQueue micQ(kMixedSideQueueBlocks);
  BlockQueue appQ(kMixedSideQueueBlocks);
  // Capacity 2 gives one slot per capture thread, so each thread's single TrySend of its final
  // Status finds room.
  BoundedQueue<Status> results(2);
  auto [child, cancel] = WithCancel(ctx);

  // Locals are captured by reference; both threads are joined below before they go out of scope.
  std::thread micThread([&, child = child] { results.TrySend(mic(child, out.To(micQ))); });
  std::thread appThread([&, child = child] { results.TrySend(app(child, out.To(appQ))); });

  Samples micBuf;
  Samples appBuf;
  int running = 2;
  std::optional<Error> firstErr;
  TickGrid grid(tick);

  auto drainInto = [](BlockQueue& q, Samples& buf) {
    while (auto b = q.TryReceive()) buf.insert(buf.end(), b->begin(), b->end());
  };

  while (running > 0) {
    // Waits on the caller's ctx, not the child, so an error-driven cancel alone does not end the
    // ticking.
    if (!grid.Wait(ctx)) {
      // The caller is done: end both sides and wait for them.
      cancel();
      // Blocks for both results here so the joins below return.
      while (running > 0) {
        if (results.Receive()) --running;
      }
      break;
    }
    // After a stall the ticks that fell meanwhile are one: everything pending is mixed at once.
    drainInto(micQ, micBuf);
    drainInto(appQ, appBuf);
    if (!micBuf.empty() || !appBuf.empty()) {
      if (!out.TrySend(MixPadded(micBuf, micVolume, appBuf, appVolume))) {
        Logf("mixed capture: consumer not keeping up, dropping chunk");
      }
      micBuf.clear();
      appBuf.clear();
    }
    while (auto r = results.TryReceive()) {
      --running;
      if (!r->has_value() && !firstErr) {
        firstErr = r->error();
        cancel();
      }
    }
  }
  cancel();
  micThread.join();
  appThread.join();
  if (firstErr) return Fail(*firstErr);
  return {};
}

}  // namespace vx::audio
