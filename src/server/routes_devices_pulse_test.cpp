// The test tone and the level test against a private PulseAudio server.
#include <pulse/simple.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "audio/pulse/enumerator.h"
#include "common/json.h"
#include "server/server.h"
#include "tests/support/pulse_test_server.h"
#include "tests/support/tones.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;
using audio::pulse::Direction;
using Child = vx::testing::ChildProcess;
using vx::testing::PulseTestServer;
using vx::testing::RunOutput;
using vx::testing::ToneShare;

// Records a mono stream of a source at rate for a fixed time, on a thread of its own.
class MonoRecorder {
 public:
  // Opens a mono stream of native-endian 16-bit samples. total is the sample count for d: for
  // example, 44100 Hz for 2500 ms gives 110250.
  MonoRecorder(const std::string& server, const std::string& source, int rate, std::chrono::milliseconds d) {
    pa_sample_spec ss{PA_SAMPLE_S16NE, static_cast<uint32_t>(rate), 1};
    int err = 0;
    s_ = pa_simple_new(server.c_str(), "vx-test", PA_STREAM_RECORD, source.c_str(), "rec", &ss, nullptr, nullptr, &err);
    const size_t total = static_cast<size_t>(rate) * static_cast<size_t>(d.count()) / 1000;
    if (s_ != nullptr) {
      // No thread starts when the stream fails to open. Otherwise, reading runs on this thread so
      // the test can trigger the sound after construction.
      t_ = std::thread([this, total] {
        // Chunks of 441 samples are read as 882 bytes, hence chunk.size() * 2. data_ can overshoot
        // total by up to one chunk.
        std::vector<int16_t> chunk(441);
        while (data_.size() < total) {
          int e = 0;
          // A read error ends the recording early and leaves data_ short of total.
          if (pa_simple_read(s_, chunk.data(), chunk.size() * 2, &e) < 0) break;
          data_.insert(data_.end(), chunk.begin(), chunk.end());
        }
      });
    }
  }
  // The thread reads through s_, so it is joined before the stream is freed.
  ~MonoRecorder() {
    if (t_.joinable()) t_.join();
    if (s_) pa_simple_free(s_);
  }
  bool ok() const { return s_ != nullptr; }
  // Blocks until the reading thread ends, so callers see the whole capture. Later calls return at
  // once.
  const std::vector<int16_t>& Data() {
    if (t_.joinable()) t_.join();
    return data_;
  }

 private:
  pa_simple* s_ = nullptr;
  std::thread t_;
  std::vector<int16_t> data_;
};

class DeviceRoutesPulseTest : public ::testing::Test {
 protected:
  // One private server serves the whole suite. PULSE_SERVER points child tools such as paplay at
  // it as well.
  static void SetUpTestSuite() {
    pulse_ = new PulseTestServer();
    ASSERT_TRUE(pulse_->Start()) << pulse_->Log();
    ::setenv("PULSE_SERVER", pulse_->Server().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  void SetUp() override {
    // Without a server the test is skipped rather than failed.
    if (pulse_ == nullptr) GTEST_SKIP();
    enumerator = std::make_shared<audio::pulse::Enumerator>(audio::pulse::Options{.server = pulse_->Server()});
    srv = Server::New(config::Config{}, enumerator);
  }

  net::Response call(std::string method, std::string target) {
    net::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    net::FillTarget(req);
    net::Response resp;
    srv->Handler()(req, resp);
    return resp;
  }

  // Indexes are positions in the current list, so they are looked up by endpoint id on each call.
  // The result is -1 when the id is absent or the listing fails.
  int indexOf(Direction dir, const std::string& name) {
    auto devs = dir == Direction::Input ? enumerator->InputDevices() : enumerator->OutputDevices();
    for (int i = 0; devs && i < static_cast<int>(devs->size()); ++i) {
      if (auto id = enumerator->EndpointID(dir, i); id && *id == name) return i;
    }
    return -1;
  }

  static PulseTestServer* pulse_;
  std::shared_ptr<audio::pulse::Enumerator> enumerator;
  std::unique_ptr<Server> srv;
};

PulseTestServer* DeviceRoutesPulseTest::pulse_ = nullptr;

TEST_F(DeviceRoutesPulseTest, TestToneIsSixTenthsOfASecondAt440Hz) {
  const int out = indexOf(Direction::Output, "out_a");
  ASSERT_GE(out, 0);
  MonoRecorder rec(pulse_->Server(), "out_a.monitor", 44100, 2500ms);
  ASSERT_TRUE(rec.ok());
  // Gives the recorder time to start, so the tone's onset lands in the recording.
  std::this_thread::sleep_for(100ms);
  auto r = call("POST", "/api/output-devices/" + std::to_string(out) + "/test?volume=1");
  EXPECT_EQ(r.body, "{\"success\":true}\n");
  const auto& got = rec.Data();
  // first and last bracket every sample louder than 2000. The crest at volume 1 is about 8191, so
  // their gap approximates the tone's length.
  size_t first = got.size(), last = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::abs(got[i]) > 2000) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);
  // 0.6 s ± 10 ms, that is, 26460 samples ± 441.
  EXPECT_NEAR(static_cast<double>(last - first) / 44100, 0.6, 0.01);
  EXPECT_GT(ToneShare(std::span(got).subspan(first, last - first), 44100, 440), 0.4);
}

TEST_F(DeviceRoutesPulseTest, LevelTestDetectsSpeechOnTheVirtualMicrophoneAndNotSilence) {
  const int mic = indexOf(Direction::Input, "virt_mic");
  ASSERT_GE(mic, 0);
  const std::string wav = pulse_->Dir() + "/level.wav";
  int st = 0;
  // Longer than the five-second window, so a slow start of the capture still hears speech.
  RunOutput({"espeak-ng", "-w", wav,
             "Testing the microphone level, one, two, three. Testing the microphone level, four, five, six. "
             "Testing the microphone level, seven, eight, nine."},
            &st);
  ASSERT_EQ(st, 0);

  net::Response speech;
  {
    // The feed exists only inside this block, so it covers the first request alone.
    Child feed({"paplay", "-d", "mic_feed", wav});
    speech = call("POST", "/api/input-devices/" + std::to_string(mic) + "/test");
  }
  auto j = ParseJSON(speech.body);
  ASSERT_TRUE(j) << speech.body;
  EXPECT_EQ((*j)["success"], true) << speech.body;
  EXPECT_EQ((*j)["detected"], true) << speech.body;
  EXPECT_GT((*j)["peak"].get<double>(), 0.1);
  EXPECT_GT((*j)["rms"].get<double>(), 0.0);

  // With no feed the virtual microphone is silent, so the peak must be exactly zero.
  auto quiet = call("POST", "/api/input-devices/" + std::to_string(mic) + "/test");
  j = ParseJSON(quiet.body);
  ASSERT_TRUE(j) << quiet.body;
  EXPECT_EQ((*j)["detected"], false) << quiet.body;
  EXPECT_EQ((*j)["peak"].get<double>(), 0.0);
}

}  // namespace
}  // namespace vx::server
