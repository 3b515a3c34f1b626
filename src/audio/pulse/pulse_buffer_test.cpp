// The buffers the PulseAudio server grants the back end's streams, as the server reports them:
// a stream player's server-side queue plus the sink's latency stays near 50 ms (so Write →
// sound is the player's cushion plus that), and a capture hands over blocks of a few
// milliseconds. No timing is asserted; only what the server says it holds, and how often a
// microphone capture wakes (an upper bound: a loaded machine only merges fragments).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "audio/pulse/enumerator.h"
#include "common/json.h"
#include "tests/support/pulse_test_server.h"

namespace vx::audio::pulse {
namespace {

using namespace std::chrono_literals;
using testing::DeviceIndex;
using testing::PulseTestServer;
using testing::RunOutput;

class PulseBufferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PulseTestServer();
    ASSERT_TRUE(server_->Start()) << server_->Log();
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

  // The server's view of the player's sink input: (buffered, sink latency) in microseconds, or
  // nothing while it is not listed yet.
  std::optional<std::pair<double, double>> playerLatency() {
    auto inputs = ParseJSON(RunOutput({"pactl", "-s", server_->Server(), "-f", "json", "list", "sink-inputs"}));
    if (!inputs || !inputs->is_array()) return std::nullopt;
    for (const auto& in : *inputs) {
      const auto& props = in["properties"];
      if (props.value("media.name", "") != "Vernalux speech") continue;
      return std::make_pair(in.value("buffer_latency_usec", 0.0), in.value("sink_latency_usec", 0.0));
    }
    return std::nullopt;
  }

  static PulseTestServer* server_;
  std::unique_ptr<Enumerator> e_;
};

PulseTestServer* PulseBufferTest::server_ = nullptr;

TEST_F(PulseBufferTest, StreamPlayerKeepsAboutFiftyMillisecondsOnTheServer) {
  struct Case {
    const char* sink;
    int rate;
    std::vector<int> channels;
  };
  const Case cases[] = {{"out_a", 24000, {}}, {"out_b", 48000, {1, 5}}, {"out_a", 16000, {0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sink) + " at " + std::to_string(c.rate));
    auto p = e_->OpenStreamPlayer(indexOf(Direction::Output, c.sink), c.rate, c.channels);
    ASSERT_TRUE(p) << p.error().message();
    // Wait until the stream is listed with a filled queue and its sink runs at the stream's
    // pace: an idle null sink has rendered up to 2 s ahead, and its latency only falls to the
    // streams' request once that block has played out.
    std::optional<std::pair<double, double>> lat;
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < until) {
      lat = playerLatency();
      if (lat && lat->first > 0 && lat->second < 30'000) break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(lat) << "the player's stream is not listed";
    // Several readings, each what the server holds ahead of the sound: queue and sink.
    double queued = 0, ahead = 0;
    for (int i = 0; i < 8; ++i) {
      lat = playerLatency();
      ASSERT_TRUE(lat);
      queued = std::max(queued, lat->first);
      ahead = std::max(ahead, lat->first + lat->second);
      std::this_thread::sleep_for(30ms);
    }
    EXPECT_LE(queued, 60'000) << "most queued on the server (usec)";
    EXPECT_LE(ahead, 80'000) << "most queued plus sink latency (usec)";
    EXPECT_TRUE((*p)->Close());
  }
}

TEST_F(PulseBufferTest, MicCaptureHandsOverSmallFragments) {
  const int mic = indexOf(Direction::Input, "virt_mic");
  ASSERT_GE(mic, 0);
  BlockQueue q(4096);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Status result;
  std::thread t([&, c = ctx] { result = e_->StartMicCapture(c, mic, 16000, q); });
  // The idle sink behind the virtual microphone may first finish a long block of its own; then
  // the server hands the capture one fragment at a time.
  std::vector<size_t> sizes;
  bool first = true;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (sizes.size() < 50 && std::chrono::steady_clock::now() < until) {
    auto b = q.ReceiveUntil(ctx, until);
    if (!b) break;
    if (!std::exchange(first, false)) sizes.push_back(b->size());
  }
  cancel();
  t.join();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_GT(sizes.size(), 10u);
  std::sort(sizes.begin(), sizes.end());
  EXPECT_LE(sizes[sizes.size() / 2], 640u) << "median block, samples at 16 kHz";
}

// Microphone capture wakes its thread (and the pipeline's reader behind it) once per 40 ms
// fragment, two of the pipeline's frames, not 100 times a second: an idle session's CPU is
// mostly these wake-ups. A loaded machine can only merge fragments, so both counts are upper
// bounds.
TEST_F(PulseBufferTest, MicCaptureWakesOncePerFortyMilliseconds) {
  const int mic = indexOf(Direction::Input, "virt_mic");
  ASSERT_GE(mic, 0);
  BlockQueue q(4096);
  auto [ctx, cancel] = WithCancel(Context::Background());
  Status result;
  std::atomic<pid_t> tid{0};
  std::thread t([&, c = ctx] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    result = e_->StartMicCapture(c, mic, 16000, q);
  });
  // The capture thread's voluntary context switches: each is one wait for the next block.
  auto switches = [&] {
    std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/status");
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1L;
  };
  // Past the first blocks (the idle sink may hand over a long one first).
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.ReceiveUntil(ctx, std::chrono::steady_clock::now() + 20s));
  const long before = switches();
  const auto from = std::chrono::steady_clock::now();
  size_t blocks = 0, samples = 0;
  while (std::chrono::steady_clock::now() - from < 3s) {
    auto b = q.ReceiveUntil(ctx, from + 3s);
    if (!b) break;
    ++blocks;
    samples += b->size();
  }
  const long woken = switches() - before;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  cancel();
  t.join();
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_GE(before, 0);
  RecordProperty("blocks_per_s", std::to_string(blocks / seconds));
  RecordProperty("wakeups_per_s", std::to_string(woken / seconds));
  EXPECT_GT(samples, 16000u) << "at least a second of audio in three";
  EXPECT_LE(static_cast<double>(blocks), 30 * seconds) << "blocks handed over; 25 a second expected";
  EXPECT_LE(static_cast<double>(woken), 35 * seconds) << "capture thread wake-ups; 25 a second expected";
}

}  // namespace
}  // namespace vx::audio::pulse
