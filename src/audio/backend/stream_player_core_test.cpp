/*
 * Tests the stream player core: channel selection and routing into interleaved frames, fade gains
 * and truncation, and PlayerQueue's cushion, two-second cap, fades across gaps, underrun
 * throttling and closing. The fixture installs a log sink that records lines, and a now member
 * serves as the fake clock for queues built with a lambda.
 */
#include "audio/backend/stream_player_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "common/log.h"

namespace vx::audio {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(TargetChannels, KeepsValidInOrderElseChannelZero) {
  struct Case {
    std::vector<int> in;
    int channels;
    std::vector<int> want;
  } cases[] = {
      {{1}, 2, {1}},          {{5}, 2, {0}},         {{0, 1}, 2, {0, 1}}, {{3, 3, -1, 1}, 8, {3, 3, 1}},
      {{1, 5}, 8, {1, 5}},    {{}, 2, {0}},          {{2}, 2, {0}},
  };
  for (const auto& c : cases) EXPECT_EQ(targetChannels(c.in, c.channels), c.want) << c.channels;
}

TEST(WriteFramesRouted, PutsTheSampleOnListedChannelsOnly) {
  const std::vector<int16_t> mono = {10, 20, 30};
  std::vector<int16_t> dst(3 * 2, 99);
  const std::vector<int> right = {1};
  EXPECT_EQ(writeFramesRouted(dst.data(), mono, 0, 3, 2, right), 3);
  EXPECT_THAT(dst, ElementsAre(0, 10, 0, 20, 0, 30));

  const std::vector<int> both = {0, 1};
  EXPECT_EQ(writeFramesRouted(dst.data(), mono, 1, 3, 2, both), 2);  // cut to what is left after the offset
  // The second call writes only frames 0 and 1, so frame 2 keeps 0 and 30 from the first call.
  EXPECT_THAT(dst, ElementsAre(20, 20, 30, 30, 0, 30));

  std::vector<int16_t> eight(8, 7);
  const std::vector<int> ch15 = {1, 5};
  // Offset 2 leaves one sample, so frameCount 5 is cut to 1 and the single 8-channel frame is
  // written.
  EXPECT_EQ(writeFramesRouted(eight.data(), mono, 2, 5, 8, ch15), 1);
  EXPECT_THAT(eight, ElementsAre(0, 30, 0, 0, 0, 30, 0, 0));

  EXPECT_EQ(writeFramesRouted(nullptr, mono, 0, 3, 2, both), 0);
  // An offset equal to mono's size leaves nothing.
  EXPECT_EQ(writeFramesRouted(dst.data(), mono, 3, 3, 2, both), 0);
}

TEST(Fades, GainsAndTruncation) {
  std::vector<int16_t> in(4, 1000);
  fadeInHead(in, 4);
  EXPECT_THAT(in, ElementsAre(250, 500, 750, 1000));
  std::vector<int16_t> out(6, -1000);
  fadeOutTail(out, 4);
  EXPECT_THAT(out, ElementsAre(-1000, -1000, -750, -500, -250, 0));
  std::vector<int16_t> shortTail = {999, 999};
  fadeOutTail(shortTail, 80);  // fewer samples than the fade
  // Here m = 2, so 999 × 1/2 = 499.5 truncates to 499.
  EXPECT_THAT(shortTail, ElementsAre(499, 0));
}

class PlayerQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::SetSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  void TearDown() override { log::SetSink(nullptr); }

  static std::vector<int16_t> ramp(size_t n, int start = 1) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), static_cast<int16_t>(start));
    return v;
  }

  PlayerQueue::Clock::time_point now{};
  std::vector<std::string> lines;
};

TEST_F(PlayerQueueTest, WaitsForTheCushionThenPlaysAndPrimesAgainWhenDry) {
  // The cushion is 16000 × 200 / 1000 = 3200 and the fade is 16000 × 5 / 1000 = 80.
  PlayerQueue q(16000, "pulse", [this] { return now; });  // cushion 3200, fade 80
  std::vector<int16_t> dst(1000);
  ASSERT_TRUE(q.Write(std::vector<int16_t>(1600, 5)));  // 100 ms
  EXPECT_EQ(q.take(dst), 0u);
  ASSERT_TRUE(q.Write(std::vector<int16_t>(1600, 5)));  // now 200 ms
  EXPECT_EQ(q.take(dst), 1000u);
  std::vector<int16_t> big(5000);
  // This takes 3200 − 1000 = 2200; emptying the queue sets priming again.
  EXPECT_EQ(q.take(big), 2200u);  // drains: priming again
  ASSERT_TRUE(q.Write(std::vector<int16_t>(2400, 5)));  // a lone 150 ms utterance waits
  EXPECT_EQ(q.take(dst), 0u);
  EXPECT_EQ(q.Queued(), 2400u);
}

