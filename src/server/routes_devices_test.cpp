// The device routes against a scripted enumerator: reply shapes, index and query parsing, the
// tone's samples and the level test's measurement and playback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "server/routes_devices.h"
#include "server/server.h"

namespace vx::server {
namespace {

using ::testing::HasSubstr;

// One PlayMono call as the fake saw it: the device, a copy of the samples and the rate.
struct Played {
  int device;
  audio::Samples pcm;
  int rate;
};

// The public Result fields script what each method returns, while calls and played record what the
// routes asked for.
class FakeEnumerator : public audio::Enumerator {
 public:
  Result<std::vector<audio::Application>> apps = std::vector<audio::Application>{};
  Result<std::vector<audio::Device>> inputs = std::vector<audio::Device>{};
  Result<std::vector<audio::Device>> outputs = std::vector<audio::Device>{};
  Result<audio::ChannelLayout> layout = audio::ChannelLayout{};
  Status playResult;
  std::vector<audio::Samples> micBlocks;  // what the microphone delivers before returning
  // Returned after every micBlocks entry has been sent. Left default, it means success.
  Status micResult;

  // Guards calls and played, because StartMicCapture runs on the route's capture thread while
  // other methods run on the handler thread.
  std::mutex mu;
  std::vector<Played> played;
  std::vector<std::string> calls;

  void call(std::string c) {
    std::lock_guard l(mu);
    calls.push_back(std::move(c));
  }

  // The comma operator records the call and then returns the scripted value.
  Result<std::vector<audio::Application>> Applications() override { return call("Applications"), apps; }
  Result<std::vector<audio::Device>> InputDevices() override { return call("InputDevices"), inputs; }
  Result<audio::ChannelLayout> InputLayout(int i) override {
    call("InputLayout " + std::to_string(i));
    return layout;
  }
  Result<std::unique_ptr<audio::StreamPlayer>> OpenStreamPlayer(int, int, std::span<const int>) override {
    // Methods the device routes never use simply fail.
    return Fail("not scripted");
  }
  Result<std::vector<audio::Device>> OutputDevices() override { return call("OutputDevices"), outputs; }
  Result<audio::ChannelLayout> OutputLayout(int i) override {
    call("OutputLayout " + std::to_string(i));
    return layout;
  }
  Status PlayChannels(int, std::span<const int16_t>, int, std::span<const int>) override { return Fail("not scripted"); }
  Status PlayMono(int device, std::span<const int16_t> pcm, int rate) override {
    std::lock_guard l(mu);
    played.push_back({device, audio::Samples(pcm.begin(), pcm.end()), rate});
    return playResult;
  }
  Status StartApplicationCapture(const Context&, uint32_t, int, audio::BlockSender) override {
    return Fail("not scripted");
  }
  Status StartMicCapture(const Context& ctx, int device, int rate, audio::BlockSender out) override {
    // The recorded line notes whether the context had a deadline, so a test can check that the
    // timeout reached the capture.
    call("StartMicCapture " + std::to_string(device) + " " + std::to_string(rate) + " deadline " +
         (ctx.Deadline() ? "set" : "none"));
    // All blocks are offered immediately and the scripted status returns at once, without waiting
    // on ctx.
    for (auto& b : micBlocks) out.TrySend(b);
    return micResult;
  }
  Status StartMixedCapture(const Context&, int, uint32_t, double, double, int, audio::BlockSender) override {
    return Fail("not scripted");
  }
};

class DeviceRoutesTest : public ::testing::Test {
 protected:
  // A new Server for each test over the shared fake, whose fields each test scripts before
  // calling.
  void SetUp() override { srv = Server::New(config::Config{}, fake); }

  // Runs the request through the server's handler in-process and returns the filled response.
  net::Response call(std::string method, std::string target) {
    net::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    net::FillTarget(req);
    net::Response resp;
    srv->Handler()(req, resp);
    return resp;
  }

