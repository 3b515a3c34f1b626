/*
 * Implements the scripted audio enumerator around one shared State. Every setter, observer and
 * enumerator call takes State's one mutex, and changes to counters, records and playbacks notify
 * its condition variable so that the Wait helpers recheck their conditions. A capture copies its
 * script under the lock and then replays it with the lock released; replay retakes the lock only
 * to count each offered block. Stream players hold State through a shared_ptr and update their own
 * FakePlayerRecord, which State also keeps, so a player's record stays readable after the player
 * is destroyed.
 */
#include "tests/support/fake_audio.h"

#include <fmt/format.h>

namespace vx::testing {

// mu guards every field. It is mutable so the const observers can lock it. cv is notified when
// delivered, dropped, active, players or playbacks change, and on each successful player write.
struct FakeEnumerator::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<audio::Application> apps;
  std::vector<audio::Device> inputs, outputs;
  std::map<int, audio::ChannelLayout> inputLayouts, outputLayouts;
  std::map<AudioOp, Error> errors;
  FakeCaptureScript mic, app;
  std::optional<Error> writeError;
  std::vector<FakeCaptureCall> captureCalls;
  std::vector<std::shared_ptr<FakePlayerRecord>> players;
  std::vector<FakePlayback> playbacks;
  // These counts add up over every capture this enumerator has run and are never reset, so
  // WaitBlocksOffered(n) counts blocks across captures.
  size_t delivered = 0, dropped = 0;
  int active = 0;

  // The caller holds mu. The result is nullopt when no error is scripted for op.
  std::optional<Error> errorFor(AudioOp op) const {
    auto it = errors.find(op);
    if (it == errors.end()) return std::nullopt;
    return it->second;
  }
};

namespace {

// A player keeps the write error that was scripted when it was opened, so a later
// SetPlayerWriteError leaves players that are already open unchanged.
class FakePlayer : public audio::StreamPlayer {
 public:
  FakePlayer(std::shared_ptr<FakeEnumerator::State> s, std::shared_ptr<FakePlayerRecord> rec,
             std::optional<Error> writeError)
      : s_(std::move(s)), rec_(std::move(rec)), writeError_(std::move(writeError)) {}
  // The destructor closes as well, so a player that is closed explicitly and then destroyed ends
  // with closeCalls of 2.
  ~FakePlayer() override { (void)Close(); }

  Status Close() override {
    std::lock_guard l(s_->mu);
    rec_->closeCalls++;
    rec_->closed = true;
    return {};
  }
  // The closed check comes before the scripted error, so after Close every write fails with
  // "stream player closed". A successful write keeps its own copy of the block in the record.
  Status Write(std::span<const int16_t> block) override {
    std::lock_guard l(s_->mu);
    if (rec_->closed) return Fail("stream player closed");
    if (writeError_) return Fail(*writeError_);
    rec_->writes.emplace_back(block.begin(), block.end());
    s_->cv.notify_all();
    return {};
  }