TEST_F(PlayerQueueTest, KeepsOnlyTheNewestTwoSeconds) {
  // The cap is 1000 × 2000 / 1000 = 2000 samples.
  PlayerQueue q(1000, "pulse");  // cap 2000 samples
  ASSERT_TRUE(q.Write(ramp(1500)));
  // 3000 are held against a cap of 2000, so head skips 1000 and the first left is 1001.
  ASSERT_TRUE(q.Write(ramp(1500, 1501)));  // 3000 written in two parts: the oldest 1000 go
  std::vector<int16_t> all(4000);
  ASSERT_EQ(q.take(all), 2000u);
  EXPECT_EQ(all[0], 1001);
  EXPECT_EQ(all[1999], 3000);

  // A write of at least cap copies only its last 2000 samples, 1001 to 3000.
  ASSERT_TRUE(q.Write(ramp(3000)));  // 3 s in one write
  ASSERT_EQ(q.take(all), 2000u);
  EXPECT_EQ(all[0], 1001);
  EXPECT_EQ(all[1999], 3000);
}

TEST_F(PlayerQueueTest, FillFadesInAfterSilenceAndOutBeforeAGap) {
  PlayerQueue q(16000, "pulse", [this] { return now; });
  ASSERT_EQ(q.FadeSamples(), 80);
  ASSERT_TRUE(q.Write(std::vector<int16_t>(4000, 8000)));
  std::vector<int16_t> frame(3000);
  EXPECT_EQ(q.Fill(frame), 3000u);
  // The player was not playing before, so fadeInHead scales sample 0 by 1/80.
  EXPECT_EQ(frame[0], 100);   // 8000 * 1/80
  EXPECT_EQ(frame[79], 8000);
  EXPECT_EQ(frame[2999], 8000);

  EXPECT_EQ(q.Fill(frame), 1000u);  // runs dry in the middle of this period
  EXPECT_EQ(frame[919], 8000);
  // Only 1000 remain, which follow a full period, so fadeOutTail covers indices 920 to 999.
  EXPECT_EQ(frame[920], 7900);  // 8000 * 79/80
  EXPECT_EQ(frame[999], 0);     // the last real sample
  EXPECT_EQ(frame[1000], 0);
  EXPECT_EQ(frame[2999], 0);

  ASSERT_TRUE(q.Write(std::vector<int16_t>(4000, 8000)));
  EXPECT_EQ(q.Fill(frame), 3000u);
  EXPECT_EQ(frame[0], 100) << "after a gap playing fades in again";
}

TEST_F(PlayerQueueTest, IdlePlayerLogsOneUnderrunLineASecond) {
  PlayerQueue q(16000, "pulse", [this] { return now; });
  std::vector<int16_t> frame(4000);
  // Fills happen at 0, 250, …, 1750 ms; lines come at 0 and at 1250, the first gap over one
  // second, since 1000 is not more than one second.
  for (int i = 0; i < 8; ++i) {  // 8 periods of 250 ms = 2 s
    q.Fill(frame);
    now += std::chrono::milliseconds(250);
  }
  ASSERT_EQ(lines.size(), 2u);
  // Drops what the sink puts before the message, up to the first space found from index 11.
  EXPECT_EQ(lines[0].substr(lines[0].find(' ', 11) + 1),
            "pulse: stream player underrun \u2014 wanted 4000 frames, had 0 queued (throttled to 1/s)\n");
}

TEST_F(PlayerQueueTest, WriteAfterCloseFails) {
  PlayerQueue q(16000, "pulse");
  EXPECT_TRUE(q.MarkClosed());
  // The second call sees closed_ already true.
  EXPECT_FALSE(q.MarkClosed());
  auto st = q.Write(std::vector<int16_t>(10));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "stream player closed");
}

}  // namespace
}  // namespace vx::audio
