// The PulseAudio back end against a real server that the test starts (null sinks, a virtual
// microphone), checked with pactl, paplay and recordings of the sinks' monitors.
#include <pulse/simple.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <numbers>
#include <thread>

#include "audio/pulse/connection.h"
#include "audio/pulse/enumerator.h"
#include "audio/pulse/internal.h"
#include "common/json.h"
#include "common/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/pulse_test_server.h"
#include "tests/support/tones.h"
#include "tests/support/wait_until.h"

namespace vx::audio::pulse {
namespace {

using namespace std::chrono_literals;
using Child = vx::testing::ChildProcess;
using testing::DeviceIndex;
using testing::PulseTestServer;
using vx::testing::LogCapture;
using testing::RunOutput;
using ::testing::HasSubstr;
using vx::testing::ToneShare;
using vx::testing::WindowedToneShare;

double rms(std::span<const int16_t> s) {
  if (s.empty()) return 0;
  double sum = 0;
  for (int16_t v : s) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

Samples tone(double freq, int rate, double seconds, double amp) {
  Samples out(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  return out;
}

// Records a source as interleaved 16-bit frames with the given spec for a fixed time.
class Recorder {
 public:
  Recorder(const std::string& server, const std::string& source, int rate, const pa_channel_map& map,
           std::chrono::milliseconds duration)
      : channels_(map.channels) {
    pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate), map.channels};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &ss));
    int err = 0;
    s_ = pa_simple_new(server.c_str(), "vx-test-recorder", PA_STREAM_RECORD, source.c_str(), "monitor", &ss, &map,
                       &attr, &err);
    if (s_ == nullptr) {
      error_ = pa_strerror(err);
      return;
    }
    const size_t total = static_cast<size_t>(rate) * static_cast<size_t>(duration.count()) / 1000 * channels_;
    thread_ = std::thread([this, total] {
      std::vector<int16_t> chunk(static_cast<size_t>(480) * channels_);
      while (data_.size() < total) {
        int e = 0;
        if (pa_simple_read(s_, chunk.data(), chunk.size() * sizeof(int16_t), &e) < 0) break;
        data_.insert(data_.end(), chunk.begin(), chunk.end());
      }
    });
  }
  ~Recorder() {
    if (thread_.joinable()) thread_.join();
    if (s_) pa_simple_free(s_);
  }
  const std::string& Error() const { return error_; }
  // Waits for the end of the recording.
  const std::vector<int16_t>& Data() {
    if (thread_.joinable()) thread_.join();
    return data_;
  }
  Samples Channel(int c) {
    const auto& d = Data();
    Samples out;
    for (size_t i = static_cast<size_t>(c); i < d.size(); i += channels_) out.push_back(d[i]);
    return out;
  }

 private:
  size_t channels_;
  pa_simple* s_ = nullptr;
  std::string error_;
  std::thread thread_;
  std::vector<int16_t> data_;
};

pa_channel_map monoMap() {
  pa_channel_map m;
  pa_channel_map_init_mono(&m);
  return m;
}

class PulseBackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PulseTestServer();
    ASSERT_TRUE(server_->Start()) << server_->Log();
    // Children (pactl, paplay) find the private server through the environment.
    ::setenv("PULSE_SERVER", server_->Server().c_str(), 1);
    speechWav_ = server_->Dir() + "/speech.wav";
    int st = 0;
    RunOutput({"espeak-ng", "-w", speechWav_,
               "Good morning everyone. Today we are testing the capture of a single application."},
              &st);
    ASSERT_EQ(st, 0);
    toneWav_ = server_->Dir() + "/tone.wav";
    std::ofstream(toneWav_, std::ios::binary) << EncodeMonoWAV(tone(1000, 16000, 8, 12000), 16000);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP();
    e_ = std::make_unique<Enumerator>(Options{.server = server_->Server()});
  }

  int indexOf(Direction dir, const std::string& name) { return DeviceIndex(*e_, dir, name); }

  pa_channel_map sinkMap(const std::string& name) {
    auto conn = e_->connection();
    EXPECT_TRUE(conn);
    auto info = sinkByName(**conn, name);
    EXPECT_TRUE(info && *info);
    return (*info)->map;
  }

  static PulseTestServer* server_;
  static std::string speechWav_;
  static std::string toneWav_;
  std::unique_ptr<Enumerator> e_;
};

