// The PulseAudio implementation of the audio interfaces (also PipeWire's pulse server): device
// listings and channel layouts, applications that play sound, microphone, per-application and
// mixed capture, one-shot and streaming playback on chosen channels.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio.h"

namespace vx::audio::pulse {

class Connection;
class Connector;
class OutageReport;

inline constexpr const char* kHostAPI = "PulseAudio";

enum class Direction { Output = 0, Input = 1 };

struct Options {
  std::string server;               // empty: libpulse's default ($PULSE_SERVER, the user's socket)
  std::string appName = "Vernalux";  // the client name the server shows
};

class Enumerator final : public audio::Enumerator {
 public:
  explicit Enumerator(Options opts = {});
  ~Enumerator() override;

  Result<std::vector<Application>> Applications() override;
  Result<std::vector<Device>> InputDevices() override;
  Result<ChannelLayout> InputLayout(int deviceIndex) override;
  Result<std::unique_ptr<StreamPlayer>> OpenStreamPlayer(int deviceIndex, int sampleRate,
                                                         std::span<const int> channelIndices) override;
  Result<std::vector<Device>> OutputDevices() override;
  Result<ChannelLayout> OutputLayout(int deviceIndex) override;
  Status PlayChannels(int deviceIndex, std::span<const int16_t> mono, int sampleRate,
                      std::span<const int> channelIndices) override;
  Status PlayMono(int deviceIndex, std::span<const int16_t> pcm, int sampleRate) override;
  Status StartApplicationCapture(const Context& ctx, uint32_t targetPID, int sampleRate, BlockSender out) override;
  Status StartMicCapture(const Context& ctx, int deviceIndex, int sampleRate, BlockSender out) override;
  Status StartMixedCapture(const Context& ctx, int micDeviceIndex, uint32_t targetPID, double micVolume,
                           double appVolume, int sampleRate, BlockSender out) override;

  // The server-side name (source or sink) of the device at index in the last listing of that
  // direction; an index outside it refreshes the listing once. "device index %d out of range".
  Result<std::string> EndpointID(Direction dir, int index);

  // The live connection, made on first use and made again after the server went away.
  Result<std::shared_ptr<Connection>> connection();

 private:
  struct Listed {
    std::vector<Device> devices;
    std::vector<std::string> ids;
  };
  Result<Listed> enumerateDevices(Direction dir);
  Result<ChannelLayout> layout(Direction dir, int deviceIndex);
  // The captures, reporting each outage of the server they survive to report.
  Status micCapture(const Context& ctx, int deviceIndex, int sampleRate, BlockSender out, OutageReport& report);
  Status appCapture(const Context& ctx, uint32_t targetPID, int sampleRate, BlockSender out, OutageReport& report);
  Status playOnce(int deviceIndex, std::span<const int16_t> mono, int sampleRate, bool routed,
                  std::span<const int> channelIndices);

  const Options opts_;
  const std::shared_ptr<Connector> connector_;

  std::mutex mu_;  // guards the id cache; never held during server calls
  std::vector<std::string> inputIDs_;
  std::vector<std::string> outputIDs_;
};

// The display form of an executable's name: "_" and "-" become blanks, everything is
// lower-cased, and each word starts with a capital ("my_cool-app" → "My Cool App").
std::string formatAppName(std::string_view name);

// The channel pickers for a device of the given channel count.
ChannelLayout layoutFor(int deviceIndex, const std::string& name, int channels);

// Raises the calling thread to real-time scheduling where permitted; otherwise logs one line
// naming taskName and the system's error and carries on. The returned step undoes the change
// and must run on the same thread.
std::function<void()> boostAudioThread(const std::string& taskName);

}  // namespace vx::audio::pulse
