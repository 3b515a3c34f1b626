/*
 * Tests the fake itself: device listings, derived and explicit layouts, index errors and scripted
 * errors; a capture that replays into a small queue and drops what does not fit; an end error that
 * ends a mixed capture; and stream players that record their writes. Each test builds its own
 * enumerator. The capture test runs the capture on a second thread so that it can watch the
 * counters and then cancel.
 */
#include "tests/support/fake_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vx::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Output 0 has four channels and no explicit layout, so its layout is derived: 4 mono channels and
// 2 pairs. Output 1 returns the layout set for it. Index 2 is past the list, -1 is rejected, and
// PlayMono to device 5 fails the index check.
TEST(FakeEnumerator, ListingsLayoutsAndIndexErrors) {
  FakeEnumerator e;
  e.SetInputDevices({{0, "Mic", 1, 16000, "fake"}});
  e.SetOutputDevices({{0, "Speakers", 4, 48000, "fake"}, {1, "Phones", 2, 48000, "fake"}});
  e.SetOutputLayout(1, audio::ChannelLayout{1, "custom", 2, {{0, "L"}}, {}});

  auto out = e.OutputLayout(0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->MaxChannels, 4);
  EXPECT_EQ(out->MonoChannels.size(), 4u);
  ASSERT_EQ(out->StereoPairs.size(), 2u);
  EXPECT_EQ(out->StereoPairs[1].Label, "Channels 3/4");
  EXPECT_EQ(e.OutputLayout(1)->Name, "custom");
  EXPECT_FALSE(e.OutputLayout(2));
  EXPECT_FALSE(e.InputLayout(-1));
  EXPECT_FALSE(e.PlayMono(5, {}, 16000));

  e.SetError(AudioOp::InputDevices, Error("enumerate: boom"));
  ASSERT_FALSE(e.InputDevices());
  EXPECT_EQ(e.InputDevices().error().message(), "enumerate: boom");
  e.ClearError(AudioOp::InputDevices);
  EXPECT_EQ(e.InputDevices()->size(), 1u);
}

// With queue capacity 2 and three blocks at zero interval, blocks 1 and 2 are delivered and block
// 3 is dropped. The capture then waits for cancellation and returns success. The async task takes
// its own copy of ctx.
TEST(FakeEnumerator, CaptureReplaysDropsOnFullQueueAndEndsWithoutErrorOnCancel) {
  FakeEnumerator e;
  e.SetInputDevices({{0, "Mic", 1, 16000, "fake"}});
  e.SetMicCapture({{{1}, {2}, {3}}, 0ms, std::nullopt});
  audio::BlockQueue q(2);
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto done = std::async(std::launch::async, [&, c = ctx] { return e.StartMicCapture(c, 0, 16000, q); });
  ASSERT_TRUE(e.WaitBlocksOffered(3, 5s));
  EXPECT_EQ(e.BlocksDelivered(), 2u);
  EXPECT_EQ(e.BlocksDropped(), 1u);  // the capture did not wait for room
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);  // still capturing
  cancel();
  EXPECT_TRUE(done.get());
  EXPECT_EQ(q.TryReceive(), audio::Samples{1});
  EXPECT_EQ(q.TryReceive(), audio::Samples{2});
  EXPECT_TRUE(q.TrySend({9}));  // the capture did not close the queue
  ASSERT_EQ(e.CaptureCalls().size(), 1u);
  EXPECT_EQ(e.CaptureCalls()[0].sampleRate, 16000);
}

// The mixed blocks are mic 100 at gain 0.5 plus application 10 at gain 2.0, giving 70. The third
// sample has no mic sample and gives 20. The second mic block has no application block and gives
// 50.
TEST(FakeEnumerator, CaptureEndErrorAndMixedCapture) {
  FakeEnumerator e;
  e.SetInputDevices({{0, "Mic", 1, 16000, "fake"}});
  e.SetMicCapture({{{100, 100}, {100}}, 0ms, Error("device lost")});
  e.SetApplicationCapture({{{10, 10, 10}}, 0ms, std::nullopt});
  audio::BlockQueue q(8);
  auto st = e.StartMixedCapture(Context::Background(), 0, 42, 0.5, 2.0, 16000, q);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "device lost");
  EXPECT_EQ(q.TryReceive(), (audio::Samples{70, 70, 20}));
  EXPECT_EQ(q.TryReceive(), (audio::Samples{50}));
  EXPECT_FALSE(e.StartMicCapture(Context::Background(), 3, 16000, q));  // no such device
}

// reset destroys the player, which closes it a second time. The record survives because State
// holds it. Output 1 does not exist, and p2 picks up the write error because it was opened after
// the error was set.
TEST(FakeEnumerator, PlayersRecordWritesAndRefuseWritesAfterClose) {
  FakeEnumerator e;
  e.SetOutputDevices({{0, "Speakers", 2, 48000, "fake"}});
  const std::vector<int> channels = {1};
  auto p = e.OpenStreamPlayer(0, 24000, channels);
  ASSERT_TRUE(p);
  const audio::Samples block = {1, 2, 3};
  EXPECT_TRUE((*p)->Write(block));
  EXPECT_TRUE((*p)->Close());
  EXPECT_FALSE((*p)->Write(block));
  p->reset();
  auto players = e.Players();
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0].sampleRate, 24000);
  EXPECT_THAT(players[0].channelIndices, ElementsAre(1));
  EXPECT_THAT(players[0].writes, ElementsAre(block));
  EXPECT_TRUE(players[0].closed);
  EXPECT_FALSE(e.OpenStreamPlayer(1, 24000, {}));

  e.SetPlayerWriteError(Error("render: device gone"));
  auto p2 = e.OpenStreamPlayer(0, 16000, {});
  ASSERT_TRUE(p2);
  EXPECT_FALSE((*p2)->Write(block));
}

}  // namespace
}  // namespace vx::testing