PulseTestServer* PulseBackendTest::server_ = nullptr;
std::string PulseBackendTest::speechWav_;
std::string PulseBackendTest::toneWav_;

TEST_F(PulseBackendTest, ListingsAndLayoutsMatchPactl) {
  auto sinks = ParseJSON(RunOutput({"pactl", "-f", "json", "list", "sinks"}));
  auto sources = ParseJSON(RunOutput({"pactl", "-f", "json", "list", "sources"}));
  ASSERT_TRUE(sinks && sources);

  auto outs = e_->OutputDevices();
  ASSERT_TRUE(outs) << outs.error().message();
  ASSERT_EQ(outs->size(), sinks->size());
  for (size_t i = 0; i < outs->size(); ++i) {
    const auto& d = (*outs)[i];
    const auto& s = (*sinks)[i];
    EXPECT_EQ(d.Index, static_cast<int>(i));
    EXPECT_EQ(d.Name, s["description"].get<std::string>());
    EXPECT_EQ(d.HostAPI, "PulseAudio");
    EXPECT_EQ(*e_->EndpointID(Direction::Output, static_cast<int>(i)), s["name"].get<std::string>());
    EXPECT_THAT(s["sample_specification"].get<std::string>(),
                HasSubstr(std::to_string(d.Channels) + "ch " + std::to_string(d.SampleRate) + "Hz"));
  }

  auto ins = e_->InputDevices();
  ASSERT_TRUE(ins) << ins.error().message();
  std::vector<std::string> want;
  for (const auto& s : *sources) {
    if (s["monitor_source"].get<std::string>().empty()) want.push_back(s["name"].get<std::string>());
  }
  ASSERT_EQ(ins->size(), want.size());
  ASSERT_EQ(want, std::vector<std::string>{"virt_mic"});
  EXPECT_EQ((*ins)[0].Name, "Virtual_Mic");
  EXPECT_EQ((*ins)[0].Channels, 1);
  EXPECT_EQ((*ins)[0].SampleRate, 16000);

  const int b = indexOf(Direction::Output, "out_b");
  auto l = e_->OutputLayout(b);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Name, "Surround_B");
  EXPECT_EQ(l->MaxChannels, 8);
  EXPECT_EQ(l->MonoChannels.size(), 8u);
  ASSERT_EQ(l->StereoPairs.size(), 4u);
  EXPECT_EQ(l->StereoPairs[3].Label, "Ch7\xe2\x80\x93" "8");
  auto il = e_->InputLayout(0);
  ASSERT_TRUE(il);
  EXPECT_EQ(il->MaxChannels, 1);
  EXPECT_TRUE(il->StereoPairs.empty());

  for (auto r : {e_->OutputLayout(99), e_->OutputLayout(-1)}) {
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), ::testing::MatchesRegex("device index -?[0-9]+ out of range"));
  }
  auto bad = e_->EndpointID(Direction::Input, -1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "device index -1 out of range");
}

