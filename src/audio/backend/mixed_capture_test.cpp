#include "audio/backend/mixed_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <thread>

#include "common/log.h"

namespace vx::audio {
namespace {

using namespace std::chrono_literals;

// A capture that sends one block of `value` every 10 ms until ctx is done, or fails at once.
CaptureFunc steady(int16_t value, std::atomic<bool>* sawCancel = nullptr) {
  return [value, sawCancel](const Context& ctx, BlockSender out) -> Status {
    while (!ctx.WaitFor(10ms)) out.TrySend(Samples(160, value));
    if (sawCancel) *sawCancel = true;
    return {};
  };
}

CaptureFunc failing(std::string msg) {
  return [msg](const Context&, BlockSender) -> Status { return Fail(msg); };
}

// Sends n blocks of 160 samples of `value` at once, then waits for the end.
CaptureFunc burst(int16_t value, int n) {
  return [value, n](const Context& ctx, BlockSender out) -> Status {
    for (int i = 0; i < n; ++i) out.TrySend(Samples(160, value));
    ctx.Wait();
    return {};
  };
}

TEST(MixedCapture, MixesBothSidesWithTheirGains) {
  BlockQueue out(1000);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 400ms);
  // A long tick: both sides have sent before the first one.
  Status st = StartMixedCapture(ctx, burst(1000, 3), burst(2000, 3), 0.5, 1.0, out, 100ms);
  cancel();
  ASSERT_TRUE(st) << st.error().message();
  // However the ticks fall between the two sides, mixing is linear: every sample is one side
  // or both, and the sum is the sum of both sides with their gains.
  int64_t sum = 0;
  size_t both = 0;
  while (auto b = out.TryReceive()) {
    for (int16_t s : *b) {
      ASSERT_TRUE(s == 500 || s == 2000 || s == 2500) << s;
      sum += s;
      both += s == 2500;
    }
  }
  EXPECT_EQ(sum, 480 * 500 + 480 * 2000);
  EXPECT_GT(both, 0u) << "the sides meet in at least one tick";
}

// An outage one side survives reaches the caller's interruption sink, and the mix goes on.
TEST(MixedCapture, ASideThatSurvivesAnOutageToldTheCaller) {
  BlockQueue out(1000);
  std::vector<std::string> told;
  std::mutex mu;
  BlockSender sender(out, [&](const Error& e) {
    std::lock_guard l(mu);
    told.push_back(e.message());
  });
  auto survives = [](const Context& ctx, BlockSender side) -> Status {
    side.Interrupted(Error("capture stream: Connection terminated"));
    side.TrySend(Samples(160, 100));
    ctx.Wait();
    return {};
  };
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  Status st = StartMixedCapture(ctx, survives, burst(200, 1), 1.0, 1.0, sender);
  cancel();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_THAT(told, ::testing::ElementsAre("capture stream: Connection terminated"));
  int64_t sum = 0;
  while (auto b = out.TryReceive()) {
    for (int16_t s : *b) sum += s;
  }
  EXPECT_EQ(sum, 160 * 300);
}

TEST(MixedCapture, FirstErrorCancelsTheOtherSideAndIsReturned) {
  BlockQueue out(10);
  std::atomic<bool> appCanceled{false};
  Status st = StartMixedCapture(Context::Background(), failing("device index 9 out of range"),
                                steady(1, &appCanceled), 1.0, 1.0, out);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "device index 9 out of range");
  EXPECT_TRUE(appCanceled);
}

TEST(MixedCapture, CancellingEndsBothWithoutError) {
  BlockQueue out(1000);
  std::atomic<bool> micCanceled{false}, appCanceled{false};
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread stopper([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  Status st = StartMixedCapture(ctx, steady(1, &micCanceled), steady(2, &appCanceled), 1.0, 1.0, out);
  stopper.join();
  EXPECT_TRUE(st);
  EXPECT_TRUE(micCanceled);
  EXPECT_TRUE(appCanceled);
}

TEST(MixedCapture, FullQueueDropsChunksWithALogLine) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::SetSink([&](std::string_view l) {
    std::lock_guard g(mu);
    lines.emplace_back(l);
  });
  BlockQueue out(1);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  Status st = StartMixedCapture(ctx, steady(1), steady(2), 1.0, 1.0, out);
  cancel();
  log::SetSink(nullptr);
  EXPECT_TRUE(st);
  EXPECT_EQ(out.Size(), 1u);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], ::testing::HasSubstr("mixed capture: consumer not keeping up, dropping chunk"));
}

}  // namespace
}  // namespace vx::audio