 private:
  std::shared_ptr<FakeEnumerator::State> s_;
  std::shared_ptr<FakePlayerRecord> rec_;
  std::optional<Error> writeError_;
};

// Counts a capture as running for the whole of replay, including the wait for cancellation after
// the last block. ActiveCaptures therefore stays above zero until the capture call returns. Each
// change wakes WaitCaptureActive.
struct ActiveGuard {
  FakeEnumerator::State& s;
  explicit ActiveGuard(FakeEnumerator::State& st) : s(st) {
    std::lock_guard l(s.mu);
    s.active++;
    s.cv.notify_all();
  }
  ~ActiveGuard() {
    std::lock_guard l(s.mu);
    s.active--;
    s.cv.notify_all();
  }
};

// Replays blocks[i] (each produced by make(i)) into out, then ends as script says.
template <class Make>
Status replay(FakeEnumerator::State& s, const Context& ctx, size_t count, std::chrono::milliseconds interval,
              const std::optional<Error>& endError, const std::map<size_t, Error>& interruptions, bool repeat,
              audio::BlockSender out, Make make) {
  ActiveGuard g(s);
  auto interrupt = [&](size_t i) {
    if (auto it = interruptions.find(i); it != interruptions.end()) out.Interrupted(it->second);
  };
  // Offers block i after the pause; false once cancelled.
  auto offer = [&](size_t i) {
    // A positive interval makes the pause also serve as the wait for cancellation. With a zero
    // interval only Done is checked, so blocks go out back to back. A cancelled offer returns
    // before sending, so that block counts as neither delivered nor dropped.
    if (interval.count() > 0 ? ctx.WaitFor(interval) : ctx.Done()) return false;
    // TrySend does not wait for room: a block that meets a full queue counts as dropped. make(i)
    // runs without the lock held.
    const bool ok = out.TrySend(make(i));
    std::lock_guard l(s.mu);
    (ok ? s.delivered : s.dropped)++;
    s.cv.notify_all();
    return true;
  };
  // Repeat mode cycles i through 0..count-1 until cancellation and never reaches the interruption
  // or end-error code. With no blocks it falls through to the one-shot path, which reports
  // interruptions[0] and the end error at once.
  if (repeat && count > 0) {
    for (size_t i = 0;; i = (i + 1) % count) {
      if (!offer(i)) return {};
    }
  }
  for (size_t i = 0; i < count; ++i) {
    // An interruption is reported before its block. For example, with interruptions {2: e} and
    // three blocks, e arrives after blocks 0 and 1 and before block 2.
    interrupt(i);
    if (!offer(i)) return {};
  }
  // The key equal to count is reported after the last block. Larger keys are never reported.
  interrupt(count);
  // An end error is returned at once, without waiting for cancellation. A capture cancelled before
  // its last block returns success without the end error and without the trailing interruption.
  if (endError) return Fail(*endError);
  // With no end error, the capture acts like a live source that has gone quiet: it blocks until
  // ctx is cancelled, then returns success.
  ctx.Wait();
  return {};
}

// The index check comes first, so a layout set for an index past the device list is never
// returned. Otherwise an explicit layout takes precedence over one derived from the device's name
// and channel count.
Result<audio::ChannelLayout> layoutFor(const std::vector<audio::Device>& devs,
                                       const std::map<int, audio::ChannelLayout>& layouts, int index,
                                       const char* side) {
  if (index < 0 || static_cast<size_t>(index) >= devs.size()) {
    return Fail(fmt::format("no {} device with index {}", side, index));
  }
  if (auto it = layouts.find(index); it != layouts.end()) return it->second;
  const auto& d = devs[static_cast<size_t>(index)];
  return FakeLayout(index, d.Name, d.Channels);
}

Status checkIndex(const std::vector<audio::Device>& devs, int index, const char* side) {
  if (index < 0 || static_cast<size_t>(index) >= devs.size()) {
    return Fail(fmt::format("no {} device with index {}", side, index));
  }
  return {};
}

}  // namespace

// For 4 channels this gives mono channels 0 to 3, labelled "Channel 1" to "Channel 4", and the
// pairs (0,1) "Channels 1/2" and (2,3) "Channels 3/4". With 3 channels the last channel gets no
// pair. Zero or negative channels give empty lists.
audio::ChannelLayout FakeLayout(int deviceIndex, const std::string& name, int channels) {
  audio::ChannelLayout l;
  l.DeviceIndex = deviceIndex;
  l.Name = name;
  l.MaxChannels = channels;
  for (int c = 0; c < channels; ++c) l.MonoChannels.push_back({c, fmt::format("Channel {}", c + 1)});
  for (int c = 0; c + 1 < channels; c += 2) {
    l.StereoPairs.push_back({c, c + 1, fmt::format("Channels {}/{}", c + 1, c + 2)});
  }
  return l;
}

// State sits behind a shared_ptr so that players opened from this enumerator can outlive it.
FakeEnumerator::FakeEnumerator() : s_(std::make_shared<State>()) {}
FakeEnumerator::~FakeEnumerator() = default;

void FakeEnumerator::SetApplications(std::vector<audio::Application> apps) {
  std::lock_guard l(s_->mu);
  s_->apps = std::move(apps);
}
void FakeEnumerator::SetInputDevices(std::vector<audio::Device> devices) {
  std::lock_guard l(s_->mu);
  s_->inputs = std::move(devices);
}
void FakeEnumerator::SetOutputDevices(std::vector<audio::Device> devices) {
  std::lock_guard l(s_->mu);
  s_->outputs = std::move(devices);
}
void FakeEnumerator::SetInputLayout(int deviceIndex, audio::ChannelLayout layout) {
  std::lock_guard l(s_->mu);
  s_->inputLayouts[deviceIndex] = std::move(layout);
}
void FakeEnumerator::SetOutputLayout(int deviceIndex, audio::ChannelLayout layout) {
  std::lock_guard l(s_->mu);
  s_->outputLayouts[deviceIndex] = std::move(layout);
}
void FakeEnumerator::SetError(AudioOp op, Error err) {
  std::lock_guard l(s_->mu);
  s_->errors[op] = std::move(err);
}
void FakeEnumerator::ClearError(AudioOp op) {
  std::lock_guard l(s_->mu);
  s_->errors.erase(op);
}
// A script replaces the previous one in full. A running capture keeps the copy it took at its
// start, so the new script applies only to captures started afterwards.
void FakeEnumerator::SetMicCapture(FakeCaptureScript script) {
  std::lock_guard l(s_->mu);
  s_->mic = std::move(script);
}
void FakeEnumerator::SetApplicationCapture(FakeCaptureScript script) {
  std::lock_guard l(s_->mu);
  s_->app = std::move(script);
}
void FakeEnumerator::SetPlayerWriteError(std::optional<Error> err) {
  std::lock_guard l(s_->mu);
  s_->writeError = std::move(err);
}

