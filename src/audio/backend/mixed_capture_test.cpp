#include "audio/backend/mixed_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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

TEST(MixedCapture, MixesBothSidesWithTheirGains) {
  BlockQueue out(1000);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 300ms);
  Status st = StartMixedCapture(ctx, steady(1000), steady(2000), 0.5, 1.0, out);
  cancel();
  ASSERT_TRUE(st) << st.error().message();
  size_t total = 0, mixed = 0;
  while (auto b = out.TryReceive()) {
    for (int16_t s : *b) {
      ++total;
      if (s == 2500) ++mixed;
    }
  }
  EXPECT_GT(total, 160u * 15);
  // Both sides tick at the same pace, so most samples carry both; a side may be a tick late.
  EXPECT_GT(mixed, total / 2);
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