TEST_F(PulseBackendTest, ApplicationsListsPlayersOfTheDefaultSinkOnce) {
  Child a({"paplay", toneWav_});
  Child b({"paplay", toneWav_});
  Child other({"paplay", "-d", "out_b", toneWav_});  // not on the default sink
  std::vector<Application> apps;
  for (int i = 0; i < 200; ++i) {
    auto r = e_->Applications();
    ASSERT_TRUE(r) << r.error().message();
    apps = *r;
    if (apps.size() >= 2) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(apps.size(), 2u);
  std::set<uint32_t> pids;
  for (const auto& app : apps) {
    pids.insert(app.PID);
    EXPECT_EQ(app.Name, executableName(app.PID));
    EXPECT_EQ(app.Name, "pacat");  // paplay is pacat under another name
    EXPECT_EQ(app.DisplayName, "Pacat");
    EXPECT_TRUE(app.IsActive);
  }
  EXPECT_EQ(pids, (std::set<uint32_t>{static_cast<uint32_t>(a.Pid()), static_cast<uint32_t>(b.Pid())}));
}

// Captures `pid` at 16 kHz until `until` returns true (checked every 50 ms) plus a short tail.
Samples captureApp(Enumerator& e, uint32_t pid, const std::function<bool()>& until, Status* result) {
  BlockQueue q(4096);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([&, c = ctx] { *result = e.StartApplicationCapture(c, pid, 16000, q); });
  for (int i = 0; i < 200 && !until(); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(200ms);
  cancel();
  t.join();
  Samples all;
  while (auto b = q.TryReceive()) all.insert(all.end(), b->begin(), b->end());
  return all;
}

TEST_F(PulseBackendTest, ApplicationCaptureHearsOnlyTheTargetProcess) {
  Child toneProc({"paplay", toneWav_});
  std::this_thread::sleep_for(100ms);
  Child speech({"paplay", speechWav_});
  // Capture the tone process alongside, to show the tone is really in the sink.
  Status toneResult, speechResult;
  Samples toneCapture;
  std::atomic<bool> speechDone{false};
  std::thread toneThread([&] {
    toneCapture = captureApp(*e_, static_cast<uint32_t>(toneProc.Pid()), [&] { return speechDone.load(); }, &toneResult);
  });
  Samples speechCapture =
      captureApp(*e_, static_cast<uint32_t>(speech.Pid()), [&] { return speech.Exited(); }, &speechResult);
  speechDone = true;
  toneThread.join();
  ASSERT_TRUE(speechResult) << speechResult.error().message();
  ASSERT_TRUE(toneResult) << toneResult.error().message();

  EXPECT_GT(speechCapture.size(), 16000u * 2) << "a few seconds of speech at 16 kHz";
  EXPECT_GT(rms(speechCapture), 500) << "speech is there";
  EXPECT_LT(ToneShare(speechCapture, 16000, 1000), 0.02) << "the tone process is not";
  // Measured in 0.1 s windows: the tone player may underrun on a loaded machine.
  EXPECT_GT(WindowedToneShare(toneCapture, 16000, 1000, 1600), 0.3) << "the tone plays in the same sink";
}

// An application capture at 16 kHz on a thread of its own; a second thread takes every block as
// it comes and notes when it came.
class TimedCapture {
 public:
  using Clock = std::chrono::steady_clock;
  struct Block {
    Clock::time_point at;
    Samples samples;
  };

  TimedCapture(Enumerator& e, uint32_t pid) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    ctx_ = ctx;
    cancel_ = cancel;
    capture_ = std::thread([this, &e, pid] { result_ = e.StartApplicationCapture(ctx_, pid, 16000, q_); });
    reader_ = std::thread([this] {
      while (auto b = q_.Receive(ctx_)) add(std::move(*b));
    });
  }
  ~TimedCapture() { Stop(); }

  // Ends the capture; its result.
  Status Stop() {
    cancel_();
    if (capture_.joinable()) capture_.join();
    if (reader_.joinable()) reader_.join();
    while (auto b = q_.TryReceive()) add(std::move(*b));
    return result_;
  }

  std::vector<Block> Blocks() {
    std::lock_guard l(mu_);
    return blocks_;
  }
  // The samples of the blocks that came in [from, to).
  Samples Between(Clock::time_point from, Clock::time_point to) {
    std::lock_guard l(mu_);
    Samples out;
    for (const auto& b : blocks_) {
      if (b.at >= from && b.at < to) out.insert(out.end(), b.samples.begin(), b.samples.end());
    }
    return out;
  }
  // The last n samples that came (fewer when fewer came).
  Samples Tail(size_t n) {
    std::lock_guard l(mu_);
    Samples out;
    for (auto it = blocks_.rbegin(); it != blocks_.rend() && out.size() < n; ++it) {
      out.insert(out.begin(), it->samples.begin(), it->samples.end());
    }
    return out;
  }

 private:
  void add(Samples s) {
    std::lock_guard l(mu_);
    blocks_.push_back({Clock::now(), std::move(s)});
  }

  BlockQueue q_{1 << 14};
  Context ctx_;
  CancelFunc cancel_;
  Status result_;
  std::mutex mu_;
  std::vector<Block> blocks_;
  std::thread capture_;
  std::thread reader_;
};

// Polls cond every 20 ms until it holds or the time is up.
bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

TEST_F(PulseBackendTest, ApplicationCaptureSumsTwoStreamsOfOneProcessInRealTime) {
  Child player({VX_PULSE_TONES, "500", "1300"});
  const auto pid = static_cast<uint32_t>(player.Pid());
  auto conn = e_->connection();
  ASSERT_TRUE(conn);
  auto streamsOfPlayer = [&] {
    size_t n = 0;
    if (auto in = listSinkInputs(**conn)) {
      for (const auto& i : *in) n += i.pid == pid;
    }
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return streamsOfPlayer() == 2; }, 10s)) << "the player opens two streams";

  TimedCapture cap(*e_, pid);
  ASSERT_TRUE(waitFor([&] { return !cap.Blocks().empty(); }, 10s));
  const auto first = cap.Blocks().front().at;
  // Ten seconds of wall time; the blocks come paced, so waiting for the last one is waiting for time.
  ASSERT_TRUE(waitFor([&] { return cap.Blocks().back().at >= first + 10s; }, 30s));
  ASSERT_TRUE(cap.Stop());
  const auto blocks = cap.Blocks();

  size_t after = 0;
  Samples all;
  auto last = first;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0 && blocks[i].at <= first + 10s) {
      after += blocks[i].samples.size();
      last = blocks[i].at;
    }
    all.insert(all.end(), blocks[i].samples.begin(), blocks[i].samples.end());
  }
  const double seconds = std::chrono::duration<double>(last - first).count();
  ASSERT_GT(seconds, 9.5);
  const double rate = static_cast<double>(after) / seconds;
  EXPECT_NEAR(rate, 16000, 320) << "samples per second of wall time";

  // Both tones throughout, summed: in (nearly) every 100 ms window each holds a good share. The
  // monitor streams take a while to deliver their first samples (silence until then); the two
  // streams need not start in the same window.
  const auto sound = std::find_if(all.begin(), all.end(), [](int16_t v) { return v != 0; });
  ASSERT_NE(sound, all.end());
  const auto start = static_cast<size_t>(sound - all.begin()) + 8000;
  ASSERT_GT(all.size(), start + 16000u * 5) << "at least five seconds of both tones";
  const std::span<const int16_t> steady = std::span(all).subspan(start);
  size_t windows = 0, both = 0;
  for (size_t at = 0; at + 1600 <= steady.size(); at += 1600) {
    auto w = steady.subspan(at, 1600);
    ++windows;
    both += ToneShare(w, 16000, 500) > 0.1 && ToneShare(w, 16000, 1300) > 0.1;
  }
  EXPECT_GE(static_cast<double>(both), 0.9 * static_cast<double>(windows)) << both << " of " << windows;
}

