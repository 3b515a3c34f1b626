/*
 * Tests the logger through a capturing sink: line format and the added newline, the microsecond
 * time stamp, whole lines under concurrent writers, the fatal exit status, and Throttle's spacing.
 */
#include "common/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

namespace vx {
namespace {

TEST(Log, OneWholeLinePerCallWithTimestamp) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::SetSink([&](std::string_view l) {
    std::lock_guard g(mu);
    lines.emplace_back(l);
  });
  Logf("srt: queue full, dropping chunk {}", 1);
  log::Line("already ends\n");
  // An empty sink sends lines back to standard error for the tests that follow.
  log::SetSink(nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} srt: queue full, dropping chunk 1\n)")))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" already ends\n"));
  EXPECT_EQ(lines[1].find('\n'), lines[1].size() - 1);
}

TEST(Log, MicrosecondVariant) {
  // The instant's microsecond part is 42; the date and time depend on the local time zone, hence
  // the pattern.
  auto t = std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'000'042));
  std::string s = log::Timestamp(t, true);
  EXPECT_TRUE(std::regex_match(s, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.000042)"))) << s;
}

TEST(Log, ConcurrentWritersNeverInterleave) {
  std::string all;
  log::SetSink([&](std::string_view l) { all.append(l); });  // the logger serialises calls
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) Logf("writer {} line {}", t, i);
    });
  }
  for (auto& t : ts) t.join();
  log::SetSink(nullptr);
  size_t count = 0, pos = 0;
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} writer \d line \d+)");
  while (pos < all.size()) {
    size_t nl = all.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    EXPECT_TRUE(std::regex_match(all.substr(pos, nl - pos), line));
    pos = nl + 1;
    ++count;
  }
  // Four writers of 200 lines each give 800 whole lines.
  EXPECT_EQ(count, 800u);
}

TEST(LogDeathTest, FatalExitsWithStatusOne) {
  // The sink was reset, so the line goes to standard error, which the matcher searches.
  EXPECT_EXIT(Fatalf("listen tcp :{}: bind: address already in use", 8004), ::testing::ExitedWithCode(1),
              "address already in use");
}

TEST(Throttle, AtMostOncePerInterval) {
  Throttle t(std::chrono::milliseconds(50));
  EXPECT_TRUE(t.Allow());
  // 50 ms have not passed since the first permission.
  EXPECT_FALSE(t.Allow());
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(t.Allow());
}

}  // namespace
}  // namespace vx
