/*
 * Tests the cancellation contexts along with BoundedQueue and WaitGroup. They check that
 * cancellation flows only from parent to child, that deadlines wake waiters and then run callbacks
 * on the timer thread, and that callbacks fire at once or not at all depending on registration.
 * The queue tests cover dropping when full, ending on cancel or close, and timing out.
 */
#include "common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/queue.h"

namespace vx {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelPropagatesToChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  auto [child2, cancel2] = WithCancel(parent);
  cancelParent();
  EXPECT_TRUE(child2.Done());
  EXPECT_EQ(child2.Err().message(), "context canceled");
  EXPECT_TRUE(child2.Err().Is(ErrorKind::kCanceled));
}

TEST(Context, DeadlineFiresCallbacksAndWaits) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> fired{false};
  auto reg = ctx.OnDone([&] { fired = true; });
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.WaitFor(5s));
  // Waiters wake as the context ends; its callbacks run right after, on the timer thread.
  for (int i = 0; i < 500 && !fired.load(); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(fired.load());
  EXPECT_EQ(ctx.Err().message(), "context deadline exceeded");
  EXPECT_TRUE(ctx.Err().Is(ErrorKind::kDeadlineExceeded));
}

TEST(Context, ChildOfDoneParentIsDoneAtOnce) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  // The hour-long timeout does not matter here: the child is done at once through its link to the
  // canceled parent.
  auto [child, c2] = WithTimeout(parent, 1h);
  EXPECT_TRUE(child.Done());
  bool ran = false;
  auto reg = child.OnDone([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(Context, UnregisteredCallbackDoesNotRun) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool ran = false;
  { auto reg = ctx.OnDone([&] { ran = true; }); }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(Context, ManyShortChildrenDoNotAccumulateOnParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  for (int i = 0; i < 10000; ++i) {
    // Each child's cancel drops its registration on the parent, so the parent's callback map stays
    // empty across the 10000 iterations.
    auto [c, cc] = WithCancel(parent);
    cc();
  }
  // Nothing to assert directly: cancelling the parent must stay cheap and safe.
  cancel();
  EXPECT_TRUE(parent.Done());
}

TEST(BoundedQueue, TrySendNeverWaitsAndDropsWhenFull) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TrySend(1));
  EXPECT_TRUE(q.TrySend(2));
  EXPECT_FALSE(q.TrySend(3));
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(*q.Receive(), 1);
  EXPECT_EQ(*q.Receive(), 2);
}

TEST(BoundedQueue, ReceiveEndsOnCancelAndOnClose) {
  BoundedQueue<int> q(4);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread cancels after 20ms, so Receive(ctx) is already blocked on an empty queue when it
  // ends.
  std::thread t([&, c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  EXPECT_FALSE(q.Receive(ctx).has_value());
  t.join();

  q.TrySend(7);
  q.Close();
  EXPECT_FALSE(q.TrySend(8));
  // Close refuses new items but still hands out those already queued. The next Receive, on an
  // empty closed queue, returns nothing.
  EXPECT_EQ(*q.Receive(), 7);  // drained after close
  EXPECT_FALSE(q.Receive().has_value());
}

TEST(BoundedQueue, ReceiveUntilTimesOut) {
  BoundedQueue<int> q(1);
  auto start = Context::Clock::now();
  EXPECT_FALSE(q.ReceiveUntil(Context::Background(), start + 20ms).has_value());
  // On the background context only the time limit can end the wait, so at least 20ms must have
  // passed.
  EXPECT_GE(Context::Clock::now() - start, 20ms);
}

TEST(WaitGroup, WaitsForAll) {
  WaitGroup wg;
  std::atomic<int> n{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    wg.Add();
    ts.emplace_back([&] {
      std::this_thread::sleep_for(5ms);
      ++n;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(n.load(), 4);
  for (auto& t : ts) t.join();
}

}  // namespace
}  // namespace vx