TEST_F(PulseBackendTest, ApplicationCaptureFollowsAStreamThatChangesSink) {
  struct Case {
    const char* name;
    bool ownSink;  // played on a sink of its own that is then removed; otherwise moved to out_b
  };
  for (const Case& c : {Case{"moved to another sink", false}, Case{"its sink removed", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {VX_PULSE_TONES};
    std::string module;
    if (c.ownSink) {
      module = trimmed(RunOutput({"pactl", "load-module", "module-null-sink", "sink_name=unplugged"}));
      ASSERT_FALSE(module.empty());
      argv.insert(argv.end(), {"-d", "unplugged"});
    }
    argv.push_back("1000");
    Child player(argv);
    const auto pid = static_cast<uint32_t>(player.Pid());
    auto conn = e_->connection();
    ASSERT_TRUE(conn);
    auto streamOfPlayer = [&]() -> std::optional<SinkInputInfo> {
      if (auto in = listSinkInputs(**conn)) {
        for (const auto& i : *in) {
          if (i.pid == pid) return i;
        }
      }
      return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return streamOfPlayer().has_value(); }, 10s));
    const auto before = streamOfPlayer();
    ASSERT_TRUE(before);

    TimedCapture cap(*e_, pid);
    auto toneHeard = [](std::span<const int16_t> s) {
      return s.size() >= 1600 && rms(s) > 2000 && ToneShare(s, 16000, 1000) > 0.3;
    };
    ASSERT_TRUE(waitFor([&] { return toneHeard(cap.Tail(1600)); }, 10s)) << "the tone before the change";

    int st = -1;
    if (c.ownSink) {
      RunOutput({"pactl", "unload-module", module}, &st);
    } else {
      RunOutput({"pactl", "move-sink-input", std::to_string(before->index), "out_b"}, &st);
    }
    const auto changed = std::chrono::steady_clock::now();
    ASSERT_EQ(st, 0);
    const auto after = streamOfPlayer();
    ASSERT_TRUE(after) << "the stream lives on";
    EXPECT_NE(after->sink, before->sink);

    // The capture holds the tone again: a whole second of it after the change (how soon it
    // comes back is a figure for the benchmarks, not for a loaded test machine).
    Samples later;
    const bool back = waitFor(
        [&] {
          if (cap.Blocks().back().at < changed + 2s) return false;
          later = cap.Tail(16000);
          return toneHeard(later);
        },
        20s);
    EXPECT_TRUE(back) << "rms " << rms(later) << ", tone share " << ToneShare(later, 16000, 1000);
    Status result = cap.Stop();
    EXPECT_TRUE(result) << result.error().message();
  }
}

