// A scripted audio::Enumerator for tests of the modules above audio: scripted devices, layouts
// and applications; captures that replay given blocks; players that record what they were given.
// Thread-safe: a capture may run on one thread while a test inspects the fake from another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"

namespace vx::testing {

// The operations of the enumerator, for scripting failures.
enum class AudioOp {
  Applications,
  InputDevices,
  InputLayout,
  OpenStreamPlayer,
  OutputDevices,
  OutputLayout,
  PlayChannels,
  PlayMono,
  StartApplicationCapture,
  StartMicCapture,
  StartMixedCapture,
};

// What one capture source replays.
struct FakeCaptureScript {
  std::vector<audio::Samples> blocks;      // offered to the queue in order
  std::chrono::milliseconds interval{0};   // pause before each block
  // After the last block: return this error at once; without one, wait for cancellation and
  // return no error (as a live capture does).
  std::optional<Error> endError;
  // Outages the capture survives: reported to the sender (BlockSender::Interrupted) before the
  // block at that position (or, at the number of blocks, after the last one).
  std::map<size_t, Error> interruptions;
  // Replay the blocks again and again until cancelled (endError and interruptions are then
  // not used): a source that never runs dry, for tests that run until a condition holds.
  bool repeat = false;
};

// One call of a capture operation, as the fake saw it.
struct FakeCaptureCall {
  AudioOp op = AudioOp::StartMicCapture;
  int deviceIndex = -1;
  uint32_t targetPID = 0;
  double micVolume = 0, appVolume = 0;
  int sampleRate = 0;
};

// Everything one stream player was given.
struct FakePlayerRecord {
  int deviceIndex = 0;
  int sampleRate = 0;
  std::vector<int> channelIndices;
  std::vector<audio::Samples> writes;
  bool closed = false;
  int closeCalls = 0;
};

// One PlayMono / PlayChannels call.
struct FakePlayback {
  AudioOp op = AudioOp::PlayMono;
  int deviceIndex = 0;
  audio::Samples pcm;
  int sampleRate = 0;
  std::vector<int> channelIndices;
};

class FakeEnumerator : public audio::Enumerator {
 public:
  FakeEnumerator();
  ~FakeEnumerator() override;

  // --- scripting (any time, from any thread) ---
  void SetApplications(std::vector<audio::Application> apps);
  void SetInputDevices(std::vector<audio::Device> devices);
  void SetOutputDevices(std::vector<audio::Device> devices);
  // Layouts not set explicitly are derived from the device's channel count: one mono channel
  // per channel ("Channel 1", ...) and one stereo pair per two channels ("Channels 1/2", ...).
  void SetInputLayout(int deviceIndex, audio::ChannelLayout layout);
  void SetOutputLayout(int deviceIndex, audio::ChannelLayout layout);
  // Every later call of op fails with err (until ClearError).
  void SetError(AudioOp op, Error err);
  void ClearError(AudioOp op);
  // Captures replay these: the mic script for StartMicCapture, the application script for
  // StartApplicationCapture; StartMixedCapture mixes the two block by block with MixPadded
  // and the given gains (it ends as the mic script says).
  void SetMicCapture(FakeCaptureScript script);
  void SetApplicationCapture(FakeCaptureScript script);
  // Write of every player opened from now on fails with err.
  void SetPlayerWriteError(std::optional<Error> err);

  // --- observation ---
  std::vector<FakeCaptureCall> CaptureCalls() const;
  std::vector<FakePlayerRecord> Players() const;  // in opening order
  std::vector<FakePlayback> Playbacks() const;
  size_t BlocksDelivered() const;  // blocks the queue took
  size_t BlocksDropped() const;    // blocks that found the queue full
  int ActiveCaptures() const;
  // Waits until n blocks have been offered in total (delivered or dropped) or the time passes.
  bool WaitBlocksOffered(size_t n, std::chrono::milliseconds timeout) const;
  // Waits until a capture is running or the time passes.
  bool WaitCaptureActive(std::chrono::milliseconds timeout) const;

  // --- audio::Enumerator ---
  Result<std::vector<audio::Application>> Applications() override;
  Result<std::vector<audio::Device>> InputDevices() override;
  Result<audio::ChannelLayout> InputLayout(int deviceIndex) override;
  Result<std::unique_ptr<audio::StreamPlayer>> OpenStreamPlayer(int deviceIndex, int sampleRate,
                                                                std::span<const int> channelIndices) override;
  Result<std::vector<audio::Device>> OutputDevices() override;
  Result<audio::ChannelLayout> OutputLayout(int deviceIndex) override;
  Status PlayChannels(int deviceIndex, std::span<const int16_t> mono, int sampleRate,
                      std::span<const int> channelIndices) override;
  Status PlayMono(int deviceIndex, std::span<const int16_t> pcm, int sampleRate) override;
  Status StartApplicationCapture(const Context& ctx, uint32_t targetPID, int sampleRate,
                                 audio::BlockSender out) override;
  Status StartMicCapture(const Context& ctx, int deviceIndex, int sampleRate, audio::BlockSender out) override;
  Status StartMixedCapture(const Context& ctx, int micDeviceIndex, uint32_t targetPID, double micVolume,
                           double appVolume, int sampleRate, audio::BlockSender out) override;

  struct State;  // shared with the players it opened

 private:
  std::shared_ptr<State> s_;
};

// Default layout for a device with the given channel count (see SetInputLayout).
audio::ChannelLayout FakeLayout(int deviceIndex, const std::string& name, int channels);

}  // namespace vx::testing