  std::shared_ptr<FakeEnumerator> fake = std::make_shared<FakeEnumerator>();
  std::unique_ptr<Server> srv;
};

TEST_F(DeviceRoutesTest, FixedLists) {
  auto r = call("GET", "/api/audio-sources");
  EXPECT_EQ(r.status, 200);
  // Keys in these fixed lists come out sorted (icon, id, name), while list replies keep insertion
  // order.
  EXPECT_EQ(r.body,
            R"({"sources":[{"icon":"mic","id":"microphone","name":"Microphone"},)"
            R"({"icon":"app-window","id":"application","name":"Application Audio"},)"
            R"({"icon":"layers","id":"mixed","name":"Microphone + Application"}]})"
            "\n");
  auto l = call("GET", "/api/languages");
  auto j = ParseJSON(l.body);
  ASSERT_TRUE(j);
  const auto& langs = (*j)["languages"];
  ASSERT_EQ(langs.size(), 10u);
  EXPECT_EQ(langs[0]["code"], "en-US");
  EXPECT_EQ(langs[0]["name"], "English (US) \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8");
  EXPECT_EQ(langs[2]["name"], "\xE4\xB8\xAD\xE6\x96\x87 (Chinese) \xF0\x9F\x87\xA8\xF0\x9F\x87\xB3");
  EXPECT_EQ(langs[6]["code"], "yo-NG");
  EXPECT_EQ(langs[6]["name"], "Yoruba \xF0\x9F\x87\xB3\xF0\x9F\x87\xAC");
  EXPECT_EQ(langs[7]["code"], "es-ES");
  EXPECT_EQ(langs[7]["name"], "Espa\xC3\xB1ol (Spanish) \xF0\x9F\x87\xAA\xF0\x9F\x87\xB8");
  EXPECT_EQ(langs[8]["code"], "ca-ES");
  EXPECT_EQ(langs[9]["code"], "gl-ES");
}

TEST_F(DeviceRoutesTest, ListsAndTheirFailures) {
  fake->outputs = std::vector<audio::Device>{{0, "Speakers", 2, 48000, "PulseAudio"}};
  auto r = call("GET", "/api/output-devices");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"devices":[{"index":0,"name":"Speakers","channels":2,"sample_rate":48000,"host_api":"PulseAudio"}]})"
            "\n");
  // A failed listing still answers 200, with an empty list and the message.
  fake->inputs = Fail("connect to PulseAudio: Connection refused");
  r = call("GET", "/api/input-devices");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"devices":[],"error":"connect to PulseAudio: Connection refused"})" "\n");
  fake->apps = Fail("boom");
  r = call("GET", "/api/applications");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"applications":[],"error":"boom"})" "\n");
  fake->apps = std::vector<audio::Application>{{42, "pacat", "Pacat", true}};
  r = call("GET", "/api/applications");
  EXPECT_EQ(r.body, R"({"applications":[{"pid":42,"name":"pacat","display_name":"Pacat","is_active":true}]})" "\n");
}

TEST_F(DeviceRoutesTest, LayoutsAndBadIndexes) {
  fake->layout = audio::ChannelLayout{3, "Surround", 2, {{0, "Ch1"}, {1, "Ch2"}}, {{0, 1, "Ch1\u20132"}}};
  auto r = call("GET", "/api/output-devices/3/layout");
  EXPECT_EQ(r.status, 200);
  EXPECT_THAT(r.body, HasSubstr(R"("stereo_pairs":[{"left_index":0,"right_index":1,"label":"Ch1–2"}])"));
  // The index -2 parses, so it reaches the enumerator, whose failure gives 500.
  fake->layout = Fail("device index -2 out of range");
  r = call("GET", "/api/input-devices/-2/layout");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "device index -2 out of range\n");

  fake->calls.clear();
  // Each of these fails parseDeviceIndex: a letter, a decimal point, an escaped leading space and
  // a hex prefix.
  for (std::string t : {"/api/input-devices/x/layout", "/api/output-devices/1.5/layout",
                        "/api/output-devices/%201/layout", "/api/input-devices/0x1/layout"}) {
    r = call("GET", t);
    EXPECT_EQ(r.status, 400) << t;
    EXPECT_EQ(r.body, "invalid device index\n") << t;
  }
  for (std::string t : {"/api/output-devices/x/test", "/api/input-devices/--1/test"}) {
    r = call("POST", t);
    EXPECT_EQ(r.status, 400) << t;
  }
  // A bad index is rejected before any enumerator method is called.
  EXPECT_TRUE(fake->calls.empty()) << "the enumerator is not touched";
  EXPECT_TRUE(fake->played.empty());
}