TEST_F(PulseBackendTest, ApplicationWhoseImageCannotBeReadHasNoName) {
  // An ended, unreaped process: its /proc entry stays, its executable cannot be read. A player
  // gives that process id as its own (a client states its process id itself).
  Child ended({"true"});
  const pid_t zombie = ended.Pid();
  ASSERT_GT(zombie, 0);
  const auto zpid = static_cast<uint32_t>(zombie);
  EXPECT_TRUE(waitFor([&] { return executableName(zpid).empty(); }, 5s));
  Child player({"env", "PULSE_PROP=application.process.id=" + std::to_string(zombie), "paplay", toneWav_});
  std::optional<Application> found;
  waitFor(
      [&] {
        if (auto apps = e_->Applications()) {
          for (const auto& a : *apps) {
            if (a.PID == zpid) found = a;
          }
        }
        return found.has_value();
      },
      10s);
  player.KillAndWait();
  ended.Wait();
  ASSERT_TRUE(found) << "the player's stream is listed under the claimed process id";
  EXPECT_EQ(found->Name, "");
  EXPECT_EQ(found->DisplayName, "");
  EXPECT_TRUE(found->IsActive);
}

TEST_F(PulseBackendTest, ApplicationCaptureWaitsWithSilenceForAProcessWithoutStream) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::SetSink([&](std::string_view l) {
    std::lock_guard g(mu);
    lines.emplace_back(l);
  });
  Status result;
  const uint32_t pid = static_cast<uint32_t>(::getpid());  // this process plays nothing
  BlockQueue q(4096);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread t([&, c = ctx] { result = e_->StartApplicationCapture(c, pid, 16000, q); });
  auto first = q.ReceiveUntil(Context::Background(), std::chrono::steady_clock::now() + 5s);
  const auto since = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  cancel();
  t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  log::SetSink(nullptr);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(first.has_value()) << "silence flows from the start";
  Samples got = *first;
  size_t after = 0;
  while (auto b = q.TryReceive()) {
    after += b->size();
    got.insert(got.end(), b->begin(), b->end());
  }
  // Silence is paced by the clock: as many samples as time passed, less the last partial tick.
  EXPECT_GE(static_cast<double>(after), (elapsed - 0.1) * 16000);
  EXPECT_LE(static_cast<double>(after), (elapsed + 0.02) * 16000);
  EXPECT_EQ(rms(got), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], HasSubstr("application capture: pid " + std::to_string(pid) +
                                  " has no active audio session yet; waiting for it to start playing"));
}

TEST_F(PulseBackendTest, MicCaptureRecordsTheVirtualMicrophone) {
  const int mic = indexOf(Direction::Input, "virt_mic");
  ASSERT_GE(mic, 0);
  BlockQueue q(4096);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Status result;
  std::thread t([&, c = ctx] { result = e_->StartMicCapture(c, mic, 16000, q); });
  std::this_thread::sleep_for(100ms);
  {
    Child speech({"paplay", "-d", "mic_feed", speechWav_});
    speech.Wait();
  }
  std::this_thread::sleep_for(200ms);
  cancel();
  t.join();
  ASSERT_TRUE(result) << result.error().message();
  Samples all;
  size_t blocks = 0;
  while (auto b = q.TryReceive()) {
    ++blocks;
    all.insert(all.end(), b->begin(), b->end());
  }
  EXPECT_GT(blocks, 100u);
  EXPECT_GT(all.size(), 16000u * 2);
  EXPECT_GT(rms(all), 500);

  auto bad = e_->StartMicCapture(Context::Background(), 7, 16000, q);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "device index 7 out of range");
}