// Observers return copies taken under the lock, so a returned snapshot does not change while a
// capture keeps running.
std::vector<FakeCaptureCall> FakeEnumerator::CaptureCalls() const {
  std::lock_guard l(s_->mu);
  return s_->captureCalls;
}
std::vector<FakePlayerRecord> FakeEnumerator::Players() const {
  std::lock_guard l(s_->mu);
  std::vector<FakePlayerRecord> out;
  out.reserve(s_->players.size());
  // Records are copied by value: writes made after this call do not appear in the returned vector.
  for (const auto& p : s_->players) out.push_back(*p);
  return out;
}
std::vector<FakePlayback> FakeEnumerator::Playbacks() const {
  std::lock_guard l(s_->mu);
  return s_->playbacks;
}
size_t FakeEnumerator::BlocksDelivered() const {
  std::lock_guard l(s_->mu);
  return s_->delivered;
}
size_t FakeEnumerator::BlocksDropped() const {
  std::lock_guard l(s_->mu);
  return s_->dropped;
}
int FakeEnumerator::ActiveCaptures() const {
  std::lock_guard l(s_->mu);
  return s_->active;
}
// wait_for checks the predicate before it blocks, so it returns true at once when enough blocks
// have already been offered.
bool FakeEnumerator::WaitBlocksOffered(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(s_->mu);
  return s_->cv.wait_for(l, timeout, [&] { return s_->delivered + s_->dropped >= n; });
}
bool FakeEnumerator::WaitCaptureActive(std::chrono::milliseconds timeout) const {
  std::unique_lock l(s_->mu);
  return s_->cv.wait_for(l, timeout, [&] { return s_->active > 0; });
}

// Each enumerator call checks its scripted error first, so a scripted error takes precedence over
// an out-of-range index.
Result<std::vector<audio::Application>> FakeEnumerator::Applications() {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::Applications)) return Fail(*e);
  return s_->apps;
}
Result<std::vector<audio::Device>> FakeEnumerator::InputDevices() {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::InputDevices)) return Fail(*e);
  return s_->inputs;
}
Result<audio::ChannelLayout> FakeEnumerator::InputLayout(int deviceIndex) {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::InputLayout)) return Fail(*e);
  return layoutFor(s_->inputs, s_->inputLayouts, deviceIndex, "input");
}
Result<std::vector<audio::Device>> FakeEnumerator::OutputDevices() {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::OutputDevices)) return Fail(*e);
  return s_->outputs;
}
Result<audio::ChannelLayout> FakeEnumerator::OutputLayout(int deviceIndex) {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::OutputLayout)) return Fail(*e);
  return layoutFor(s_->outputs, s_->outputLayouts, deviceIndex, "output");
}

// The record is stored before the player is returned, so Players lists it in opening order even if
// the caller destroys the player at once.
Result<std::unique_ptr<audio::StreamPlayer>> FakeEnumerator::OpenStreamPlayer(int deviceIndex, int sampleRate,
                                                                              std::span<const int> channelIndices) {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::OpenStreamPlayer)) return Fail(*e);
  if (auto st = checkIndex(s_->outputs, deviceIndex, "output"); !st) return Fail(st.error());
  auto rec = std::make_shared<FakePlayerRecord>();
  rec->deviceIndex = deviceIndex;
  rec->sampleRate = sampleRate;
  rec->channelIndices.assign(channelIndices.begin(), channelIndices.end());
  s_->players.push_back(rec);
  s_->cv.notify_all();
  return std::unique_ptr<audio::StreamPlayer>(std::make_unique<FakePlayer>(s_, std::move(rec), s_->writeError));
}

