#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace vx::platform {
namespace {

using namespace std::chrono_literals;

// Restores the calling thread's signal mask, and takes back any stop signal a test left
// pending, when the test ends.
struct MaskGuard {
  MaskGuard() { pthread_sigmask(SIG_SETMASK, nullptr, &old); }
  ~MaskGuard() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    const timespec zero{};
    while (sigtimedwait(&stop, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  sigset_t old;
};

TEST(StopSignals, EachStopSignalReachesTheCallbackOnItsThread) {
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    MaskGuard guard;
    std::promise<std::pair<int, std::thread::id>> got;
    auto w = StopSignals::Watch([&](int s) { got.set_value({s, std::this_thread::get_id()}); });
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_EQ(::kill(::getpid(), signo), 0);  // to the process, as kill(1) and the terminal send it
    auto f = got.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    auto [s, tid] = f.get();
    EXPECT_EQ(s, signo);
    EXPECT_NE(tid, std::this_thread::get_id());
    w->reset();  // the watching thread ends
  }
}

TEST(StopSignals, GoesAwayWithoutASignal) {
  MaskGuard guard;
  bool called = false;
  auto w = StopSignals::Watch([&](int) { called = true; });
  ASSERT_TRUE(w);
  w->reset();
  EXPECT_FALSE(called);
}

// A stop that hangs can be broken off: the second signal ends the process the default way.
TEST(StopSignalsDeathTest, ASecondSignalEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> first;
        auto w = StopSignals::Watch([&](int) { first.set_value(); });
        if (!w) std::_Exit(2);
        ::kill(::getpid(), SIGTERM);
        first.get_future().wait();
        ::kill(::getpid(), SIGTERM);
        std::this_thread::sleep_for(10s);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// A thread that a library started before the watch does not block the signals; a signal the
// system hands to it still reaches the callback instead of ending the process.
TEST(StopSignalsDeathTest, AThreadStartedEarlierHandsTheSignalOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::thread early([released] { released.wait(); });  // the signals open, as in this thread now
        std::promise<int> got;
        auto w = StopSignals::Watch([&](int s) { got.set_value(s); });
        if (!w) std::_Exit(2);
        ::kill(::getpid(), SIGTERM);  // only the early thread does not block it
        auto f = got.get_future();
        const int code = f.wait_for(10s) == std::future_status::ready && f.get() == SIGTERM ? 0 : 3;
        release.set_value();
        early.join();
        w->reset();
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vx::platform