TEST_F(PulseBackendTest, MixedCaptureWithABadMicIndexEndsWithTheMicError) {
  BlockQueue q(64);
  auto start = std::chrono::steady_clock::now();
  Status st = e_->StartMixedCapture(Context::Background(), 9, static_cast<uint32_t>(::getpid()), 1.0, 1.0, 16000, q);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "device index 9 out of range");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(PulseBackendTest, StreamPlayerRoutesToChannelsOneAndFiveOnly) {
  const int b = indexOf(Direction::Output, "out_b");
  ASSERT_GE(b, 0);
  // Long enough for a slow start on a loaded machine; the check is that the other channels stay 0.
  Recorder rec(server_->Server(), "out_b.monitor", 48000, sinkMap("out_b"), 2500ms);
  ASSERT_EQ(rec.Error(), "");
  const std::vector<int> channels = {1, 5};
  auto p = e_->OpenStreamPlayer(b, 48000, channels);
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_TRUE((*p)->Write(tone(500, 48000, 0.8, 10000)));
  rec.Data();
  for (int c = 0; c < 8; ++c) {
    const double level = rms(rec.Channel(c));
    if (c == 1 || c == 5) {
      EXPECT_GT(level, 1000) << "channel " << c;
    } else {
      EXPECT_EQ(level, 0) << "channel " << c;
    }
  }
  EXPECT_TRUE((*p)->Close());
  EXPECT_TRUE((*p)->Close());
  auto w = (*p)->Write(Samples(10));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "stream player closed");
}

TEST_F(PulseBackendTest, PlayMonoPlaysTheWholeClipBeforeReturning) {
  Recorder rec(server_->Server(), "out_a.monitor", 44100, monoMap(), 2500ms);
  ASSERT_EQ(rec.Error(), "");
  std::this_thread::sleep_for(100ms);
  const Samples clip = tone(440, 44100, 0.6, 8000);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(e_->PlayMono(indexOf(Direction::Output, "out_a"), clip, 44100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 550ms);
  Samples got = rec.Channel(0);
  size_t loud = 0;
  for (int16_t v : got) loud += std::abs(v) > 1000;
  // About 0.6 s of the tone's peaks above the threshold; nothing lost at the start or end.
  EXPECT_NEAR(static_cast<double>(loud) / 44100, 0.6 * 0.86, 0.06);
  size_t first = got.size(), last = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::abs(got[i]) > 1000) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);
  EXPECT_NEAR(static_cast<double>(last - first) / 44100, 0.6, 0.01);
  EXPECT_GT(ToneShare(std::span(got).subspan(first, last - first), 44100, 440), 0.4);

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(e_->PlayMono(0, {}, 44100));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  auto bad = e_->PlayMono(42, clip, 44100);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "device index 42 out of range");
}

TEST_F(PulseBackendTest, PlayChannelsRoutesOneClip) {
  const int b = indexOf(Direction::Output, "out_b");
  Recorder rec(server_->Server(), "out_b.monitor", 48000, sinkMap("out_b"), 2000ms);
  ASSERT_EQ(rec.Error(), "");
  std::this_thread::sleep_for(50ms);
  const std::vector<int> ch = {7};
  ASSERT_TRUE(e_->PlayChannels(b, tone(300, 48000, 0.3, 9000), 48000, ch));
  rec.Data();
  for (int c = 0; c < 8; ++c) {
    if (c == 7) {
      EXPECT_GT(rms(rec.Channel(c)), 500);
    } else {
      EXPECT_EQ(rms(rec.Channel(c)), 0) << c;
    }
  }
}

