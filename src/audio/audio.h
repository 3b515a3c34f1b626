// The audio vocabulary of the system: device records, and the two interfaces behind which all
// platform audio sits. Backends (PulseAudio here, Core Audio on Windows) implement them; the
// pipeline and the device API use nothing else to reach audio hardware.
//
// JSON forms of the records are in audio/records_json.h (kept apart so this header stays light).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/samples.h"
#include "common/context.h"
#include "common/error.h"
#include "common/queue.h"

namespace vx::audio {

// One audio endpoint.
struct Device {
  int Index = 0;        // "index": the deviceIndex every other operation takes
  std::string Name;     // "name"
  int Channels = 0;     // "channels": channel count of the shared-mode format
  int SampleRate = 0;   // "sample_rate": rate of that format, Hz
  std::string HostAPI;  // "host_api": name of the audio back end
};

// One selectable mono channel.
struct ChannelInfo {
  int Index = 0;      // "index": channel number from 0
  std::string Label;  // "label"
};

// One selectable pair of channels.
struct StereoPair {
  int LeftIndex = 0;   // "left_index"
  int RightIndex = 0;  // "right_index"
  std::string Label;   // "label"
};

// The channel choices of one device.
struct ChannelLayout {
  int DeviceIndex = 0;                    // "device_index"
  std::string Name;                       // "name"
  int MaxChannels = 0;                    // "max_channels"
  std::vector<ChannelInfo> MonoChannels;  // "mono_channels"
  std::vector<StereoPair> StereoPairs;    // "stereo_pairs"
};

// One process that currently has an audio session.
struct Application {
  uint32_t PID = 0;         // "pid"
  std::string Name;         // "name"
  std::string DisplayName;  // "display_name"
  bool IsActive = false;    // "is_active"
};

// The queue that captured blocks go into.
using BlockQueue = BoundedQueue<Samples>;

// Told, once per outage, that a capture lost its device for a while and carries on without
// ending: the audio server went away and the capture opens the same device again once it is back.
using InterruptionSink = std::function<void(const Error& cause)>;

// The send side of a block queue, as a capture sees it: it can only offer a block, which never
// waits (a block that finds the queue full is dropped, and TrySend says so) and never closes
// the queue. Non-owning; the queue outlives the capture. An optional interruption sink hears of
// outages that the capture survives.
class BlockSender {
 public:
  BlockSender(BlockQueue& q) : q_(&q) {}  // NOLINT: implicit, so callers pass their queue
  BlockSender(BlockQueue& q, InterruptionSink onInterrupted) : q_(&q), onInterrupted_(std::move(onInterrupted)) {}
  bool TrySend(Samples block) const { return q_->TrySend(std::move(block)); }
  // Tells the interruption sink (if any) that the capture lost its device for a while.
  void Interrupted(const Error& cause) const {
    if (onInterrupted_) onInterrupted_(cause);
  }
  // A sender to another queue that reports interruptions to the same sink (for inner captures).
  BlockSender To(BlockQueue& q) const { return BlockSender(q, onInterrupted_); }

 private:
  BlockQueue* q_;
  InterruptionSink onInterrupted_;
};

// One open playback stream. Used by one writer at a time. Destroying a player closes it.
class StreamPlayer {
 public:
  virtual ~StreamPlayer() = default;

  // Stops the stream and releases the device. Later Writes fail.
  virtual Status Close() = 0;
  // Queues one block at the player's rate and returns without waiting for the device; the
  // caller may write again at once. Fails after Close.
  virtual Status Write(std::span<const int16_t> block) = 0;
};

// Listing, capture, one-shot and streaming playback. Device indexes are positions in the most
// recent listing of that side (InputDevices for capture, OutputDevices for render); an index
// that names no device is an error.
class Enumerator {
 public:
  virtual ~Enumerator() = default;

  // 1. Processes that currently have an audio session.
  virtual Result<std::vector<Application>> Applications() = 0;
  // 2. Capture-side devices.
  virtual Result<std::vector<Device>> InputDevices() = 0;
  // 3. Channel choices of one capture device.
  virtual Result<ChannelLayout> InputLayout(int deviceIndex) = 0;
  // 4. Returns once the stream plays (or has failed). The player takes blocks at exactly
  // sampleRate and routes them to channelIndices of the device (plain mono when empty).
  virtual Result<std::unique_ptr<StreamPlayer>> OpenStreamPlayer(int deviceIndex, int sampleRate,
                                                                 std::span<const int> channelIndices) = 0;
  // 5. Render-side devices.
  virtual Result<std::vector<Device>> OutputDevices() = 0;
  // 6. Channel choices of one render device.
  virtual Result<ChannelLayout> OutputLayout(int deviceIndex) = 0;
  // 7. Plays one whole mono block on the listed channels; returns when it has been played.
  virtual Status PlayChannels(int deviceIndex, std::span<const int16_t> mono, int sampleRate,
                              std::span<const int> channelIndices) = 0;
  // 8. Plays one whole mono block; returns when it has been played.
  virtual Status PlayMono(int deviceIndex, std::span<const int16_t> pcm, int sampleRate) = 0;

  // The three captures block their caller for the whole capture and deliver mono blocks at
  // sampleRate into out. They never wait for room in out and never close it. Cancelling ctx
  // ends a capture without error; any other end is an error. A back end that can outlive a
  // restart of its audio server tells out.Interrupted once per outage and carries on.

  // 9. The sound of one process.
  virtual Status StartApplicationCapture(const Context& ctx, uint32_t targetPID, int sampleRate,
                                         BlockSender out) = 0;
  // 10. One capture device.
  virtual Status StartMicCapture(const Context& ctx, int deviceIndex, int sampleRate, BlockSender out) = 0;
  // 11. Both, mixed with MixPadded using micVolume and appVolume as gains.
  virtual Status StartMixedCapture(const Context& ctx, int micDeviceIndex, uint32_t targetPID, double micVolume,
                                   double appVolume, int sampleRate, BlockSender out) = 0;
};

}  // namespace vx::audio