// Only the device index is checked; the channel indices are recorded as given. Nothing is played:
// a copy of the samples is kept for Playbacks.
Status FakeEnumerator::PlayChannels(int deviceIndex, std::span<const int16_t> mono, int sampleRate,
                                    std::span<const int> channelIndices) {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::PlayChannels)) return Fail(*e);
  if (auto st = checkIndex(s_->outputs, deviceIndex, "output"); !st) return st;
  s_->playbacks.push_back({AudioOp::PlayChannels, deviceIndex, audio::Samples(mono.begin(), mono.end()), sampleRate,
                           std::vector<int>(channelIndices.begin(), channelIndices.end())});
  s_->cv.notify_all();
  return {};
}

Status FakeEnumerator::PlayMono(int deviceIndex, std::span<const int16_t> pcm, int sampleRate) {
  std::lock_guard l(s_->mu);
  if (auto e = s_->errorFor(AudioOp::PlayMono)) return Fail(*e);
  if (auto st = checkIndex(s_->outputs, deviceIndex, "output"); !st) return st;
  s_->playbacks.push_back({AudioOp::PlayMono, deviceIndex, audio::Samples(pcm.begin(), pcm.end()), sampleRate, {}});
  s_->cv.notify_all();
  return {};
}

// The call is recorded before the scripted error is checked, so failed attempts also appear in
// CaptureCalls. An application capture records deviceIndex -1 and checks no device.
Status FakeEnumerator::StartApplicationCapture(const Context& ctx, uint32_t targetPID, int sampleRate,
                                               audio::BlockSender out) {
  FakeCaptureScript script;
  {
    std::lock_guard l(s_->mu);
    s_->captureCalls.push_back({AudioOp::StartApplicationCapture, -1, targetPID, 0, 0, sampleRate});
    if (auto e = s_->errorFor(AudioOp::StartApplicationCapture)) return Fail(*e);
    // replay runs without mu held because offer relocks the non-recursive mutex for every block.
    // The copy also stops a concurrent SetApplicationCapture from changing the blocks mid-replay.
    // The lambda reads this local copy by reference, which stays alive until replay returns.
    script = s_->app;
  }
  return replay(*s_, ctx, script.blocks.size(), script.interval, script.endError, script.interruptions, script.repeat, out,
                [&](size_t i) { return script.blocks[i]; });
}

Status FakeEnumerator::StartMicCapture(const Context& ctx, int deviceIndex, int sampleRate, audio::BlockSender out) {
  FakeCaptureScript script;
  {
    std::lock_guard l(s_->mu);
    // Recorded even when the device index then fails the check.
    s_->captureCalls.push_back({AudioOp::StartMicCapture, deviceIndex, 0, 0, 0, sampleRate});
    if (auto e = s_->errorFor(AudioOp::StartMicCapture)) return Fail(*e);
    if (auto st = checkIndex(s_->inputs, deviceIndex, "input"); !st) return st;
    script = s_->mic;
  }
  return replay(*s_, ctx, script.blocks.size(), script.interval, script.endError, script.interruptions, script.repeat, out,
                [&](size_t i) { return script.blocks[i]; });
}

// The mic script alone decides the block count, pacing, end error, interruptions and repeat.
// Application blocks beyond the mic block count are never used, and the same index i selects both
// blocks.
Status FakeEnumerator::StartMixedCapture(const Context& ctx, int micDeviceIndex, uint32_t targetPID, double micVolume,
                                         double appVolume, int sampleRate, audio::BlockSender out) {
  FakeCaptureScript mic, app;
  {
    std::lock_guard l(s_->mu);
    s_->captureCalls.push_back({AudioOp::StartMixedCapture, micDeviceIndex, targetPID, micVolume, appVolume, sampleRate});
    if (auto e = s_->errorFor(AudioOp::StartMixedCapture)) return Fail(*e);
    if (auto st = checkIndex(s_->inputs, micDeviceIndex, "input"); !st) return st;
    mic = s_->mic;
    app = s_->app;
  }
  const audio::Samples none;
  return replay(*s_, ctx, mic.blocks.size(), mic.interval, mic.endError, mic.interruptions, mic.repeat, out, [&](size_t i) {
    // Once the application script runs out, mic block i is mixed with an empty block. The fake's
    // own test expects mic {100} at gain 0.5 with nothing to mix in to give {50}.
    const audio::Samples& a = i < app.blocks.size() ? app.blocks[i] : none;
    return audio::MixPadded(mic.blocks[i], micVolume, a, appVolume);
  });
}

}  // namespace vx::testing