TEST_F(PulseBackendTest, ManyThreadsAtOnceWhileACaptureRuns) {
  // The first calls race to connect.
  BlockQueue q(4096);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Status capture;
  std::thread capThread([&, c = ctx] {
    auto mic = e_->EndpointID(Direction::Input, 0);
    capture = mic ? e_->StartMicCapture(c, 0, 16000, q) : Status(Fail(mic.error()));
  });
  std::atomic<int> failures{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 6; ++t) {
    ts.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (!e_->OutputDevices() || !e_->InputDevices() || !e_->Applications() || !e_->OutputLayout(1) ||
            !e_->EndpointID(Direction::Output, 2)) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  cancel();
  capThread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(capture) << capture.error().message();
}

// The process's threads and open descriptors, to see that waiting for a server leaves none behind.
size_t countEntries(const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// Last: these kill the server under a running capture or player and start it again on the same
// socket, as PulseAudio and PipeWire do when they restart.

// Plays a 1 kHz tone from this process through a stream player of its own on out_a while it
// lives (the sound the application capture of this process hears).
class OwnTone {
 public:
  explicit OwnTone(Enumerator& e) {
    auto p = e.OpenStreamPlayer(DeviceIndex(e, Direction::Output, "out_a"), 16000, {});
    if (!p) return;
    player_ = std::move(*p);
    writer_ = std::thread([this] {
      const Samples block = tone(1000, 16000, 0.1, 10000);
      while (!stop_.load()) {
        (void)player_->Write(block);
        std::this_thread::sleep_for(100ms);
      }
    });
  }
  ~OwnTone() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }
  OwnTone(const OwnTone&) = delete;
  OwnTone& operator=(const OwnTone&) = delete;

 private:
  std::unique_ptr<StreamPlayer> player_;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

// Each outage is reported once, the capture records the same source again once the server is
// back (no thread or descriptor left over from the outage), and cancelling the capture while the
// server is away ends it at once.
TEST_F(PulseBackendTest, ServerRestartMidCaptureReportsOnceAndRecordsAgain) {
  const auto pid = static_cast<uint32_t>(::getpid());
  struct Case {
    const char* name;
    std::function<Status(Enumerator&, const Context&, BlockSender)> start;
    std::function<std::shared_ptr<void>(Enumerator&)> playTone;  // the tone lasts as long as the handle
  } cases[] = {
      {"microphone",
       [](Enumerator& e, const Context& c, BlockSender out) {
         return e.StartMicCapture(c, DeviceIndex(e, Direction::Input, "virt_mic"), 16000, out);
       },
       [](Enumerator&) {
         return std::make_shared<Child>(std::vector<std::string>{"paplay", "-d", "mic_feed", toneWav_});
       }},
      {"application", [pid](Enumerator& e, const Context& c, BlockSender out) {
         return e.StartApplicationCapture(c, pid, 16000, out);
       },
       [](Enumerator& e) { return std::make_shared<OwnTone>(e); }},
      // Both sides lose the one connection: still one report per outage.
      {"mixed", [pid](Enumerator& e, const Context& c, BlockSender out) {
         return e.StartMixedCapture(c, DeviceIndex(e, Direction::Input, "virt_mic"), pid, 1.0, 1.0, 16000, out);
       },
       [](Enumerator& e) { return std::make_shared<OwnTone>(e); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    BlockQueue q(4096);
    std::mutex mu;
    std::vector<std::string> causes;
    auto interruptions = [&] {
      std::lock_guard l(mu);
      return causes.size();
    };
    BlockSender out(q, [&](const Error& e) {
      std::lock_guard l(mu);
      causes.push_back(e.message());
    });
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::promise<Status> done;
    auto fut = done.get_future();
    std::thread t([&, c = ctx] { done.set_value(tc.start(*e_, c, out)); });
    // True once half a second of the tone came in while it plays.
    auto recordsTone = [&] {
      while (q.TryReceive()) {
      }
      auto playing = tc.playTone(*e_);
      size_t heard = 0;
      return vx::testing::WaitUntil(
          [&] {
            while (auto b = q.TryReceive()) heard += ToneShare(*b, 16000, 1000) > 0.3 ? b->size() : 0;
            return heard >= 8000;
          },
          15s);
    };
    // Whatever happens, the server runs again for the next case and the capture ends.
    auto finish = [&] {
      if (server_->Pid() < 0) (void)server_->Start();
      cancel();
      if (t.joinable()) t.join();
    };

    EXPECT_TRUE(recordsTone()) << "no sound before the restart";
    const size_t threads = countEntries("/proc/self/task");
    const size_t fds = countEntries("/proc/self/fd");

    server_->Stop();
    if (!vx::testing::WaitUntil([&] { return interruptions() == 1; }, 10s)) {
      finish();
      ADD_FAILURE() << "the capture did not report the server going away";
      continue;
    }
    EXPECT_NE(fut.wait_for(1s), std::future_status::ready) << "the capture ended with the server";
    // Listings fail while the server is away.
    auto down = e_->OutputDevices();
    EXPECT_FALSE(down);
    if (!down) {
      EXPECT_THAT(down.error().message(), ::testing::StartsWith("connect to PulseAudio: "));
    }

    if (!server_->Restart()) {
      finish();
      ADD_FAILURE() << server_->Log();
      continue;
    }
    EXPECT_TRUE(recordsTone()) << "no sound after the restart";
    EXPECT_EQ(interruptions(), 1u);
    // The old connection's thread and socket went with it: the same count as before the outage.
    EXPECT_EQ(countEntries("/proc/self/task"), threads);
    EXPECT_EQ(countEntries("/proc/self/fd"), fds);

    server_->Stop();
    EXPECT_TRUE(vx::testing::WaitUntil([&] { return interruptions() == 2; }, 10s));
    cancel();
    const bool ended = fut.wait_for(5s) == std::future_status::ready;
    finish();
    ASSERT_TRUE(ended) << "cancelling did not end the capture while the server was away";
    EXPECT_TRUE(fut.get());
    std::lock_guard l(mu);
    EXPECT_EQ(causes.size(), 2u);
    for (auto& c : causes) EXPECT_THAT(c, ::testing::StartsWith("capture stream: "));
  }
  auto again = e_->OutputDevices();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->size(), 3u);
}

// A player written to all along opens its stream again once the server is back, and the sink
// hears the tone again.
TEST_F(PulseBackendTest, ServerRestartMidPlaybackPlaysAgain) {
  const int a = indexOf(Direction::Output, "out_a");
  ASSERT_GE(a, 0);
  auto p = e_->OpenStreamPlayer(a, 48000, {});
  ASSERT_TRUE(p) << p.error().message();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const Samples block = tone(1000, 48000, 0.1, 10000);  // a whole number of periods
    while (!stop.load()) {
      (void)(*p)->Write(block);
      std::this_thread::sleep_for(100ms);
    }
  });
  // Records the sink's monitor half a second at a time until the tone is heard or timeout passes.
  auto heardWithin = [&](std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      Recorder rec(server_->Server(), "out_a.monitor", 48000, monoMap(), 500ms);
      if (!rec.Error().empty()) {
        std::this_thread::sleep_for(100ms);
        continue;
      }
      if (WindowedToneShare(rec.Channel(0), 48000, 1000, 4800) > 0.3) return true;
    }
    return false;
  };

  EXPECT_TRUE(heardWithin(15s)) << "no sound before the restart";
  server_->Stop();
  std::this_thread::sleep_for(500ms);  // written to while the server is away
  LogCapture logs;
  ASSERT_TRUE(server_->Start()) << server_->Log();
  const auto back = std::chrono::steady_clock::now();
  auto since = [&] {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count());
  };
  const bool reopened = logs.WaitFor("pulse: stream player playing on \"out_a\" again", 1, 20s);
  const int reopenMs = since();
  const bool heard = heardWithin(20s);
  const int soundMs = since();
  stop = true;
  writer.join();
  EXPECT_TRUE((*p)->Close());
  // How soon is a figure, not a gate: the stream is open again after the first Write that finds
  // the server back; the sound then takes the idle null sink's start (up to 2 s) and the
  // recording window to be heard.
  RecordProperty("stream_open_after_restart_ms", reopenMs);
  RecordProperty("sound_heard_after_restart_ms", soundMs);
  EXPECT_TRUE(reopened);
  EXPECT_TRUE(heard) << "the player stayed silent after the restart";
}

}  // namespace
}  // namespace vx::audio::pulse
