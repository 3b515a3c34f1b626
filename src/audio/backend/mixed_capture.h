// Mixed capture, shared by every backend: runs a microphone capture and an application capture
// side by side and mixes what each delivered every 10 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "audio/audio.h"
#include "audio/backend/grid_mixer.h"

namespace vx::audio {

// One inner capture: blocks its caller until ctx is done (no error) or the capture fails.
using CaptureFunc = std::function<Status(const Context& ctx, BlockSender out)>;

inline constexpr size_t kMixedSideQueueBlocks = 32;
inline constexpr std::chrono::milliseconds kMixedTick = kGridTick;

// Starts mic and app on threads of their own with a child context, each feeding a queue of 32
// blocks; every tick mixes the pending samples of both sides with MixPadded (micVolume,
// appVolume) and try-sends the result to out. The first error cancels the other side and is
// returned once both have ended; cancelling ctx ends both and returns no error (or the error
// that came first).
Status StartMixedCapture(const Context& ctx, const CaptureFunc& mic, const CaptureFunc& app, double micVolume,
                         double appVolume, BlockSender out, std::chrono::milliseconds tick = kMixedTick);

}  // namespace vx::audio
