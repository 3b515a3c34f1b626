// The caption channel over real WebSocket connections: its frames, who may open it, and a
// client that never reads.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "server/test_harness.h"
#include "tests/support/log_capture.h"

namespace vx::server {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;
using testing::WsClient;
using Internals = testing::ServerInternals;
using vx::testing::LogCapture;

// recvBuffer sets the client socket's receive buffer; the stuck-client test passes 4096 so that
// socket fills early.
Result<WsClient> ConnectCaptions(TestServer& ts, const net::Headers& headers = {}, int recvBuffer = 0) {
  return WsClient::Connect(ts.Port(), "/ws/captions", headers, recvBuffer);
}

// Polls the server's caption client count every 5 ms for up to 10 s, since a connect returning
// does not by itself show that the hub has counted the client; returns false on timeout.
bool WaitForCaptionClients(TestServer& ts, size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Internals::captionClientCount(ts.server()) != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Captions and events travel on their own channels: neither sees the other's messages.
TEST(CaptionHub, CaptionFramesAndEventsStayOnTheirOwnChannels) {
  TestServer ts;
  auto captions = ConnectCaptions(ts);
  auto events = ts.Connect();
  ASSERT_TRUE(captions) << captions.error().message();
  ASSERT_TRUE(events) << events.error().message();
  ASSERT_TRUE(WaitForCaptionClients(ts, 1));
  ASSERT_TRUE(ts.WaitForClients(1));

  ts.server().Caption("fr-FR", "a <b> & \"c\"", 7);
  ts.server().Broadcast("translation", "fr: bonjour");
  // An empty language and text with segment 0 are still sent as a full line.
  ts.server().Caption("", "", 0);

  auto m = captions->Read();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, "{\"type\":\"caption\",\"language\":\"fr-FR\",\"text\":\"a \\u003cb\\u003e \\u0026 \\\"c\\\"\",\"segment\":7}\n");
  m = captions->Read();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, "{\"type\":\"caption\",\"language\":\"\",\"text\":\"\",\"segment\":0}\n");

  // The event arrives on the event channel in its own shape, with "content" in place of the
  // caption fields.
  m = events->Read();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(*m, "{\"type\":\"translation\",\"content\":\"fr: bonjour\"}\n");
  // A 300 ms read that times out on each channel shows that neither carried the other's message.
  EXPECT_FALSE(events->Read(300ms)) << "the event channel carried a caption";
  EXPECT_FALSE(captions->Read(300ms)) << "the caption channel carried an event";
}

TEST(CaptionHub, WhoMayOpenTheChannel) {
  TestServer ts;
  const std::string port = std::to_string(ts.Port());
  const struct Case {
    const char* name;
    net::Headers headers;
    int status;  // 0: the channel opens
  } cases[] = {
      {"no origin (OBS, tools)", {}, 0},
      {"the program's own page", {{"Origin", "http://127.0.0.1:" + port}}, 0},
      {"localhost page", {{"Origin", "http://localhost:" + port}}, 0},
      {"foreign page", {{"Origin", "http://evil.example"}}, 403},
      {"own host, other port", {{"Origin", "http://127.0.0.1:1"}}, 403},
      {"rebound DNS name", {{"Host", "evil.example:" + port}}, 403},
      {"rebound name and its own origin", {{"Host", "evil.example:" + port}, {"Origin", "http://evil.example:" + port}}, 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ws = ConnectCaptions(ts, c.headers);
    if (c.status == 0) {
      ASSERT_TRUE(ws) << ws.error().message();
      ASSERT_TRUE(WaitForCaptionClients(ts, 1));
      // Closing and waiting for zero clients makes each case start from an empty hub, which the
      // refusal cases check.
      ASSERT_TRUE(ws->Close());
      ASSERT_TRUE(WaitForCaptionClients(ts, 0));
    } else {
      ASSERT_FALSE(ws);
      // A refused upgrade fails with the HTTP status, 403 here, and the refused client is never
      // counted.
      EXPECT_TRUE(ws.error().Is(ErrorKind::kHTTPStatus, c.status)) << ws.error().message();
      EXPECT_EQ(Internals::captionClientCount(ts.server()), 0u);
    }
  }
}

TEST(CaptionHub, ClientThatNeverReadsDelaysNobody) {
  LogCapture logs;
  TestServer ts;
  auto fast = ConnectCaptions(ts);
  // A small receive buffer on a client that never reads makes its socket fill early.
  auto stuck = ConnectCaptions(ts, {}, 4096);  // never reads
  ASSERT_TRUE(fast && stuck);
  ASSERT_TRUE(WaitForCaptionClients(ts, 2));

  const int total = 220;
  // 220 captions of 64 KiB each, about 14 MB, is far more than the stuck client's buffers can
  // take, so some of its messages must be dropped.
  const std::string text(64 << 10, 'x');
  std::atomic<int> received{0};
  std::atomic<bool> failed{false};
  std::thread reader([&] {
    for (int i = 0; i < total; ++i) {
      auto m = fast->Read(20s);
      // Each line must carry the next segment number, so a lost or reordered caption ends the
      // reader.
      if (!m || m->find("\"segment\":" + std::to_string(i + 1) + "}") == std::string::npos) {
        failed = true;
        return;
      }
      ++received;
    }
  });
  for (int i = 0; i < total && !failed; ++i) {
    ts.server().Caption("de-DE", text, i + 1);
    // Paced on the reading client only, so its queue never fills.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits up to 20 s until the fast client has the caption just sent.
    while (received.load() <= i && !failed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100us);
    }
  }
  reader.join();
  EXPECT_FALSE(failed);
  EXPECT_EQ(received.load(), total);  // every caption, in order
  // Drops are logged per message; every captured line must be such a drop line, so no other line
  // is logged.
  const size_t drops = logs.Count("ws client send buffer full, dropping \"caption\" message");
  EXPECT_GT(drops, 0u);
  EXPECT_EQ(drops, logs.Lines().size());
  EXPECT_EQ(Internals::captionClientCount(ts.server()), 2u);  // the stuck client stays connected
}

}  // namespace
}  // namespace vx::server
