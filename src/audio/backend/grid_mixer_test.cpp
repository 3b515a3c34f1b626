#include "audio/backend/grid_mixer.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vx::audio {
namespace {

using namespace std::chrono_literals;

// Small numbers keep the cases readable: steps of 4 samples, a cushion of 4 growing by 2 up to
// 8, at most 20 held.
constexpr GridLagPolicy kSmall{.cushion = 4, .cushionStep = 2, .maxCushion = 8, .maxLag = 20};

Samples ramp(int16_t from, size_t n) {
  Samples s(n);
  std::iota(s.begin(), s.end(), from);
  return s;
}

TEST(GridMixer, StreamsThatDeliverInDifferentBurstsAreSummedSampleBySampleAtTheGridRate) {
  GridMixer m(kSmall);
  // Stream 1 delivers 4 samples every step, stream 2 delivers 12 every third step: the output
  // is still 4 samples per step, and each sample holds both streams in order.
  Samples out;
  int16_t next1 = 0, next2 = 1000;
  for (int step = 0; step < 9; ++step) {
    m.Push(1, ramp(next1, 4));
    next1 += 4;
    if (step % 3 == 0) {
      m.Push(2, ramp(next2, 12));
      next2 += 12;
    }
    Samples block = m.Mix(4);
    ASSERT_EQ(block.size(), 4u);
    out.insert(out.end(), block.begin(), block.end());
  }
  // Both hold their cushion at step 0, so both play from the first sample.
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i], static_cast<int16_t>(i) + static_cast<int16_t>(1000 + i)) << i;
  }
  EXPECT_EQ(m.DryRuns(), 0u);
  EXPECT_EQ(m.DroppedSamples(), 0u);
}

TEST(GridMixer, SumSaturatesAtTheSixteenBitLimits) {
  struct Case {
    int16_t a, b, want;
  } cases[] = {{30000, 10000, 32767}, {-30000, -10000, -32768}, {32767, -32768, -1}, {20000, -5000, 15000}};
  for (const auto& c : cases) {
    GridMixer m(kSmall);
    m.Push(1, Samples(4, c.a));
    m.Push(2, Samples(4, c.b));
    EXPECT_EQ(m.Mix(4), Samples(4, c.want)) << c.a << " + " << c.b;
  }
}

TEST(GridMixer, AStreamBelowItsCushionIsSilentAndHoldsUpNoOther) {
  GridMixer m(kSmall);
  m.Push(1, Samples(8, 7));
  m.Push(2, Samples(3, 100));  // less than its cushion
  EXPECT_EQ(m.Mix(4), Samples(4, 7));
  m.Push(2, Samples(1, 100));  // now 4: it joins with what it held first
  EXPECT_EQ(m.Mix(4), Samples(4, 107));
  EXPECT_EQ(m.Mix(4), Samples(4, 0)) << "nobody holds anything: silence, still 4 samples";
  EXPECT_EQ(m.Streams(), 2u);
}

TEST(GridMixer, AStreamThatRunsDryGivesSilenceAndRejoinsWithALargerCushionUpToTheLimit) {
  GridMixer m(kSmall);
  m.Push(1, ramp(1, 6));
  EXPECT_EQ(m.Mix(4), ramp(1, 4));
  EXPECT_EQ(m.Mix(4), (Samples{5, 6, 0, 0})) << "what it has, then silence";
  EXPECT_EQ(m.DryRuns(), 1u);
  // The cushion is now 6: 5 samples are not enough to rejoin, 6 are.
  m.Push(1, ramp(10, 5));
  EXPECT_EQ(m.Mix(4), Samples(4, 0));
  m.Push(1, ramp(15, 1));
  EXPECT_EQ(m.Mix(4), ramp(10, 4));
  // Every further dry run adds 2, up to the limit of 8.
  for (int i = 0; i < 5; ++i) {
    m.Mix(4);  // runs dry again
    m.Push(1, Samples(7, 1));
    EXPECT_EQ(m.Mix(4), Samples(4, 0)) << "7 is below the cushion, round " << i;
    m.Push(1, Samples(1, 1));
    EXPECT_EQ(m.Mix(4), Samples(4, 1)) << "round " << i;
    m.Mix(4);  // the remaining 4
  }
  EXPECT_EQ(m.DryRuns(), 6u);
  m.Mix(4);
  m.Push(1, Samples(8, 3));
  EXPECT_EQ(m.Mix(4), Samples(4, 3)) << "8 is enough however often it ran dry";
}