TEST(ParseDeviceIndex, Table) {
  // Covers a lone sign, a doubled sign, padding, trailing letters and an int overflow, all of
  // which give nullopt.
  struct Case {
    const char* in;
    std::optional<int> want;
  } cases[] = {{"0", 0},           {"12", 12},         {"-1", -1},           {"+7", 7},       {"", std::nullopt},
               {"+", std::nullopt}, {"-", std::nullopt}, {"1a", std::nullopt}, {" 1", std::nullopt},
               {"+-1", std::nullopt}, {"99999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parseDeviceIndex(c.in), c.want) << c.in;
}

// Every pair of the query is read on its own: one that cannot be decoded does not hide the
// others.
TEST(FirstQueryValue, Table) {
  // Covers undecodable pairs being skipped, pairs holding ";", first match winning, escaped keys,
  // "+" read as a blank, empty values and keys that only contain the name.
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {"volume=0.2&x=100%", "volume", "0.2"},
      {"x=100%&volume=0.2", "volume", "0.2"},
      {"volume=100%&volume=0.3", "volume", "0.3"},
      {"x=%zz&volume=0.5&y=%4", "volume", "0.5"},
      {"volume=%", "volume", std::nullopt},
      {"volume=%4", "volume", std::nullopt},
      {"volume=0.1;x=2", "volume", std::nullopt},
      {"x=1;y=2&volume=0.4", "volume", "0.4"},
      {"volume=%41%62", "volume", "Ab"},
      {"vol%75me=1", "volume", "1"},
      {"volume=a+b", "volume", "a b"},
      {"volume=%2B0.5", "volume", "+0.5"},
      {"volume", "volume", ""},
      {"volume=", "volume", ""},
      {"&&volume=0.1&", "volume", "0.1"},
      {"a=1&volume=2&volume=3", "volume", "2"},
      {"volumes=1&x=volume", "volume", std::nullopt},
      {"", "volume", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(firstQueryValue(c.query, c.key), c.want) << c.query;
}

TEST_F(DeviceRoutesTest, TestToneVolumes) {
  // Each query is paired with the volume toneVolume should pick: clamped, defaulted, or taken from
  // the first pair.
  struct Case {
    const char* query;
    double volume;
  } cases[] = {{"", 1.0},           {"?volume=2", 1.0},  {"?volume=-1", 0.0},      {"?volume=abc", 1.0},
               {"?volume=0.5", 0.5}, {"?volume=", 1.0},  {"?volume=0.5&volume=0", 0.5}, {"?volume=NaN", 1.0},
               {"?volume=1e-1", 0.1}, {"?volume=0.2&x=100%", 0.2}};
  for (const auto& c : cases) {
    fake->played.clear();
    auto r = call("POST", std::string("/api/output-devices/2/test") + c.query);
    EXPECT_EQ(r.body, "{\"success\":true}\n") << c.query;
    ASSERT_EQ(fake->played.size(), 1u);
    const auto& p = fake->played[0];
    EXPECT_EQ(p.device, 2);
    EXPECT_EQ(p.rate, 44100);
    ASSERT_EQ(p.pcm.size(), 26460u);
    const double amp = 32767 * (0.25 * c.volume);
    // Recomputes the expected samples with the route's own formula, at a few indexes up to the
    // last, 26459.
    for (size_t i : {0u, 1u, 25u, 100u, 26459u}) {
      EXPECT_EQ(p.pcm[i], static_cast<int16_t>(amp * std::sin(2764.601535159018 * (i / 44100.0)))) << c.query << i;
    }
  }
  EXPECT_EQ(testTone(1.0)[25], 8191) << "a quarter of full scale at the sine's peak, truncated";
  for (int16_t v : testTone(0.0)) ASSERT_EQ(v, 0);

  // PlayMono's failure text reaches the body alongside success false.
  fake->playResult = Fail("device index 9 out of range");
  auto r = call("POST", "/api/output-devices/9/test");
  EXPECT_EQ(r.body, R"({"error":"device index 9 out of range","success":false})" "\n");
}

TEST_F(DeviceRoutesTest, LevelTestMeasuresAndPlaysBack) {
  // The two blocks concatenate into four samples. The peak of 656 sits just above the 655.36
  // threshold.
  fake->micBlocks = {audio::Samples{100, -656, 3}, audio::Samples{200}};
  auto r = call("POST", "/api/input-devices/1/test?output_device_index=4");
  auto j = ParseJSON(r.body);
  ASSERT_TRUE(j) << r.body;
  EXPECT_EQ((*j)["success"], true);
  EXPECT_EQ((*j)["detected"], true);
  EXPECT_DOUBLE_EQ((*j)["peak"].get<double>(), 656 / 32768.0);
  // The rms covers all four samples; the 9 is 3 squared.
  EXPECT_DOUBLE_EQ((*j)["rms"].get<double>(), std::sqrt((100.0 * 100 + 656.0 * 656 + 9 + 200.0 * 200) / 4) / 32768);
  // Index 1, kLevelRate 16000 and a deadline all reached the capture.
  EXPECT_THAT(fake->calls, ::testing::Contains("StartMicCapture 1 16000 deadline set"));
  ASSERT_EQ(fake->played.size(), 1u);
  EXPECT_EQ(fake->played[0].device, 4);
  EXPECT_EQ(fake->played[0].rate, 16000);
  // -656 × scale is -29490.3, which truncates to -29490.
  const double scale = 29490.3 / 656;
  EXPECT_EQ(fake->played[0].pcm,
            (audio::Samples{static_cast<int16_t>(100 * scale), -29490, static_cast<int16_t>(3 * scale),
                            static_cast<int16_t>(200 * scale)}));

  fake->played.clear();
  fake->micBlocks = {audio::Samples{655, -1}};
  // A peak of 655 stays under the threshold, and "abc" is not an index, so nothing is played.
  r = call("POST", "/api/input-devices/1/test?output_device_index=abc");
  j = ParseJSON(r.body);
  EXPECT_EQ((*j)["detected"], false);
  EXPECT_TRUE(fake->played.empty()) << "no monitor device named";

  // The recording is non-empty, so the zeros serialize as 0.0. A peak of 0 leaves nothing to play
  // back.
  fake->micBlocks = {audio::Samples(1600, 0)};
  r = call("POST", "/api/input-devices/1/test?output_device_index=0");
  EXPECT_EQ(r.body, R"({"detected":false,"peak":0.0,"rms":0.0,"success":true})" "\n");
  EXPECT_TRUE(fake->played.empty()) << "silence is not played back";

  // With no blocks at all, the empty-recording branch answers with integer zeros.
  fake->micBlocks = {};
  r = call("POST", "/api/input-devices/1/test");
  EXPECT_EQ(r.body, R"({"detected":false,"peak":0,"rms":0,"success":true})" "\n");

  fake->micResult = Fail("device index 1 out of range");
  r = call("POST", "/api/input-devices/1/test");
  EXPECT_EQ(r.body, R"({"error":"device index 1 out of range","success":false})" "\n");
}

TEST(LevelReply, DetectionThreshold) {
  // Single-sample recordings probe the edge: 656/32768 is above 0.02, while 655/32768 is not.
  auto at = [](int16_t peak) { return levelReply(audio::Samples{peak})["detected"].get<bool>(); };
  EXPECT_TRUE(at(656));
  EXPECT_FALSE(at(655));
  // The magnitude of -32768 is 32768, which normalizes to exactly 1.0.
  EXPECT_EQ(levelReply(audio::Samples{-32768})["peak"].get<double>(), 1.0);
}

TEST(DeviceRoutesWithoutAudio, AnswerWithAnError) {
  // A Server built with no enumerator. Every device route still answers, carrying the no-audio
  // message.
  auto srv = Server::New(config::Config{});
  const std::pair<std::string, std::string_view> cases[] = {
      {"GET /api/input-devices", R"({"devices":[],"error":"no audio back end"})" "\n"},
      {"GET /api/output-devices", R"({"devices":[],"error":"no audio back end"})" "\n"},
      {"GET /api/applications", R"({"applications":[],"error":"no audio back end"})" "\n"},
      {"GET /api/input-devices/0/layout", "no audio back end\n"},
      {"GET /api/output-devices/1/layout", "no audio back end\n"},
      {"POST /api/output-devices/0/test", R"({"error":"no audio back end","success":false})" "\n"},
      {"POST /api/input-devices/0/test?output_device_index=1", R"({"error":"no audio back end","success":false})" "\n"},
  };
  for (const auto& [route, want] : cases) {
    net::Request req;
    const size_t blank = route.find(' ');
    req.method = route.substr(0, blank);
    req.target = route.substr(blank + 1);
    net::FillTarget(req);
    net::Response resp;
    srv->Handler()(req, resp);
    // The layout routes are the only ones that turn the failure into a 500.
    EXPECT_EQ(resp.status, route.find("/layout") != std::string::npos ? 500 : 200) << route;
    EXPECT_EQ(resp.body, want) << route;
  }
}

}  // namespace
}  // namespace vx::server
