// Helpers shared by the units of the PulseAudio backend.
#pragma once

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/pulse/connection.h"
#include "common/error.h"

namespace vx::audio::pulse {

// What the backend needs to know of a sink or source.
struct EndpointInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string name;         // server-side name, the cached id
  std::string description;  // shown to the user
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string monitorSource;  // sinks only: the name of the sink's monitor source
  bool isMonitor = false;     // sources only: the monitor of a sink
};

// Synchronous queries on a live connection; each takes the lock itself.
Result<std::vector<EndpointInfo>> listSinks(Connection& c);
Result<std::vector<EndpointInfo>> listSources(Connection& c);
// nullopt when no sink or source of that name exists.
Result<std::optional<EndpointInfo>> sinkByName(Connection& c, const std::string& name);
Result<std::optional<EndpointInfo>> sourceByName(Connection& c, const std::string& name);

struct SinkInputInfo {
  uint32_t index = PA_INVALID_INDEX;
  uint32_t sink = PA_INVALID_INDEX;
  uint32_t pid = 0;  // application.process.id, 0 when absent
};
Result<std::vector<SinkInputInfo>> listSinkInputs(Connection& c);
// The default sink's name; empty when there is none.
Result<std::string> defaultSinkName(Connection& c);

// Buffer attributes of the back end's streams, both meant for PA_STREAM_ADJUST_LATENCY.
//
// Stream player: about 50 ms between the player's queue and the sound in all (the server splits
// it between its queue for the stream and the sink's own latency), asked for in 10 ms requests.
// prebuf is left to the server (the whole target): the player answers every request in full,
// with silence when it has nothing, so prebuf only matters at the start and after a stall.
inline constexpr pa_usec_t kPlayerLatencyUsec = 50'000;
inline constexpr pa_usec_t kPlayerRequestUsec = 10'000;
// Record streams: the server hands data over every 10 ms (application capture, mixed on its
// 10 ms grid), or every 40 ms (two of the pipeline's 20 ms frames) for the microphone. Each
// fragment wakes the main loop, the capture thread and the pipeline's reader, which is most of
// an idle session's CPU; a speech end is seen at most 20 ms later than with 20 ms fragments,
// next to the 350 ms of silence that end a segment.
inline constexpr pa_usec_t kCaptureFragmentUsec = 10'000;
inline constexpr pa_usec_t kMicFragmentUsec = 40'000;

inline pa_buffer_attr playerBufferAttr(const pa_sample_spec& ss) {
  pa_buffer_attr a{};
  a.maxlength = static_cast<uint32_t>(-1);
  a.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kPlayerLatencyUsec, &ss));
  a.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kPlayerRequestUsec, &ss));
  a.prebuf = static_cast<uint32_t>(-1);
  a.fragsize = static_cast<uint32_t>(-1);
  return a;
}

inline pa_buffer_attr captureBufferAttr(const pa_sample_spec& ss, pa_usec_t fragmentUsec = kCaptureFragmentUsec) {
  pa_buffer_attr a{};
  a.maxlength = static_cast<uint32_t>(-1);
  a.tlength = a.prebuf = a.minreq = static_cast<uint32_t>(-1);
  a.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentUsec, &ss));
  return a;
}

// Parses application.process.id of a property list (0 when absent or not a number).
uint32_t processID(const pa_proplist* props);
SinkInputInfo toSinkInputInfo(const pa_sink_input_info* i);

// The executable's file name of pid (from /proc/PID/exe), empty when it cannot be read.
std::string executableName(uint32_t pid);

}  // namespace vx::audio::pulse