TEST(GridMixer, AStreamAheadOfTheGridLosesItsOldestSamplesDownToItsCushion) {
  GridMixer m(kSmall);
  m.Push(1, ramp(0, 100));  // far more than the lag limit at once
  EXPECT_EQ(m.Mix(4), ramp(0, 4));
  // 96 left over > 20: the oldest go, the newest 4 (the cushion) stay.
  EXPECT_EQ(m.DroppedSamples(), 92u);
  EXPECT_EQ(m.Mix(4), ramp(96, 4));
  // Up to the limit nothing is dropped.
  m.Push(1, ramp(200, 24));
  EXPECT_EQ(m.Mix(4), ramp(200, 4));
  EXPECT_EQ(m.DroppedSamples(), 92u);
}

TEST(GridMixer, ARemovedStreamPlaysOutWhatItHoldsThenLeaves) {
  GridMixer m(kSmall);
  m.Push(1, ramp(1, 3));  // below the cushion: still played out once removed
  m.Remove(1);
  m.Remove(99);  // unknown: ignored
  EXPECT_EQ(m.Mix(2), (Samples{1, 2}));
  EXPECT_TRUE(m.Has(1));
  EXPECT_EQ(m.Mix(4), (Samples{3, 0, 0, 0}));
  EXPECT_FALSE(m.Has(1));
  EXPECT_EQ(m.DryRuns(), 0u) << "the end of a removed stream is no dry run";

  // A stream that comes back while playing out is taken back.
  m.Push(2, ramp(1, 8));
  m.Remove(2);
  m.Push(2, ramp(9, 1));
  EXPECT_EQ(m.Mix(9), ramp(1, 9));
  EXPECT_EQ(m.Mix(4), Samples(4, 0));
  EXPECT_TRUE(m.Has(2));
}

TEST(TickGrid, HandsOutExactlyTheSamplesOfTheTicksThatPassed) {
  // A grid whose start lies 95 ms back: the first wait returns at once with the 9 ticks due.
  TickGrid grid(10ms, 1s, Context::Clock::now() - 95ms);
  ASSERT_TRUE(grid.Wait(Context::Background()));
  EXPECT_GE(grid.Due(), 9);
  EXPECT_EQ(grid.Skipped(), 0);
  int64_t ticks = grid.Due();
  size_t at16k = grid.DueSamples(16000);
  size_t at22k = grid.DueSamples(22050);  // 220.5 per tick: no drift from rounding each step
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(grid.Wait(Context::Background()));
    ticks += grid.Due();
    at16k += grid.DueSamples(16000);
    at22k += grid.DueSamples(22050);
  }
  EXPECT_EQ(at16k, static_cast<size_t>(ticks * 160));
  EXPECT_EQ(at22k, static_cast<size_t>(ticks * 22050 / 100));
}

TEST(TickGrid, ALongHoldUpCatchesUpAtMostTheLimitAndCancelEndsTheWait) {
  TickGrid grid(10ms, 200ms, Context::Clock::now() - 2s);
  ASSERT_TRUE(grid.Wait(Context::Background()));
  EXPECT_EQ(grid.Due(), 20);
  EXPECT_GE(grid.Skipped(), 180);
  EXPECT_EQ(grid.DueSamples(16000), 3200u);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_FALSE(grid.Wait(ctx));
}

}  // namespace
}  // namespace vx::audio
